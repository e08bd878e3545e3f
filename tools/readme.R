# Runs every R code block of a Markdown file, each in a fresh R session,
# as a user would paste it:
#   Rscript tools/readme.R README.md
# Prints each block's outcome and exits 1 if any block failed.
file <- commandArgs(trailingOnly = TRUE)[1]
lines <- readLines(file)
# Plots and files a block writes go to a folder of its own.
dir.create(work <- tempfile("readme-"))
setwd(work)
starts <- grep("^```r\\s*$", lines)
ends <- grep("^```\\s*$", lines)
failed <- 0
for (start in starts) {
  end <- ends[ends > start][1]
  code <- lines[seq.int(start + 1, end - 1)]
  script <- tempfile(fileext = ".R")
  writeLines(code, script)
  out <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  ok <- is.null(status) || status == 0
  cat(sprintf("%s: the block at line %d\n", if (ok) "ran" else "FAILED", start))
  if (!ok) {
    writeLines(out)
    failed <- failed + 1
  }
  unlink(script)
}
cat(sprintf("%d of %d blocks ran\n", length(starts) - failed, length(starts)))
quit(status = if (failed > 0) 1 else 0)
