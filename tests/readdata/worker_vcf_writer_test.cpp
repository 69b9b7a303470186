// WorkerVcfWriter runs merged by mergeVcfFiles, and printf records through a
// VCFWriter::RecordScope.
#include "readdata/worker_vcf_writer.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_lines_fixture.h"
#include "readdata/vcf_test_util.h"

namespace {

namespace fs = std::filesystem;

// Joins the bytes of the runs in the order that runs() lists them, reading each range as a
// half-open pair of byte offsets into its file. Nothing is sorted here, so the text shows the
// order in which the writer stored the lines.
std::string runText(const WorkerVcfWriter& w) {
  std::string all;
  for (const auto& [path, ranges] : w.runs()) {
    std::string bytes = slurp(path);
    for (const auto& [start, end] : ranges) all += bytes.substr(static_cast<size_t>(start), static_cast<size_t>(end - start));
  }
  return all;
}

// Three 40-byte lines reach a 100-byte threshold (41 bytes each with the NUL)
// at the third add: one run of three sorted lines from offset 0.
TEST(WorkerVcfWriter, ThresholdWritesOneSortedRun) {
  ScratchDir dir;
  WorkerVcfWriter w("collect", dir.file("out.vcf"), "", 100);
  std::string a = "chr2\t5\t.\tA\tC\t.\t.\tDP=1;XX=00000000000000\n";
  std::string b = "chr1\t9\t.\tA\tC\t.\t.\tDP=1;XX=00000000000000\n";
  std::string c = "chr2\t5\t.\tA\tC\t.\t.\tDP=0;XX=00000000000000\n";
  ASSERT_EQ(a.size(), 40u);
  w.add(1, 5, a.c_str(), 40);
  w.add(0, 9, b.c_str(), 40);
  // Two lines count as 82 bytes, still under 100, so nothing is written yet; the third brings the
  // sum to 123.
  EXPECT_TRUE(w.runs().empty());
  w.add(1, 5, c.c_str(), 40);
  ASSERT_EQ(w.runs().size(), 1u);
  const auto& [path, ranges] = *w.runs().begin();
  ASSERT_EQ(ranges.size(), 1u);
  EXPECT_EQ(ranges[0].first, 0);
  // 3 * 40 bytes: the NUL counted towards the threshold is not written to the file.
  EXPECT_EQ(ranges[0].second, 120);
  EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir.file("out.vcf")).parent_path());
  w.close();
  // Contig index 0 puts b first. a and c share contig and position, and c precedes a although it
  // was added later: DP=0 sorts before DP=1, so the text breaks the tie.
  EXPECT_EQ(runText(w), b + c + a);
}

TEST(WorkerVcfWriter, CloseWithoutLinesCreatesNothing) {
  ScratchDir dir;
  WorkerVcfWriter w("collect", dir.file("out.vcf"), dir.file(""), 100);
  w.close();
  EXPECT_TRUE(w.runs().empty());
  EXPECT_TRUE(fs::is_empty(dir.file("")));
}

// With vcf_merge_one_file_per_worker=0 every run is a file of its own. The
// variable is read once per process, so the test runs itself in a child with it set.
TEST(WorkerVcfWriter, OneFilePerRun) {
  const char* env = std::getenv("vcf_merge_one_file_per_worker");
  if (env == nullptr) {
    // The parent's pid is spelled out because /proc/self would name the shell that system()
    // starts. The child finds the variable set and so runs the checks below instead of starting
    // another child; the filter keeps it to this one test.
    std::string cmd = "vcf_merge_one_file_per_worker=0 /proc/" + std::to_string(getpid()) +
                      "/exe --gtest_filter=WorkerVcfWriter.OneFilePerRun >/dev/null 2>&1";
    // The child's output is discarded, so its exit status is the only sign of a failed check in
    // it.
    EXPECT_EQ(std::system(cmd.c_str()), 0);
    return;
  }
  if (std::atoi(env) != 0) GTEST_SKIP() << "vcf_merge_one_file_per_worker is set to keep one file";
  ScratchDir dir;
  // Each 13-byte line alone exceeds the threshold of 10, so two adds make two runs, each starting
  // at offset 0 of its own file.
  WorkerVcfWriter w("collect", dir.file("out.vcf"), "", 10);
  std::string a = "chr1\t5\t.\tA\tC\n";
  w.add(0, 5, a.c_str(), static_cast<int32_t>(a.size()));
  w.add(0, 3, a.c_str(), static_cast<int32_t>(a.size()));
  w.close();
  ASSERT_EQ(w.runs().size(), 2u);
  for (const auto& [path, ranges] : w.runs()) {
    ASSERT_EQ(ranges.size(), 1u);
    EXPECT_EQ(ranges[0].first, 0);
  }
}

