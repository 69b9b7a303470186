// ReadNameFilter with one million names against the peer's
// `samtools view -c -N names.txt` on the same BAM in the same run; the "ratio"
// counter is our time / theirs. Ours loads the names (a text file, or the same
// names as an LMDB set) and passes every record of the BAM through the filter.
//
// The synthetic BAM (2,000,000 short reads, every other one named in the
// list) is written to the temporary directory and kept for later runs.
#include <benchmark/benchmark.h>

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
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/bamimpl/bam_impl.h"
#include "readdata/read/bam_read.h"
#include "readdata/read_filter.h"
#include "readdata/string_mdb_set.h"

namespace {

using Clock = std::chrono::steady_clock;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

constexpr int64_t kReads = 2000000;
constexpr int kReadLength = 50;

struct Inputs {
  std::string bam, names, db;
};

// Names unlike a counter, so that neither side profits from sorted keys.
std::string readName(int64_t k) {
  return "HWI-ST" + std::to_string(700 + k % 13) + ":8:" + std::to_string(1101 + k % 97) + ":" +
         std::to_string((k * 7919) % 20000) + ":" + std::to_string(k);
}

bool writeInputs(const Inputs& in) {
  char n1[] = "c1", text[] = "@HD\tVN:1.6\tSO:coordinate\n";
  char* names[] = {n1};
  uint32_t lens[] = {250000000};
  BamHeader hdr{1, names, lens, static_cast<uint32_t>(sizeof text - 1), text};
  BAMImpl w(in.bam);
  w.open("w6");
  w.setHeader(&hdr);
  if (w.writeHeader() != 0) return false;
  std::mt19937 rng(5);
  std::string seq(kReadLength, 'A');
  std::vector<uint8_t> qual(kReadLength, 30);
  RecordPtr rec(newBamRecord());
  const uint32_t cigar = static_cast<uint32_t>(kReadLength) << 4;
  std::ofstream list(in.names);
  std::vector<std::string> listed;
  int32_t pos = 0;
  for (int64_t k = 0; k < kReads; ++k) {
    pos += static_cast<int32_t>(rng() % 100);
    for (auto& c : seq) c = "ACGT"[rng() & 3];
    const std::string name = readName(k);
    if (bam1_build(rec.get(), name.c_str(), static_cast<int>(name.size()), 0, 0, pos, pos + kReadLength, 60, 1,
                   &cigar, -1, -1, 0, kReadLength, seq.data(), qual.data(), 0, nullptr) != 0)
      return false;
    w.ensureSpace(rec->data_len + 36);
    if (w.writeRecord(rec.get()) < 0) return false;
    if (k % 2 == 0) {
      list << name << '\n';
      listed.push_back(name);
    }
  }
  if (w.close() != 0) return false;
  StringMdbSet db(in.db, "w", 10485760);
  db.addList(listed);
  return static_cast<bool>(list.flush());
}

const Inputs* inputs() {
  static const Inputs* made = []() -> const Inputs* {
    const std::string dir = std::filesystem::temp_directory_path() / "qv_bench_read_names";
    std::filesystem::create_directories(dir);
    auto* in = new Inputs{dir + "/reads.bam", dir + "/names.txt", dir + "/names.db"};
    if (std::filesystem::exists(in->db)) return in;
    std::filesystem::remove(in->db);
    if (!writeInputs(*in)) return nullptr;
    return in;
  }();
  return made;
}

// Seconds to build the filter and pass every read through it.
double filterAll(const std::string& nameFile, int64_t& kept) {
  auto t0 = Clock::now();
  std::unique_ptr<ReadFilter> filter(createReadFilter(("ReadNameFilter,read_name_file=" + nameFile).c_str()));
  std::unique_ptr<BAMHandle> h(openReadInput(inputs()->bam, nullptr, false));
  h->readHeader();
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  kept = 0;
  while (h->readRecord(&r) > 0) {
    BAMRead read(r, nullptr, false);
    if (filter->apply(&read)) ++kept;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void run(benchmark::State& state, bool db) {
  const Inputs* in = inputs();
  if (!in) {
    state.SkipWithError("inputs could not be written");
    return;
  }
  double ours = 0;
  int64_t kept = 0;
  for (auto _ : state) ours += filterAll(db ? in->db : in->names, kept);
  const double theirs = secondsOf("samtools view -c -N " + in->names + " " + in->bam + " >/dev/null");
  state.counters["kept"] = static_cast<double>(kept);
  if (theirs > 0) state.counters["ratio"] = ours / static_cast<double>(state.iterations()) / theirs;
}

void BM_MillionNamesText(benchmark::State& state) { run(state, false); }
void BM_MillionNamesLmdb(benchmark::State& state) { run(state, true); }
BENCHMARK(BM_MillionNamesText)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MillionNamesLmdb)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
