# The waves on a BiocParallel back-end's workers: every failure ends the
# call and stops the pool it started; the first wave sized from the pace.

test_that("a failing block, a lost worker and an interrupt end the call and the workers", {
  skip_if_not_installed("BiocParallel")
  before <- pool_files()
  cases <- list(
    list(run = function(block, context) stop("no such column"),
         message = "failed on `BPPARAM` (SnowParam of 2 workers): a block of 5 points failed: no such column."),
    list(run = function(block, context) stop("std::bad_alloc"),
         message = "a block of 5 points ran out of memory: std::bad_alloc."),
    list(run = function(block, context) matrix(0L, 1, 1),
         message = "a block of 5 points came back without its answers."),
    list(run = function(block, context) tools::pskill(Sys.getpid(), tools::SIGKILL),
         message = "a worker was lost (killed, for example by the system for lack of memory")
  )
  for (case in cases) {
    environment(case$run) <- globalenv()
    pool <- snow()
    expect_error(with_pool(pool, in_pool(1:10, pool, remote_of(case$run), "exact")),
                 case$message, fixed = TRUE, class = "quorlin_error_search")
    # Stopped, even after a lost worker, and ready to start again.
    expect_false(BiocParallel::bpisup(pool))
  }
  answer <- function(block, context) matrix(block)
  environment(answer) <- globalenv()
  expect_identical(with_pool(pool, in_pool(1:10, pool, remote_of(answer), "exact")),
                   matrix(1:10))

  # Ctrl-C in this process between waves: the pool it started is stopped,
  # and its workers end.
  pool <- snow()
  slow <- function(block, context) {
    Sys.sleep(0.2)
    matrix(block)
  }
  environment(slow) <- globalenv()
  workers <- NULL
  got <- tryCatch(with_pool(pool, {
    workers <- unlist(BiocParallel::bplapply(1:2, function(i) Sys.getpid(), BPPARAM = pool))
    in_pool(1:1e4, pool, remote_of(slow), "exact", target = 1, first = 100L,
            done = function(rows) tools::pskill(Sys.getpid(), tools::SIGINT))
  }), interrupt = function(e) "interrupted")
  expect_identical(got, "interrupted")
  expect_false(BiocParallel::bpisup(pool))
  deadline <- Sys.time() + 10
  while (any(file.exists(file.path("/proc", workers))) && Sys.time() < deadline) Sys.sleep(0.1)
  if (file.exists("/proc/self")) expect_false(any(file.exists(file.path("/proc", workers))))
  expect_identical(pool_files(), before)
})

test_that("a pool's first wave is sized from the pace of a query where it is known", {
  cases <- list(
    list(pace = NULL, seconds = 10, rows = 1000L),
    list(pace = 1e-4, seconds = 10, rows = 100000L),
    list(pace = 1, seconds = 10, rows = 1000L),
    list(pace = 1e-15, seconds = 1e6, rows = .Machine$integer.max)
  )
  for (case in cases) expect_identical(first_wave(1000L, case$pace, case$seconds), case$rows)
  skip_if_not_installed("BiocParallel")
  pool <- snow()
  BiocParallel::bpstart(pool)
  on.exit(BiocParallel::bpstop(pool))
  # Each row's answer is the size of the block it came in.
  sizes <- remote_of(function(block, context) matrix(length(block), length(block), 1))
  waves <- function(kept) {
    sort(unique(as.vector(with_pool(pool, in_pool(seq_len(2e4), pool, sizes, "exact",
                                                  target = 2, kept = kept)))))
  }
  expect_identical(waves(NULL)[1], 1000L)
  paced <- new.env()
  paced$pace <- 1e-7
  expect_identical(waves(paced), 10000L)
  # A whole wave: the next blocks of the placing take their size from it.
  expect_gte(paced$size, 1000L)
})
