// Our .tbi read by tabix and bcftools, theirs read by us, and one lazily
// loaded index shared by eight threads (run under ThreadSanitizer too).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "readdata/index_fixture.h"
#include "readdata/scratch_dir.h"
#include "readdata/tabix/tabix.h"
#include "test_paths.h"

namespace {

using namespace index_fixture;

const std::vector<ContigSpec> kContigs = {{"chr1", 6000000}, {"chr2", 2500000}, {"chrM", 16569}, {"chr10", 900000}};

std::string capture(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << cmd;
  return out;
}

std::set<std::string> keysOfLines(const std::string& text) {
  std::set<std::string> keys;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    if (nl > at && text[at] != '#') keys.insert(recordKey(text.substr(at, nl - at)));
    at = nl + 1;
  }
  return keys;
}

std::vector<Record> recordsOf(const std::string& text) {
  std::vector<Record> records;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    if (line.empty() || line[0] == '#') continue;
    auto f = splitByTab(line);
    uint32_t start = static_cast<uint32_t>(std::stoul(f[1])) - 1;
    records.push_back({f[0], start, start + static_cast<uint32_t>(f[3].size()), f[2], line});
  }
  return records;
}

GenomeIndex::Param writerParams() {
  GenomeIndex::Param p;
  p.format = "vcf";
  return p;
}

TEST(TabixInterop, PeersAnswerFromOurIndexAndWeFromTheirs) {
  if (!onPath("tabix") || !onPath("bcftools")) GTEST_SKIP() << "tabix or bcftools not on PATH";
  ScratchDir dir;
  auto records = makeRecords(kContigs, 1500, 41);
  std::string ours = dir.file("ours.vcf.gz"), theirs = dir.file("theirs.vcf.gz");
  {
    Tabix index(writerParams());
    writeIndexedFile(ours, index, kContigs, records);
  }
  spill(theirs, slurp(ours));
  ASSERT_EQ(run("tabix -p vcf " + theirs), 0);
  Tabix loaded(GenomeIndex::Param{});
  ASSERT_TRUE(loaded.loadIndices(theirs.c_str()));

  // One shell runs every peer query: forking this process per query is slow.
  auto regions = randomRegions(kContigs, records, 200, 42);
  std::string script;
  for (size_t i = 0; i < regions.size(); ++i) {
    std::string reg = regions[i].text();
    script += "echo '@tabix " + std::to_string(i) + "'\ntabix " + ours + " " + reg + " || echo FAILED\n";
    script += "echo '@bcftools " + std::to_string(i) + "'\nbcftools view -H --regions-overlap 1 -r " + reg + " " +
              ours + " || echo FAILED\n";
  }
  spill(dir.file("peers.sh"), script);
  std::string out = capture("sh " + dir.file("peers.sh"));
  std::map<std::string, std::string> answers;  // "@tool i" -> its lines
  std::string* current = nullptr;
  for (size_t at = 0; at < out.size();) {
    size_t nl = out.find('\n', at);
    if (nl == std::string::npos) nl = out.size();
    std::string line = out.substr(at, nl - at);
    at = nl + 1;
    if (line.starts_with("@")) {
      current = &answers[line];
    } else if (current != nullptr) {
      *current += line + "\n";
    }
  }
  for (size_t i = 0; i < regions.size(); ++i) {
    const Region& r = regions[i];
    auto expected = bruteForce(records, r.chrom, r.start, r.end);
    EXPECT_EQ(keysOfLines(answers["@tabix " + std::to_string(i)]), expected) << "tabix " << r.text();
    EXPECT_EQ(keysOfLines(answers["@bcftools " + std::to_string(i)]), expected) << "bcftools " << r.text();
    EXPECT_EQ(queryKeys(loaded, theirs, r.chrom, r.start, r.end), expected) << "ours on theirs " << r.text();
  }
}

// Small .tbi files written by another tool.
TEST(TabixInterop, ForeignIndexesLoadAndQuery) {
  for (const char* name : {"trioDup.vcf.gz", "vcfexample.vcf.gz"}) {
    std::string data = std::string(QV_TEST_DATA) + "/" + name;
    std::unique_ptr<IOHandle> in(openIOHandleByName(data.c_str(), "r"));
    ASSERT_TRUE(in);
    std::string text;
    char buf[4096];
    for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) text.append(buf, n);
    auto records = recordsOf(text);
    Tabix index(GenomeIndex::Param{});
    ASSERT_TRUE(index.loadIndices(data.c_str())) << name;
    EXPECT_EQ(index.formatCode(), 2);
    EXPECT_EQ(index.total() > 0, true);
    std::set<std::string> chroms;
    for (const Record& r : records) chroms.insert(r.chrom);
    EXPECT_EQ(index.contigs().size(), chroms.size());
    for (const std::string& chrom : chroms)
      for (uint32_t start : {0u, 326u, 327u, 14369u, 20000u, 123455u, 1000000u})
        for (uint32_t len : {1u, 2u, 1000u, 200000u})
          EXPECT_EQ(queryKeys(index, data, chrom, start, start + len), bruteForce(records, chrom, start, start + len))
              << name << " " << chrom << ":" << start << "+" << len;
  }
}

// Eight threads query one lazily loaded index, getting and releasing
// per-contig indexes concurrently; GVCF inputs also compress on each load.
TEST(TabixThreads, EightThreadsShareOneLazyIndex) {
  ScratchDir dir;
  auto records = makeRecords(kContigs, 300, 51);
  std::string data = dir.file("shared.vcf.gz");
  {
    Tabix index(writerParams());
    writeIndexedFile(data, index, kContigs, records);
  }
  auto regions = randomRegions(kContigs, records, 48, 52);
  std::vector<std::set<std::string>> expected;
  for (const Region& r : regions) expected.push_back(bruteForce(records, r.chrom, r.start, r.end));

  for (bool gvcf : {false, true}) {
    GenomeIndex::Param lazy;
    lazy.lazyLoad = true;
    lazy.gvcf = gvcf;
    Tabix index(lazy);
    ASSERT_TRUE(index.loadIndices(data.c_str()));
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (size_t k = 0; k < regions.size(); ++k) {
          size_t i = (k * 7 + static_cast<size_t>(t) * 5) % regions.size();
          const Region& r = regions[i];
          if (queryKeys(index, data, r.chrom, r.start, r.end) != expected[i]) ++wrong;
        }
      });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong.load(), 0) << "gvcf " << gvcf;
    for (const auto& [name, ci] : index.contigIndexes()) {
      EXPECT_EQ(static_cast<Tabix::Index*>(ci)->refcnt(), 0) << name;
      EXPECT_EQ(static_cast<Tabix::Index*>(ci)->firstWindow(), -1) << name;
    }
  }
}

}  // namespace
