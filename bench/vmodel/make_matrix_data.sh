#!/usr/bin/env bash
# Data of bench_vmodel_matrix: Germlane's calls on the germline bench set of
# bench/germline/simulate.sh (as bench/germline/germlane.sh calls it, with the
# annotations the variant model reads), labelled by the comparison VCF of
# compare_calls.py (LABEL = the truth's ALT copies; 3 for one copy of each of
# two ALTs), and repeated over renamed copies of the contig up to N records.
# The reference's index names every copy with the bytes of the one contig
# (the trainer reads no bases), so a whole-genome-sized call set needs no
# whole-genome FASTA.
# Usage: make_matrix_data.sh DIR [RELEASE_BUILD_DIR] [N]   (N default 5000000)
# Writes DIR/ref.fa(.fai), DIR/calls.vcf.gz(.tbi), DIR/stencil.model,
# DIR/hyper.json and DIR/query.fmt (the bcftools query format of the fields
# the features read); keeps DIR/germline (the simulated set) and DIR/germlane.vcf.gz.
set -euo pipefail
dir=$1
build=${2:-build/release}
n=${3:-5000000}
here=$(cd "$(dirname "$0")" && pwd)
driver=$build/driver
py=/usr/bin/python3
mkdir -p "$dir"
[ -f "$dir/germline/sim.bam" ] || "$here/../germline/simulate.sh" "$dir/germline"
g=$dir/germline
if [ ! -f "$dir/germlane.vcf.gz" ]; then
  "$driver" -t 8 --traverse_param 100000 -r "$g/ref.fa" -i "$g/sim.bam" --algo Germlane \
    --annotation UDP,ReadPosEndDist,NBQ,RPA,RU,STR,GC,Entropy "$dir/germlane.vcf.gz" 2>"$dir/germlane.log"
fi
"$py" "$here/compare_calls.py" --ref "$g/ref.fa" --truth "$g/truth.vcf.gz" --calls "$dir/germlane.vcf.gz" \
  --out "$dir/cmp.vcf.gz"

"$py" - "$dir" "$n" <<'EOF'
import gzip, sys
d, n = sys.argv[1], int(sys.argv[2])
labels = []
for line in gzip.open(d + "/cmp.vcf.gz", "rt"):
    if line.startswith("#"):
        continue
    f = line.rstrip("\n").split("\t")
    gt, bd = f[9].split(":")[0], f[10].split(":")[1]
    copies = [int(a) for a in gt.split("/") if a != "0"]
    labels.append(3 if len(set(copies)) == 2 else len(copies))
header, body = [], []
for line in gzip.open(d + "/germlane.vcf.gz", "rt"):
    if line.startswith("##contig"):
        contig = line
    elif line.startswith("#"):
        header.append(line)
    else:
        body.append(line.rstrip("\n").split("\t"))
name = body[0][0]
length = int(contig.split("length=")[1].split(">")[0].split(",")[0])
copies = -(-n // len(body))
with open(d + "/germline/ref.fa.fai") as fai:
    offset, bases, width = fai.readline().split("\t")[2:5]
with open(d + "/ref.fa.fai", "w") as fai:
    for k in range(copies):
        fai.write("%s_%d\t%d\t%s\t%s\t%s\n" % (name, k, length, offset, bases, width.strip()))
out = open(d + "/calls.vcf", "w")
out.write(header[0])
for k in range(copies):
    out.write("##contig=<ID=%s_%d,length=%d>\n" % (name, k, length))
out.write('##INFO=<ID=LABEL,Number=1,Type=Integer,Description="Truth ALT copies">\n')
out.writelines(header[1:])
written = 0
for k in range(copies):
    for f, label in zip(body, labels):
        if written == n:
            break
        out.write("%s_%d\t%s\t%s;LABEL=%d\t%s\n" % (name, k, "\t".join(f[1:7]), f[7], label, "\t".join(f[8:])))
        written += 1
out.close()
fields = ["MQRankSum", "FS", "MQ", "SOR", "DP", "QD", "NBQ", "GC", "UDP", "ReadPosEndDist", "Entropy", "AC",
          "MLEAF", "RU", "RPA", "DB", "LABEL"]
defined = {l.split("ID=")[1].split(",")[0] for l in header if l.startswith("##INFO")} | {"LABEL"}
fmt = "%CHROM\t%POS0\t%REF\t%ALT\t%QUAL" + "".join("\t%INFO/" + x for x in fields if x in defined)
open(d + "/query.fmt", "w").write(fmt + "[\t%GT\t%GQ\t%DP\t%AD\t%PL]\n")
print("%d records over %d copies of %s" % (written, copies, name))
EOF
cp "$g/ref.fa" "$dir/ref.fa"
bgzip -f -@ 4 "$dir/calls.vcf"
tabix -f -p vcf "$dir/calls.vcf.gz"
printf '{"model_ID": "", "algo_name": "Germlane", "algo_param": ""}\n' >"$dir/stencil.json"
"$driver" --algo DNAModelTrain --param "$dir/stencil.json" "$dir/stencil.model" 2>/dev/null
echo '{}' >"$dir/hyper.json"
