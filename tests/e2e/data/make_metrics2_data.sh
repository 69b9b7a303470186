#!/usr/bin/env bash
# Target and bait lists over the metrics fixture (fixed seed), the copies of
# the fixture the artifact cases need, and the Java peer's outputs for the
# hybrid-selection and artifact metrics, committed in metrics/peer/ so that
# the tests need no Java. Run after make_metrics_data.sh.
#
#   make_metrics2_data.sh             lists and peer outputs in tests/e2e/data/metrics
#   make_metrics2_data.sh --lists D   only the lists, for the reference D/ref.fa (benchmark data)
#
# Needs: samtools, python3, PicardCommandLine (picard-tools).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=$here/metrics
only_lists=""
if [ "${1:-}" = "--lists" ]; then only_lists=1 out=$(cd "$2" && pwd); fi

# Targets of 80-400 bases apart from each other (the peer counts the targets
# of its list before merging), one over w2's N run; baits tile each target
# with 120-base baits from 40 bases before it (overlapping: merged on load),
# plus baits without a target.
python3 - "$out/ref.fa.fai" "$out" <<'EOF'
import random, sys
fai, out = sys.argv[1], sys.argv[2]
rnd = random.Random(56)
contigs = [l.split("\t")[:2] for l in open(fai)]
targets, baits = [], []
for name, length in contigs:
    length = int(length)
    n = max(2, length // 5000)
    mine = []
    if name == "w2" and length > 101500:
        mine.append((name, 100900, 101100))
    while len(mine) < n:
        start = rnd.randint(1000, length - 2000)
        size = rnd.randint(80, 400)
        if all(start + size + 10 < s or e + 10 < start for _, s, e in mine):
            mine.append((name, start, start + size))
    targets += mine
    for k in range(n // 10):
        s = rnd.randint(1000, length - 2000)
        baits.append((name, s, s + 120))
for name, start, end in targets:
    s = max(0, start - 40)
    while s < end:
        baits.append((name, s, s + 120))
        s += 100
order = {name: i for i, (name, _) in enumerate(contigs)}
targets.sort(key=lambda t: (order[t[0]], t[1], t[2]))
baits.sort(key=lambda t: (order[t[0]], t[1], t[2]))
dict_lines = ["@HD\tVN:1.6\tSO:coordinate"] + ["@SQ\tSN:%s\tLN:%s" % (n, l) for n, l in contigs]
for stem, rows in (("targets", targets), ("baits", baits)):
    with open("%s/%s.interval_list" % (out, stem), "w") as f:
        f.write("\n".join(dict_lines) + "\n")
        for i, (n, s, e) in enumerate(rows):
            f.write("%s\t%d\t%d\t+\t%s_%d\n" % (n, s + 1, e, stem, i))
    with open("%s/%s.bed" % (out, stem), "w") as f:
        for i, (n, s, e) in enumerate(rows):
            f.write("%s\t%d\t%d\t%s_%d\n" % (n, s, e, stem, i))
EOF
[ -n "$only_lists" ] && { echo "lists in $out"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
samtools view -b -F 0x900 -o reads.primary.bam "$out/reads.bam"
samtools index reads.primary.bam
# One read group (rgA), header too: the error summary has no library column.
# The tests make the same copy.
samtools view -h -r rgA reads.primary.bam | grep -v -P '^@RG\tID:rg[BC]' | samtools view -b -o rgA.bam
samtools index rgA.bam

peer=$out/peer
picard() { PicardCommandLine "$@" VALIDATION_STRINGENCY=SILENT >/dev/null 2>&1 || { echo "picard $1 failed" >&2; exit 1; }; }
R=$out/ref.fa
TI=$out/targets.interval_list BI=$out/baits.interval_list
picard CollectHsMetrics R="$R" I=reads.primary.bam O="$peer/hs.txt" BI="$BI" TI="$TI"
picard CollectHsMetrics R="$R" I=reads.primary.bam O="$peer/hs.noclip_q0_cap50.txt" BI="$BI" TI="$TI" \
  CLIP_OVERLAPPING_READS=false MINIMUM_BASE_QUALITY=0 COVERAGE_CAP=50
picard CollectHsMetrics R="$R" I=reads.primary.bam O="$peer/hs.targets_only.txt" BI="$TI" TI="$TI"
for cs in 0 1 2; do
  picard CollectSequencingArtifactMetrics R="$R" I=reads.primary.bam O="$peer/art.cs$cs" DB_SNP="$out/known.vcf.gz" \
    USE_OQ=false CONTEXT_SIZE=$cs
done
picard CollectSequencingArtifactMetrics R="$R" I=reads.primary.bam O="$peer/art.nodbsnp" USE_OQ=false
picard CollectSequencingArtifactMetrics R="$R" I=rgA.bam O="$peer/art.rgA" DB_SNP="$out/known.vcf.gz" USE_OQ=false
picard CollectOxoGMetrics R="$R" I=reads.primary.bam O="$peer/oxog.txt" DB_SNP="$out/known.vcf.gz" \
  INCLUDE_NON_PF_READS=false USE_OQ=false
# Only the tables the tests compare; run dates dropped.
rm -f "$peer"/art.*.{bait_bias,pre_adapter}_{detail,summary}_metrics.pdf
sed -i '/^# Started on:/d' "$peer"/hs*.txt "$peer"/art.* "$peer"/oxog.txt
echo "peer outputs in $peer"
