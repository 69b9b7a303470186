#!/usr/bin/env bash
# The peers' outputs on the copy-number fixtures, committed under peer/ so
# that CI needs neither R nor cnvkit. Run by make_cnv_data.sh; needs cnvkit
# (Debian 12: 0.9.9) and R with DNAcopy (r-bioc-dnacopy 1.72.3).
#
#   peer/dnacopy_input_tumorK.tsv   F-cov tumour K's log2 ratios: each column over its total, divided by the
#                                   target's median over the 12 normals
#   peer/dnacopy_tumorK.seg         DNAcopy on them: smooth.CNA, then segment(alpha 0.01, nperm 10000,
#                                   min.width 2, kmax 25, nmin 200, eta 0.05, trim 0.025), set.seed(25)
#   peer/dnacopy_tumor1.sdundo.seg  the same with undo.splits "sdundo" (undo.SD 3)
#   peer/dnacopy_tumor1.prune.seg   the same with undo.splits "prune" (undo.prune 0.05)
#   peer/cbs/                       make_cbs_refs.R: getbdry, smooth.CNA and segment() on simulated profiles
#   peer/cnvkit/                    cnvkit batch --method amplicon of F-bam's tu against n1-n6 (targets
#                                   of 20a and 20b, segment method cbs): reference.cnn, tu.cnr, tu.cns, tu.call.cns
#
# Usage: run_peers.sh DATA_DIR
set -euo pipefail
d=${1:?usage: run_peers.sh DATA_DIR}
py=python3
[ -x /usr/bin/python3 ] && py=/usr/bin/python3
cnvkit=$(command -v cnvkit.py || echo /usr/lib/debian-med/bin/cnvkit.py)
[ -x "$cnvkit" ] || { echo "run_peers.sh: cnvkit is not installed" >&2; exit 2; }
Rscript -e 'suppressMessages(library(DNAcopy))' 2>/dev/null || { echo "run_peers.sh: R DNAcopy is not installed" >&2; exit 2; }
mkdir -p "$d/peer/cnvkit"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# --- DNAcopy on F-cov ------------------------------------------------------------------------------
for t in tumor1 tumor2; do
  "$py" - "$d/cov/normals.tsv" "$d/cov/$t.tsv" > "$d/peer/dnacopy_input_$t.tsv" <<'PY'
import sys
import numpy as np
def load(p):
    rows = [l.rstrip("\n").split("\t") for l in open(p) if not l.startswith("#")]
    return rows[1:], np.array([[float(x) for x in r[4:]] for r in rows[1:]])
labels, normals = load(sys.argv[1])
_, tumour = load(sys.argv[2])
ref = np.median(normals / normals.sum(axis=0), axis=1)
ratio = np.log2((tumour[:, 0] / tumour[:, 0].sum()) / ref)
print("contig\tstart\tstop\tname\tlog2")
for r, v in zip(labels, ratio):
    print("%s\t%s\t%s\t%s\t%.10g" % (r[0], r[1], r[2], r[3], v))
PY
done
cat > "$work/cbs.R" <<'R'
suppressMessages(library(DNAcopy))
args <- commandArgs(trailingOnly = TRUE)
x <- read.delim(args[1], colClasses = c("character", "numeric", "numeric", "character", "numeric"))
set.seed(25)
cna <- smooth.CNA(CNA(x$log2, x$contig, x$start, data.type = "logratio", sampleid = args[3]))
seg <- segment(cna, alpha = 0.01, nperm = 10000, min.width = 2, kmax = 25, nmin = 200, eta = 0.05, trim = 0.025,
               undo.splits = args[4], undo.SD = 3, undo.prune = 0.05, verbose = 0)
write.table(seg$output, args[2], sep = "\t", quote = FALSE, row.names = FALSE)
R
for t in tumor1 tumor2; do
  Rscript "$work/cbs.R" "$d/peer/dnacopy_input_$t.tsv" "$d/peer/dnacopy_$t.seg" $t none
done
Rscript "$work/cbs.R" "$d/peer/dnacopy_input_tumor1.tsv" "$d/peer/dnacopy_tumor1.sdundo.seg" tumor1 sdundo
Rscript "$work/cbs.R" "$d/peer/dnacopy_input_tumor1.tsv" "$d/peer/dnacopy_tumor1.prune.seg" tumor1 prune

# --- DNAcopy's segmentation steps on simulated profiles- (make_cbs_refs.R) -------------------------
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$d/peer/cbs"
src_blind="$here/peer/cbs/blind_spot_input.txt"
if [ "$(cd "$d/peer/cbs" && pwd)" != "$here/peer/cbs" ] && [ -f "$src_blind" ]; then cp "$src_blind" "$d/peer/cbs/"; fi
Rscript "$here/make_cbs_refs.R" "$d/peer/cbs"

# --- cnvkit on F-bam ----------------------------------------------------------------------------------
grep -v '^20c' "$d/bam/targets.bed" > "$work/targets.bed"
"$cnvkit" batch "$d/bam/tu.bam" --normal "$d"/bam/n[1-6].bam --targets "$work/targets.bed" --fasta "$d/bam/ref.fa" \
  --method amplicon --segment-method cbs --output-reference "$work/reference.cnn" --output-dir "$work/out" \
  -p 1 >"$work/cnvkit.log" 2>&1 || { cat "$work/cnvkit.log" >&2; exit 1; }
cp "$work/reference.cnn" "$work/out/tu.cnr" "$work/out/tu.cns" "$work/out/tu.call.cns" "$d/peer/cnvkit/"
{
  echo "cnvkit $("$cnvkit" version 2>/dev/null | tail -1)"
  echo "DNAcopy $(Rscript -e 'cat(as.character(packageVersion("DNAcopy")))' 2>/dev/null)"
  Rscript --version 2>&1 | head -1
} > "$d/peer/VERSIONS.txt"
echo "run_peers.sh: peer outputs in $d/peer" >&2
