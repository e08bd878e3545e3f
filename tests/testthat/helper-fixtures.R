# Data the tests share.

# The bundled cells' coordinates.
points <- cells[, c("x", "y")]


# Well-separated groups in 30 dimensions, rows named.
separated <- function(n, groups = 4, dims = 30) {
  set.seed(11)
  centres <- matrix(rnorm(groups * dims, sd = 10), groups)
  label <- rep_len(seq_len(groups), n)
  x <- centres[label, ] + matrix(rnorm(n * dims), n)
  rownames(x) <- paste0("p", seq_len(n))
  list(x = x, label = label)
}

# 4000 points of separated() in 4 groups and 10 columns, with 60 close
# together and far from the rest in random `rows`: a group a sketch of 300
# holds too few of to keep apart unless it adds some.
far_group <- function() {
  d <- separated(4000, groups = 4, dims = 10)
  set.seed(41)
  far <- matrix(rep(rnorm(10, 60), each = 60), 60) + matrix(rnorm(600, sd = 0.05), 60)
  rows <- sort(sample.int(4060, 60))
  x <- matrix(0, 4060, 10)
  x[rows, ] <- far
  x[-rows, ] <- d$x
  label <- integer(4060)
  label[-rows] <- d$label
  list(x = x, rows = rows, label = label)
}

# A small Seurat object and SingleCellExperiment whose reductions hold the
# bundled cells' coordinates, cells named.
cell_names <- sprintf("cell%03d", seq_len(nrow(cells)))
coordinates <- function(prefix) {
  pcs <- cbind(as.matrix(cells[, c("x", "y")]), cells$x - cells$y)
  dimnames(pcs) <- list(cell_names, paste0(prefix, 1:3))
  pcs
}
counts <- function() {
  set.seed(30)
  matrix(rpois(300 * 20, lambda = 2), 20, 300,
         dimnames = list(paste0("gene", 1:20), cell_names))
}

seurat_object <- function() {
  obj <- suppressWarnings(SeuratObject::CreateSeuratObject(counts()))
  obj[["pca"]] <- SeuratObject::CreateDimReducObject(embeddings = coordinates("PC_"),
                                                     key = "PC_", assay = "RNA")
  obj
}

matrix_fit <- function(resolution, seed = 31, dims = 1:2) {
  set.seed(seed)
  cluster_points(coordinates("PC_")[, dims], k = 20, resolution = resolution,
                 verbose = FALSE)
}


# A result on the bundled cells.
fit_of <- function(resolution = 0.5, names = FALSE) {
  points <- as.matrix(cells[, c("x", "y")])
  if (names) rownames(points) <- sprintf("cell%03d", seq_len(nrow(points)))
  set.seed(1)
  cluster_points(points, k = 30, resolution = resolution, verbose = FALSE)
}


# A progress report that goes nowhere.
no_progress <- function(...) NULL


# uwot's spectral start and BiocSingular's PCA run on irlba, which runs on
# Matrix's C interface: a stack whose irlba cannot (irlba 2.4 on R 4.2, or
# one built against another Matrix) fails there, not in this package.
skip_if_no_irlba <- function() {
  skip_if_not_installed("irlba")
  set.seed(1)
  m <- Matrix::rsparsematrix(60, 60, 0.2)
  works <- tryCatch({
    irlba::irlba(m + Matrix::t(m), nv = 3, nu = 0)
    TRUE
  }, error = function(e) FALSE)
  if (!works) skip("irlba does not run with this Matrix and R")
}

# The last line that R code `lines` prints in a fresh R process, for what
# a session's state changes (its tempdir(), the packages it has loaded).
last_line_of <- function(lines) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c("suppressMessages(library(quorlin))", lines), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), script, stdout = TRUE, stderr = TRUE)
  trimws(out[length(out)])
}

# The distance from each row of `x` to each of its neighbours `nn`, one
# cell at a time.
true_distances <- function(x, nn) {
  matrix(sqrt(rowSums((x[row(nn), , drop = FALSE] - x[nn, , drop = FALSE])^2)), nrow(nn))
}
