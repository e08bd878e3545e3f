#' Simulated cells in two dimensions
#'
#' 300 points drawn from three Gaussian clusters of 100 points each, a small
#' stand-in for the embedding of single-cell data.
#'
#' @format A data frame with 300 rows and 3 columns:
#' \describe{
#'   \item{x, y}{coordinates of the cell.}
#'   \item{group}{the cluster the cell was drawn from, a factor with levels
#'     `a`, `b` and `c`.}
#' }
#' @source Simulated with `data-raw/cells.R` in the package sources.
#' @seealso [cells_knn], its neighbour matrix.
#' @examples
#' table(cells$group)
#' plot(cells$x, cells$y, col = cells$group, asp = 1)
"cells"

#' Neighbour matrix of the simulated cells
#'
#' The 10 nearest neighbours of every row of [cells] (Euclidean distance on
#' `x` and `y`), as 1-based row numbers, each cell listed as its own first
#' neighbour: the layout of `RANN::nn2(cells[, c("x", "y")], k = 10)$nn.idx`.
#'
#' @format An integer matrix with 300 rows and 10 columns.
#' @source Computed with `data-raw/cells.R` in the package sources.
#' @examples
#' head(find_jaccard_coefficients(cells_knn))
"cells_knn"
