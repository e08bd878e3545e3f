# Fails when bench/ names an internal of the package that R/ no longer
# defines: `quorlin:::name`, `asNamespace("quorlin")$name`, or `q$name`
# where `q <- asNamespace("quorlin")`,
# in the scripts and in the R chunks of the notebooks.
#   Rscript tools/check-bench.R     (from the package root)
defined <- unlist(lapply(list.files("R", pattern = "\\.R$", full.names = TRUE), function(file) {
  exprs <- parse(file, keep.source = FALSE)
  unlist(lapply(exprs, function(e) {
    if (is.call(e) && as.character(e[[1]]) %in% c("<-", "=") && is.name(e[[2]])) {
      as.character(e[[2]])
    }
  }))
}))
files <- list.files("bench", pattern = "\\.(R|md)$", recursive = TRUE, full.names = TRUE)
files <- files[!startsWith(files, "bench/cache/")]
missing <- character()
for (file in files) {
  lines <- readLines(file, warn = FALSE)
  if (endsWith(file, ".md")) {
    # Only the R chunks: the code of a notebook that runs today.
    fence <- cumsum(grepl("^```", lines))
    opened <- grepl("^```\\{?r", lines)
    chunk <- stats::ave(opened, fence, FUN = function(x) x[1]) & !grepl("^```", lines)
    lines[!chunk] <- ""
  }
  ns_vars <- unique(sub("^\\s*([A-Za-z_.][A-Za-z0-9_.]*)\\s*<-\\s*asNamespace\\(\"quorlin\"\\).*$", "\\1",
                        grep("<-\\s*asNamespace\\(\"quorlin\"\\)", lines, value = TRUE)))
  patterns <- c("quorlin:::", "asNamespace\\(\"quorlin\"\\)\\$", if (length(ns_vars)) paste0("\\b", ns_vars, "\\$"))
  for (pattern in patterns) {
    found <- regmatches(lines, gregexpr(paste0(pattern, "[A-Za-z_.][A-Za-z0-9_.]*"), lines))
    for (i in which(lengths(found) > 0)) {
      names <- sub(paste0("^", pattern), "", found[[i]])
      names <- sub("^.*\\$", "", names)
      for (name in setdiff(names, defined)) {
        missing <- c(missing, sprintf("%s:%d: %s", file, i, name))
      }
    }
  }
}
if (length(missing)) {
  cat("bench/ names internals that R/ no longer defines:\n", paste0("  ", missing, "\n"), sep = "")
  quit(status = 1)
}
cat(sprintf("bench/: every internal named in %d files is defined in R/\n", length(files)))
