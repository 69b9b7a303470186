#!/usr/bin/env bash
# Checks that a change (a refactor, a move of files) keeps every end-to-end
# output byte-identical, with dates, command lines and temporary or absolute
# paths masked: runs the e2e cases through the release binaries of two source
# trees, records what every driver, driver_with_test_algos and cram_probe run
# wrote (files, standard output and error, exit status), and compares the two.
#
#   scripts/compare_e2e_outputs.sh BEFORE_TREE AFTER_TREE [CTEST_REGEX]
#
# e.g. git worktree add /work/before HEAD~1
#      scripts/compare_e2e_outputs.sh /work/before .
# CTEST_REGEX defaults to '^(e2e|cram_encode)\.'. Each tree gets
# build/e2e-compare (release flags, tests on, only the binaries the cases
# run), its capture in build/e2e-compare/capture. Needs samtools and h5dump
# (hdf5-tools) besides what the cases need. Exits 1 on any difference; the
# per-test outcomes of both runs are compared too.
set -euo pipefail
[ $# -ge 2 ] || { sed -n '2,16p' "$0"; exit 2; }
before=$(realpath "$1") after=$(realpath "$2") regex=${3:-'^(e2e|cram_encode)\.'}
here=$(cd "$(dirname "$0")" && pwd)
helper=$here/compare_e2e_outputs.py
py=/usr/bin/python3
jobs=$(nproc)

run_side() {
  local tree=$1 build=$1/build/e2e-compare
  local capture=$build/capture
  local start=$SECONDS
  mkdir -p "$build"
  if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$tree" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -g" \
      -DCMAKE_C_FLAGS_RELEASE="-O2 -g" -DQV_TESTS=ON >"$build/e2e-configure.log" 2>&1 ||
      { cat "$build/e2e-configure.log" >&2; exit 1; }
  fi
  # The real binaries back first, so that ninja sees what it built.
  "$py" "$helper" unwrap "$build"
  cmake --build "$build" -j "$jobs" --target driver driver_with_test_algos cram_probe >"$build/e2e-build.log" 2>&1 ||
    { tail -50 "$build/e2e-build.log" >&2; exit 1; }
  rm -rf "$capture"
  mkdir -p "$capture"
  (cd "$build" && ctest -R "$regex" --show-only=json-v1) >"$capture/ctest.json"
  "$py" "$helper" wrap "$build" "$tree" "$capture" "$capture/ctest.json"
  trap "\"$py\" \"$helper\" unwrap \"$build\"" EXIT
  # The cases' own inputs made alike in both runs (Python's hash of a name).
  (cd "$build" && PYTHONHASHSEED=0 ctest -R "$regex" -j "$jobs" --output-junit "$capture/junit.xml" \
    >"$capture/ctest.log" 2>&1) || true
  "$py" "$helper" unwrap "$build"
  trap - EXIT
  echo "$tree: $(grep -E 'tests passed|tests failed' "$capture/ctest.log" | tail -1), built and run in $((SECONDS - start)) s"
}

start=$SECONDS
run_side "$before"
run_side "$after"
status=0
"$py" "$helper" compare "$before" "$before/build/e2e-compare/capture" "$after" "$after/build/e2e-compare/capture" ||
  status=$?
echo "compared in $((SECONDS - start)) s in all"
exit $status