// Workers add lines in any order; their runs merged with 0, 4 and 9 threads
// give one identical sorted output.
TEST(WorkerVcfWriter, WorkerRunsMergeAlikeForAnyThreadCount) {
  ScratchDir dir;
  std::vector<Contig> contigs = vcflines::contigs(4);
  std::vector<vcflines::Line> lines = vcflines::shuffledLines(contigs, 20000);
  // Filled before the writers are destroyed at the end of the block; the merges below read the
  // files by path, so these have to outlive their writers.
  VcfRangeMap runs;
  {
    std::vector<std::unique_ptr<WorkerVcfWriter>> workers;
    for (int i = 0; i < 3; ++i)
      workers.emplace_back(new WorkerVcfWriter("collect", dir.file("calls.vcf.gz"), dir.file(""), 65536));
    for (size_t i = 0; i < lines.size(); ++i)
      workers[i % 3]->add(lines[i].contig, lines[i].pos, lines[i].text.c_str(), static_cast<int32_t>(lines[i].text.size()));
    for (auto& w : workers) {
      w->close();
      for (const auto& [path, ranges] : w->runs()) runs[path] = ranges;
    }
  }
  ASSERT_EQ(runs.size(), 3u);
  // Several ranges in one file make the merge deal with sorted runs that lie one after another,
  // not just with one run per file.
  EXPECT_GT(runs.begin()->second.size(), 1u);
  VCFHeader header;
  for (const Contig& c : contigs) header.addDefinition("contig", c.name, "length", "100000000", nullptr);
  thread_coop pool;
  for (int i = 0; i < 2; ++i) pool.spawn([] {});
  std::string first;
  for (int threads : {0, 4, 9}) {
    std::string out = dir.file("merged" + std::to_string(threads) + ".vcf.gz");
    mergeVcfFiles("collect", contigs, runs, out.c_str(), &header, threads, threads > 0 ? &pool : nullptr);
    // Comparing the compressed bytes and the index, not just the decoded lines, also requires the
    // same block boundaries for each thread count.
    std::string bytes = slurp(out) + slurp(out + ".tbi");
    // The run with 0 threads comes first and is checked against independently sorted lines; the
    // threaded runs then need only match its bytes.
    if (threads == 0) {
      first = bytes;
      EXPECT_EQ(vcflines::dataLines(vcflines::content(out)), vcflines::sortedBody(lines));
      std::string ref = vcftest::bgzipAndIndex(dir, "ref", vcflines::header(contigs) + vcflines::sortedBody(lines));
      // The path is empty when bgzip or tabix is missing or fails; only the region queries are
      // skipped then.
      if (!ref.empty()) {
        for (const char* region : {"chr2:700-800", "chr4", "chr1:1-30"})
          EXPECT_EQ(vcftest::run("tabix " + out + " " + region), vcftest::run("tabix " + ref + " " + region)) << region;
      }
    } else {
      EXPECT_EQ(bytes, first) << threads;
    }
  }
  pool.join();
}

// Lines printed in pieces are indexed when their scope ends, also when the
// printing code leaves by an exception.
TEST(VcfRecordPrintf, ScopeIndexesTheLine) {
  if (!vcftest::onPath("tabix")) GTEST_SKIP() << "tabix not on PATH";
  ScratchDir dir;
  std::string out = dir.file("sv.vcf.gz");
  VCFWriter w("sv");
  w.open(out.c_str());
  VCFHeader header;
  header.addDefinition("contig", "chr1", "length", "1000", nullptr);
  w.writeHeader(header);
  w.setContig("chr1");
  {
    // Zero-based, half-open: POS 10 with the three-base REF ACG covers 9 to 12.
    VCFWriter::RecordScope scope(&w, 9, 12);
    EXPECT_EQ(vcfRecordPrintf(&scope, "chr1\t%d\t.\t%s\t", 10, "ACG"), 14);
    vcfRecordPrintf(&scope, "A\t.\t.\t.\n");
  }
  try {
    VCFWriter::RecordScope scope(&w, 99, 100);
    vcfRecordPrintf(&scope, "chr1\t100\t.\tA\tC\t.\t.\t.\n");
    // Unwinding destroys the scope before the handler is entered, so the record is already indexed
    // when the writer is closed.
    throw std::runtime_error("leaving");
  } catch (const std::runtime_error&) {
  }
  w.close();
  // Base 12 is the last one of ACG, so the record at POS 10 is found only if its end was indexed
  // as well as its start.
  EXPECT_EQ(vcftest::run("tabix " + out + " chr1:12-12 | cut -f2"), "10\n");
  EXPECT_EQ(vcftest::run("tabix " + out + " chr1:100 | cut -f2"), "100\n");
}

}  // namespace
