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
# on_tmpfs KB ARGS...: runs ARGS in a user namespace where ./m is a tmpfs of KB
# kilobytes (a full disk for outputs written there); its messages go to
# driver.log and the names left in m to m.left. Returns the run's status.
on_tmpfs() {
  unshare -rm sh -c 'mount -t tmpfs -o size="$1"k tmpfs m && shift && "$@" 2>driver.log; rc=$?; ls -A m > m.left; exit $rc' \
    sh "$@"
}
