# Sourced by the region checks of the callers built on the active-locus scan
# (tn_novo_region_check.sh, rerovivududa_region_check.sh), which set driver,
# data and work (the case's folder): skips without samtools, makes the case's
# folder (removed on exit) and works there; s is the simulated pair's folder
# and pair its inputs.
command -v samtools >/dev/null || exit 77
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT
cd "$work"
s=$data/onco/somatic
pair=(-r "$s/ref.fa" -i "$s/tumor.bam" -i "$s/normal.bam")

fail() { echo "FAILED: $*" >&2; exit 1; }
# Runs the driver with its standard error in $1.log.
run() {
  local log=$1; shift
  "$driver" "$@" 2>"$log.log" || { tail -20 "$log.log" >&2; fail "driver $*"; }
}
# The sorted "@" piece lines and "#" trimmed lines of a log into $1.pieces and $1.trimmed.
regions() {
  grep '^@w20:' "$1.log" | sort -t: -k2,2n > "$1.pieces" || true
  grep '^#w20:' "$1.log" | sort -t: -k2,2n > "$1.trimmed" || true
}
# 1-based POS of planted somatic sites with expected fraction >= 0.1. 47,445 (a
# 15-base insertion) has no supporting read of MAPQ >= 20 in the tumor.
planted() { zcat "$s/somatic_truth.vcf.gz" | awk '!/^#/ { split($8, a, "="); if (a[2] >= 0.1 && $2 != 47445) print $2 }'; }
hets() { zcat "$s/germline_truth.vcf.gz" | awk '!/^#/ && $10 == "0/1" { print $2 }'; }
# dbgloc list of the 1-based positions of a VCF.
sites() { zcat "$1" | awk '!/^#/ { printf "%sw20:%d-%d", (n++ ? "," : ""), $2, $2 }'; }
# Fails unless 1-based position $2 lies in an "@" piece of file $1.
in_piece() {
  tr ':-' '  ' < "$1" | awk -v p="$2" '$2 <= p && p <= $3 { found = 1 } END { exit !found }'
}

# Runs that read the active-locus scan alone stop after it (regions found,
# nothing assembled): the scan's lines are the same.
scan=(--assemble_mode 5)

# The checks both callers pass. The caller's arguments are in the array
# caller (--algo NAME --tumor_sample TUMOR --normal_sample NORMAL, then its
# own options), the pair's in pair.

# Planted sites active after the normal check; at least 95% of the germline
# heterozygous sites inactive with the normal, every one active without it.
activity_checks() {
  dbgloc='*#64' run a "${pair[@]}" "${caller[@]}" "${scan[@]}" o.vcf.gz
  for p in $(planted); do
    grep -qx "Locus w20:$p is active after check normal." a.log || fail "planted site $p: $(grep "w20:$p " a.log)"
  done
  local n=0 quiet=0
  for p in $(hets); do
    n=$((n + 1))
    grep -q "^Locus w20:$p is active" a.log || quiet=$((quiet + 1))
  done
  [ $((quiet * 100)) -ge $((n * 95)) ] || fail "only $quiet of $n germline heterozygous sites inactive"
  dbgloc='*#64' run t -r "$s/ref.fa" -i "$s/tumor.bam" "${caller[@]:0:4}" "${caller[@]:6}" "${scan[@]}" t.vcf.gz
  for p in $(hets); do
    grep -qx "Locus w20:$p is active without normal." t.log || fail "tumor-only germline site $p: $(grep "w20:$p " t.log)"
  done
}

# Pieces of at most 300 bases hold every planted site; two intervals split a
# region and the 5-base gap around the deletion at 48,398 is never processed.
piece_checks() {
  dbgloc='*#1' run p "${pair[@]}" "${caller[@]}" o.vcf.gz
  regions p
  [ -s p.pieces ] || fail "no pieces"
  tr ':-' '  ' < p.pieces | awk '$3 - $2 + 1 > 300 || $3 < $2 { exit 1 }' || fail "piece size: $(cat p.pieces)"
  for p in $(planted); do in_piece p.pieces "$p" || fail "planted site $p in no piece"; done
  dbgloc='*#1' run i "${pair[@]:0:2}" --interval w20:1-48405,w20:48411-60000 "${pair[@]:2}" "${caller[@]}" o.vcf.gz
  regions i
  grep -qx '@w20:[0-9]*-48405 .*' i.pieces || fail "no piece ending at the first interval: $(cat i.pieces)"
  grep -q '^@w20:48411-' i.pieces || fail "no piece starting at the second interval: $(cat i.pieces)"
  tr ':-' '  ' < i.pieces | awk '$2 <= 48410 && $3 >= 48406 { exit 1 }' || fail "piece in the gap: $(cat i.pieces)"
}

