// BAM decoding and region fetching against the peer's `samtools view -c` on
// the same file in the same run; the "ratio" counter is our time / theirs.
//
// QV_BENCH_BAM names a sorted, indexed BAM; without it a synthetic one holding
// QV_BENCH_BAM_MB megabytes of records (default 1024) is written, with its
// index, to the temporary directory and kept for later runs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/peer_timing.h"
#include "bench/synthetic_reads.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/bamimpl/bam_impl.h"

namespace {

using Clock = std::chrono::steady_clock;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

std::string writeSyntheticBam() {
  const char* mbText = std::getenv("QV_BENCH_BAM_MB");
  // The shift turns megabytes into bytes: 1024 << 20 is 1073741824.
  const int64_t targetBytes = (mbText ? std::atoll(mbText) : 1024) << 20;
  std::string dir = std::filesystem::temp_directory_path() / "qv_bench_bam";
  std::filesystem::create_directories(dir);
  std::string path = dir + "/synthetic.bam";
  // The index is made last, after the BAM has closed, so its presence stands for a finished pair.
  // The requested size is not compared, so a new QV_BENCH_BAM_MB has no effect while an old index
  // remains.
  if (std::filesystem::exists(path + ".bai")) return path;
  char n1[] = "c1", n2[] = "c2", text[] = "@HD\tVN:1.6\tSO:coordinate\n";
  char* names[] = {n1, n2};
  uint32_t lens[] = {200000000, 200000000};
  // The text length leaves out the string's terminator.
  BamHeader hdr{2, names, lens, static_cast<uint32_t>(sizeof text - 1), text};
  BAMImpl w(path);
  w.open("w6");
  w.setHeader(&hdr);
  if (w.writeHeader() != 0) return "";
  SyntheticReads reads(20, false);
  RecordPtr rec(newBamRecord());
  int64_t written = 0;
  // A zero from next ends the data early, and a negative value gives up the whole file. The target
  // counts record bytes, not the size on disk, and the last record may pass it.
  for (int got; written < targetBytes && (got = reads.next(rec.get())) != 0;) {
    if (got < 0) return "";
    w.ensureSpace(rec->data_len + 36);
    if (w.writeRecord(rec.get()) < 0) return "";
    written += rec->data_len + 36;
  }
  if (w.close() != 0) return "";
  // Only the path is handed over, so the BAM has to be closed and complete by now.
  BamIndex built(path, "2");
  return path;
}

const std::string& benchBam() {
  // Initialised once, so both benchmarks share one path and the file is written at most once per
  // process. An empty path makes them skip with an error.
  static const std::string path = [] {
    const char* given = std::getenv("QV_BENCH_BAM");
    return given ? std::string(given) : writeSyntheticBam();
  }();
  return path;
}

void BM_DecodeAll(benchmark::State& state) {
  const std::string& path = benchBam();
  if (path.empty()) {
    state.SkipWithError("no BAM to read");
    return;
  }
  double ours = 0;
  int64_t records = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    // Opening the file and reading its header are timed too, as they are part of the samtools run
    // it is compared with.
    std::unique_ptr<BAMHandle> h(openReadInput(path, nullptr, false));
    h->readHeader();
    RecordPtr rec(newBamRecord());
    BamRecord* r = rec.get();
    // Reset in each iteration, so the counter reports one pass and not a sum.
    records = 0;
    while (h->readRecord(&r) > 0) ++records;
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  const double theirs = secondsOf("samtools view -c " + path + " >/dev/null");
  state.counters["records"] = static_cast<double>(records);
  // The mean time of one iteration over the peer's time; left out when the peer gave no positive
  // time.
  if (theirs > 0) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / theirs;
}
BENCHMARK(BM_DecodeAll)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_RegionFetch(benchmark::State& state) {
  const std::string& path = benchBam();
  if (path.empty()) {
    state.SkipWithError("no BAM to read");
    return;
  }
  std::unique_ptr<BAMHandle> h(openReadInput(path, nullptr, true));
  const BamHeader* hdr = h->header();
  // The fixed seed gives the same regions in every run on the same BAM.
  std::mt19937 rng(11);
  struct Region {
    int32_t tid, start;
  };
  std::vector<Region> regions;
  for (int k = 0; k < 10000; ++k) {
    int32_t tid = static_cast<int32_t>(rng() % static_cast<uint32_t>(hdr->n_targets));
    // Keeps start + 1000 within the target: for a length of 200000000 the largest start is
    // 199998999.
    regions.push_back({tid, static_cast<int32_t>(rng() % (hdr->target_len[tid] - 1000))});
  }
  // Ordered by target and then start, so the fetches move forward through a coordinate-sorted
  // file.
  std::sort(regions.begin(), regions.end(),
            [](const Region& a, const Region& b) { return a.tid != b.tid ? a.tid < b.tid : a.start < b.start; });
  std::string bed = std::filesystem::temp_directory_path() / "qv_bench_regions.bed";
  {
    std::ofstream o(bed);
    // The peer gets the same start and start + 1000 as setRegion below, so both sides work on the
    // same regions.
    for (const Region& r : regions) o << hdr->target_name[r.tid] << '\t' << r.start << '\t' << r.start + 1000 << '\n';
  }
  double ours = 0;
  int64_t records = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    std::unique_ptr<BAMHandle::FetchState> fs(h->newFetchState());
    records = 0;
    // Regions are fetched one at a time and their counts added up, so records is a total over the
    // regions.
    for (const Region& r : regions) {
      fs->setRegion(r.tid, r.start, r.start + 1000, 0);
      for (; fs->current; fs->next()) ++records;
    }
    ours += std::chrono::duration<double>(Clock::now() - t0).count();
  }
  // With -M samtools uses the index to reach the listed regions instead of scanning the whole
  // file, which keeps this a comparison of indexed fetches.
  const double theirs = secondsOf("samtools view -c -M -L " + bed + " " + path + " >/dev/null");
  state.counters["records"] = static_cast<double>(records);
  if (theirs > 0) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / theirs;
}
BENCHMARK(BM_RegionFetch)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
