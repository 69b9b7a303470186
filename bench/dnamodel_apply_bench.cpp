// DNAModelApply on a large synthetic call set with a model of 300 rounds of
// 4 classes at -t THREADS, against bcftools view --threads THREADS -Oz plus
// tabix in one run (rounds alternate; medians of QV_BENCH_ROUNDS, default 3).
// Beside it: python3-xgboost's prediction time on the same feature rows, and
// the CPU of our features and of our predictions (one thread, rows batched
// as the engine batches them), whose shares the table prints.
// The data: bench/vmodel/make_dnamodel_data.py 1000000 DIR. The model
// (DIR/model300.model) is trained the first time by
// tests/e2e/vmodel_apply_oracle.py bench-model on the rows this bench writes.
// Usage: bench_dnamodel_apply DIR [THREADS]
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "algo/vcalgo/model_file.h"
#include "algo/vmodel/booster.h"
#include "algo/vmodel/dna_model_apply.h"
#include "bench/driver_timing.h"
#include "bench/peer_timing.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

namespace {

using namespace DNAModelData;

double cpuNow() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Rows of float features, first the row and column counts.
class RowFile {
 public:
  RowFile(const std::string& path, uint32_t cols) : f_(fopen(path.c_str(), "wb")), cols_(cols) {
    const uint32_t head[2] = {0, cols};
    fwrite(head, sizeof head, 1, f_);
  }
  void add(const VariantFeatureRecord& r, const std::vector<int>& columns) {
    row_.clear();
    for (int c : columns) row_.push_back(toBoosterValue(r.values[static_cast<size_t>(c)]));
    fwrite(row_.data(), sizeof(float), row_.size(), f_);
    ++rows_;
  }
  void close() {
    fseek(f_, 0, SEEK_SET);
    fwrite(&rows_, sizeof rows_, 1, f_);
    fclose(f_);
  }

 private:
  FILE* f_;
  uint32_t cols_;
  uint32_t rows_ = 0;
  std::vector<float> row_;
};

std::vector<int> columnsOf(const VariantFeatureRecord& r, bool indel) {
  std::vector<std::string> names = commonFeatureNames;
  const auto& extra = indel ? indelFeatureNames : snpFeatureNames;
  names.insert(names.end(), extra.begin(), extra.end());
  std::vector<int> columns;
  for (const std::string& n : names) columns.push_back(r.nameIndex->at(n));
  return columns;
}

// Every record's row with the default feature lists; returns the CPU
// seconds of the features alone and counts the records.
double writeRows(const std::string& dir, size_t& records) {
  VCFCache cache(dir + "/calls.vcf.gz", GenomeIndex::Param{});
  VCFHeader header;
  cache.readHeader(header);
  const SNPEncoders snp;
  const INDELEncoders indel;
  RowFile snpRows(dir + "/snp.f32", 71), indelRows(dir + "/indel.f32", 74);
  std::vector<int> snpColumns, indelColumns;
  double cpu = 0;
  records = 0;
  size_t at = 0;
  const int hasDB = header.findDefinition("INFO", "DB", at) ? 1 : 0;
  for (const Contig& contig : cache.contigs()) {
    cache.setContig(contig.name);
    cache.load(0, INT32_MAX);
    std::vector<VCFCache::Event*> events;
    cache.query(0, INT32_MAX, events);
    const double t0 = cpuNow();
    std::vector<VariantFeatureRecord> rs(events.size());
    VCFRecord record;
    for (size_t i = 0; i < events.size(); ++i) extractFeatures(copyVCFRecord(*events[i], header, record), header, rs[i]);
    setDBPresent(rs, hasDB);
    computeNeighbourFeatures(rs);
    for (VariantFeatureRecord& r : rs) encodeFeatures(r, snp, indel);
    cpu += cpuNow() - t0;
    for (const VariantFeatureRecord& r : rs) {
      const bool isIndel = r.type != 0;
      std::vector<int>& columns = isIndel ? indelColumns : snpColumns;
      if (columns.empty()) columns = columnsOf(r, isIndel);
      (isIndel ? indelRows : snpRows).add(r, columns);
    }
    records += rs.size();
  }
  snpRows.close();
  indelRows.close();
  return cpu;
}

// CPU seconds of predicting a row file in batches of `batch` rows.
double predictRows(const Booster& booster, const std::string& path, size_t batch) {
  FILE* f = fopen(path.c_str(), "rb");
  uint32_t head[2] = {0, 0};
  if (!f || fread(head, sizeof head, 1, f) != 1) return -1;
  std::vector<float> rows(batch * head[1]), out;
  double cpu = 0;
  for (uint32_t done = 0; done < head[0];) {
    const size_t n = std::min<size_t>(batch, head[0] - done);
    if (fread(rows.data(), sizeof(float) * head[1], n, f) != n) break;
    const double t0 = cpuNow();
    booster.predict(rows.data(), n, head[1], out);
    cpu += cpuNow() - t0;
    done += static_cast<uint32_t>(n);
  }
  fclose(f);
  return cpu;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: bench_dnamodel_apply DIR [THREADS]\n");
    return 1;
  }
  const std::string d = argv[1];
  const std::string threads = argc > 2 ? argv[2] : "8";
  const std::string oracle = std::string("/usr/bin/python3 ") + QV_SOURCE_DIR + "/tests/e2e/vmodel_apply_oracle.py";
  const std::string model = d + "/model300.model";

