#!/usr/bin/env bash
# A run spread over --shard jobs on different thread counts, joined by the
# algos' --merge, gives what one run writes: the calls (SNPs and indels), the
# duplication metrics and, joined by samtools cat, the reads.
# Usage: shard_merge_check.sh DRIVER SOURCE_DIR WORK_DIR
set -euo pipefail
driver=$1 src=$2 work=$3
command -v samtools >/dev/null || { echo "samtools missing"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>>driver.log || fail "driver $*: $(tail -5 driver.log)"; }

# The germline fixture: 200 kb of one contig with SNPs and indels.
ref="$src/tests/e2e/data/germline/ref.fa"
in="$src/tests/e2e/data/germline/sim.bam"
run -t 2 -r "$ref" -i "$in" --algo LocusCollector --fun score_info score.txt.gz
algos() { echo --algo Zurudurev --var_type both "$1.vcf.gz" --algo Dedup --score_info score.txt.gz --metrics "$1.metrics" "$1.bam"; }
# shellcheck disable=SC2046
run -t 2 -r "$ref" -i "$in" $(algos one)
# shellcheck disable=SC2046
run -t 1 -r "$ref" -i "$in" --traverse_param 50000 --shard 20_50001:1-100000 $(algos part1)
# shellcheck disable=SC2046
run -t 3 -r "$ref" -i "$in" --traverse_param 50000 --shard 20_50001:100001-200000,NO_COOR $(algos part2)
run --algo Zurudurev --merge merged.vcf.gz part1.vcf.gz part2.vcf.gz
run --algo Dedup --merge merged.metrics part1.metrics part2.metrics

body() { zcat "$1" | grep -v '^##'; }
[ "$(body one.vcf.gz)" = "$(body merged.vcf.gz)" ] || fail "merged calls differ from one run"
indels=$(zcat one.vcf.gz | awk '!/^#/ && length($4) != length($5)' | wc -l)
calls=$(zcat one.vcf.gz | grep -vc '^#' || true)
[ "$indels" -gt 0 ] && [ "$calls" -gt "$indels" ] || fail "$calls calls, $indels indels: SNPs and indels expected"
[ "$(grep -v '^#' one.metrics)" = "$(grep -v '^#' merged.metrics)" ] || fail "merged metrics differ from one run"
samtools cat -o joined.bam part1.bam part2.bam
[ "$(samtools view one.bam | md5sum)" = "$(samtools view joined.bam | md5sum)" ] || fail "joined reads differ from one run"
echo "ok: $calls calls ($indels indels), metrics and reads of two shards merged as one run"
