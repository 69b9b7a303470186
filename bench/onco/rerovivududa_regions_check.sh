#!/usr/bin/env bash
# RErovivududa's locus values and region pieces on a large simulated pair:
# the "At locus" lines at 30 isolated planted SNVs and 10 indels against the
# pysam oracle (tests/e2e/rerovivududa_scan_check.py), the planted events of
# fraction >= 0.1 inside an "@" piece, the germline truth sites inside one,
# the piece sizes, and the "@"/"#" lines of -t 1 against -t 8 with
# --traverse_param 100000 (--assemble_mode 1).
# Usage: rerovivududa_regions_check.sh DRIVER DIR
#   DIR from tests/e2e/data/onco/make_somatic_data.sh 10000000 DIR (fixed seeds).
set -euo pipefail
driver=$(realpath "$1") d=$(realpath "$2")
here=$(cd "$(dirname "$0")" && pwd)
tests=$here/../../tests/e2e
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
caller=(-r "$d/ref.fa" -i "$d/tumor.bam" -i "$d/normal.bam" --algo RErovivududa --tumor_sample TUMOR
        --normal_sample NORMAL)

# The oracle's sites: 30 SNVs and 10 indels of the planted set alone, none
# within 100 bases of another truth record; dbgloc over each.
sites=$(/usr/bin/python3 - "$d" "$tests" <<'EOF'
import sys
sys.path.insert(0, sys.argv[2])
import tn_novo_scan_check as r
d = sys.argv[1]
near = r.isolated(r.variants([d + "/somatic_truth.vcf.gz", d + "/germline_truth.vcf.gz"]), 100)
planted = set(r.variants([d + "/somatic_truth.vcf.gz"]))
near = [v for v in near if v in planted]
chosen = [v for v in near if v[2] == v[3]][:30] + [v for v in near if v[2] != v[3]][:10]
print(",".join("%s:%d-%d" % (v[0], v[1] - 5, v[1] + v[2] + 5) for v in sorted(chosen, key=lambda v: v[1])))
EOF
)
dbgloc="$sites#64" "$driver" -t 8 "${caller[@]}" l.vcf.gz 2> l.log
# Only planted sites are isolated from the germline ones here: the oracle's
# own choice (planted first) picks the same 40.
/usr/bin/python3 "$tests/rerovivududa_scan_check.py" "$d/tumor.bam" "$d/normal.bam" "$d/ref.fa" \
  "$d/somatic_truth.vcf.gz" "$d/germline_truth.vcf.gz" l.log && echo "oracle: equal" || echo "oracle: DIFFERENT"

dbgloc='*#1' "$driver" -t 1 "${caller[@]}" one.vcf.gz 2> one.log
dbgloc='*#1' "$driver" -t 8 --traverse_param 100000 "${caller[@]}" eight.vcf.gz 2> eight.log
for r in one eight; do
  grep '^@' "$r.log" | sort -t: -k2,2n > "$r.pieces"
  grep '^#' "$r.log" | sort -t: -k2,2n > "$r.trimmed"
done
cmp -s one.pieces eight.pieces && cmp -s one.trimmed eight.trimmed && echo "-t 1 and -t 8: same @ and # lines" ||
  echo "-t 1 and -t 8: DIFFERENT"
echo "pieces $(wc -l < one.pieces), trimmed $(wc -l < one.trimmed), duplicates $(uniq -d one.pieces | wc -l)"
tr ':-' '  ' < one.pieces | awk '{ if ($3 - $2 + 1 > 300) big++ } END { print "pieces over 300 bases:", big + 0 }'
# Sites inside a piece: a sweep over the sorted starts.
inside() {  # VCF, awk filter on INFO -> "inside total"
  zcat "$1" | awk -v f="$2" '!/^#/ { split($8, a, "="); if (f == "" || a[2] >= f) print $2 }' | sort -n > sites.txt
  tr ':-' '  ' < one.pieces | awk '{ print $2, $3 }' > spans.txt
  awk 'NR == FNR { s[n] = $1; e[n++] = $2; next } { while (k < n && e[k] < $1) k++; t++; if (k < n && s[k] <= $1) in_++ }
       END { print in_ + 0, t }' spans.txt sites.txt
}
read -r a b < <(inside "$d/somatic_truth.vcf.gz" 0.1)
echo "planted events of fraction >= 0.1 in a piece: $a of $b"
read -r a b < <(inside "$d/germline_truth.vcf.gz" "")
echo "germline truth sites in a piece: $a of $b"
