// VCFWriter: parts appended in genome order with merged indexes, direct and
// asynchronous output, merges of partial outputs and their header check.
#include "readdata/vcf_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/crc32.h"
#include "readdata/index_fixture.h"
#include "readdata/scratch_dir.h"
#include "readdata/vcf_handle.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_part_scan.h"
#include "readdata/vcf_test_util.h"

using namespace index_fixture;

namespace {

const std::vector<ContigSpec> kContigs = {{"chr1", 2000000}, {"chr2", 900000}, {"chr3", 500000}};

// Whole data of a file, decompressed when it is BGZF.
std::string content(const std::string& path) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  EXPECT_TRUE(in);
  std::string all;
  char buf[65536];
  for (int64_t n; (n = in->read(buf, sizeof buf)) > 0;) all.append(buf, n);
  return all;
}

std::string body(const std::vector<Record>& records) {
  std::string b;
  for (const Record& r : records) b += r.line;
  return b;
}

void writeLine(VCFWriter& w, const Record& r) {
  ASSERT_EQ(w.out()->write(r.line.data(), static_cast<int64_t>(r.line.size())), static_cast<int64_t>(r.line.size()));
  w.indexRecord(r.start, r.end);
}

// The header, then the records directly: setContig per contig, merge(nullptr) at a change.
void writeBody(VCFWriter& w, const std::string& header, const std::vector<Record>& records) {
  ASSERT_EQ(w.out()->write(header.data(), static_cast<int64_t>(header.size())), static_cast<int64_t>(header.size()));
  std::string contig;
  for (const Record& r : records) {
    if (r.chrom != contig) {
      w.merge(nullptr, nullptr);
      w.setContig(r.chrom.c_str());
      contig = r.chrom;
    }
    writeLine(w, r);
  }
}

// A whole file written directly.
void writeDirect(VCFWriter& w, const std::string& path, const std::string& header, const std::vector<Record>& records,
                 thread_coop* pool = nullptr) {
  w.open(path.c_str());
  if (pool != nullptr) w.setAsync(pool);
  writeBody(w, header, records);
  w.close();
}

// Every region query through the saved index finds what a plain filter finds.
void expectQueriesMatch(const std::string& path, const std::vector<Record>& records) {
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(path.c_str(), {}));
  ASSERT_TRUE(index->loadIndices(path.c_str()));
  for (const Region& q : randomRegions(kContigs, records, 30, 7))
    EXPECT_EQ(queryKeys(*index, path, q.chrom, q.start, q.end), bruteForce(records, q.chrom, q.start, q.end))
        << q.chrom << ":" << q.start << "-" << q.end;
}

class VCFWriterKinds : public ::testing::TestWithParam<const char*> {};

// Shards cut at arbitrary records (never across contigs), each written by a
// part writer and appended in order; an empty part between them.
TEST_P(VCFWriterKinds, PartsAppendInOrderWithMergedIndex) {
  ScratchDir dir;
  std::string path = dir.file(std::string("out") + GetParam());
  std::vector<Record> records = makeRecords(kContigs, 400, 3);
  VCFWriter w("echo");
  w.open(path.c_str());
  std::string header = vcfHeader(kContigs);
  ASSERT_EQ(w.out()->write(header.data(), static_cast<int64_t>(header.size())), static_cast<int64_t>(header.size()));

  std::vector<std::pair<size_t, size_t>> shards;
  for (size_t i = 0; i < records.size();) {
    size_t j = i;
    while (j < records.size() && j - i < 97 && records[j].chrom == records[i].chrom) ++j;
    shards.push_back({i, j});
    if (shards.size() == 3) shards.push_back({j, j});  // a shard without records
    i = j;
  }
  int n = 0;
  for (auto [from, to] : shards) {
    std::string partPath = dir.file("part" + std::to_string(n++) + GetParam());
    VCFWriter::Result result;
    {
      std::unique_ptr<VCFWriter> part(w.create());
      part->open(partPath.c_str());
      part->setContig(records[from < records.size() ? from : from - 1].chrom.c_str());
      for (size_t i = from; i < to; ++i) writeLine(*part, records[i]);
      part->flush(&result);
      part->close();
    }
    w.appendTempFile(&result, partPath.c_str());
  }
  w.close();
  EXPECT_EQ(content(path), header + body(records));
  std::string kind = std::string(GetParam()).ends_with(".gz") ? ".tbi" : ".idx";
  EXPECT_TRUE(std::filesystem::exists(path + kind));
  expectQueriesMatch(path, records);
  if (kind == ".tbi" && onPath("tabix")) {
    std::string brute;
    for (const Record& r : records)
      if (r.chrom == "chr1" && r.start < 100000) brute += r.line;
    EXPECT_EQ(vcftest::run("tabix " + path + " chr1:1-100000"), brute);
  }
}

