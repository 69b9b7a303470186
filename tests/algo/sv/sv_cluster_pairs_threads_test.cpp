// ClusterPairs end to end on hand-built records, reads and mate evidence, on
// pools of every size: the chunk tasks count the reads of the insertions'
// read-pair ranges and read the evidence through their own copies, and the
// calls do not depend on the pool. Run under ThreadSanitizer too.
#include "algo/sv/sv_cluster_pairs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "algo/sv/sv_core_load.h"
#include "algo/sv/sv_local_passes.h"
#include "base/coop/thread_coop.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"
#include "tests/algo/sv/sv_call_scene.h"
#include "tests/algo/sv/sv_core_scene.h"
#include "tests/readdata/scratch_dir.h"

namespace sv {
namespace {

const std::vector<Contig> kContigs{{"c1", 0, 2500000}, {"c2", 0, 1200000}};

// Insertions: contig, position of the side 'R' record, forward and reverse
// tumor reads with unmapped mates, normal reads.
struct Planted {
  int contig;
  uint32_t pos;
  int forward, reverse, normal;
};
const std::vector<Planted> kPlanted{
    {0, 500000, 20, 24, 0}, {0, 999900, 12, 30, 1}, {0, 2200000, 9, 15, 0}, {1, 300000, 25, 20, 3}};

// The reads as a sorted, indexed BAM (samtools) and a mate evidence line per
// read (with evidenceFor, only for the reads of that insertion); the
// evidence and BAM paths.
std::tuple<std::string, std::string> writeInputs(const ScratchDir& dir, int evidenceFor = -1) {
  std::vector<std::tuple<int, uint32_t, std::string>> reads;  // contig, 0-based pos, SAM line
  std::string evidence;
  int n = 0;
  const std::string seq(100, 'A'), qual(100, 'I');
  for (const Planted& p : kPlanted) {
    const bool withEvidence = evidenceFor < 0 || &p == &kPlanted[static_cast<size_t>(evidenceFor)];
    const auto add = [&](uint32_t pos, bool reverse, bool tumor) {
      const std::string name = "r" + std::to_string(n++);
      const int flag = reverse ? 0x1 | 0x8 | 0x10 | 0x80 : 0x1 | 0x8 | 0x40;
      const std::string contig = kContigs[static_cast<size_t>(p.contig)].name;
      reads.emplace_back(p.contig, pos,
                         name + "\t" + std::to_string(flag) + "\t" + contig + "\t" + std::to_string(pos + 1) +
                             "\t60\t100M\t=\t" + std::to_string(pos + 1) + "\t0\t" + seq + "\t" + qual +
                             "\tRG:Z:" + (tumor ? "t" : "n") + "\n");
      if (withEvidence)
        evidence += contig + "\t" + std::to_string(pos + 1) + "\t" + name + "\t.\t.\t" + std::to_string(flag) +
                  "\t.\tAR=2;TN=" + (tumor ? "1" : "0") + "\n";
    };
    for (int i = 0; i < p.forward; ++i) add(p.pos - 400 + 15 * static_cast<uint32_t>(i), false, true);
    for (int i = 0; i < p.reverse; ++i) add(p.pos + 10 + 12 * static_cast<uint32_t>(i), true, true);
    for (int i = 0; i < p.normal; ++i) add(p.pos - 200 + 7 * static_cast<uint32_t>(i), false, false);
  }
  std::stable_sort(reads.begin(), reads.end(), [](const auto& a, const auto& b) {
    return std::tie(std::get<0>(a), std::get<1>(a)) < std::tie(std::get<0>(b), std::get<1>(b));
  });
  std::string sam = "@HD\tVN:1.6\tSO:coordinate\n";
  for (const Contig& c : kContigs) sam += "@SQ\tSN:" + std::string(c.name) + "\tLN:" + std::to_string(c.end) + "\n";
  sam += "@RG\tID:t\tSM:TUMOR\n@RG\tID:n\tSM:NORMAL\n";
  for (const auto& r : reads) sam += std::get<2>(r);
  std::ofstream(dir.file("reads.sam")) << sam;
  const std::string bam = dir.file("reads.bam");
  EXPECT_EQ(std::system(("samtools view -b -o " + bam + " " + dir.file("reads.sam") + " && samtools index " + bam)
                            .c_str()),
            0);
  const std::string mates = dir.file("mates.vcf.gz");
  svtest::writeEvidence(mates, kContigs, evidence, dir.file(""));
  return {mates, bam};
}

// One ClusterPairs run over fresh records: the SV lines and the core
// insertion pairs' counts.
struct Outcome {
  std::string lines;
  std::vector<std::vector<int32_t>> counts;
};

Outcome runClusterPairs(int threads, const std::string& mates, const std::string& bam) {
  svtest::CallScene scene;
  SvRecordLists lists;
  for (const Planted& p : kPlanted) {
    for (const auto& [side, pos] : {std::pair{'R', p.pos}, std::pair{'L', p.pos + 3}}) {
      PointMtStruct r;
      r.side = side;
      r.pos = pos;
      r.end = pos + 1;
      r.support = 12;
      r.mapqSum = 720;
      r.depth = 40;
      EXPECT_TRUE(packPointSequence(r, svtest::genomeBases(30, pos), svtest::genomeBases(60, pos + 1), scene.arena));
      lists[kContigs[static_cast<size_t>(p.contig)].name].push_back(r);
    }
  }
  SvContigList contigs;
  const auto numbers = buildContigTable(kContigs, lists, contigs);
  svtest::MemoryOutput mem;
  InsertionPairMap insertions;
  BndPairMap bndPairs;
  makeInsertionPairs(lists, numbers, 3, scene.groups, insertions);
  ReadPairRanges ranges;
  uint32_t maxRangeWidth = 0;
  int32_t insertionCounter = 0, breakendCounter = 0;
  GenerateIntervalsFromConnectedBNDs(insertions, 1, mem.out, scene.groups, scene.called, true, 30.0, 30.0, ranges,
                                     scene.table, &insertionCounter, 100, nullptr, &maxRangeWidth);
  std::unique_ptr<BAMHandle> input(openReadInput(bam, nullptr, true));
  std::vector<BAMHandle*> inputs{input.get()};
  ReadCache reads(inputs);
  const VCFCache mateCache(mates, GenomeIndex::Param());
  TNsvParamBlock block;
  ClusterPairsArgs a;
  thread_coop pool;
  for (int i = 0; i < threads; ++i) pool.spawn([] {});
  a.pool = threads > 0 ? &pool : nullptr;
  a.mates = &mateCache;
  a.reads = &reads;
  a.contigs = &contigs;
  a.contigNumbers = &numbers;
  a.lists = &lists;
  a.block = &block;
  a.maxSvSize = 2147483647;
  a.ranges = &ranges;
  a.maxRangeWidth = maxRangeWidth;
  for (const ReadGroupRecord& rg : reads.header()->readGroups)
    if (std::string(rg.sample) == "TUMOR") a.tumorSample = rg.sampleIndex;
  a.readFlagMask = block.read_flag_mask;
  a.minMapq = block.min_mapQ;
  a.closing.scoreTable = &scene.table;
  a.closing.called = &scene.called;
  a.closing.out = &mem.out;
  a.closing.contigs = &contigs;
  a.closing.groups = &scene.groups;
  a.closing.breakendCounter = &breakendCounter;
  a.closing.insertionCounter = &insertionCounter;
  a.bndPairs = &bndPairs;
  a.insertionPairs = &insertions;
  testing::internal::CaptureStderr();
  ClusterPairs(a);
  testing::internal::GetCapturedStderr();
  pool.join();
  Outcome o{mem.text(), {}};
  for (const auto& [name, byKey] : insertions)
    for (const auto& [key, list] : byKey)
      for (const BNDIndex& p : list) o.counts.push_back({p.posFirst, p.extentA, p.extentB, p.countA + p.countB});
  return o;
}

TEST(SvClusterPairsThreads, CountsAndCallsDoNotDependOnThePool) {
  if (std::system("samtools --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no samtools";
  ScratchDir dir;
  const auto [mates, bam] = writeInputs(dir);
  const Outcome serial = runClusterPairs(0, mates, bam);
  // Every read of a planted insertion counted once, by strand and sample.
  ASSERT_EQ(serial.counts.size(), kPlanted.size());
  for (size_t i = 0; i < kPlanted.size(); ++i) {
    const Planted& p = kPlanted[i];
    EXPECT_EQ(serial.counts[i], (std::vector<int32_t>{static_cast<int32_t>(p.pos), p.forward, p.reverse, p.normal}))
        << i;
  }
  // The strict pass calls those with both strands at 10 reads or more and at
  // most one normal read; the rescue the one with three normal reads; nothing
  // calls the one with 9 forward reads.
  const std::vector<std::string> lines = [&] {
    std::vector<std::string> v;
    for (size_t a = 0, b; (b = serial.lines.find('\n', a)) != std::string::npos; a = b + 1)
      v.push_back(serial.lines.substr(a, b - a));
    return v;
  }();
  ASSERT_EQ(lines.size(), 3u) << serial.lines;
  const std::vector<std::string> where{"c1:500000", "c1:999900", "c2:300000"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::vector<std::string> f = svtest::fields(lines[i]);
    EXPECT_EQ(f[0] + ":" + f[1], where[i]);
    EXPECT_EQ(f[2], "ins_" + std::to_string(i));
  }
  for (const int threads : {1, 2, 8}) {
    SCOPED_TRACE(threads);
    const Outcome pooled = runClusterPairs(threads, mates, bam);
    EXPECT_EQ(pooled.lines, serial.lines);
    EXPECT_EQ(pooled.counts, serial.counts);
  }
}

// Windows without an evidence record are not looked at, whatever reads and
// ranges they hold.
TEST(SvClusterPairsThreads, WindowsWithoutEvidenceCountNothing) {
  if (std::system("samtools --version >/dev/null 2>&1") != 0) GTEST_SKIP() << "no samtools";
  ScratchDir dir;
  const auto [mates, bam] = writeInputs(dir, 0);
  const Outcome o = runClusterPairs(2, mates, bam);
  ASSERT_EQ(o.counts.size(), kPlanted.size());
  EXPECT_EQ(o.counts[0], (std::vector<int32_t>{500000, 20, 24, 0}));
  for (size_t i = 1; i < kPlanted.size(); ++i)
    EXPECT_EQ(o.counts[i], (std::vector<int32_t>{static_cast<int32_t>(kPlanted[i].pos), 0, 0, 0})) << i;
}

}  // namespace
}  // namespace sv
