#!/usr/bin/env bash
# End-to-end checks of base-quality recalibration (QualCal, --qual_cal) on the
# peer's golden chr17 data, with pysam-based checkers written apart from the
# C++ code. Usage: qcal_check.sh DRIVER SRCDIR WORKDIR CASE
# Exits 77 (skipped) without samtools or python3 with pysam.
set -euo pipefail
driver=$1 src=$2 work=$3 case=$4
py=/usr/bin/python3
command -v samtools >/dev/null || exit 77
"$py" -c "import pysam" 2>/dev/null || exit 77
data=$src/tests/e2e/data/qcal
tables=$src/tests/algo/qcal/data
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() { echo "FAILED: $*" >&2; exit 1; }
bam=$data/NA12878.chr17_69k_70k.dictFix.bam
known=$data/dbsnp_132.b37.excluding_sites_after_129.chr17_69k_70k.vcf
ref=$work/ref.fa
gunzip -c "$data/human_g1k_v37.chr17_1Mb.fasta.gz" >"$ref"
cp "$data/human_g1k_v37.chr17_1Mb.fasta.fai" "$ref.fai"
run() { "$driver" -r "$ref" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
# The peer's table in this format, its read group named as in the BAM.
peerTable() {
  "$py" "$tables/convert_peer_table.py" --rename 809R9ABXX101220.5=809R9.5 \
    "$tables/expected.NA12878.chr17_69k_70k.txt.gz" peer.table
}

case $case in
  apply_peer)
    peerTable
    run -t 2 -i "$bam" -q peer.table --algo ReadWriter out.bam
    "$py" "$src/tests/e2e/qcal_eval.py" check peer.table "$bam" out.bam || fail "recalibrated qualities"
    # Reported, not gated: the peer's own recalibration of the same reads.
    "$py" "$src/tests/e2e/qcal_eval.py" agree out.bam "$data/expected.NA12878.chr17_69k_70k.dictFix.recalibrated.DIQ.bam"
    ;;
  golden)
    # The peer's table of the same reads: same rows and numbers within the
    # stated tolerances; an independent recount: the same observations and errors.
    run -t 2 -i "$bam" --algo QualCal -k "$known" ours.table
    peerTable
    "$py" "$src/tests/e2e/qcal_compare.py" ours.table peer.table || fail "table differs from the peer's"
    "$py" "$src/tests/e2e/qcal_recount.py" "$ref" "$bam" ours.table --known "$known" || fail "recount differs"
    # Round trip: the table loads without a message (plot mode reads it back).
    "$driver" --algo QualCal --plot --after ours.table plot.csv 2>plot.log || { cat plot.log >&2; fail plot; }
    grep -q "^Warning\|^Error" plot.log && { cat plot.log >&2; fail "messages loading our table"; }
    head -1 plot.csv | grep -cx "ReadGroup,CovariateValue,CovariateName,EventType,Observations,Errors,EmpiricalQuality,AverageReportedQuality,Accuracy,Recalibration" >/dev/null || fail "plot header"
    grep -q ",After$" plot.csv || fail "plot rows"
    grep -v ",After$" plot.csv | tail -n +2 | grep -c . >/dev/null && fail "rows without the After label"
    ;;
  invariance)
    # The table is the same for any thread count, shard size, chunking and
    # split into --shard runs merged afterwards.
    run -t 1 -i "$bam" --algo QualCal -k "$known" t1.table
    run -t 8 -i "$bam" --algo QualCal -k "$known" t8.table
    run -t 4 --traverse_param 1000000 -i "$bam" --algo QualCal -k "$known" big.table
    run -t 4 --traverse_param 500 -i "$bam" --algo QualCal -k "$known" small.table
    run -t 8 --traverse_param 50000/100 -i "$bam" --algo QualCal -k "$known" step.table
    run -t 4 -i "$bam" --algo QualCal -k "$known" --chunk_size 0 chunk0.table
    run -t 8 -i "$bam" --algo QualCal -k "$known" --chunk_size 1 chunk1.table
    n=0
    for region in 17:1-69200 17:69201-69500 17:69501-69800 17:69801-1000000; do
      n=$((n + 1))
      run -t 3 --shard "$region" -i "$bam" --algo QualCal -k "$known" part$n.bin
    done
    "$driver" --algo QualCal --merge merged.table part1.bin part2.bin part3.bin part4.bin 2>merge.log ||
      { cat merge.log >&2; fail merge; }
    for t in t8 big small step chunk0 chunk1 merged; do
      cmp t1.table $t.table || fail "$t.table differs from t1.table"
    done
    ;;
  platforms)
    # Read groups without a platform, or on an unsupported one, are left out.
    samtools view -h "$bam" | sed 's/\tPL:illumina//' | samtools view -b -o nopl.bam - && samtools index nopl.bam
    samtools view -h "$bam" | sed 's/\tPL:illumina/\tPL:SOLID/' | samtools view -b -o solid.bam - && samtools index solid.bam
    run -i nopl.bam --algo QualCal -k "$known" nopl.table
    grep -q "QualCal: No platform information for read group 809R9.5, ignored" driver.log || fail "no-platform warning"
    run -i solid.bam --algo QualCal -k "$known" solid.table
    grep -q "Warning: Unsupported platform: SOLID, no recalibration will be performed. " driver.log || fail "SOLID warning"
    # An empty BAM writes all five tables without rows.
    samtools view -H -b -o empty.bam "$bam" && samtools index empty.bam
    run -i empty.bam --algo QualCal -k "$known" empty.table
    for t in nopl solid empty; do
      grep -qx "#:QUORVALE_QCAL_TABLE:6:0" $t.table || fail "$t: rows written"
      [ "$(grep -c '^#:QUORVALE_QCAL_TABLE:[0-9]' $t.table)" = 5 ] || fail "$t: not five tables"
    done
    ;;
  apply_own)
    # A table counted on the reads, applied to them: every quality as evaluated
    # independently, the same bytes for any thread count, and calibrated.
    run -t 4 -i "$bam" --algo QualCal -k "$known" own.table
    run -t 1 -i "$bam" -q own.table --algo ReadWriter t1.bam
    run -t 8 -i "$bam" -q own.table --algo ReadWriter t8.bam
    "$py" "$src/tests/e2e/qcal_eval.py" check own.table "$bam" t1.bam || fail "recalibrated qualities"
    firstBlock() { echo $(( $(od -An -tu2 -j16 -N2 "$1") + 1 )); }
    cmp <(tail -c +$(($(firstBlock t1.bam) + 1)) t1.bam) <(tail -c +$(($(firstBlock t8.bam) + 1)) t8.bam) ||
      fail "-t 1 and -t 8 outputs differ after the header block"
    run -i "$bam" --read_filter QualCalFilter,table=own.table,prior=25,min_qual=10,levels=10/20/30 \
      --algo ReadWriter opts.bam
    "$py" "$src/tests/e2e/qcal_eval.py" check own.table "$bam" opts.bam --prior 25 --min-qual 10 --levels 10/20/30 ||
      fail "recalibration with prior, min_qual and levels"
    run -i "$bam" --read_filter QualCalFilter,table=own.table,levels=10/30,rounding_down=true,indel=false \
      --algo ReadWriter down.bam
    "$py" "$src/tests/e2e/qcal_eval.py" check own.table "$bam" down.bam --levels 10/30 --round-down --no-indel ||
      fail "recalibration rounding down without indel qualities"
    samtools view down.bam | grep -c "BI:Z" >/dev/null && fail "indel=false added BI"
    # Calibrated: counted again, every quality with 1000 observations or more is within 1 of its estimate.
    run -i t1.bam --algo QualCal -k "$known" again.table
    "$py" - again.table <<'PY' || fail "recalibrated qualities are not calibrated"
