#!/usr/bin/env bash
# DNAModelTrain's threads on quiet and on busy cores. CALLS synthetic calls of
# make_dnamodel_data.py (seed 1130), labelled through INFO LABEL by a fixed
# rule of QUAL, GQ and AD with 12% noise (seed 7), trained with the default
# hyper-parameters (10,000 rounds at most, patience 1,000) at -t 1 and -t 8:
# first on the machine as it is, then with a busy loop on every core.
# Prints one row per run (wall and CPU seconds, rounds kept) and checks that
# every model's payload equals the first's, that with the busy loops -t 8
# takes at most twice -t 1 and that without them -t 8 is no slower than
# -t 1 (the "plain" runs: on a quiet machine when the machine is quiet).
# Usage: bench/vmodel/train_threads.sh DIR [RELEASE_BUILD_DIR] [CALLS]
set -euo pipefail
dir=$1
build=$(cd "${2:-build/release}" && pwd)
calls=${3:-6400}
here=$(cd "$(dirname "$0")" && pwd)
driver=$build/driver
py=/usr/bin/python3
mkdir -p "$dir"
cd "$dir"
if [ ! -f lab.vcf.gz ]; then
  $py "$here/make_dnamodel_data.py" "$calls" .
  bgzip -dc calls.vcf.gz | $py -c '
import random, sys
rng = random.Random(7)
for line in sys.stdin:
    if line.startswith("##"):
        sys.stdout.write(line)
        continue
    if line.startswith("#"):
        sys.stdout.write("##INFO=<ID=LABEL,Number=1,Type=Integer,Description=\"Label\">\n" + line)
        continue
    f = line.rstrip("\n").split("\t")
    keys, values = f[8].split(":"), f[9].split(":")
    s = dict(zip(keys, values))
    q = float(f[5]) if f[5] != "." else -1.0
    gq = int(s.get("GQ", "0"))
    ad = [int(x) for x in s.get("AD", "0,0").split(",")]
    if rng.random() < 0.12:
        label = rng.randrange(4)
    elif q < 150 or gq < 20:
        label = 0
    elif len(ad) > 2 and ad[2] > 3:
        label = 3
    elif ad[0] < 8:
        label = 2
    else:
        label = 1
    f[7] += ";LABEL=%d" % label
    print("\t".join(f))' | bgzip >lab.vcf.gz
  tabix -f -p vcf lab.vcf.gz
  printf '{"model_ID": "", "algo_name": "Germlane", "algo_param": ""}\n' >stencil.json
  "$driver" --algo DNAModelTrain --param stencil.json stencil.model 2>/dev/null
  echo '{}' >hyper.json
fi

# payload MODEL: the model document without the file's date.
payload() {
  grep -v '^#' "$1" | base64 -d | $py -c 'import sys, zlib; sys.stdout.write(zlib.decompress(sys.stdin.buffer.read()).decode())'
}
# run NAME THREADS: trains NAME.model; prints NAME, wall s, CPU s, rounds kept.
run() {
  local name=$1 threads=$2
  /usr/bin/time -f "%e %U %S" -o "$name.time" "$driver" -t "$threads" -r ref.fa --algo DNAModelTrain \
    -m stencil.model --hyper_param hyper.json -v lab.vcf.gz "$name.model" 2>"$name.log" ||
    { cat "$name.log" >&2; exit 1; }
  read -r wall user sys <"$name.time"
  local kept
  kept=$(grep -o 'model: kept [0-9]* of [0-9]*' "$name.log" | awk '{ printf "%s%s/%s", (NR > 1 ? ", " : ""), $3, $5 }')
  printf '| %s | %s | %.2f | %.2f | %s |\n' "$name" "$threads" "$wall" \
    "$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" "$kept"
  payload "$name.model" >"$name.payload"
}
busy=()
stop_busy() { for p in "${busy[@]}"; do kill "$p" 2>/dev/null || true; done; busy=(); }
trap stop_busy EXIT

echo "calls: $(bgzip -dc lab.vcf.gz | grep -vc '^#'), cores: $(nproc), load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "| run | -t | wall s | CPU s | rounds kept (SNP, INDEL) |"
echo "|---|---|---|---|---|"
runs=(plain_t1:1 plain_t8:8 busy_t1:1 busy_t8:8)
for r in "${runs[@]}"; do
  name=${r%:*} threads=${r#*:}
  if [ "${name%%_*}" = busy ] && [ ${#busy[@]} = 0 ]; then
    for _ in $(seq "$(nproc)"); do
      (while :; do :; done) &
      busy+=($!)
    done
  fi
  run "$name" "$threads"
done
stop_busy
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

status=0
for f in *.payload; do cmp -s "$f" plain_t1.payload || { echo "FAILED: $f differs from plain_t1.payload"; status=1; }; done
wall() { cut -d' ' -f1 "$1.time"; }
awk -v a="$(wall busy_t8)" -v b="$(wall busy_t1)" 'BEGIN { exit !(a <= 2 * b) }' ||
  { echo "FAILED: busy cores: -t 8 took $(wall busy_t8) s, more than twice -t 1's $(wall busy_t1) s"; status=1; }
awk -v a="$(wall plain_t8)" -v b="$(wall plain_t1)" 'BEGIN { exit !(a <= b) }' ||
  { echo "FAILED: without busy loops: -t 8 took $(wall plain_t8) s, more than -t 1's $(wall plain_t1) s"; status=1; }
exit $status