TEST_P(VCFWriterKinds, DirectLinesSyncAndAsync) {
  ScratchDir dir;
  std::vector<Record> records = makeRecords(kContigs, 3000, 11);
  std::string header = vcfHeader(kContigs);
  for (int workers : {0, 2}) {
    std::unique_ptr<thread_coop> pool;
    if (workers > 0) {
      pool = std::make_unique<thread_coop>();
      for (int i = 0; i < workers; ++i) pool->spawn([] {});
    }
    std::string path = dir.file("direct" + std::to_string(workers) + GetParam());
    VCFWriter w("echo");
    writeDirect(w, path, header, records, pool.get());
    if (pool) pool->join();
    EXPECT_EQ(content(path), header + body(records));
    expectQueriesMatch(path, records);
  }
}

// A --shard job's part: a header line names the job's ranges, and the last
// line counts the records (of appended parts and written directly) and holds
// the CRC-32 of the lines after the header, as the merge's reader checks.
TEST_P(VCFWriterKinds, JobPartEndsInItsCountAndChecksum) {
  ScratchDir dir;
  const std::string path = dir.file(std::string("job") + GetParam());
  const std::vector<Record> records = makeRecords(kContigs, 300, 5);
  spill(dir.file("header.vcf"), vcfHeader(kContigs));
  VCFHeader header;
  readVcfHeaderFile(dir.file("header.vcf").c_str(), header);
  PartRanges ranges;
  ASSERT_TRUE(rangesOfShards({"chr1,chr2:1-900000,chr3"}, {{"chr1", 2000000}, {"chr2", 900000}, {"chr3", 500000}},
                             ranges));
  VCFWriter w("echo");
  w.open(path.c_str());
  w.markJobPart(ranges);
  w.writeHeader(header);
  // chr1 in a part appended whole, the others directly.
  const std::string partPath = dir.file(std::string("part") + GetParam());
  VCFWriter::Result result;
  {
    std::unique_ptr<VCFWriter> part(w.create());
    part->open(partPath.c_str());
    part->setContig("chr1");
    for (const Record& r : records)
      if (r.chrom == "chr1") writeLine(*part, r);
    part->flush(&result);
    part->close();
  }
  w.appendTempFile(&result, partPath.c_str());
  std::string contig = "chr1";
  for (const Record& r : records) {
    if (r.chrom == "chr1") continue;
    if (r.chrom != contig) {
      w.merge(nullptr, nullptr);
      w.setContig(r.chrom.c_str());
      contig = r.chrom;
    }
    writeLine(w, r);
  }
  w.close();
  const std::string text = content(path);
  const std::string lines = body(records);
  const size_t after = text.find("#CHROM");
  ASSERT_NE(after, std::string::npos);
  EXPECT_NE(text.substr(0, after).find("##QuorvaleCommandLine.ShardJob=<ID=ShardJob,Shards=\"chr1:1-2000000,"
                                       "chr2:1-900000,chr3:1-500000\">\n"),
            std::string::npos);
  EXPECT_EQ(text.substr(text.find('\n', after) + 1),
            lines + jobEndLine(records.size(), fastCrc32(0, lines.data(), lines.size())));
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  ASSERT_TRUE(in);
  EXPECT_TRUE(scanVcfPart(in.get(), "echo", path, VcfPartRules()).endChecked);
  expectQueriesMatch(path, records);
  // Its header written by a writer of no job's part (a split merge takes
  // its first part's) loses the line.
  VCFHeader partHeader;
  readVcfHeaderFile(path.c_str(), partHeader);
  const std::string other = dir.file(std::string("other") + GetParam());
  VCFWriter o("echo");
  o.open(other.c_str());
  o.writeHeader(partHeader);
  o.close();
  EXPECT_EQ(content(other), vcfHeader(kContigs));
}

INSTANTIATE_TEST_SUITE_P(Outputs, VCFWriterKinds, ::testing::Values(".vcf", ".vcf.gz"));

