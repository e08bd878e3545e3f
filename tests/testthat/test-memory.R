# What Linux tells of memory, from files made for the length of a test:
# `files` maps paths under a fake root (meminfo, cgroup, limits, status,
# and sys/... for the control groups) to their lines.
local_memory <- function(files = list(), env = parent.frame()) {
  root <- tempfile()
  for (path in names(files)) {
    dir.create(dirname(file.path(root, path)), recursive = TRUE, showWarnings = FALSE)
    writeLines(files[[path]], file.path(root, path))
  }
  places <- c(meminfo = "meminfo", cgroup = "cgroup", cgroup_root = "sys", limits = "limits",
              status = "status")
  old <- mget(names(places), envir = memory_state)
  for (name in names(places)) assign(name, file.path(root, places[[name]]), envir = memory_state)
  restore <- function() {
    for (name in names(old)) assign(name, old[[name]], envir = memory_state)
    unlink(root, recursive = TRUE)
  }
  do.call(on.exit, list(substitute(f(), list(f = restore)), add = TRUE), envir = env)
}
local_meminfo <- function(lines, env = parent.frame()) local_memory(list(meminfo = lines), env)

test_that("the memory available is read from meminfo, NA where it is not there", {
  local_meminfo(c("MemTotal:       24000000 kB", "MemAvailable:   2048 kB"))
  expect_equal(memory_available(), 2048 * 1024, ignore_attr = TRUE)
  expect_identical(attr(memory_available(), "source"), "system")
  local_memory()
  expect_identical(memory_available(), NA_real_)
  local_meminfo("MemTotal:       24000000 kB")
  expect_identical(memory_available(), NA_real_)
})

test_that("the tightest of the system, the control group and the address space binds", {
  mb <- 1024^2
  meminfo <- "MemAvailable:   20971520 kB"
  v2 <- list(meminfo = meminfo, cgroup = "0::/job/step",
             `sys/job/memory.max` = as.character(700 * mb),
             `sys/job/memory.current` = as.character(300 * mb),
             `sys/job/memory.stat` = c("anon 1", paste("inactive_file", 100 * mb)),
             `sys/job/step/memory.max` = "max", `sys/job/step/memory.current` = "5")
  v1 <- list(meminfo = meminfo, cgroup = c("5:cpu:/", "4:memory:/slurm/job1", "0::/"),
             `sys/memory/slurm/job1/memory.limit_in_bytes` = as.character(700 * mb),
             `sys/memory/slurm/job1/memory.usage_in_bytes` = as.character(200 * mb),
             `sys/memory/slurm/job1/memory.stat` = paste("total_inactive_file", 50 * mb))
  unlimited <- list(meminfo = meminfo, cgroup = "4:memory:/a",
                    `sys/memory/a/memory.limit_in_bytes` = "9223372036854771712",
                    `sys/memory/a/memory.usage_in_bytes` = "100")
  # In a namespace the group's path is not under the mount: its root is the group.
  namespaced <- list(meminfo = meminfo, cgroup = "0::/elsewhere",
                     `sys/memory.max` = as.character(1000 * mb), `sys/memory.current` = "0")
  cases <- list(
    list(v2, 500 * mb, "the control group's limit"),
    list(v1, 550 * mb, "the control group's limit"),
    list(unlimited, 20 * 1024 * mb, "system"),
    list(namespaced, 1000 * mb, "the control group's limit"))
  for (case in cases) {
    local_memory(case[[1]])
    expect_equal(memory_available(), case[[2]], ignore_attr = TRUE)
    expect_identical(attr(memory_available(), "source"), case[[3]])
  }
  local_memory(v2)
  expect_error(check_memory(1e6, 30, NULL, no_progress, dims = 30),
               "and 500 MB is available (the control group's limit).", fixed = TRUE,
               class = "quorlin_error_memory")
  # The address space binds each process: one thread's work.
  local_memory(list(limits = c(
    "Limit                     Soft Limit           Hard Limit           Units",
    "Max address space         2147483648           unlimited            bytes"),
    status = "VmSize:\t  524288 kB"))
  expect_identical(address_space_available(), 1536 * mb)
  local_memory(list(limits = "Max address space         unlimited            unlimited            bytes"))
  expect_identical(address_space_available(), NA_real_)
  one <- memory_estimate(2e4, 30, NULL, 2000, 1, "approximate")
  expect_silent(check_memory(2e4, 30, NULL, no_progress, available = NA_real_, dims = 2000,
                             threads = 3, search = "approximate", address_space = one + 1))
  expect_error(check_memory(2e4, 30, NULL, no_progress, available = NA_real_, dims = 2000,
                            threads = 3, search = "approximate", address_space = one - 1),
               "and the address-space limit (`ulimit -v`) leaves", fixed = TRUE,
               class = "quorlin_error_memory")
})

