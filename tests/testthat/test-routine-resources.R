test_that("failed calls leave no memory behind", {
  nn <- matrix(sample.int(2e5, 2e6, replace = TRUE), 2e5)
  nn[2e5, 10] <- 0L
  fail <- function() try(find_jaccard_coefficients(nn), silent = TRUE)
  for (i in 1:3) fail()
  before <- gc()[, "used"]
  for (i in 1:40) fail()
  after <- gc()[, "used"]
  # Each call copied the 16 MB input to doubles and built a 48 MB table.
  expect_lt(after[["Vcells"]] - before[["Vcells"]], 1e4)
  expect_lt(after[["Ncells"]] - before[["Ncells"]], 1e4)
})

test_that("the random number state is the same after good and failed calls", {
  set.seed(42)
  seed <- .Random.seed
  nn <- rbind(c(2, 3), c(1, 3), c(1, 2))
  find_jaccard_coefficients(nn)
  expect_identical(.Random.seed, seed)
  try(find_jaccard_coefficients(nn + 5), silent = TRUE)
  expect_identical(.Random.seed, seed)
  expect_identical(runif(3), {set.seed(42); runif(3)})
})

test_that("running out of memory is an R error and the session goes on", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status") && nzchar(Sys.which("prlimit")),
              "needs Linux and prlimit")
  # The sanitizers reserve terabytes of address space, so no limit fits.
  skip_if(grepl("asan", Sys.getenv("LD_PRELOAD")), "address space is reserved")
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "library(quorlin)",
    "n <- 1e6; m <- 25; cells <- n * m",
    "nn <- matrix(sample.int(n, cells, replace = TRUE) + 0, n)",
    "invisible(gc())",
    "status <- readLines('/proc/self/status')",
    "size <- 1024 * as.numeric(gsub('\\\\D', '', grep('^VmSize', status, value = TRUE)))",
    # Room for the 24-byte-a-cell table, not for the 4 bytes a cell of
    # scratch that the computation asks for next.
    "limit <- sprintf('--as=%.0f:', size + 26 * cells)",
    "system2('prlimit', c(paste0('--pid=', Sys.getpid()), limit))",
    "err <- tryCatch(find_jaccard_coefficients(nn), error = identity)",
    "writeLines(c(class(err)[1], conditionMessage(err)))",
    "print(find_jaccard_coefficients(matrix(1)))"
  ), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script),
                 stdout = TRUE, stderr = TRUE)
  expect_identical(out, c("std::bad_alloc", "std::bad_alloc",
                          "     [,1] [,2] [,3]", "[1,]    1    1    1"))
})
