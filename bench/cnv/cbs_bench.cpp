// Circular binary segmentation: our Segments against R DNAcopy's smooth.CNA +
// segment() (bench/cnv/cbs_dnacopy.R) on 200,000 probes with 40 planted
// segments (fixed seed), as one contig and as 23 contigs, with the CNV calling
// parameters (alpha 0.01, nperm 10000, hybrid, min_width 2, kmax 25, nmin
// 200, eta 0.05, trim 0.025, no undo). Prints the CPU of both sides (DNAcopy's
// measured inside R, without its start-up), their ratio, the share of our
// time spent in the permutation tests, and the breakpoints: equal to
// DNAcopy's, and found of the planted ones (within 20 probes).
// Usage: bench_cbs [WORKDIR]   (default /tmp; CBS_BENCH_ROUNDS rounds, default 1, medians)
#include <sys/resource.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "algo/copynumber/segments.h"
#include "base/mt_random.h"
#include "bench/peer_timing.h"

namespace {

constexpr int kProbes = 200000;
constexpr int kSegments = 40;
constexpr double kSd = 0.3;
// A planted change point counts as found with a breakpoint this close: shifts
// of half an SD are placed some probes off.
constexpr int kNear = 20;

double selfCpuSeconds() {
  rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

struct Profile {
  std::vector<double> values;
  std::vector<int> cuts;  // planted change points: first probe of each new level
};

// Normal noise (Box-Muller over mt19937_64's words, so the data do not depend
// on the library's distributions), 39 change points at least 100 probes
// apart with shifts of 0.5 to 2 SD, and 0.1% outliers of 5 SD.
Profile makeProfile() {
  std::mt19937_64 gen(132);
  auto uniform = [&] { return (static_cast<double>(gen() >> 11) + 0.5) * 0x1p-53; };
  Profile p;
  std::set<int> cuts;
  while (static_cast<int>(cuts.size()) < kSegments - 1) {
    const int c = 100 + static_cast<int>(uniform() * (kProbes - 200));
    auto it = cuts.lower_bound(c - 100);
    if (it != cuts.end() && *it < c + 100) continue;
    cuts.insert(c);
  }
  p.cuts.assign(cuts.begin(), cuts.end());
  p.values.resize(kProbes);
  double level = 0;
  size_t next = 0;
  for (int i = 0; i < kProbes; ++i) {
    if (next < p.cuts.size() && i == p.cuts[next]) {
      const double shift = (0.5 + 1.5 * uniform()) * kSd;
      level += (uniform() < 0.5 || level > 1) && level > -1 ? -shift : shift;
      ++next;
    }
    const double u1 = uniform(), u2 = uniform();
    double v = level + kSd * std::sqrt(-2 * std::log(u1)) * std::cos(2 * M_PI * u2);
    if (uniform() < 0.001) v += (uniform() < 0.5 ? -5 : 5) * kSd;
    p.values[static_cast<size_t>(i)] = v;
  }
  return p;
}

// Contig names c01 .. c23 (byte order = probe order, as DNAcopy's CNA sorts).
std::vector<std::string> contigNames(int contigs) {
  std::vector<std::string> names;
  for (int c = 1; c <= contigs; ++c) names.push_back((c < 10 ? "c0" : "c") + std::to_string(c));
  return names;
}

int contigOf(int probe, int contigs) { return static_cast<int>(static_cast<int64_t>(probe) * contigs / kProbes); }

struct OurRun {
  double cpu = 0, permutationCpu = 0;
  std::set<int> ends;
};

void addPermutationTime(const SplitTest& t, void* context) { *static_cast<double*>(context) += t.seconds; }

OurRun runOurs(const Profile& p, const std::vector<std::string>& names, int contigs) {
  std::vector<SegmentProbe> probes;
  probes.reserve(kProbes);
  for (int i = 0; i < kProbes; ++i) probes.push_back({names[static_cast<size_t>(contigOf(i, contigs))].c_str(), i, i + 1});
  OurRun r;
  // Each run as the first segmentation of a process (DNAcopy's set.seed(25)).
  segmentationRandom() = MTRandom(25);
  setSplitTestHook(addPermutationTime, &r.permutationCpu);
  const double cpu0 = selfCpuSeconds();
  Segments s(std::move(probes), p.values.data());
  s.setParameters(2, 0.01, 10000, 25, 200, "none", 0.05, 0.025, 0.05, 3);
  s.prepare(true, false);
  s.segment();
  r.cpu = selfCpuSeconds() - cpu0;
  setSplitTestHook(nullptr, nullptr);
  for (const auto& seg : s.segments()) r.ends.insert(seg->end);
  return r;
}

struct PeerRun {
  double smoothCpu = -1, segmentCpu = -1;
  RunCost process;
  std::set<int> ends;
};

PeerRun runDnacopy(const std::string& dir, const std::string& input, int contigs) {
  PeerRun r;
  const std::string out = dir + "/cbs_dnacopy_" + std::to_string(contigs) + ".txt";
  r.process = costOf("Rscript " + std::string(QV_BENCH_DIR) + "/cnv/cbs_dnacopy.R " + input + " " + out);
  std::ifstream in(out);
  if (r.process.wall < 0 || !(in >> r.smoothCpu >> r.segmentCpu)) return r;
  // segRows count the rows of the whole table.
  std::string contig;
  int end;
  while (in >> contig >> end) r.ends.insert(end);
  return r;
}

// Planted change points with a breakpoint within kNear probes, and breakpoints
// with neither a planted change point nor a contig end within kNear.
std::pair<int, int> againstTruth(const std::set<int>& ends, const Profile& p, int contigs) {
  std::set<int> truth(p.cuts.begin(), p.cuts.end());
  std::set<int> contigEnds;
  for (int i = 1; i <= kProbes; ++i)
    if (i == kProbes || contigOf(i, contigs) != contigOf(i - 1, contigs)) contigEnds.insert(i);
  auto near = [](const std::set<int>& set, int x) {
    auto it = set.lower_bound(x - kNear);
    return it != set.end() && *it <= x + kNear;
  };
  int found = 0, spurious = 0;
  for (int c : truth) found += near(ends, c);
  for (int e : ends) spurious += !near(truth, e) && !contigEnds.count(e);
  return {found, spurious};
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string dir = argc > 1 ? argv[1] : "/tmp";
  const int rounds = benchRounds("CBS_BENCH_ROUNDS", 1);
  const Profile p = makeProfile();
  // DNAcopy ships the default parameters' boundary; ours is built once per
  // process, timed apart.
  const double b0 = selfCpuSeconds();
  {
    Segments warm(std::vector<SegmentProbe>{}, nullptr);
    warm.computeBoundary();
  }
  const double boundaryCpu = selfCpuSeconds() - b0;
  std::printf("probes %d, planted segments %d, noise SD %.2f; our boundary (once per process): CPU %.2f s\n", kProbes,
              kSegments, kSd, boundaryCpu);
  std::printf("%-10s %12s %12s %10s %12s %12s %8s %8s %8s %10s\n", "contigs", "DNAcopy CPU", "ours CPU", "ratio",
              "perm share", "Rscript CPU", "ours", "DNAcopy", "equal", "planted");
  for (int contigs : {1, 23}) {
    const std::vector<std::string> names = contigNames(contigs);
    const std::string input = dir + "/cbs_input_" + std::to_string(contigs) + ".txt";
    {
      std::ofstream out(input);
      char buf[64];
      for (int i = 0; i < kProbes; ++i) {
        std::snprintf(buf, sizeof buf, "%s %.17g\n", names[static_cast<size_t>(contigOf(i, contigs))].c_str(),
                      p.values[static_cast<size_t>(i)]);
        out << buf;
      }
    }
    std::vector<double> oursCpu, peerCpu, peerProcess, share;
    OurRun ours;
    PeerRun peer;
    for (int r = 0; r < rounds; ++r) {
      ours = runOurs(p, names, contigs);
      peer = runDnacopy(dir, input, contigs);
      if (peer.segmentCpu < 0) {
        std::fprintf(stderr, "DNAcopy failed (Rscript with r-bioc-dnacopy needed)\n");
        return 1;
      }
      oursCpu.push_back(ours.cpu);
      peerCpu.push_back(peer.smoothCpu + peer.segmentCpu);
      peerProcess.push_back(peer.process.cpu);
      share.push_back(ours.permutationCpu / ours.cpu);
    }
    std::vector<int> common;
    std::set_intersection(ours.ends.begin(), ours.ends.end(), peer.ends.begin(), peer.ends.end(),
                          std::back_inserter(common));
    const auto [oursFound, oursSpurious] = againstTruth(ours.ends, p, contigs);
    const auto [peerFound, peerSpurious] = againstTruth(peer.ends, p, contigs);
    std::printf("%-10d %12.2f %12.2f %10.3f %11.1f%% %12.2f %8zu %8zu %8zu %4d,%d of %d\n", contigs, median(peerCpu),
                median(oursCpu), median(oursCpu) / median(peerCpu), 100 * median(share), median(peerProcess),
                ours.ends.size(), peer.ends.size(), common.size(), oursFound, peerFound, kSegments - 1);
    std::printf("%-10s spurious breakpoints (none within 20 probes of a planted one): ours %d, DNAcopy %d\n", "",
                oursSpurious, peerSpurious);
  }
  return 0;
}
