#!/usr/bin/env bash
# End-to-end checks of the CRAM record encoder (cram_probe write), one input
# per call:
#   cram_encode_check.sh PROBE REF INPUT OPTIONS...
# INPUT is a BAM, or a SAM made into a BAM here. Each OPTIONS word is one
# write-key list ("default" for none). For each: samtools quickcheck passes,
# samtools reads the same records from our file as from its own CRAM of the
# input, nothing is lost (tags as multisets), and @SQ M5 equals samtools dict.
set -euo pipefail
probe=$1 ref=$2 input=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL [$input${opts:+ $opts}]: $*" >&2; exit 1; }

if [[ $input == *.sam ]]; then
  # @SQ lines come from the FASTA index (the fixtures use a reference head).
  grep -v '^@SQ' "$input" | samtools view -b -t "$ref.fai" -o "$work/in.bam" - || fail "samtools cannot read the SAM"
  bam=$work/in.bam
else
  bam=$input
fi
samtools view --no-PG "$bam" >"$work/in.sam"
samtools calmd "$bam" "$ref" 2>/dev/null | grep -v '^@' >"$work/calmd.sam"
samtools dict "$ref" | awk '/^@SQ/ { for (i = 2; i <= NF; ++i) if ($i ~ /^(SN|M5):/) printf "%s ", $i; print "" }' \
  | sort >"$work/dict"

for opts in "$@"; do
  [[ $opts == default ]] && opts=
  # The same settings in samtools' own words.
  theirs=()
  IFS=, read -ra keys <<<"$opts"
  for kv in "${keys[@]}"; do
    k=${kv%%=*} v=${kv#*=}
    case $k in
    reads_per_slice) theirs+=(--output-fmt-option "seqs_per_slice=$v") ;;
    multi_ref_per_slice) theirs+=(--output-fmt-option "multi_seq_per_slice=$v") ;;
    compression_level) theirs+=(--output-fmt-option "level=$v") ;;
    compressor)
      [[ $v == *bzip2* ]] && theirs+=(--output-fmt-option use_bzip2=1)
      [[ $v == *lzma* ]] && theirs+=(--output-fmt-option use_lzma=1)
      ;;
    *) theirs+=(--output-fmt-option "$kv") ;;
    esac
  done
  args=()
  [[ -n $opts ]] && args=(-O "$opts")
  "$probe" write -r "$ref" "${args[@]}" "$bam" "$work/ours.cram" 2>"$work/err" || fail "write: $(cat "$work/err")"
  samtools quickcheck "$work/ours.cram" || fail "quickcheck"
  if [[ $opts == *version=1.0* ]]; then
    # samtools reads 1.0 flags otherwise: our own reader checks it; records
    # without a read group come back in UNKNOWN.
    "$probe" view -r "$ref" -O decode_md=0 "$work/ours.cram" "$work/ours.bam" 2>"$work/err" || fail "view: $(cat "$work/err")"
    samtools view --no-PG "$work/ours.bam" >"$work/decoded.sam"
    python3 "$here/cram_tag_multiset.py" --unknown-rg "$work/in.sam" "$work/decoded.sam" "$work/calmd.sam" ||
      fail "records lost"
    samtools view -H "$work/ours.cram" | grep -c $'^@RG\tID:UNKNOWN' >/dev/null || fail "no UNKNOWN read group"
    continue
  fi
  samtools view -C -T "$ref" "${theirs[@]}" -o "$work/theirs.cram" "$bam" || fail "samtools cannot write"
  samtools view -T "$ref" "$work/ours.cram" >"$work/ours.sam" 2>"$work/err" || fail "samtools view: $(cat "$work/err")"
  samtools view -T "$ref" "$work/theirs.cram" >"$work/theirs.sam"
  cmp -s "$work/ours.sam" "$work/theirs.sam" || fail "records differ: $(diff "$work/ours.sam" "$work/theirs.sam" | head -4)"
  samtools view --no-PG -T "$ref" --input-fmt-option decode_md=0 "$work/ours.cram" >"$work/decoded.sam"
  # 2.x cannot hold SEQ "*": the reference bases come back instead.
  star=
  [[ $opts == *version=2* ]] && star=--seq-star-filled
  python3 "$here/cram_tag_multiset.py" $star "$work/in.sam" "$work/decoded.sam" "$work/calmd.sam" || fail "records lost"
  if [[ $opts != *no_ref=1* ]]; then
    # Every @SQ we wrote carries the M5 samtools dict gives its contig.
    samtools view -H "$work/ours.cram" | awk '/^@SQ/ { for (i = 2; i <= NF; ++i) if ($i ~ /^(SN|M5):/) printf "%s ", $i; print "" }' \
      | sort >"$work/m5"
    # (contigs the FASTA lacks keep what the input said)
    bad=$(awk 'NR == FNR { m5[$1] = $2; next } ($1 in m5) && m5[$1] != $2' "$work/dict" "$work/m5")
    [[ -z $bad ]] || fail "@SQ M5 differ from samtools dict: $bad"
  fi
done