# The same "@" and "#" lines, none twice, for -t 1 and -t 8 at two shard
# sizes that cut the 60-kb contig (or the driver options of each argument) and
# for the union of four --shard runs (one edge beside the planted SNV at
# 49,941); the -t 1 run's lines stay in one.pieces and one.trimmed.
sharding_checks() {
  local cfgs=("$@")
  [ ${#cfgs[@]} -gt 0 ] ||
    cfgs=("-t 8 --traverse_param 50000" "-t 8 --traverse_param 10000")
  dbgloc='*#1' run one -t 1 "${pair[@]}" "${caller[@]}" o.vcf.gz
  regions one
  { [ -s one.pieces ] && [ -s one.trimmed ]; } || fail "no regions"
  [ -z "$(uniq -d one.pieces)" ] || fail "piece twice: $(uniq -d one.pieces)"
  [ "$(tr ':-' '  ' < one.pieces | awk '$2 <= 49941 && 49941 <= $3' | wc -l)" = 1 ] || fail "49,941 not in one piece"
  local cfg range
  for cfg in "${cfgs[@]}"; do
    # shellcheck disable=SC2086
    dbgloc='*#1' run two $cfg "${pair[@]}" "${caller[@]}" o.vcf.gz
    regions two
    cmp -s one.pieces two.pieces || fail "pieces differ with $cfg: $(diff one.pieces two.pieces)"
    cmp -s one.trimmed two.trimmed || fail "trimmed regions differ with $cfg: $(diff one.trimmed two.trimmed)"
  done
  : > four.log
  for range in 1-15000 15001-49950 49951-50050 50051-60000; do
    dbgloc='*#1' run part --shard "w20:$range" "${pair[@]}" "${caller[@]}" "p$range.vcf.gz"
    cat part.log >> four.log
  done
  regions four
  cmp -s one.pieces four.pieces || fail "pieces differ with four shards: $(diff one.pieces four.pieces)"
  cmp -s one.trimmed four.trimmed || fail "trimmed regions differ with four shards: $(diff one.trimmed four.trimmed)"
}

# The assemblers per assemble_mode at the 5,478 region, the multi-k-mer
# assembler of mode 9, the read and clip dumps (bit 2), the trimmer's dump
# (bit 32), and mode 5 trimming nothing; near holds the run's inputs.
assembler_choice_checks() {
  near=("${pair[@]:0:2}" --interval w20:5001-6000 "${pair[@]:2}")
  local row m fg hc deepfg deephc
  # "fg hc" with the depth below and above resample_depth.
  for row in "0 f t f t" "1 f t t f" "2 t f t f" "3 t t t t" "4 f t t f" "5 f f f f" "9 f t t f"; do
    read -r m fg hc deepfg deephc <<< "$row"
    dbgloc='w20:5478-5478#4' run m "${near[@]}" "${caller[@]}" --assemble_mode "$m" m.vcf.gz
    grep -q "doFeatureAssemble=$fg doHCAssemble=$hc\$" m.log || fail "assemble_mode $m: $(grep doFeature m.log)"
    dbgloc='w20:5478-5478#4' run m "${near[@]}" "${caller[@]}" --assemble_mode "$m" --resample_depth 10 m.vcf.gz
    grep -q "doFeatureAssemble=$deepfg doHCAssemble=$deephc\$" m.log ||
      fail "assemble_mode $m deep: $(grep doFeature m.log)"
  done
  dbgloc='w20:5478-5478#4' run m "${near[@]}" "${caller[@]}" --assemble_mode 9 --kmer_sizes 25,12 m.vcf.gz
  grep -q 'MultiKmerAssembler::runLocalAssembly_ .* minKmerSize=12 ' m.log || fail "mode 9: no multi-k-mer assembly"
  dbgloc='w20:5478-5478#34' run d "${near[@]}" "${caller[@]}" d.vcf.gz
  [ "$(grep -c '^org reads$' d.log)" = 1 ] || fail "org reads lines: $(grep -c '^org reads$' d.log)"
  grep -qP '^R0\t[TN]\t\S+\t\d+\t\d+\t[ACGTN]+\t\S+\t[0-9MIDNSHP=X]+$' d.log || fail "no read line"
  grep -qP '^R0\t[TN]\t\S+\t\d+\t\d+\t\d+\t[ACGTN]+\t\S+$' d.log || fail "no clip line"
  grep -q '^after trim :$' d.log || fail "no trim dump"
  dbgloc='*#1' run n "${near[@]}" "${caller[@]}" --assemble_mode 5 n.vcf.gz
  regions n
  [ -s n.pieces ] || fail "mode 5: no pieces"
  [ -s n.trimmed ] && fail "mode 5: trimmed regions $(head -3 n.trimmed)"
  true
}

# Bad inputs: a contig without reads, every read under MAPQ 20, reads without
# a read group (refused by the read layer), N runs, about 5,000x in one
# region, a malformed dbgloc, and a reference that ends before its index says.
bad_input_checks() {
  local name=${caller[1]}
  run e -r "$data/vc_ref.fa" -i "$data/onco/tumor.bam" -i "$data/onco/normal.bam" "${caller[@]}" e.vcf.gz
  { samtools view -H "$s/tumor.bam"; samtools view "$s/tumor.bam" w20:5001-6000 | awk -F'\t' -v OFS='\t' '{ $5 = 10; print }'; } |
    samtools view -b -o lowq.bam - && samtools index lowq.bam
  dbgloc='*#64' run q -r "$s/ref.fa" -i lowq.bam --interval w20:5001-6000 "${caller[@]:0:4}" "${caller[@]:6}" "${scan[@]}" q.vcf.gz
  grep -q 'is active' q.log && fail "active with every read under MAPQ 20"
  { samtools view -H "$s/tumor.bam"
    samtools view "$s/tumor.bam" w20:5001-6000 | awk -F'\t' -v OFS='\t' 'NR % 2 { sub(/\tRG:Z:[^\t]*/, "") } { print }'
  } | samtools view -b -o norg.bam - && samtools index norg.bam
  if "$driver" -r "$s/ref.fa" -i norg.bam --interval w20:5001-6000 "${caller[@]:0:4}" "${caller[@]:6}" r.vcf.gz 2>r.log; then
    fail "reads without a read group accepted"
  fi
  grep -q 'from norg.bam has no readgroup' r.log || fail "no read-group message: $(tail -2 r.log)"
  [ ! -e r.vcf.gz ] || fail "an output left by a refused input"
  # N runs next to the SNVs at 5,478 and 7,230 (lines of 60 bases).
  awk '/^>/ { print; next } { if (NR == 92 || NR == 122) gsub(/[ACGTacgt]/, "N"); print }' "$s/ref.fa" > nref.fa
  samtools faidx nref.fa
  dbgloc='*#64' run n -r nref.fa -i "$s/tumor.bam" -i "$s/normal.bam" --interval w20:4001-8000 "${caller[@]}" "${scan[@]}" n.vcf.gz
  awk -F'[: ]' '/^At locus w20:/ && $4 >= 5401 && $4 <= 5460 { exit 1 }' n.log ||
    fail "a position of the N run scanned as a candidate"
  { samtools view -H "$s/tumor.bam"
    samtools view "$s/tumor.bam" w20:5470-5490 | awk -F'\t' -v OFS='\t' '{ for (i = 0; i < 125; i++) { $1 = "d" i "_" NR; print } }'
  } | samtools sort -o deep.bam - && samtools index deep.bam
  dbgloc='w20:5478#1' timeout 240 "$driver" -r "$s/ref.fa" -i deep.bam --interval w20:5001-6000 "${caller[@]:0:4}" \
    "${caller[@]:6}" deep.vcf.gz 2>deep.log || { tail deep.log >&2; fail "5000x depth"; }
  grep '^#w20:' deep.log | tr ':-' '  ' | awk '$2 <= 5478 && 5478 <= $3 { found = 1 } END { exit !found }' ||
    fail "no trimmed region over the deep SNV: $(grep '^[@#]' deep.log)"
  dbgloc='w20:x-,w20:5478-5478#abc' run m "${pair[@]:0:2}" --interval w20:5001-6000 "${pair[@]:2}" "${caller[@]}" m.vcf.gz
  grep -q '^At locus' m.log && fail "locus lines at debug level 0"
  head -c 30000 "$s/ref.fa" > cut.fa
  cp "$s/ref.fa.fai" cut.fa.fai
  if "$driver" -r cut.fa -i "$s/tumor.bam" -i "$s/normal.bam" "${caller[@]}" c.vcf.gz 2>c.log; then
    fail "a truncated reference accepted"
  fi
  grep -q "$name: failed to read contig w20 of reference cut.fa" c.log || fail "reference error: $(tail -3 c.log)"
  [ ! -e c.vcf.gz ] || fail "an output left by a failed run"
}

# Every region reaching calcRegion throws in algo $1 and is caught; with the
# debug lock left held the next matching region would wait for ever.
debug_lock_checks() {
  dbgloc='*#1' timeout 120 "$driver" -t 2 "${pair[@]}" --algo "$1" "${caller[@]:2}" o.vcf.gz 2>t.log ||
    { tail t.log >&2; fail "run with throwing regions"; }
  [ "$(grep -c '^thrown' t.log)" -ge 2 ] || fail "fewer than two thrown regions"
  [ "$(grep -c '^thrown' t.log)" = "$(grep -c '^#w20:' t.log)" ] || fail "a trimmed region did not reach calcRegion"
}