std::string partialHeader(const std::string& commandLine, const std::string& extra = "") {
  std::string h = vcfHeader(kContigs);
  return h.substr(0, h.find("#CHROM")) + "##QuorvaleCommandLine.echo=<CommandLine=\"" + commandLine + "\">\n" + extra +
         h.substr(h.find("#CHROM"));
}

// Partials of a sharded run: each holds a contiguous slice of the records.
std::vector<std::string> writePartials(const ScratchDir& dir, const std::vector<Record>& records,
                                       const std::vector<std::string>& headers, const char* ext) {
  std::vector<std::string> paths;
  size_t per = (records.size() + headers.size() - 1) / headers.size();
  for (size_t p = 0; p < headers.size(); ++p) {
    std::string path = dir.file("partial" + std::to_string(p) + ext);
    std::vector<Record> slice(records.begin() + std::min(records.size(), p * per),
                              records.begin() + std::min(records.size(), (p + 1) * per));
    VCFWriter w("echo");
    w.setIndexParam({"vcf", true, false, false});
    writeDirect(w, path, headers[p], slice);
    paths.push_back(path);
  }
  return paths;
}

TEST_P(VCFWriterKinds, MergeOfPartialsKeepsFirstHeader) {
  ScratchDir dir;
  std::vector<Record> records = makeRecords(kContigs, 300, 5);
  // A header line longer than one read piece is copied and compared whole.
  std::string longLine = "##note=" + std::string(3000, 'x') + "\n";
  auto paths = writePartials(dir, records,
                             {partialHeader("run a", longLine), partialHeader("run b", longLine),
                              partialHeader("run c", longLine)},
                             GetParam());
  std::string path = dir.file(std::string("merged") + GetParam());
  VCFWriter w("echo");
  w.open(path.c_str());
  for (const std::string& p : paths) w.merge(p.c_str());
  w.close();
  EXPECT_EQ(content(path), partialHeader("run a", longLine) + body(records));
  expectQueriesMatch(path, records);
  // Under a temporary name the same bytes come out: the merged-in index
  // takes its format from the final name (.tbi; a .idx records that name).
  ScratchDir other;
  const std::string pending = other.file(std::string("merged") + GetParam());
  VCFWriter v("echo");
  v.openOutput(pending);
  for (const std::string& p : paths) v.merge(p.c_str());
  v.close();
  EXPECT_EQ(slurp(pending), slurp(path));
  if (std::string(GetParam()).ends_with(".gz")) {
    EXPECT_EQ(slurp(pending + ".tbi"), slurp(path + ".tbi"));
  }
  expectQueriesMatch(pending, records);
}

TEST_P(VCFWriterKinds, MergeRefusesHeaderDifferingInOneByte) {
  ScratchDir dir;
  std::vector<Record> records = makeRecords(kContigs, 100, 5);
  std::string other = partialHeader("run a", "##note=" + std::string(2000, 'x') + "y\n");
  auto paths = writePartials(dir, records, {partialHeader("run a", "##note=" + std::string(2001, 'x') + "\n"), other},
                             GetParam());
  VCFWriter w("echo");
  w.open(dir.file(std::string("merged") + GetParam()).c_str());
  w.merge(paths[0].c_str());
  try {
    w.merge(paths[1].c_str());
    FAIL() << "merged a file with another header";
  } catch (const RuntimeError& e) {
    // The line that differs is named with its number (the command-line line
    // counts), shown where it differs: it is too long to show whole.
    const std::string before = partialHeader("run a");
    const std::string line =
        std::to_string(std::count(before.begin(), before.begin() + before.find("#CHROM"), '\n') + 1);
    EXPECT_EQ(std::string(e.what()), "Error: echo: Inconsistent header in file " + paths[1] + ": its line " + line +
                                         " `..." + std::string(60, 'x') + "y` differs from line " + line + " `..." +
                                         std::string(61, 'x') + "` of file " + paths[0] + "\n");
  }
  w.close();
}

// Partials without records still give the header, and are checked.
TEST_P(VCFWriterKinds, MergeOfRecordlessPartialsWritesHeader) {
  ScratchDir dir;
  auto paths = writePartials(dir, {}, {partialHeader("a"), partialHeader("b"), partialHeader("c", "##x=1\n")},
                             GetParam());
  std::string path = dir.file(std::string("merged") + GetParam());
  VCFWriter w("echo");
  w.open(path.c_str());
  w.merge(paths[0].c_str());
  w.merge(paths[1].c_str());
  EXPECT_THROW(w.merge(paths[2].c_str()), RuntimeError);
  w.close();
  EXPECT_EQ(content(path), partialHeader("a"));
}

