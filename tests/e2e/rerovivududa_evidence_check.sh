#!/usr/bin/env bash
# End-to-end checks of RErovivududa's region evidence on the simulated pair:
# the haplotype BAM (samtools, the planted-event checker) and the area-info
# table. Their sameness across threads, shards and pair-HMM chunk sizes is
# rerovivududa_check.sh's lifecycle case.
# Usage: rerovivududa_evidence_check.sh DRIVER DATA WORKDIR CASE. Exits 77 without samtools.
set -euo pipefail
driver=$1 data=$2 work=$3 case=$4
here=$(cd "$(dirname "$0")" && pwd)
tn=(--algo RErovivududa --tumor_sample TUMOR --normal_sample NORMAL)
. "$here/somatic_evidence_lib.sh"

case $case in
  content)
    run h -t 4 --
    hapbam_checks h
    # The table: header once, rows in genome order, ratios from the counts.
    [ "$(head -1 h.tsv)" = "$header" ] || fail "header $(head -1 h.tsv)"
    [ "$(grep -c '^#' h.tsv)" = 1 ] || fail "header twice"
    tail -n +2 h.tsv | awk -F'\t' 'NF != 11 || $4 < 1 || $2 < last || $7 != sprintf("%f", $5 / $4) ||
                                   $8 != sprintf("%f", $6 / $4) { exit 1 } { last = $2 }' ||
      fail "row $(tail -n +2 h.tsv | head -3)"
    planted_in_rows h.tsv
    ;;
  *) fail "unknown case $case" ;;
esac
