#!/usr/bin/env bash
# Zurudurev against bcftools mpileup|call and freebayes on the large simulated
# germline set, in one run: accuracy (bench/germline/score.py), CPU time at
# -t 1, and our wall speed-up from -t 1 to -t 8.
# Usage: bench.sh DRIVER [DATA_DIR] [SHARD_SIZE] [OUT_DIR]
#   DATA_DIR defaults to /tmp/germline-large, made by bench/germline/simulate.sh
#   (fixed seed) when missing; SHARD_SIZE (default 100000) is the driver's
#   --traverse_param for the -t 8 run (the default step is coarse for 2 Mb);
#   OUT_DIR, when given, keeps the call sets and logs (else a temporary directory).
set -euo pipefail
driver=$(realpath "$1")
data=${2:-/tmp/germline-large}
shard=${3:-100000}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$data/sim.bam" ] || "$here/../germline/simulate.sh" "$data"
ref=$data/ref.fa
if [ -n "${4:-}" ]; then
  out=$4
  mkdir -p "$out"
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi

# Seconds of user+system CPU and of wall time of one command, into $name.cpu / $name.wall.
timed() {
  local name=$1
  shift
  /usr/bin/time -f "%U %S %e" -o "$out/$name.time" bash -c "$*" >/dev/null 2>"$out/$name.log" ||
    { cat "$out/$name.log" >&2; echo "$name failed" >&2; exit 1; }
  read -r u s e <"$out/$name.time"
  echo "$u + $s" | bc >"$out/$name.cpu"
  echo "$e" >"$out/$name.wall"
}

timed ours_t1 "'$driver' -t 1 -r '$ref' -i '$data/sim.bam' --algo Zurudurev --var_type both '$out/ours_t1.vcf.gz'"
timed ours_t8 "'$driver' -t 8 --traverse_param $shard -r '$ref' -i '$data/sim.bam' --algo Zurudurev --var_type both '$out/ours_t8.vcf.gz'"
timed bcftools "bcftools mpileup -f '$ref' '$data/sim.bam' | bcftools call -mv -Oz -o '$out/bcftools.vcf.gz'"
timed freebayes "freebayes -f '$ref' '$data/sim.bam' | bgzip >'$out/freebayes.vcf.gz'"

cmp <(bcftools view -H "$out/ours_t1.vcf.gz") <(bcftools view -H "$out/ours_t8.vcf.gz") >/dev/null &&
  echo "-t 1 and -t 8 records identical" || echo "WARNING: -t 1 and -t 8 records differ"
python3 "$here/../germline/score.py" --ref "$ref" --truth "$data/truth.vcf.gz" zurudurev="$out/ours_t1.vcf.gz" \
  bcftools="$out/bcftools.vcf.gz" freebayes="$out/freebayes.vcf.gz"
echo
printf '%-12s %10s %10s %12s\n' tool cpu_s wall_s cpu/bcftools
for t in ours_t1 ours_t8 bcftools freebayes; do
  printf '%-12s %10s %10s %12.3f\n' "$t" "$(cat "$out/$t.cpu")" "$(cat "$out/$t.wall")" \
    "$(echo "$(cat "$out/$t.cpu") / $(cat "$out/bcftools.cpu")" | bc -l)"
done
printf 'wall speed-up -t 1 -> -t 8: %.2f\n' "$(echo "$(cat "$out/ours_t1.wall") / $(cat "$out/ours_t8.wall")" | bc -l)"
