# The random numbers of clusterings that run apart (on forks, on a pool's
# workers, or one resolution among others): each gets a seed of its own,
# made before any of them runs from the call's seed and what it clusters,
# so that its answer depends on neither the runner nor the company it
# keeps; the caller's random state is then left as one path leaves it.

# A seed for a call that was given none: one draw from R's stream.
draw_seed <- function() sample.int(.Machine$integer.max, 1L)

# The seed of run `run` at `resolution` of a call seeded by `base`: a mix
# of the three that stays exact in a double, which set.seed() scrambles.
mixed_seed <- function(base, resolution, run = 0L) {
  as.integer((base * 1000003 + round(resolution * 1e6) * 7919 + run * 104729) %%
               .Machine$integer.max)
}

# The seed of each resolution's clustering: `seed` itself where it is
# given, so that each is what set.seed(seed) and recluster() give, else
# one drawn for the call, mixed with the resolution.
resolution_seeds <- function(seed, resolution, base = seed %||% draw_seed()) {
  if (!is.null(seed)) return(rep(seed, length(resolution)))
  mixed_seed(base, resolution)
}

# Runs `code` and leaves R's random state as it was when `code` started:
# what the clusterings drew, in this process or not, does not show.
keeping_random_state <- function(code) {
  state <- random_state()
  on.exit(restore_random_state(state))
  code
}

# set.seed() with the generators of the caller (`kinds`, RNGkind()'s): a
# pool's workers may run others (BiocParallel's streams), which would give
# other numbers from the same seed.
seeded <- function(seed, kinds) {
  set.seed(seed, kind = kinds[1], normal.kind = kinds[2], sample.kind = kinds[3])
}

# R's random number state, and putting it back: NULL where none was drawn.
random_state <- function() {
  if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
    get(".Random.seed", globalenv(), inherits = FALSE)
  }
}

restore_random_state <- function(state) {
  if (!is.null(state)) {
    assign(".Random.seed", state, globalenv())
  } else if (exists(".Random.seed", globalenv(), inherits = FALSE)) {
    rm(".Random.seed", envir = globalenv())
  }
}
