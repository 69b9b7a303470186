# Helpers of the CNV check scripts (sourced; they set $driver first).
fail() { echo "FAILED: $*" >&2; exit 1; }
run() { "$driver" "$@" 2>driver.log || { cat driver.log >&2; fail "driver $*"; }; }
said() { grep -qF -- "$1" driver.log || { cat driver.log >&2; fail "no line '$1'"; }; }
# refused OUTPUT MESSAGE ARGS...: the run must fail with this message and
# leave nothing at OUTPUT.
refused_leaving() {
  local left=$1 message=$2
  shift 2
  set +e
  "$driver" "$@" 2>driver.log
  local rc=$?
  set -e
  [ "$rc" != 0 ] || { cat driver.log >&2; fail "status 0: $*"; }
  grep -qF -- "$message" driver.log || { cat driver.log >&2; fail "no message '$message': $*"; }
  [ ! -e "$left" ] || fail "$left was left behind: $*"
}
