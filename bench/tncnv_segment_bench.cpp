// SNP segmentation and the joining of copy-ratio and SNP segments on the
// F-bam tumour/normal pair against cnvkit's segment --vcf, in one run.
//
//   bench_tncnv_segment [WORKDIR]
//
// The het sites: bcftools mpileup -a AD over the planted SNPs of the matched
// normal (het_truth.vcf.gz) of tu.bam and mn.bam, bcftools call -m; a site is
// taken where the normal is called 0/1, with the tumour's AD as its counts.
// The copy ratios: cnvkit's tu.cnr of the same pair (tests/e2e/data/cnv/peer/
// cnvkit), which both sides read. Ours: the circular binary segmentation of
// those log2 ratios, the SNP segmentation (25 passes at most), joinSegments,
// updateBounds and mergeSmallSegments (width 3), CPU measured in-process.
// The peer: cnvkit.py segment tu.cnr -v the VCF -i TU -n MN (CBS in R, one
// process), CPU of the whole command. Accuracy: each end of every planted
// event of events.tsv has a boundary within 2 targets or 3 het sites.
// TNCNV_BENCH_ROUNDS rounds (default 3), medians, ours and the peer alternating.
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/segment_merge.h"
#include "algo/copynumber/segments.h"
#include "bench/peer_timing.h"

