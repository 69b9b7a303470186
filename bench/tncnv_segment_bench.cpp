// SNP segmentation and the joining of copy-ratio and SNP segments against
// cnvkit's segment --vcf, in one run.
//
//   bench_tncnv_segment [WORKDIR]
//
// Two sets. The F-bam pair: the het sites from bcftools mpileup -a AD over the
// planted SNPs of the matched normal (het_truth.vcf.gz) of tu.bam and mn.bam
// and bcftools call -m, a site taken where the normal is called 0/1 with the
// tumour's AD as its counts; the copy ratios of cnvkit's tu.cnr of the same
// pair (tests/e2e/data/cnv/peer/cnvkit). A synthetic pair (fixed seed, see
// syntheticInput) written as a .cnr and a VCF. Both sides read the same files. Ours: the circular binary segmentation of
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
#include <cmath>
#include <fstream>
#include <random>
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

// One data set as both sides read it.
struct Input {
  std::string name, cnr, vcf;
  std::deque<std::string> names;  // the probes' contig text
  std::vector<SegmentProbe> probes;
  std::vector<double> log2;
  std::vector<HetSiteCount> sites;
  std::vector<Event> events;
  std::vector<std::pair<std::string, int64_t>> targetStarts, sitePositions;
};

const char* contigText(std::deque<std::string>& names, const std::string& contig) {
  for (const std::string& n : names)
    if (n == contig) return n.c_str();
  names.push_back(contig);
  return names.back().c_str();
}

// Targets and log2 ratios from a .cnr file; het sites from "contig, 1-based
// position, TU's GT and AD, MN's GT and AD" lines, where MN is 0/1.
void readInput(Input& in, const std::string& sitesTsv) {
  std::ifstream cnr(in.cnr);
  std::string line;
  std::getline(cnr, line);
  while (std::getline(cnr, line)) {
    const auto f = fields(line);
    in.probes.push_back({contigText(in.names, f[0]), std::stoll(f[1]), std::stoll(f[2])});
    in.targetStarts.push_back({f[0], std::stoll(f[1])});
    in.log2.push_back(std::stod(f[5]));
  }
  std::ifstream sites(sitesTsv);
  while (std::getline(sites, line)) {
    const auto f = fields(line);
    if (f.size() < 6 || (f[4] != "0/1" && f[4] != "1/0")) continue;
    const std::string& ad = f[3];  // the tumour's "ref,alt,.."
    const size_t comma = ad.find(',');
    const int ref = std::stoi(ad.substr(0, comma));
    int other = 0;
    for (size_t at = comma; at != std::string::npos; at = ad.find(',', at + 1)) other += std::stoi(ad.substr(at + 1));
    in.sites.push_back({f[0], static_cast<uint32_t>(std::stoul(f[1]) - 1), ref, other});
    in.sitePositions.push_back({f[0], std::stoll(f[1]) - 1});
  }
}

bool fbamInput(Input& in, const std::string& data, const std::string& work) {
  const std::string bam = data + "/bam";
  in.name = "F-bam pair";
  in.cnr = data + "/peer/cnvkit/tu.cnr";
  in.vcf = work + "/fbam.vcf.gz";
  {
    std::ofstream rg(work + "/rg.txt");
    rg << "*\t" << bam << "/tu.bam\tTU\n*\t" << bam << "/mn.bam\tMN\n";
  }
  const std::string call = "bcftools mpileup -a AD,DP -d 10000 -f " + bam + "/ref.fa -T " + bam +
                           "/het_truth.vcf.gz -G " + work + "/rg.txt " + bam + "/tu.bam " + bam +
                           "/mn.bam -Ou 2>/dev/null | bcftools call -m -Oz -o " + in.vcf + " 2>/dev/null";
  // Both samples' genotypes and depths (a sample filter would print only the
  // samples that pass it).
  const std::string sitesTsv = work + "/fbam_sites.tsv";
  if (std::system(call.c_str()) != 0 ||
      std::system(("bcftools query -f '%CHROM\\t%POS[\\t%GT\\t%AD]\\n' " + in.vcf + " > " + sitesTsv).c_str()) != 0) {
    std::fprintf(stderr, "bcftools failed: %s\n", call.c_str());
    return false;
  }
  readInput(in, sitesTsv);
  std::ifstream ev(bam + "/events.tsv");
  std::string line;
  std::getline(ev, line);
  while (std::getline(ev, line)) {
    const auto f = fields(line);
    in.events.push_back({f[0], f[5], std::stoll(f[1]), std::stoll(f[2])});
  }
  return true;
}

