# Sourced by zovidudiru_check.sh and germlane_check.sh, which define run, ref
# and bam. shared_calls OUT ALGO: ALGO's -t 4 variant-mode calls as OUT (with
# their index when written). Several cases share them: QV_CALLS, when set,
# names the ones the fixture case "calls" made once; else they are made here.
shared_calls() {
  local out=$1 algo=$2
  if [ -n "${QV_CALLS:-}" ]; then
    cp "$QV_CALLS" "$out"
    [ ! -e "$QV_CALLS.tbi" ] || cp "$QV_CALLS.tbi" "$out.tbi"
  else
    run -t 4 -r "$ref" -i "$bam" --algo "$algo" "$out"
  fi
}