namespace {

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

struct Target {
  std::string contig;
  int64_t start, end;
};

struct Boundary {
  std::string contig;
  int64_t position;
};

struct Event {
  std::string contig, kind;
  int64_t start, stop;
};

std::vector<std::string> fields(const std::string& line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  std::string f;
  while (std::getline(in, f, '\t')) out.push_back(f);
  return out;
}

// Targets (or sites) lying between a and b on contig.
int between(const std::vector<std::pair<std::string, int64_t>>& marks, const std::string& contig, int64_t a, int64_t b) {
  const int64_t lo = std::min(a, b), hi = std::max(a, b);
  int n = 0;
  for (const auto& [c, p] : marks) n += c == contig && p >= lo && p < hi;
  return n;
}

int foundEnds(const std::vector<Event>& events, const std::vector<Boundary>& bounds,
              const std::vector<std::pair<std::string, int64_t>>& targetStarts,
              const std::vector<std::pair<std::string, int64_t>>& sitePositions) {
  int found = 0;
  for (const Event& e : events)
    for (int64_t end : {e.start, e.stop}) {
      bool near = false;
      for (const Boundary& b : bounds) {
        if (b.contig != e.contig) continue;
        near = near || between(targetStarts, e.contig, b.position, end) <= 2 ||
               between(sitePositions, e.contig, b.position, end) <= 3;
      }
      found += near;
    }
  return found;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = std::string(QV_SOURCE_DIR) + "/tests/e2e/data/cnv";
  const std::string bam = data + "/bam";
  std::string work = argc > 1 ? argv[1] : "";
  if (work.empty()) {
    char templ[] = "/tmp/tncnv_segment_bench_XXXXXX";
    if (!mkdtemp(templ)) return 2;
    work = templ;
  }
  mkdir(work.c_str(), 0700);
  const std::string cnvkit = benchEnv("CNVKIT", "/usr/lib/debian-med/bin/cnvkit.py");
  const std::string cnr = data + "/peer/cnvkit/tu.cnr";
  const std::string vcf = work + "/sites.vcf.gz";
  {
    std::ofstream rg(work + "/rg.txt");
    rg << "*\t" << bam << "/tu.bam\tTU\n*\t" << bam << "/mn.bam\tMN\n";
  }
  const std::string call = "bcftools mpileup -a AD,DP -d 10000 -f " + bam + "/ref.fa -T " + bam +
                           "/het_truth.vcf.gz -G " + work + "/rg.txt " + bam + "/tu.bam " + bam +
                           "/mn.bam -Ou 2>/dev/null | bcftools call -m -Oz -o " + vcf + " 2>/dev/null";
  const RunCost pileup = costOf(call);
  if (pileup.wall < 0) {
    std::fprintf(stderr, "bcftools failed: %s\n", call.c_str());
    return 1;
  }
  const std::string sitesTsv = work + "/sites.tsv";
  // Both samples' genotypes and depths (a sample filter would print only the
  // samples that pass it).
  if (std::system(("bcftools query -f '%CHROM\\t%POS[\\t%GT\\t%AD]\\n' " + vcf + " > " + sitesTsv).c_str()))
    return 1;

  // Inputs.
  std::deque<std::string> names;  // the probes' contig text
  std::vector<Target> targets;
  std::vector<double> log2;
  {
    std::ifstream in(cnr);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const auto f = fields(line);
      if (names.empty() || names.back() != f[0]) names.push_back(f[0]);
      targets.push_back({f[0], std::stoll(f[1]), std::stoll(f[2])});
      log2.push_back(std::stod(f[5]));
    }
  }
  std::vector<SegmentProbe> probes;
  std::vector<std::pair<std::string, int64_t>> targetStarts;
  for (const Target& t : targets) {
    const char* name = nullptr;
    for (const std::string& n : names)
      if (n == t.contig) name = n.c_str();
    probes.push_back({name, t.start, t.end});
    targetStarts.push_back({t.contig, t.start});
  }
  std::vector<HetSiteCount> sites;
  std::vector<std::pair<std::string, int64_t>> sitePositions;
  {
    std::ifstream in(sitesTsv);
    std::string line;
    while (std::getline(in, line)) {
      const auto f = fields(line);  // contig, position, TU's GT and AD, MN's GT and AD
      if (f.size() < 6 || (f[4] != "0/1" && f[4] != "1/0")) continue;
      const std::string& ad = f[3];  // the tumour's "ref,alt,.."
      const size_t comma = ad.find(',');
      const int ref = std::stoi(ad.substr(0, comma));
      int other = 0;
      for (size_t at = comma; at != std::string::npos; at = ad.find(',', at + 1)) other += std::stoi(ad.substr(at + 1));
      sites.push_back({f[0], static_cast<uint32_t>(std::stoul(f[1]) - 1), ref, other});
      sitePositions.push_back({f[0], std::stoll(f[1]) - 1});
    }
  }
  std::vector<Event> events;
  {
    std::ifstream in(bam + "/events.tsv");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const auto f = fields(line);
      events.push_back({f[0], f[5], std::stoll(f[1]), std::stoll(f[2])});
    }
  }

  const int rounds = benchRounds("TNCNV_BENCH_ROUNDS", 3);
  std::vector<RunCost> ours, peer;
  std::vector<double> snpCpu;
  std::vector<Boundary> ourBounds;
  size_t snpSegments = 0, pieces = 0;
  const std::string peerOut = work + "/peer.cns";
  const std::string peerCmd = cnvkit + " segment " + cnr + " -v " + vcf + " -i TU -n MN -p 1 -o " + peerOut + " > " +
                              work + "/cnvkit.log 2>&1";
  for (int r = 0; r < rounds; ++r) {
    const double c0 = processCpu();
    Segments cnv(probes, log2.data());
    cnv.prepare(true, false);
    cnv.segment();
    const double c1 = processCpu();
    AllelicFraction model;
    model.setInputSites(sites);
    model.sortHetSites();
    model.buildSiteRecords();
    model.segmentSnps(25);
    std::vector<JointSegment> joint = joinSegments(model, cnv);
    for (JointSegment& j : joint) j.updateBounds();
    joint = mergeSmallSegments(model, std::move(joint), 3);
    const double c2 = processCpu();
    ours.push_back({c2 - c0, c2 - c0});
    snpCpu.push_back(c2 - c1);
    snpSegments = model.segmentation()->segments().size();
    pieces = joint.size();
    ourBounds.clear();
    for (const JointSegment& j : joint) {
      ourBounds.push_back({j.contig, j.start});
      ourBounds.push_back({j.contig, j.end});
    }
    peer.push_back(costOf(peerCmd));
    if (peer.back().wall < 0) {
      std::fprintf(stderr, "cnvkit failed: see %s/cnvkit.log\n", work.c_str());
      return 1;
    }
  }
  std::vector<Boundary> peerBounds;
  size_t peerSegments = 0;
  {
    std::ifstream in(peerOut);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
      const auto f = fields(line);
      peerBounds.push_back({f[0], std::stoll(f[1])});
      peerBounds.push_back({f[0], std::stoll(f[2])});
      ++peerSegments;
    }
  }
  std::sort(snpCpu.begin(), snpCpu.end());
  const RunCost o = medianCost(ours), p = medianCost(peer);
  std::printf("F-bam pair: %zu targets, %zu het sites, %zu planted events (%zu ends); %d rounds, medians\n",
              targets.size(), sites.size(), events.size(), 2 * events.size(), rounds);
  std::printf("| run | CPU s | segments | event ends found |\n|---|---|---|---|\n");
  std::printf("| ours (CBS of ratios + SNP segmentation + joining) | %.3f | %zu pieces (%zu SNP segments) | %d of %zu |\n",
              o.cpu, pieces, snpSegments, foundEnds(events, ourBounds, targetStarts, sitePositions),
              2 * events.size());
  std::printf("| ours, SNP segmentation + joining alone | %.3f | | |\n", snpCpu[snpCpu.size() / 2]);
  std::printf("| cnvkit segment --vcf (-p 1, whole command) | %.3f | %zu | %d of %zu |\n", p.cpu, peerSegments,
              foundEnds(events, peerBounds, targetStarts, sitePositions), 2 * events.size());
  std::printf("CPU ratio ours / cnvkit: %.3f (bcftools pileup of the sites, not timed on either side: %.2f s)\n",
              o.cpu / p.cpu, pileup.cpu);
  return 0;
}
