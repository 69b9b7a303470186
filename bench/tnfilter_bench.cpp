// The somatic filter end to end against bcftools in one run: 200,000 synthetic
// calls (tests/e2e/data/onco/make_tnfilter_synthetic.py, fixed seed), every
// registered filter, at -t 1 and -t 8, against `bcftools filter --threads N
// -s weak -e 'INFO/TLOD<6.3' -Oz` followed by `tabix`. Prints wall and CPU
// seconds and the wall ratio to the peer (floor 4 at N = 1 and 2 at N = 8;
// stretch 1 at N = 8), whether -t 1 and -t 8 wrote the same records, and the
// CPU seconds of the clustering model's two learn calls (the passes' data
// gathered here through the same filters) against the -t 1 run's CPU.
//
// QV_TNFILTER_BENCH_CALLS sets the number of calls (default 200000),
// QV_TNFILTER_BENCH_ROUNDS the alternating rounds whose medians are printed
// (default 3), QV_DRIVER the driver (default the release build).
//   cmake --preset release -DQV_BENCH=ON -DQV_TESTS=OFF
//   cmake --build build/release --target bench_tnfilter driver
//   build/release/bench/bench_tnfilter
//
// Last figures: see bench/onco/README.md.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "algo/onco/somatic_clustering.h"
#include "algo/onco/tn_filter.h"
#include "algo/onco/tn_filter_threshold.h"
#include "bench/peer_timing.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

namespace {

std::string env(const char* name, const std::string& fallback) {
  const char* v = getenv(name);
  return v != nullptr && *v != '\0' ? v : fallback;
}

double selfCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

// The model's data of one learning pass, through every registered filter.
void gather(const std::string& vcf, const std::vector<Contig>& contigs,
            const std::vector<std::unique_ptr<TNFilter>>& filters, SomaticClustering& model) {
  VCFCache cache(vcf, GenomeIndex::Param());
  VCFHeader header;
  cache.readHeader(header);
  VCFRecord record;
  FilterProbabilityMap map;
  ErrorKindMaxima maxima;
  std::vector<double> combined;
  std::vector<VCFCacheEvent*> events;
  for (const Contig& c : contigs) {
    cache.setContig(c.name);
    for (uint32_t s = 0; s < c.end; s += 100000) {
      const int32_t e = static_cast<int32_t>(std::min(c.end, s + 100000));
      cache.load(static_cast<int32_t>(s), e);
      events.clear();
      cache.query(static_cast<int32_t>(s), e, events);
      for (const VCFCacheEvent* ev : events) {
        if (ev->pos < static_cast<int32_t>(s)) continue;
        copyVCFRecord(*ev, header, record);
        map.clear();
        for (const auto& f : filters) {
          std::vector<double> p = f->predict(record, {}, 0);
          if (!p.empty()) map[f.get()] = std::move(p);
        }
        combineFilterProbabilities(map, record.alt.size(), maxima, combined);
        model.accumulate(record, "TUMOR", maxima[kArtifactError], maxima[kNonSomaticError]);
      }
    }
  }
}

}  // namespace

int main() {
  const std::string driver = env("QV_DRIVER", std::string(QV_SOURCE_DIR) + "/build/release/driver");
  const std::string calls = env("QV_TNFILTER_BENCH_CALLS", "200000");
  const int rounds = benchRounds("QV_TNFILTER_BENCH_ROUNDS", 3);
  const std::string out = "/tmp/tnfilter_bench";
  const std::string gen = std::string(QV_SOURCE_DIR) + "/tests/e2e/data/onco/make_tnfilter_synthetic.py";
  if (system(("rm -rf " + out + " && mkdir -p " + out + " && /usr/bin/python3 " + gen + " " + calls + " " + out +
              " && bgzip -f " + out + "/calls.vcf && tabix -f -p vcf " + out + "/calls.vcf.gz")
                 .c_str()) != 0) {
    fprintf(stderr, "making the calls failed\n");
    return 1;
  }
  const std::string in = out + "/calls.vcf.gz";
  auto ours = [&](int n) {
    const std::string o = out + "/t" + std::to_string(n) + ".vcf.gz";
    return costOf(driver + " -t " + std::to_string(n) + " -r " + out + "/ref.fa --algo TNfilter -v " + in +
                  " --tumor_sample TUMOR --normal_sample NORMAL " + o + " 2>" + o + ".log");
  };
  auto peer = [&](int n) {
    const std::string o = out + "/peer" + std::to_string(n) + ".vcf.gz";
    return costOf("bcftools filter --threads " + std::to_string(n) + " -s weak -e 'INFO/TLOD<6.3' -Oz -o " + o +
                  " " + in + " && tabix -f -p vcf " + o);
  };
  std::vector<RunCost> o1, o8, p1, p8;
  for (int r = 0; r < rounds; ++r) {
    o1.push_back(ours(1));
    p1.push_back(peer(1));
    o8.push_back(ours(8));
    p8.push_back(peer(8));
  }
  const RunCost a = medianCost(o1), b = medianCost(p1), c = medianCost(o8), d = medianCost(p8);
  printf("%s calls, median of %d alternating rounds\n", calls.c_str(), rounds);
  printf("%-26s %8s %8s\n", "", "wall s", "CPU s");
  printf("%-26s %8.2f %8.2f\n", "TNfilter -t 1", a.wall, a.cpu);
  printf("%-26s %8.2f %8.2f\n", "bcftools filter+tabix 1", b.wall, b.cpu);
  printf("%-26s %8.2f %8.2f\n", "TNfilter -t 8", c.wall, c.cpu);
  printf("%-26s %8.2f %8.2f\n", "bcftools filter+tabix 8", d.wall, d.cpu);
  if (a.wall < 0 || b.wall < 0 || c.wall < 0 || d.wall < 0) {
    fprintf(stderr, "a run failed; see %s/*.log\n", out.c_str());
    return 1;
  }
  printf("wall ratio to the peer: N = 1 %.2f (floor 4), N = 8 %.2f (floor 2, stretch 1)\n", a.wall / b.wall,
         c.wall / d.wall);
  const std::string same = "cmp -s <(zcat " + out + "/t1.vcf.gz | grep -v '^##QuorvaleCommandLine') <(zcat " + out +
                           "/t8.vcf.gz | grep -v '^##QuorvaleCommandLine')";
  printf("-t 1 and -t 8 identical: %s\n", system(("bash -c \"" + same + "\"").c_str()) == 0 ? "yes" : "NO");

  // The model's learning, as the algo runs it: pass 0's data, learn; pass 1's, learn.
  FAHandle ref((out + "/ref.fa").c_str());
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> numbers;
  ref.getContigs(contigs, numbers);
  std::vector<std::unique_ptr<TNFilter>> filters;
  for (const auto& [key, builder] : TNFilterRegistry::instance())
    filters.emplace_back(builder->create({}, {"TUMOR", "NORMAL", nullptr}, key));
  SomaticClustering model(2790000);
  double learn = 0;
  for (int pass = 0; pass < 2; ++pass) {
    gather(in, contigs, filters, model);
    const double t0 = selfCpuSeconds();
    model.learn(contigs);
    learn += selfCpuSeconds() - t0;
  }
  printf("clustering learn (two calls): %.2f CPU s, %.1f%% of the -t 1 run's CPU (aim: at most 5%%)\n", learn,
         100 * learn / a.cpu);
  return 0;
}
