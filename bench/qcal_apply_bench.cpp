// Applying a calibration table to every read of a BAM against only decoding
// the reads, in one run; the "ratio" counter is (decode + recalibrate) /
// decode, CPU time of this thread.
//
// QV_BENCH_QCAL_BAM names the BAM (one read group, ILLUMINA), QV_BENCH_QCAL_TABLE
// its calibration table, QV_BENCH_QCAL_RG the read group's name (default s1).
// Without them the benchmark is skipped. See bench/qcal/README.md.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/qcal/read_qual_cal.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/read/bam_read.h"
#include "readdata/sam_header.h"

namespace {

using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

double threadSeconds() {
  timespec t;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// CPU seconds of one pass over the BAM, recalibrating each read when table is given.
double pass(const std::string& path, const ReadQualCal* table, ReadQualCal::ReadGroupEntry entry,
            const ReadGroupRecord* rg, int64_t& reads, int64_t& checksum) {
  std::unique_ptr<BAMHandle> h(openReadInput(path, nullptr, false));
  h->readHeader();
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  reads = checksum = 0;
  const double t0 = threadSeconds();
  while (h->readRecord(&r) > 0) {
    BAMRead read(r, rg, true);
    if (table)
      table->recalibrateRead(read, read.getQual(), const_cast<char*>(read.getBI()), const_cast<char*>(read.getBD()),
                             entry);
    const char* seq = read.getSeq();
    checksum += seq[0] + read.getQual()[read.seqLen / 2] + read.getBI()[0];
    ++reads;
  }
  return threadSeconds() - t0;
}

// The BAM, loaded table and read group the environment names; null (the
// benchmark skipped) when it names none.
struct BenchInput {
  const char* bam;
  std::string group;
  std::unique_ptr<ReadQualCal> table;
};

std::unique_ptr<BenchInput> benchInput(benchmark::State& state) {
  const char* bam = std::getenv("QV_BENCH_QCAL_BAM");
  const char* tablePath = std::getenv("QV_BENCH_QCAL_TABLE");
  const char* group = std::getenv("QV_BENCH_QCAL_RG");
  if (!bam || !tablePath) {
    state.SkipWithError("QV_BENCH_QCAL_BAM and QV_BENCH_QCAL_TABLE are not set");
    return nullptr;
  }
  auto in = std::make_unique<BenchInput>(BenchInput{bam, group ? group : "s1", nullptr});
  in->table = std::make_unique<ReadQualCal>(tablePath, false);
  in->table->loadTable(false);
  return in;
}

void BM_RecalibrateVsDecode(benchmark::State& state) {
  const std::unique_ptr<BenchInput> in = benchInput(state);
  if (!in) return;
  const char* bam = in->bam;
  ReadQualCal& table = *in->table;
  ReadGroupRecord rg;
  rg.id = in->group.c_str();
  rg.platform = "ILLUMINA";
  const ReadQualCal::ReadGroupEntry entry{0, table.mapReadGroup(rg.id, rg.platform)};
  double decode = 1e30, recal = 1e30;
  int64_t reads = 0, checksum = 0;
  for (auto _ : state) {
    // Interleaved, best of each: the two passes see the same machine load.
    decode = std::min(decode, pass(bam, nullptr, entry, &rg, reads, checksum));
    recal = std::min(recal, pass(bam, &table, entry, &rg, reads, checksum));
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["reads"] = static_cast<double>(reads);
  state.counters["decode_s"] = decode;
  state.counters["recalibrate_s"] = recal;
  state.counters["ratio"] = recal / decode;
}
BENCHMARK(BM_RecalibrateVsDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

// Only the recalibration of reads decoded beforehand: CPU per read, without
// the decode's noise (each read's qualities and default BI/BD restored first).
void BM_RecalibrateOnly(benchmark::State& state) {
  const std::unique_ptr<BenchInput> in = benchInput(state);
  if (!in) return;
  const char* bam = in->bam;
  ReadQualCal& table = *in->table;
  const int rg = table.mapReadGroup(in->group.c_str(), "ILLUMINA");
  struct Saved {
    std::string bases, quals;
    uint16_t flag;
  };
  std::vector<Saved> reads;
  {
    std::unique_ptr<BAMHandle> h(openReadInput(bam, nullptr, false));
    h->readHeader();
    RecordPtr rec(newBamRecord());
    BamRecord* r = rec.get();
    while (h->readRecord(&r) > 0) {
      BAMRead read(r, nullptr, false);
      reads.push_back({std::string(read.getSeq(), static_cast<size_t>(read.seqLen)),
                       std::string(reinterpret_cast<const char*>(read.getQual()), static_cast<size_t>(read.seqLen)),
                       read.flag});
    }
  }
  std::string seq, q, bi, bd;
  int64_t checksum = 0;
  double best = 1e30;
  for (auto _ : state) {
    const double t0 = threadSeconds();
    for (const Saved& s : reads) {
      seq = s.bases;
      q = s.quals;
      bi.assign(s.bases.size(), 'N');
      bd.assign(s.bases.size(), 'N');
      table.recalibrateBases(rg, static_cast<int>(seq.size()), seq.data(), 0, s.flag & 0x10, s.flag & 0x1,
                             s.flag & 0x80, reinterpret_cast<uint8_t*>(q.data()), reinterpret_cast<uint8_t*>(bi.data()),
                             reinterpret_cast<uint8_t*>(bd.data()));
      checksum += q[0] + bi[1] + bd[2];
    }
    best = std::min(best, threadSeconds() - t0);
  }
  benchmark::DoNotOptimize(checksum);
  state.counters["reads"] = static_cast<double>(reads.size());
  state.counters["ns_per_read"] = best * 1e9 / static_cast<double>(reads.size());
}
BENCHMARK(BM_RecalibrateOnly)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
