#!/usr/bin/env bash
# Runs the README's command lines on the bundled data, so that an example
# that breaks fails here: ref.fa is demo/ref.fa, in.bam the demo subset, and
# dbsnp.vcf.gz / known_indels.vcf.gz small known-site files on that
# reference. Lines needing other files are listed as skipped. The lines are
# dealt to PARTS cases (readme_commands.py keeps each chain of outputs and
# their readers together); this case runs part PART.
# Usage: readme_check.sh DRIVER SOURCE_DIR WORK_DIR PART PARTS
set -euo pipefail
driver=$1 src=$2 work=$3 part=$4 parts=$5
for tool in samtools bgzip tabix; do
  command -v $tool >/dev/null || { echo "$tool missing"; exit 77; }
done
rm -rf "$work"
mkdir -p "$work/bin"
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

ln -s "$driver" bin/driver
for f in ref.fa ref.fa.fai ref.dict; do ln -s "$src/demo/$f" "$f"; done
ln -s "$src/tests/e2e/data/demo_subset.bam" in.bam
ln -s "$src/tests/e2e/data/demo_subset.bam.bai" in.bam.bai
# Known sites on the demo reference: two SNPs and a deletion.
python3 - <<'PY'
seq, name = {}, None
for line in open("ref.fa"):
    line = line.strip()
    if line.startswith(">"):
        name = line[1:].split()[0]
        seq[name] = []
    else:
        seq[name].append(line)
seq = {k: "".join(v) for k, v in seq.items()}
head = "##fileformat=VCFv4.2\n" + "".join("##contig=<ID=%s,length=%d>\n" % (k, len(v)) for k, v in seq.items()) + \
    "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n"
other = {"A": "G", "C": "T", "G": "A", "T": "C"}
snps = [("chr1", 1200), ("chr2", 5000)]
with open("dbsnp.vcf", "w") as f:
    f.write(head)
    for i, (c, p) in enumerate(snps):
        ref = seq[c][p - 1].upper()
        f.write("%s\t%d\trs%d\t%s\t%s\t.\t.\t.\n" % (c, p, i + 1, ref, other.get(ref, "A")))
with open("known_indels.vcf", "w") as f:
    f.write(head)
    f.write("chr1\t2000\t.\t%s\t%s\t.\t.\t.\n" % (seq["chr1"][1999:2002].upper(), seq["chr1"][1999].upper()))
PY
for v in dbsnp known_indels; do bgzip "$v.vcf" && tabix -p vcf "$v.vcf.gz"; done

python3 "$src/tests/e2e/newuser/readme_commands.py" "$src/README.md" . "$part" "$parts" >commands.txt
ran=0
while IFS= read -r line; do
  case "$line" in
    SKIP*) echo "$line";;
    RUN*)
      cmd=${line#RUN }
      echo "run: $cmd"
      PATH="$work/bin:$PATH" bash -c "$cmd" >out.log 2>err.log || fail "README line failed: $cmd
$(tail -5 err.log)"
      ran=$((ran + 1));;
  esac
done <commands.txt
[ "$ran" -ge 3 ] || fail "only $ran README lines ran: $(cat commands.txt)"
echo "ok: $ran README lines ran"