TEST(VCFWriter, MergeOfFileWithoutIndexNamesIt) {
  ScratchDir dir;
  std::string bare = dir.file("bare.vcf");
  spill(bare, vcfHeader(kContigs));
  VCFWriter w("echo");
  w.open(dir.file("out.vcf").c_str());
  try {
    w.merge(bare.c_str());
    FAIL() << "merged a file without an index";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: echo: Failed to load index for file " + bare + "\n");
  }
  w.close();
}

TEST(VCFWriter, OpenAndCloseFailuresNameTheFile) {
  ScratchDir dir;
  VCFWriter never("echo");
  never.close();  // never opened: nothing to do
  never.close();

  std::string missing = dir.file("no/such/dir/out.vcf");
  VCFWriter w("echo");
  try {
    w.open(missing.c_str());
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: echo: Failed to open output file " + missing + ": No such file or directory\n");
  }
  w.close();
}

// A full device: the failure surfaces with the output's name, not as success.
TEST(VCFWriter, FullDeviceFailsTheClose) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  std::vector<Record> records = makeRecords(kContigs, 200, 5);
  VCFWriter w("echo");
  w.open("/dev/full");
  std::string header = vcfHeader(kContigs);
  (void)w.out()->write(header.data(), static_cast<int64_t>(header.size()));
  EXPECT_THROW(
      {
        for (const Record& r : records) {
          (void)w.out()->write(r.line.data(), static_cast<int64_t>(r.line.size()));
        }
        w.close();
      },
      RuntimeError);
}

// A part that fills the disk: the message keeps the part's name and cause and
// says which output it was for, the only name the user knows.
TEST(VCFWriter, FullPartNamesItsOutput) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  ScratchDir dir;
  const std::string out = dir.file("calls.vcf");
  VCFWriter w("echo");
  w.openOutput(out);
  std::unique_ptr<VCFWriter> part(w.create());
  part->open("/dev/full");
  for (const Record& r : makeRecords(kContigs, 200, 5))
    (void)part->out()->write(r.line.data(), static_cast<int64_t>(r.line.size()));
  try {
    part->close();
    FAIL() << "a full part closed";
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()), "Error: echo: Failed to close output file /dev/full, No space left on device; "
                                     "it is a temporary part of output " + out + "\n");
  }
  w.closeAfterFailure();
}