import sys
lines = open(sys.argv[1]).read().split("\n")
start = lines.index("#:QUORVALE_QCAL_TABLE:RecalTable1:") + 2
rows, bad = 0, 0
for line in lines[start:]:
    if not line:
        break
    f = line.split("\t")
    if int(f[4]) >= 1000:
        rows += 1
        if abs(float(f[3]) - float(f[1])) > 1:
            bad += 1
            print("not calibrated:", line)
print("calibration: %d qualities with 1000 or more observations, %d off by more than 1" % (rows, bad))
sys.exit(1 if bad or rows == 0 else 0)
PY
    ;;
  oq)
    samtools view -b -x OQ -o nooq.bam "$bam" && samtools index nooq.bam
    run -i nooq.bam -q "$data/vc_reads.table" --algo ReadWriter na.bam  # no applicable read group
    grep -q "Warning: none of the QualCal tables is applicable to the input BAM files" driver.log || fail "warning"
    diff <(samtools view -x PG nooq.bam) <(samtools view na.bam) >/dev/null || fail "reads changed without a table"
    run -i nooq.bam --algo QualCal -k "$known" own.table
    run -i nooq.bam --read_filter QualCalFilter,table=own.table,keep_oq=true --algo ReadWriter kept.bam
    run -i kept.bam --read_filter QualCalFilter,use_oq=true --algo ReadWriter back.bam
    diff <(samtools view nooq.bam | cut -f 1-11) <(samtools view back.bam | cut -f 1-11) >/dev/null ||
      fail "use_oq did not restore the qualities"
    samtools view back.bam | grep -c "OQ:Z\|BI:Z\|BD:Z" >/dev/null && fail "OQ, BI or BD left by use_oq"
    run -i kept.bam --read_filter QualCalFilter,use_oq=true,remove_bi_bd=false,remove_oq=false --algo ReadWriter both.bam
    [ "$(samtools view both.bam | grep -c "OQ:Z")" = "$(samtools view -c both.bam)" ] || fail "remove_oq=false"
    [ "$(samtools view both.bam | grep -c "BI:Z")" = "$(samtools view -c both.bam)" ] || fail "remove_bi_bd=false"
    run -i nooq.bam --read_filter QualCalFilter,use_oq=true --algo ReadWriter same.bam
    diff <(samtools view -x PG nooq.bam) <(samtools view same.bam) >/dev/null || fail "use_oq changed reads without OQ"
    # keep_oq on reads that already carry OQ keeps the old OQ.
    run -i "$bam" --read_filter QualCalFilter,table=own.table,keep_oq=true --algo ReadWriter old.bam
    diff <(samtools view "$bam" | grep -o "OQ:Z:[^	]*") <(samtools view old.bam | grep -o "OQ:Z:[^	]*") >/dev/null ||
      fail "keep_oq replaced an existing OQ"
    ;;
  two_groups)
    # Reads alternately in two read groups on two platform units; one table each.
    "$py" - "$bam" two.bam <<'PY'
