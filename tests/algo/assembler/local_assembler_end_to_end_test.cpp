// A 300-base window assembled from simulated 30x reads of two haplotypes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "algo/assembler/local_assembler.h"
#include "base/cigar_text.h"
#include "kmer_graph_test_util.h"

namespace {

std::string randomBases(std::mt19937& rng, size_t n) {
  static const char kBases[] = "ACGT";
  std::string s;
  for (size_t i = 0; i < n; ++i) s += kBases[rng() % 4];
  return s;
}

struct Edit {
  size_t pos;  // window position of the first reference base replaced
  size_t refLength;
  std::string alt;
};

// The window's haplotype with the edits applied (sorted by position).
std::string applyEdits(const std::string& ref, const std::vector<Edit>& edits) {
  std::string out;
  size_t at = 0;
  for (const Edit& e : edits) {
    out += ref.substr(at, e.pos - at);
    out += e.alt;
    at = e.pos + e.refLength;
  }
  return out + ref.substr(at);
}

// Reads of 150 bases drawn over the haplotype with 150-base flanks, with
// 0.5% substitutions, clipped to the window as a caller's read clips are.
void addReads(kgtest::Input& in, std::mt19937& rng, const std::string& flankLeft, const std::string& window,
              const std::string& flankRight, int depth) {
  const std::string hap = flankLeft + window + flankRight;
  const size_t n = static_cast<size_t>(depth) * hap.size() / 150 / 2;
  for (size_t r = 0; r < n; ++r) {
    const size_t start = rng() % (hap.size() - 150 + 1);
    std::string read = hap.substr(start, 150);
    for (char& c : read)
      if (rng() % 200 == 0) c = "ACGT"[(std::string("ACGT").find(c) + 1 + rng() % 3) % 4];
    const size_t from = std::max(start, flankLeft.size());
    const size_t to = std::min(start + 150, flankLeft.size() + window.size());
    if (to <= from + 10) continue;
    in.read(read.substr(from - start, to - from));
  }
}

struct Simulation {
  std::string ref, hap1, hap2;
  kgtest::Input in;
  Haplotype refHap;
};

// hap1: a SNP and a 5-base deletion; hap2: a SNP, a 3-base insertion and a
// SNP 10 bases before the window's end, so every clip carrying it ends within
// 10 bases of it (a dangling tail in the graph).
std::unique_ptr<Simulation> simulate(const char* contig) {
  auto sim = std::make_unique<Simulation>();
  std::mt19937 rng(20261213);
  const std::string left = randomBases(rng, 150);
  sim->ref = randomBases(rng, 300);
  const std::string flankRight = randomBases(rng, 150);
  const std::string& ref = sim->ref;
  auto snp = [&](size_t pos) { return Edit{pos, 1, std::string(1, ref[pos] == 'A' ? 'C' : 'A')}; };
  sim->hap1 = applyEdits(ref, {snp(40), Edit{150, 6, ref.substr(150, 1)}});
  sim->hap2 = applyEdits(ref, {snp(100), Edit{220, 1, ref.substr(220, 1) + "GTA"}, snp(290)});
  sim->in.ref(ref);
  addReads(sim->in, rng, left, sim->hap1, flankRight, 30);
  addReads(sim->in, rng, left, sim->hap2, flankRight, 30);
  Haplotype& h = sim->refHap;
  h.bases = sim->in.set.sequences[0].bases;
  h.len = ref.size();
  h.isRef = true;
  h.genomeLoc = GenomeLoc{10000, 10300, contig};
  h.cigar.assign(1, cigarElement(0, 300));
  return sim;
}

std::vector<std::string> eventText(const Haplotype& h, const Haplotype& ref) {
  EventMap m;
  h.getEvents(ref, m, 0);
  std::vector<std::string> out;
  for (const auto& e : m)
    out.push_back(std::to_string(e.type) + ":" + std::to_string(e.loc.start) + "-" + std::to_string(e.loc.stop) + ":" +
                  std::string(h.bases + e.offset, static_cast<size_t>(e.length)));
  return out;
}

std::vector<std::string> haplotypeText(const AssemblyResultSet& results) {
  std::vector<std::string> out;
  for (const Haplotype* h : results.haplotypes) out.push_back(h->toString(true));
  return out;
}

const std::vector<int> kSizes = {10, 25};

TEST(HCLocalAssemblerEndToEnd, TwoHaplotypesAt30x) {
  auto sim = simulate("chr1");
  HCLocalAssembler assembler;
  assembler.kmerSizes = &kSizes;
  AssemblyResultSet results;
  assembler.runLocalAssembly(sim->in.set, sim->refHap, results);

  ASSERT_FALSE(results.haplotypes.empty());
  const Haplotype* first = results.haplotypes[0];
  EXPECT_TRUE(first->isRef);
  EXPECT_EQ(std::string(first->bases, first->len), sim->ref);

  struct Expected {
    std::string bases;
    std::string cigar;
    std::vector<std::string> events;  // type:start-stop:allele, anchors included
  };
  const std::vector<Expected> expected = {
      {sim->hap1, "151M5D144M", {"0:10040-10041:C", "2:10150-10156:G"}},
      // The insertion after A is left-aligned by one base.
      {sim->hap2, "220M3I80M", {"0:10100-10101:A", "1:10219-10220:AAGT", "0:10290-10291:A"}},
  };
  for (const Expected& x : expected) {
    const Haplotype* found = nullptr;
    for (const Haplotype* h : results.haplotypes)
      if (std::string(h->bases, h->len) == x.bases) found = h;
    ASSERT_NE(found, nullptr) << x.cigar;
    EXPECT_FALSE(found->isRef);
    EXPECT_EQ(cigarToString(found->cigar), x.cigar);
    EXPECT_EQ(eventText(*found, sim->refHap), x.events);
    EXPECT_EQ(found->genomeLoc.start, 10000);
    EXPECT_EQ(found->genomeLoc.stop, 10300);
  }
  // At most the 128 best paths of each of the two graphs, without duplicates.
  EXPECT_LE(results.haplotypes.size(), 257u);
}

// Graph files and the stderr dumps change nothing; the contig's '/' does not
// send files out of the working directory.
TEST(HCLocalAssemblerEndToEnd, DebugOutputLeavesHaplotypesAlone) {
  auto sim = simulate("HLA/x");
  AssemblyResultSet quiet;
  {
    HCLocalAssembler assembler;
    assembler.kmerSizes = &kSizes;
    assembler.runLocalAssembly(sim->in.set, sim->refHap, quiet);
  }
  const auto dir = std::filesystem::temp_directory_path() / ("rta_dot_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  AssemblyResultSet loud;
  testing::internal::CaptureStderr();
  {
    HCLocalAssembler assembler;
    assembler.kmerSizes = &kSizes;
    assembler.debugGraphs = true;
    assembler.debugFlags = 4;
    assembler.runLocalAssembly(sim->in.set, sim->refHap, loud);
  }
  const std::string err = testing::internal::GetCapturedStderr();
  std::filesystem::current_path(cwd);
  std::vector<std::string> files;
  for (const auto& f : std::filesystem::directory_iterator(dir)) files.push_back(f.path().filename().string());
  std::filesystem::remove_all(dir);

  EXPECT_EQ(haplotypeText(quiet), haplotypeText(loud));
  EXPECT_NE(err.find("C HLA_x:10001-10300-sequenceGraph.10.0.0.raw_readthreading_graph.dot\n"), std::string::npos);
  EXPECT_NE(err.find("sequenceGraph.25.1_simplifyGraph.0.1.dot\n"), std::string::npos);
  EXPECT_NE(std::find(files.begin(), files.end(), "HLA_x:10001-10300-sequenceGraph.25.0.1.initial_seqgraph.dot"),
            files.end());
  EXPECT_NE(std::find(files.begin(), files.end(), "sequenceGraph.10.5.final.dot"), files.end());
}

}  // namespace
