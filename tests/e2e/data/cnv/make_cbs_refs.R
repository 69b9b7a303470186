# Reference values of the circular binary segmentation from R DNAcopy, for the
# copy-number unit tests (tests/algo/copynumber/segments_test.cpp and
# segment_stats_test.cpp), which regenerate the same profiles themselves
# (tests/algo/copynumber/cbs_profiles.h) so that no profile is committed.
#
#   Rscript make_cbs_refs.R OUTDIR
#
# OUTDIR/getbdry.txt   getbdry(eta, nperm, max.ones) for (0.05, 10000, 101), (0.01, 10000, 101),
#                      (0.05, 1000, 11): "eta nperm max.ones" then the entries, one call a line
# OUTDIR/smooth.txt    50 profiles with outliers (stream seed 1321): "P index n run lengths...
#                      v[1] v[n %/% 2 + 1] v[n] sqrt(trimmed.variance(v, 0.025))", then one line
#                      "S i value" (0-based i) per probe that smooth.CNA (smooth.region 10,
#                      outlier.SD.scale 4, smooth.SD.scale 2, trim 0.025) changed; and
#                      "K n kept R-value value-with-kept" for the one length where R's round
#                      (half to even) keeps one difference fewer than rounding half away from zero
# OUTDIR/segment.txt   200 profiles (stream seed 132): "P index n n1 v[1] v[n %/% 2 + 1] v[n]", then
#                      per mode (none, prune, sdundo) and segment "G mode start end mean pval":
#                      0-based half-open probe rows, the mean of the smoothed values over them
#                      (full precision) and segments.p's p-value of the change point at its end
#                      ("NA" for a contig's last). segment(smooth.CNA(CNA(...)), alpha 0.01,
#                      nperm 10000, p.method "hybrid", min.width 2, kmax 25, nmin 200, eta 0.05,
#                      trim 0.025, undo.prune 0.05, undo.SD 3), set.seed(25) before each.
# OUTDIR/blind_spot.txt  see the last section.
#
# The profiles: a Park-Miller stream x <- 16807 x mod (2^31 - 1), u = x / (2^31 - 1); a noise
# value is (u1 + u2 + u3 + u4 - 2) * sqrt(3) * sd (unit variance before sd), summed left to right,
# so that R and C++ make the same doubles. See profileOf below for the draws' order.
suppressMessages(library(DNAcopy))
args <- commandArgs(trailingOnly = TRUE)
out <- args[1]
dir.create(out, showWarnings = FALSE, recursive = TRUE)

stream <- 1
draw <- function(k) {
  res <- numeric(k)
  x <- stream
  for (i in seq_len(k)) {
    x <- (16807 * x) %% 2147483647
    res[i] <- x / 2147483647
  }
  stream <<- x
  res
}
noise <- function(n, sd) {
  u <- matrix(draw(4 * n), nrow = 4)
  ((((u[1, ] + u[2, ]) + u[3, ]) + u[4, ]) - 2) * sqrt(3) * sd
}
# Lengths where (1 - 2 trim)(n - 1) is a half: R's round and ours differ there.
avoidHalf <- function(n) if ((n - 1) %% 40 == 30) n + 1 else n

# kind "smooth": 3 contigs, many outliers; kind "segment": 2 contigs, 0-6 shifts, few outliers.
profileOf <- function(kind) {
  if (kind == "smooth") {
    n <- avoidHalf(50 + floor(draw(1) * 1451))
    n1 <- floor(n * (0.2 + 0.2 * draw(1)))
    n2 <- floor(n * (0.2 + 0.2 * draw(1)))
    runs <- c(n1, n2, n - n1 - n2)
    sd <- 0.3
    shifts <- 2
    outliers <- 1 + floor(draw(1) * n * 0.05)
  } else {
    n <- avoidHalf(200 + floor(draw(1) * 4801))
    n1 <- floor(n * (0.3 + 0.4 * draw(1)))
    runs <- c(n1, n - n1)
    sd <- 0.2
    shifts <- NA
    outliers <- NA
  }
  v <- noise(n, sd)
  if (is.na(shifts)) shifts <- floor(draw(1) * 7)
  for (s in seq_len(shifts)) {
    d <- draw(4)
    first <- floor(d[1] * n)
    last <- min(first + 10 + floor(d[2] * (n %/% 5)), n)
    size <- (0.3 + 1.7 * d[3]) * sd
    if (d[4] < 0.5) size <- -size
    idx <- (first + 1):last
    v[idx] <- v[idx] + size
  }
  if (is.na(outliers)) outliers <- floor(draw(1) * 4)
  for (o in seq_len(outliers)) {
    d <- draw(3)
    at <- floor(d[1] * n) + 1
    size <- (2 + 8 * d[2]) * sd
    if (d[3] < 0.5) size <- -size
    v[at] <- v[at] + size
  }
  list(v = v, runs = runs)
}
contigsOf <- function(runs) rep(paste0("c", seq_along(runs)), runs)
positionsOf <- function(runs) unlist(lapply(runs, seq_len))
g <- function(x) sprintf("%.17g", x)

