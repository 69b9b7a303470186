// Agreement with an independent reader on a generated file of a million
// records: every window returns exactly the lines tabix returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "readdata/iohandle/genome_index.h"
#include "readdata/vcf_cache.h"
#include "vcf_test_util.h"

namespace {

struct ContigDef {
  const char* name;
  int32_t length;
};
const ContigDef kContigs[] = {{"chr1", 60000000}, {"chr2", 40000000}, {"chrX", 20000000}};

// Sorted records: SNPs, short deletions and insertions, and structural
// deletions with END that span far past their position.
std::string makeRecords(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::string text =
      "##fileformat=VCFv4.2\n"
      "##INFO=<ID=END,Number=1,Type=Integer,Description=\"End\">\n"
      "##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
  for (const auto& c : kContigs)
    text += "##contig=<ID=" + std::string(c.name) + ",length=" + std::to_string(c.length) + ">\n";
  text += "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT\tS1\n";
  const char bases[] = "ACGT";
  int64_t total = 0;
  for (const auto& c : kContigs) total += c.length;
  char buf[512];
  for (const auto& c : kContigs) {
    int n = static_cast<int>(static_cast<int64_t>(count) * c.length / total);
    double gap = static_cast<double>(c.length - 10000) / n;
    double at = 1;
    for (int i = 0; i < n; ++i) {
      at += std::uniform_real_distribution<double>(0, 2 * gap)(rng);
      int pos = static_cast<int>(at);
      unsigned kind = rng() % 100;
      std::string ref(1, bases[rng() % 4]), alt(1, bases[rng() % 4]), info = "DP=" + std::to_string(rng() % 90);
      if (kind < 10) {
        ref += std::string(1 + rng() % 40, 'A');  // deletion
      } else if (kind < 18) {
        alt += std::string(1 + rng() % 20, 'T');  // insertion
      } else if (kind < 19) {
        alt = "<DEL>";
        info += ";END=" + std::to_string(pos + 100 + rng() % 20000);
      }
      int len = std::snprintf(buf, sizeof buf, "%s\t%d\t.\t%s\t%s\t%d\tPASS\t%s\tGT\t0/1\n", c.name, pos, ref.c_str(),
                              alt.c_str(), static_cast<int>(rng() % 100), info.c_str());
      text.append(buf, len);
    }
  }
  return text;
}

// The line as it stood in the file: the cache turned its first tabs into NULs.
std::string lineText(const VCFCache::Event* e) {
  std::string s(e->line, e->columnOffset[VCFCacheEvent::kLineEnd]);
  std::replace(s.begin(), s.end(), '\0', '\t');
  return s + "\n";
}

// Writes the text as a plain file with an .idx built record by record, as the
// VCF writers build theirs.
void writeWithIdx(const std::string& path, std::string text) {
  vcftest::writeFile(path, text);
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(path.c_str(), GenomeIndex::Param{"vcf", false, false, false}));
  std::vector<Contig> list;
  for (const auto& c : kContigs) list.push_back({c.name, 0, static_cast<uint32_t>(c.length)});
  index->setContigs(list);
  GenomeIndex::ContigIndex* current = nullptr;
  std::string chrom;
  for (size_t p = 0, n; p < text.size(); p = n + 1) {
    n = text.find('\n', p);
    if (text[p] == '#') continue;
    text[n] = '\0';
    VCFCacheEvent e;
    ASSERT_EQ(e.parse(&text[p]), 0);
    if (chrom != e.line) {
      if (current) {
        current->startBin();
        index->addContigIndex(current);
      }
      chrom = e.line;
      current = index->newContigIndex(e.line);
      current->setOffset(static_cast<int64_t>(p));
    }
    current->add(static_cast<uint32_t>(e.pos), static_cast<uint32_t>(e.end), static_cast<int64_t>(n + 1));
  }
  current->startBin();
  index->addContigIndex(current);
  ASSERT_TRUE(index->saveIndices(path.c_str()));
}

struct Window {
  int contig;
  int32_t start, end;
};

template <typename Region>
void checkWindows(const std::string& path, const std::vector<Window>& order, const std::string& expectedAll,
                  Region region, const std::string& gz) {
  VCFCache cache(path, GenomeIndex::Param());
  std::string ours;
  size_t nonEmpty = 0;
  std::vector<VCFCache::Event*> out;
  for (const auto& w : order) {
    cache.setContig(kContigs[w.contig].name);
    cache.load(w.start, w.end);
    out.clear();
    cache.query(w.start, w.end, out);
    for (auto* e : out) ours += lineText(e);
    nonEmpty += !out.empty();
  }
  EXPECT_GT(nonEmpty, 300u);
  if (ours == expectedAll) return;
  // Name the first window that differs.
  for (const auto& w : order) {
    cache.setContig(kContigs[w.contig].name);
    cache.load(w.start, w.end);
    out.clear();
    cache.query(w.start, w.end, out);
    std::string mine;
    for (auto* e : out) mine += lineText(e);
    ASSERT_EQ(mine, vcftest::run("tabix " + gz + " " + region(w))) << region(w);
  }
  FAIL() << "the windows differ as a whole but not one by one";
}

TEST(VCFCacheWindows, MatchTabixOnAMillionRecords) {
  if (!vcftest::onPath("bgzip") || !vcftest::onPath("tabix")) GTEST_SKIP() << "bgzip/tabix not on PATH";
  vcftest::ScratchDir dir;
  const int kRecords = 1000000;
  std::string plain = dir.file("calls.vcf");
  std::string text = makeRecords(kRecords, 20260613);
  std::string idxPath = dir.file("plain.vcf");
  writeWithIdx(idxPath, text);
  vcftest::writeFile(plain, text);
  ASSERT_EQ(std::system(("bgzip -@2 -f " + plain + " && tabix -p vcf " + plain + ".gz").c_str()), 0);
  std::string gz = plain + ".gz";

  std::mt19937 rng(7);
  std::vector<Window> windows(200);
  for (auto& w : windows) {
    w.contig = static_cast<int>(rng() % 3);
    int32_t size = 1 + static_cast<int32_t>(rng() % (rng() % 2 ? 2000 : 60000));
    w.start = static_cast<int32_t>(rng() % (kContigs[w.contig].length - size));
    w.end = w.start + size;
  }
  // Forward order first (reading on and seeking), then the same windows
  // shuffled (restarts).
  std::vector<Window> sorted = windows;
  std::sort(sorted.begin(), sorted.end(), [](const Window& a, const Window& b) {
    return a.contig != b.contig ? a.contig < b.contig : a.start < b.start;
  });
  std::vector<Window> order = sorted;
  order.insert(order.end(), windows.begin(), windows.end());

  // One tabix run answers every window in order, the records of overlapping
  // windows repeated.
  auto region = [](const Window& w) {
    return std::string(kContigs[w.contig].name) + ":" + std::to_string(w.start + 1) + "-" + std::to_string(w.end);
  };
  std::string regions;
  for (const auto& w : order) regions += " " + region(w);
  std::string expectedAll = vcftest::run("tabix " + gz + regions);

  // The same records bgzipped with tabix's .tbi, and plain with our .idx.
  for (const std::string& path : {gz, idxPath}) {
    SCOPED_TRACE(path);
    checkWindows(path, order, expectedAll, region, gz);
  }
}

}  // namespace
