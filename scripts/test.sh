#!/usr/bin/env bash
# Builds everything under AddressSanitizer/UBSan and runs every test.
# The threaded tests (pool, async BGZF, lazy index, VCF cache copies,
# scheduler and walkers, the realigner's consensus scoring on the pool,
# chunked mixture models, calibration tables built on the pool, the somatic
# clustering model shared by walkers, the shared HTTP client, the signers,
# proxy tunnels, the signal thread and CRAM containers encoded at once) run
# first under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
jobs="$(nproc)"
# A 64-MB quarantine (ASan's default is 256) still holds the recently freed
# blocks use-after-free checks need, and cuts a caller's e2e run by about a
# quarter of its CPU: with the larger one every allocation touches new pages.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:quarantine_size_mb=64}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# Wall seconds of each stage, printed at the end so every run can quote them.
stages=()
stage_start=$SECONDS
endStage() {
  stages+=("$1: $((SECONDS - stage_start)) s")
  stage_start=$SECONDS
}
report() {
  echo "== stage times (${jobs} jobs) =="
  printf '%s\n' "${stages[@]}"
  if command -v ccache >/dev/null; then ccache -s 2>/dev/null | sed -n '1,6p'; fi
}
trap report EXIT

if [ -z "${QV_SKIP_TSAN:-}" ]; then
  cmake --preset tsan >/dev/null
  cmake --build --preset tsan -j "$jobs" --target test_tsan_base test_tsan_readdata test_tsan_cram \
    test_tsan_driver test_tsan_algo
  endStage "tsan build"
  build/tsan/tests/test_tsan_base --gtest_brief=1 \
    --gtest_filter='ThreadCoop*:BlockingQueue*:HttpClientTest.ThreadsShare*:HttpClientTest.KeepAlive*:AwsLoopback.Threads*:OssLoopback.Threads*:HttpProxyTest.ThreadsShare*:SignalHandlerThread.*'
  build/tsan/tests/test_tsan_readdata --gtest_brief=1 \
    --gtest_filter='BGZFAsync*:TabixThreads*:VCFCacheTest.Copies*:ParallelBamWriter.Sharded*:BamWriter.WholeFile*:VcfRecordStream.Async*:VcfRecordStream.StreamMergeHeap:VcfFileMerge.ThreadCounts*:VcfFileIndexer.CopyAndInPlace*:VcfSorter.ShuffledFile*:WorkerVcfWriter.WorkerRuns*:FAHandle.MatchesSamtoolsFaidx'
  build/tsan/tests/test_tsan_driver --gtest_brief=1 --gtest_filter='ShardScheduler*:Walker*'
  build/tsan/tests/test_tsan_algo --gtest_brief=1 \
    --gtest_filter='Consensus.SerialAndParallel*:GaussianMixtureModel.ResultsDoNotDependOnThreads:GaussianMixtureModel.ConsistentEvaluationIsSerial:ReadQualCal.ParallelBuild*:QCalDataUnit.EstimatesFromManyThreads*:SomaticClusteringThreads.*:SvClusterPairsThreads.*'
  build/tsan/tests/test_tsan_cram --gtest_brief=1 --gtest_filter='CramEncodeTest.ContainersEncodedAtOnce*:CramWriterAsync.*'
  endStage "tsan tests"
fi

cmake --preset asan >/dev/null
cmake --build --preset asan -j "$jobs"
endStage "asan build"
cd build/asan
status=0
ctest --output-on-failure -j "$jobs" --timeout 900 || status=$?
endStage "ctest"
exit $status