// Four contigs of 5 Mb, a 200-b target every kb with log2 noise of SD 0.25,
// a het site every 250 b on average (depth 40 to 80, gamma bias of mean 1.05
// and variance 0.01); per contig a gain, a loss and a copy-neutral LOH of
// 0.3 to 1.2 Mb at purity 0.8 (mt19937_64 seed 136).
bool syntheticInput(Input& in, const std::string& work) {
  in.name = "synthetic pair";
  in.cnr = work + "/synth.cnr";
  in.vcf = work + "/synth.vcf";
  std::mt19937_64 g(136);
  std::normal_distribution<double> noise(0, 0.25);
  std::uniform_int_distribution<int> depth(40, 80), gap(1, 499), size(300, 1200);
  std::gamma_distribution<double> bias(1.05 * 1.05 / 0.01, 0.01 / 1.05);
  std::bernoulli_distribution side(0.5);
  const int contigLength = 5000000;
  struct Kind {
    const char* name;
    double log2, minor;
  } kinds[] = {{"gain", std::log2(1.4), 1.0 / 2.8}, {"loss", std::log2(0.6), 0.2 / 1.2}, {"cnloh", 0, 0.1}};
  std::ofstream cnr(in.cnr), vcf(in.vcf), sitesTsv(work + "/synth_sites.tsv");
  cnr << "chromosome\tstart\tend\tgene\tdepth\tlog2\tweight\n";
  vcf << "##fileformat=VCFv4.2\n##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">\n"
         "##FORMAT=<ID=AD,Number=R,Type=Integer,Description=\"Allelic depths\">\n"
         "##FORMAT=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
  for (int c = 1; c <= 4; ++c) vcf << "##contig=<ID=s" << c << ",length=" << contigLength << ">\n";
  vcf << "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tTU\tMN\n";
  for (int c = 1; c <= 4; ++c) {
    const std::string contig = "s" + std::to_string(c);
    // Three events in three thirds of the contig, in a shuffled order of kinds.
    int order[3] = {0, 1, 2};
    std::shuffle(order, order + 3, g);
    std::vector<std::pair<int64_t, int64_t>> spans;
    for (int k = 0; k < 3; ++k) {
      const int64_t length = 1000LL * size(g);
      const int64_t third = contigLength / 3;
      const int64_t start = third * k + 200000 + static_cast<int64_t>(g() % static_cast<uint64_t>(third - 400000 - length));
      spans.push_back({start, start + length});
      in.events.push_back({contig, kinds[order[k]].name, start, start + length});
    }
    auto kindAt = [&](int64_t pos) -> const Kind* {
      for (int k = 0; k < 3; ++k)
        if (pos >= spans[size_t(k)].first && pos < spans[size_t(k)].second) return &kinds[order[k]];
      return nullptr;
    };
    for (int64_t t = 1000; t + 200 < contigLength; t += 1000) {
      const Kind* k = kindAt(t);
      cnr << contig << '\t' << t << '\t' << t + 200 << "\tT" << t << "\t50\t" << (k ? k->log2 : 0) + noise(g) << "\t1\n";
    }
    for (int64_t p = 1 + gap(g); p < contigLength; p += gap(g)) {
      const Kind* k = kindAt(p);
      const double f = k ? k->minor : 0.5;
      const int d = depth(g);
      const double lam = bias(g);
      const double pOther = side(g) ? f / (f + (1 - f) * lam) : (1 - f) / ((1 - f) + f * lam);
      const int o = std::binomial_distribution<int>(d, pOther)(g);
      const int dn = depth(g);
      const int on = std::binomial_distribution<int>(dn, 0.5)(g);
      vcf << contig << '\t' << p << "\t.\tA\tG\t50\tPASS\t.\tGT:AD:DP\t0/1:" << d - o << ',' << o << ':' << d << "\t0/1:"
          << dn - on << ',' << on << ':' << dn << '\n';
      sitesTsv << contig << '\t' << p << "\t0/1\t" << d - o << ',' << o << "\t0/1\t" << dn - on << ',' << on << '\n';
    }
  }
  cnr.close();
  vcf.close();
  sitesTsv.close();
  readInput(in, work + "/synth_sites.tsv");
  return true;
}