// A file-size limit stands in for a full filesystem on a regular file: the
// partly written plain output is removed, so nothing cut short passes for
// complete.
TEST(VCFWriter, PartlyWrittenOutputIsRemoved) {
  for (const char* ext : {".vcf", ".vcf.gz"}) {
    ScratchDir dir;
    std::string path = dir.file(std::string("cut") + ext);
    std::vector<Record> records = makeRecords(kContigs, 3000, 5);
    std::string header = vcfHeader(kContigs);
    VCFWriter w("echo");
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit small = saved;
    small.rlim_cur = 1024;
    struct sigaction ignore {}, old {};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool threw = false;
    try {
      w.open(path.c_str());
      (void)w.out()->write(header.data(), static_cast<int64_t>(header.size()));
      std::string contig;
      for (const Record& r : records) {
        if (r.chrom != contig) {
          w.merge(nullptr, nullptr);
          w.setContig(r.chrom.c_str());
          contig = r.chrom;
        }
        (void)w.out()->write(r.line.data(), static_cast<int64_t>(r.line.size()));
        w.indexRecord(r.start, r.end);
      }
      w.close();
    } catch (const RuntimeError& e) {
      threw = std::string(e.what()).find(path) != std::string::npos;
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_TRUE(threw) << ext << " size " << (std::filesystem::exists(path) ? std::filesystem::file_size(path) : 0);
    EXPECT_FALSE(std::filesystem::exists(path)) << ext;
    EXPECT_FALSE(std::filesystem::exists(path + (std::string(ext) == ".vcf" ? ".idx" : ".tbi"))) << ext;
  }
}

// A step failing after the output was opened: the close's own failure is
// dropped, the step's stands; an output written in place goes with its index.
TEST(VCFWriter, CloseAfterFailure) {
  const std::string header = vcfHeader(kContigs);
  for (const bool remove : {false, true}) {
    ScratchDir dir;
    const std::string path = dir.file("out.vcf.gz");
    VCFWriter w("echo");
    w.closeAfterFailure(remove);  // never opened: nothing to do
    w.open(path.c_str());
    ASSERT_EQ(w.out()->write(header.data(), static_cast<int64_t>(header.size())),
              static_cast<int64_t>(header.size()));
    w.closeAfterFailure(remove);
    w.closeAfterFailure(remove);  // closed already
    EXPECT_EQ(std::filesystem::exists(path), !remove);
    EXPECT_EQ(std::filesystem::exists(path + ".tbi"), !remove);
  }
  if (access("/dev/full", W_OK) != 0) return;
  VCFWriter full("echo");
  full.open("/dev/full");
  (void)full.out()->write(header.data(), static_cast<int64_t>(header.size()));
  full.closeAfterFailure(true);  // the close fails: dropped; a device is never removed
  EXPECT_EQ(full.out(), nullptr);
  EXPECT_EQ(access("/dev/full", W_OK), 0);
}

// An output of openOutput replaces the earlier file and index only once it
// is whole: a failed step, a writer dropped unclosed or an index that cannot
// be saved (its cause named) leave them as they were, and nothing beside.
TEST(VCFWriter, OpenOutputReplacesOnlyWhenWhole) {
  const std::string header = vcfHeader(kContigs);
  for (const std::string ext : {".vcf.gz", ".vcf"}) {
    SCOPED_TRACE(ext);
    ScratchDir dir;
    const std::string path = dir.file("out" + ext);
    const std::string index = path + (ext == ".vcf" ? ".idx" : ".tbi");
    VCFWriter first("echo");
    writeDirect(first, path, header, makeRecords(kContigs, 50, 3));
    const std::string data = slurp(path), indexData = slurp(index);
    auto unchanged = [&] {
      EXPECT_EQ(slurp(path), data);
      EXPECT_EQ(slurp(index), indexData);
      size_t files = 0;
      for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) files += entry.is_regular_file();
      EXPECT_EQ(files, 2u);
    };
    const std::vector<Record> later = makeRecords(kContigs, 80, 9);
    {
      VCFWriter w("echo");
      w.openOutput(path);
      writeBody(w, header, later);
      w.closeAfterFailure(true);
      unchanged();
    }
    {
      VCFWriter w("echo");
      w.openOutput(path);
      writeBody(w, header, later);
      w.closeFile();  // complete, never committed
    }
    unchanged();
    if (ext == ".vcf.gz") {
      // A position beyond what a tabix index holds: the index cannot be saved.
      VCFWriter w("echo");
      w.openOutput(path);
      writeBody(w, header, {{"chr1", 600000000, 600000001, ".", "chr1\t600000001\t.\tA\tC\t.\t.\t.\n"}});
      try {
        w.close();
        ADD_FAILURE() << "an index beyond its scheme was saved";
      } catch (const RuntimeError& e) {
        EXPECT_EQ(std::string(e.what()), "Error: echo: failed to save index for file " + path +
                                             ": contig chr1 has positions beyond 536870912, more than a tabix "
                                             "index can hold\n");
      }
      unchanged();
    }
    VCFWriter w("echo");
    w.openOutput(path);
    writeBody(w, header, later);
    w.close();
    EXPECT_EQ(content(path), header + body(later));
    expectQueriesMatch(path, later);
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir.file(""))) files += entry.is_regular_file();
    EXPECT_EQ(files, 2u);
  }
}

// A FIFO is written through, with no index beside it.
TEST(VCFWriter, OpenOutputWritesAFifoDirectly) {
  ScratchDir dir;
  const std::string fifo = dir.file("out.vcf");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string header = vcfHeader(kContigs);
  const std::vector<Record> records = makeRecords(kContigs, 20, 4);
  std::string got;
  std::thread reader([&] { got = slurp(fifo); });
  VCFWriter w("echo");
  w.openOutput(fifo);
  writeBody(w, header, records);
  w.close();
  reader.join();
  EXPECT_EQ(got, header + body(records));
  EXPECT_FALSE(std::filesystem::exists(fifo + ".idx"));
  std::filesystem::file_status status = std::filesystem::symlink_status(fifo);
  EXPECT_TRUE(std::filesystem::is_fifo(status));
}

}  // namespace