test_that("the estimate counts the search's copies of wide data on every thread", {
  gb <- 1024^3
  # 2e4 x 2000: 1.8 GB beyond the data were seen on one thread, 3.8 GB on
  # three, with brute-force blocks of 2e4 rows; now they go in 8384.
  one <- memory_estimate(2e4, 30, NULL, dims = 2000, threads = 1, search = "approximate")
  three <- memory_estimate(2e4, 30, NULL, dims = 2000, threads = 3, search = "approximate")
  expect_gt(one, 1.2 * gb)
  expect_gt(three, one + 1 * gb)
  expect_gt(memory_estimate(2e4, 30, NULL, dims = 2000, threads = 4, search = "exact"),
            1.2 * gb)
  expect_identical(memory_estimate(2e4, 30, NULL), 168 * 2e4 * 30)
  # "auto" may take either search.
  expect_identical(memory_estimate(1e5, 30, NULL, 50, 4, "auto"),
                   max(memory_estimate(1e5, 30, NULL, 50, 4, "exact"),
                       memory_estimate(1e5, 30, NULL, 50, 4, "approximate")))
  # A sketch searches its own points only.
  expect_lt(memory_estimate(1e7, 30, 1e5, dims = 30, threads = 4),
            memory_estimate(1e7, 30, 1e6, dims = 30, threads = 4))
})

test_that("the advice offers only a sketch cluster_points() takes", {
  # No sketch of at least `k` points and fewer than all.
  expect_error(check_memory(12000, 12000 - 1, NULL, no_progress, available = 1e6),
               "Use a smaller `k`, free memory, or use a machine with more.", fixed = TRUE,
               class = "quorlin_error_memory")
  expect_error(check_memory(1e5, 50, NULL, no_progress, available = 1e6, threads = 2),
               paste("Even a sketch of 10,000 points would not fit (about 105 MB against 1 MB",
                     "available); use a smaller `k`, fewer `threads`"),
               fixed = TRUE, class = "quorlin_error_memory")
  # The smallest offered holds at least twice `k` points.
  err <- expect_error(check_memory(1e6, 2e4, NULL, no_progress, available = 200 * 1024^3),
                      class = "quorlin_error_memory")
  offered <- as.numeric(sub(".*`sketch = ([0-9e]+)`.*", "\\1", conditionMessage(err)))
  expect_gte(offered, 2 * 2e4)
})

test_that("a graph that will not fit is refused before the search, with a sketch that fits", {
  gb <- 1024^3
  expect_error(check_memory(1e7, 30, NULL, no_progress, available = 20 * gb),
               "10,000,000 points with `k` = 30 through the full graph needs about 46.9 GB",
               fixed = TRUE, class = "quorlin_error_memory")
  expect_error(check_memory(1e7, 30, NULL, no_progress, available = 20 * gb),
               "with `sketch = 2e6` the search, the graph and the clustering run on 2,000,000 points", fixed = TRUE)
  # A sketch too large is refused as well, with a smaller one.
  expect_error(check_memory(1e7, 30, 5e6, no_progress, available = 20 * gb),
               "through a sketch of 5,000,000 needs about 25.9 GB.*`sketch = 2e6`",
               class = "quorlin_error_memory")
  expect_error(check_memory(2e4, 30, NULL, no_progress, available = 1e6),
               "Even a sketch of 10,000 points would not fit", class = "quorlin_error_memory")
  expect_silent(check_memory(1e7, 30, 2e5, no_progress, available = 20 * gb))
  expect_silent(check_memory(1e7, 30, NULL, no_progress, available = NA_real_))
  # The whole call stops before any work, with the user's call.
  skip_if_not_installed("RANN")
  local_meminfo("MemAvailable:   1000 kB")
  err <- expect_error(cluster_points(as.matrix(points), k = 30, verbose = FALSE),
                      class = "quorlin_error_memory")
  expect_identical(err$call[[1]], as.name("cluster_points"))
  expect_s3_class(err, "quorlin_error")
})

test_that("large calls say the estimate", {
  say <- reporter(TRUE)
  expect_message(check_memory(1e6, 30, NULL, say, available = 64 * 1024^3),
                 "Memory: about 4.7 GB needed beyond the data, 64.0 GB available")
  expect_message(check_memory(1e7, 30, NULL, say, available = NA_real_), "unknown")
  expect_silent(check_memory(1e5, 30, NULL, say, available = 64 * 1024^3))
})

test_that("a refusal names the limit that binds, each figure on the limit's own basis", {
  gb <- 1024^3
  # Under `ulimit -v`: plenty available to all, little to one process.
  err <- expect_error(check_memory(1e6, 30, NULL, no_progress, available = 6.2 * gb,
                                   dims = 30, threads = 2, search = "approximate",
                                   address_space = 1 * gb),
                      class = "quorlin_error_memory")
  text <- conditionMessage(err)
  expect_match(text, "in one process, and the address-space limit (`ulimit -v`) leaves 1.0 GB",
               fixed = TRUE)
  expect_false(grepl("is available", text, fixed = TRUE))
  offered <- as.numeric(sub(".*`sketch = ([0-9e]+)`.*", "\\1", text))
  one <- memory_estimate(1e6, 30, offered, 30, 1, "approximate")
  expect_lte(one, gb)
  expect_match(text, sprintf("(about %s in one process against the 1.0 GB the address-space limit leaves)",
                             format_bytes(one)), fixed = TRUE)
  # Both bind: both named.
  err <- expect_error(check_memory(1e7, 30, NULL, no_progress, available = 2 * gb, dims = 30,
                                   threads = 2, search = "approximate", address_space = 1 * gb),
                      class = "quorlin_error_memory")
  expect_match(conditionMessage(err), paste(
    "of memory beyond the data, and 2.0 GB is available; it needs about .* of memory beyond",
    "the data in one process, and the address-space limit \\(`ulimit -v`\\) leaves 1.0 GB"))
})