# --- stopping boundaries -------------------------------------------------------------------------
con <- file(file.path(out, "getbdry.txt"), "w")
for (a in list(c(0.05, 10000, 101), c(0.01, 10000, 101), c(0.05, 1000, 11))) {
  b <- getbdry(a[1], a[2], a[3])
  writeLines(paste(c(a[1], a[2], a[3], b), collapse = " "), con)
}
close(con)

# --- smoothing and trimmed standard deviation ---------------------------------------------------
stream <- 1321
lines <- character(0)
for (p in 0:49) {
  pr <- profileOf("smooth")
  v <- pr$v
  n <- length(v)
  cna <- CNA(v, contigsOf(pr$runs), positionsOf(pr$runs), data.type = "logratio", sampleid = "s")
  sm <- smooth.CNA(cna, smooth.region = 10, outlier.SD.scale = 4, smooth.SD.scale = 2, trim = 0.025)$s
  lines <- c(lines, paste("P", p, n, paste(pr$runs, collapse = " "), g(v[1]), g(v[n %/% 2 + 1]), g(v[n]),
                          g(sqrt(DNAcopy:::trimmed.variance(v, 0.025)))))
  changed <- which(sm != v)
  if (length(changed)) lines <- c(lines, paste("S", changed - 1, g(sm[changed])))
  if (p == 0) {
    x <- v[1:31]
    kept <- 29  # round(0.95 * 30) half away from zero; R's round gives 28
    own <- DNAcopy:::inflfact(0.025) * sum((sort(abs(diff(x)))[1:kept])^2 / (2 * kept))
    lines <- c(lines, paste("K", 31, kept, g(sqrt(DNAcopy:::trimmed.variance(x, 0.025))), g(sqrt(own))))
  }
}
writeLines(lines, file.path(out, "smooth.txt"))

# --- segmentation -------------------------------------------------------------------------------
stream <- 132
lines <- character(0)
for (p in 0:199) {
  pr <- profileOf("segment")
  v <- pr$v
  n <- length(v)
  lines <- c(lines, paste("P", p, n, pr$runs[1], g(v[1]), g(v[n %/% 2 + 1]), g(v[n])))
  cna <- smooth.CNA(CNA(v, contigsOf(pr$runs), positionsOf(pr$runs), data.type = "logratio", sampleid = "s"))
  sm <- cna$s
  for (mode in c("none", "prune", "sdundo")) {
    set.seed(25)
    seg <- segment(cna, alpha = 0.01, nperm = 10000, p.method = "hybrid", min.width = 2, kmax = 25, nmin = 200,
                   eta = 0.05, trim = 0.025, undo.splits = mode, undo.prune = 0.05, undo.SD = 3, verbose = 0)
    rows <- seg$segRows
    pv <- segments.p(seg)$pval
    means <- mapply(function(a, b) mean(sm[a:b]), rows$startRow, rows$endRow)
    lines <- c(lines, paste("G", mode, rows$startRow - 1, rows$endRow, g(means),
                            ifelse(is.na(pv), "NA", g(pv))))
  }
}
writeLines(lines, file.path(out, "segment.txt"))

# --- where the block search of the maximal arc misses an exhaustive search's best ---------------
# blind_spot_input.txt (committed): "min.width n y..." per line, three of the random segments of
# segment_stats_test.cpp whose best arc of length min.width lies in a block pair with its extremes
# closer than that. blind_spot.txt: DNAcopy's segment ends (1-based) of each, defaults otherwise.
blind <- file.path(out, "blind_spot_input.txt")
if (file.exists(blind)) {
  lines <- character(0)
  for (line in readLines(blind)) {
    f <- as.numeric(strsplit(line, " ")[[1]])
    v <- f[3:length(f)]
    set.seed(25)
    seg <- segment(CNA(v, rep("c1", f[2]), seq_len(f[2]), data.type = "logratio", sampleid = "s"), min.width = f[1],
                   verbose = 0)
    lines <- c(lines, paste(seg$segRows$endRow, collapse = " "))
  }
  writeLines(lines, file.path(out, "blind_spot.txt"))
}