import sys, pysam
src = pysam.AlignmentFile(sys.argv[1])
header = src.header.to_dict()
rg = dict(header["RG"][0])
header["RG"] = [dict(rg, ID="A", PU="unitA"), dict(rg, ID="B", PU="unitB")]
with pysam.AlignmentFile(sys.argv[2], "wb", header=header) as out:
    for i, r in enumerate(src.fetch(until_eof=True)):
        r.set_tag("RG", "A" if hash(r.query_name) % 2 == 0 else "B")
        out.write(r)
PY
    samtools index two.bam
    for g in A B; do
      samtools view -b -r $g -o only$g.bam two.bam && samtools index only$g.bam
      run -i only$g.bam --algo QualCal -k "$known" t$g.table
      run -i two.bam -q t$g.table --algo ReadWriter one$g.bam
    done
    run -i two.bam -q tA.table -q tB.table --algo ReadWriter both.bam
    for g in A B; do
      diff <(samtools view -r $g both.bam) <(samtools view -r $g one$g.bam) >/dev/null || fail "group $g differs"
    done
    # A group without a platform keeps its reads, silently.
    samtools view -h two.bam | sed '/^@RG\tID:B/s/\tPL:illumina//' | samtools view -b -o nopl.bam - && samtools index nopl.bam
    run -i nopl.bam -q tA.table -q tB.table --algo ReadWriter nopl.out.bam
    grep -q "Warning\|Error" driver.log && { cat driver.log >&2; fail "messages for a group without platform"; }
    diff <(samtools view -x PG -r B nopl.bam) <(samtools view -r B nopl.out.bam) >/dev/null || fail "group B changed"
    diff <(samtools view -r A both.bam) <(samtools view -r A nopl.out.bam) >/dev/null || fail "group A differs"
    ;;
  germline)
    # The germline fixture, known sites half of its truth: the table is the
    # same for any thread count and shard size; on a 10 kb window an
    # independent recount gives the same table and the applied table the
    # independently evaluated qualities.
    g=$src/tests/e2e/data/germline
    { zcat "$g/truth.vcf.gz" | grep '^#'; zcat "$g/truth.vcf.gz" | grep -v '^#' | awk 'NR % 2 == 1'; } |
      bgzip >half.vcf.gz
    tabix -p vcf half.vcf.gz
    gref() { "$driver" -r "$g/ref.fa" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
    gref -t 1 -i "$g/sim.bam" --algo QualCal -k half.vcf.gz t1.table
    gref -t 8 --traverse_param 10000 -i "$g/sim.bam" --algo QualCal -k half.vcf.gz --chunk_size 50 t8.table
    cmp t1.table t8.table || fail "-t 8 with shards of 10000 differs"
    samtools view -b -o window.bam "$g/sim.bam" 20_50001:100001-110000 && samtools index window.bam
    gref -i window.bam --algo QualCal -k half.vcf.gz window.table
    "$py" "$src/tests/e2e/qcal_recount.py" "$g/ref.fa" window.bam window.table --known half.vcf.gz ||
      fail "recount differs"
    gref -i window.bam -q t1.table --algo ReadWriter window.out.bam
    "$py" "$src/tests/e2e/qcal_eval.py" check t1.table window.bam window.out.bam || fail "recalibrated qualities"
    ;;
  *)
    fail "unknown case $case"
    ;;
esac
exit 0
