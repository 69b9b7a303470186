# DNAcopy's side of bench_cbs: smooth.CNA and segment() with the parameters of
# the CNV calling defaults on one probe table, timed inside R.
#
#   Rscript cbs_dnacopy.R IN OUT
#
# IN: "contig value" per probe, contigs in probe order and named so that their
# byte order is probe order (CNA sorts by them). OUT: first line
# "cpu_smooth cpu_segment" (user + system seconds), then one line
# "contig end" per segment (0-based exclusive probe row in IN).
suppressMessages(library(DNAcopy))
args <- commandArgs(trailingOnly = TRUE)
d <- read.table(args[1], colClasses = c("character", "numeric"))
pos <- ave(seq_along(d[[1]]), d[[1]], FUN = seq_along)
cpu <- function(t) t[["user.self"]] + t[["sys.self"]]
t0 <- proc.time()
cna <- smooth.CNA(CNA(d[[2]], d[[1]], pos, data.type = "logratio", sampleid = "s"), smooth.region = 10,
                  outlier.SD.scale = 4, smooth.SD.scale = 2, trim = 0.025)
t1 <- proc.time()
set.seed(25)
seg <- segment(cna, alpha = 0.01, nperm = 10000, p.method = "hybrid", min.width = 2, kmax = 25, nmin = 200,
               eta = 0.05, trim = 0.025, undo.splits = "none", verbose = 0)
t2 <- proc.time()
rows <- seg$segRows
con <- file(args[2], "w")
writeLines(sprintf("%.3f %.3f", cpu(t1 - t0), cpu(t2 - t1)), con)
writeLines(paste(seg$output$chrom, rows$endRow), con)
close(con)