bool runSet(const Input& in, const std::string& work, const std::string& cnvkit, int rounds) {
  std::vector<RunCost> ours, peer;
  std::vector<double> snpCpu;
  std::vector<Boundary> ourBounds;
  size_t snpSegments = 0, pieces = 0;
  const std::string peerOut = work + "/peer.cns";
  const std::string peerCmd = cnvkit + " segment " + in.cnr + " -v " + in.vcf + " -i TU -n MN -p 1 -o " + peerOut +
                              " > " + work + "/cnvkit.log 2>&1";
  for (int r = 0; r < rounds; ++r) {
    const double c0 = processCpu();
    Segments cnv(in.probes, in.log2.data());
    cnv.prepare(true, false);
    cnv.segment();
    const double c1 = processCpu();
    AllelicFraction model;
    model.setInputSites(in.sites);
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
      return false;
    }
  }
  std::vector<Boundary> peerBounds;
  size_t peerSegments = 0;
  std::ifstream cns(peerOut);
  std::string line;
  std::getline(cns, line);
  while (std::getline(cns, line)) {
    const auto f = fields(line);
    peerBounds.push_back({f[0], std::stoll(f[1])});
    peerBounds.push_back({f[0], std::stoll(f[2])});
    ++peerSegments;
  }
  std::sort(snpCpu.begin(), snpCpu.end());
  const RunCost o = medianCost(ours), p = medianCost(peer);
  const size_t ends = 2 * in.events.size();
  std::printf("\n%s: %zu targets, %zu het sites, %zu planted events; %d rounds, medians\n", in.name.c_str(),
              in.probes.size(), in.sites.size(), in.events.size(), rounds);
  std::printf("| run | CPU s | segments | event ends found |\n|---|---|---|---|\n");
  std::printf("| ours (CBS of ratios + SNP segmentation + joining) | %.3f | %zu pieces (%zu SNP segments) | %d of %zu |\n",
              o.cpu, pieces, snpSegments, foundEnds(in.events, ourBounds, in.targetStarts, in.sitePositions), ends);
  std::printf("| ours, SNP segmentation + joining alone | %.3f | | |\n", snpCpu[snpCpu.size() / 2]);
  std::printf("| cnvkit segment --vcf (-p 1, whole command) | %.3f | %zu | %d of %zu |\n", p.cpu, peerSegments,
              foundEnds(in.events, peerBounds, in.targetStarts, in.sitePositions), ends);
  std::printf("CPU ratio ours / cnvkit: %.3f\n", o.cpu / p.cpu);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string data = std::string(QV_SOURCE_DIR) + "/tests/e2e/data/cnv";
  std::string work = argc > 1 ? argv[1] : "";
  if (work.empty()) {
    char templ[] = "/tmp/tncnv_segment_bench_XXXXXX";
    if (!mkdtemp(templ)) return 2;
    work = templ;
  }
  mkdir(work.c_str(), 0700);
  const std::string cnvkit = benchEnv("CNVKIT", "/usr/lib/debian-med/bin/cnvkit.py");
  const int rounds = benchRounds("TNCNV_BENCH_ROUNDS", 3);
  Input fbam, synthetic;
  if (!fbamInput(fbam, data, work) || !runSet(fbam, work, cnvkit, rounds)) return 1;
  if (!syntheticInput(synthetic, work) || !runSet(synthetic, work, cnvkit, rounds)) return 1;
  return 0;
}