  size_t records = 0;
  const double featureCpu = writeRows(d, records);
  if (!exists(model) && secondsOf(oracle + " bench-model " + d + "/snp.f32 " + d + "/indel.f32 " + model + " 300") < 0) {
    fprintf(stderr, "cannot train the model\n");
    return 1;
  }

  const int rounds = benchRounds("QV_BENCH_ROUNDS", 3);
  std::vector<RunCost> peer, ours;
  for (int i = 0; i < rounds; ++i) {
    peer.push_back(costOf("bcftools view --threads " + threads + " -Oz -o " + d + "/peer.vcf.gz " + d +
                          "/calls.vcf.gz && tabix -f -p vcf " + d + "/peer.vcf.gz"));
    const double c0 = childCpuSeconds();
    RunCost c;
    c.wall = driverSeconds({"driver", "-r", d + "/ref.fa", "-t", threads, "--algo", "DNAModelApply", "-m", model,
                            "-v", d + "/calls.vcf.gz", d + "/ours.vcf.gz"});
    c.cpu = c.wall < 0 ? -1 : childCpuSeconds() - c0;
    ours.push_back(c);
  }
  const RunCost p = medianCost(peer), o = medianCost(ours);
  // python3-xgboost on all rows at once, with the run's threads and with one.
  const auto pythonSeconds = [&](const std::string& n) {
    std::string text;
    FILE* py = popen((oracle + " bench-predict " + model + " " + d + "/snp.f32 " + d + "/indel.f32 " + n).c_str(), "r");
    char buf[64];
    while (py && fgets(buf, sizeof buf, py)) text += buf;
    if (py) pclose(py);
    return text.empty() ? -1.0 : std::stod(text);
  };
  const double pyThreads = pythonSeconds(threads), pyOne = pythonSeconds("1");

  // Our own predictions, one thread: after the forked runs, as the library
  // keeps threads of its own.
  std::string headerText, json;
  if (!readModelFile(model, headerText, json)) return 1;
  const nlohmann::json doc = nlohmann::json::parse(json);
  const Booster snp(doc["SNP_model"].get<std::string>(), "SNP_model"),
      indel(doc["INDEL_model"].get<std::string>(), "INDEL_model");
  // The engine scores steps together once they hold this many calls.
  const size_t batch = 256;
  const double predictCpu = predictRows(snp, d + "/snp.f32", batch) + predictRows(indel, d + "/indel.f32", batch);

  printf("%zu records, model of 300 rounds x 4 classes, -t %s, %d rounds (medians)\n", records, threads.c_str(),
         rounds);
  printf("%-46s %9s %9s\n", "run", "wall s", "cpu s");
  printf("%-46s %9.2f %9.2f\n", ("bcftools view --threads " + threads + " -Oz + tabix").c_str(), p.wall, p.cpu);
  printf("%-46s %9.2f %9.2f   ratio %.2f (cpu %.2f)\n", ("DNAModelApply -t " + threads).c_str(), o.wall, o.cpu,
         o.wall / p.wall, o.cpu / p.cpu);
  printf("%-46s %9.2f\n", ("python3-xgboost predict, nthread " + threads).c_str(), pyThreads);
  printf("%-46s %9.2f\n", "python3-xgboost predict, nthread 1", pyOne);
  printf("%-46s %9s %9.2f   %.1f%% of the run's cpu\n", "our features, one pass, 1 thread", "", featureCpu,
         100 * featureCpu / o.cpu);
  printf("%-46s %9s %9.2f   %.1f%% of the run's cpu\n", "our predictions, batches of 256, 1 thread", "", predictCpu,
         100 * predictCpu / o.cpu);
  return 0;
}
