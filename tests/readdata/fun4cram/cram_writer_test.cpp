// The CRAM writers: whole files, shard parts joined by the parallel writer,
// and their refusals.
#include "readdata/fun4cram/cram_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fcntl.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_impl.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/cram/cram_io.h"
#include "test_paths.h"
#include "tests/readdata/fun4cram/cram_test_dir.h"
#include "tests/readdata/cram/cram_walk.h"

namespace {

using cram_test::fixture;
using cram_test::TempDir;
using cram_test::exists;

// Records of a CRAM file as "name flag pos seq", and its header.
struct Records {
  // Entry i describes records[i]. Comparing the lines of two files compares names, flags,
  // positions and bases only; qualities, CIGARs and tags are not looked at.
  std::vector<std::string> lines;
  // Owned by this struct and freed in its destructor. Tests pass these pointers on to writers but
  // never free them, and a copied Records would free them twice.
  std::vector<BamRecord*> records;
  BamHeader* header = nullptr;
  ~Records() {
    for (BamRecord* r : records) freeBamRecord(r);
    if (header != nullptr) {
      freeBamHeader(header);
      free(header);
    }
  }
};

// Appends every record of the file to out and gives it a copy of the header. It fills a parameter
// instead of returning a value because ASSERT_EQ needs a function returning void.
void readAll(const std::string& path, FAHandle* fasta, Records& out) {
  CRAMImpl cram(path);
  cram.open("r");
  cram.setReference(fasta);
  ASSERT_EQ(cram.readHeader(), 0);
  // The reader is local and gone on return, so out needs its own copy of the header.
  out.header = dupBamHeader(cram.header());
  BamRecord* rec = nullptr;
  // Zero and negative results both end the loop, so a read error shows up only as missing lines in
  // the caller's comparison.
  while (cram.readRecord(&rec) > 0) {
    std::string seq;
    // The 4-bit base code indexes this string: 1 gives A, 2 gives C, 4 gives G, 8 gives T and 15
    // gives N.
    for (int32_t i = 0; i < rec->l_qseq; ++i) seq += "=ACMGRSVTWYHKDBN"[bam1_seqi(bam1_seq(rec), i)];
    out.lines.push_back(std::string(bam1_qname(rec)) + " " + std::to_string(rec->flag) + " " +
                        std::to_string(rec->pos) + " " + seq);
    out.records.push_back(rec);
    // Ownership has moved to out. Without the reset the next call would be handed a record that
    // out already holds.
    rec = nullptr;
  }
  // The call that ended the loop may have left a record in rec that was never handed to out.
  freeBamRecord(rec);
}

class CramWriterTest : public testing::Test {
 protected:
  // Runs before the members are destroyed, so the handle is still alive when the reference data
  // tied to it is released.
  void TearDown() override { CramRef::release(fasta.get()); }
  std::unique_ptr<FAHandle> fasta{new FAHandle(fixture("ce_head.fa").c_str())};
  TempDir dir;
};

TEST_F(CramWriterTest, PartsJoinIntoOneIndexedFile) {
  Records in;
  readAll(fixture("1406_index_long.cram"), fasta.get(), in);
  ASSERT_EQ(in.records.size(), 1004u);
  const std::string out = dir.file("o.cram");
  // With 100 reads per slice, the parts of 400 and 604 records each need several slices, so the
  // join has to handle more than one per part.
  WriterOptions options{{"output_index_file", dir.file("o.crai")}, {"reads_per_slice", "100"}};
  std::unique_ptr<ParallelReadWriter> joiner(ParallelReadWriter::create(out, fasta.get(), options, "cram"));
  joiner->open(in.header);
  std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), options, "cram"));
  // Three parts, one of them empty.
  const size_t cuts[] = {0, 400, 400, in.records.size()};
  // Part 0 takes records 0 to 399, part 1 takes none and part 2 takes 400 to 1003. One writer
  // serves all three, reopened on a new path each time.
  for (int p = 0; p < 3; ++p) {
    const std::string part = dir.file("part" + std::to_string(p));
    // The 0 opens a shard part at the given path; whole files are opened with 1 and a null path.
    writer->open(part.c_str(), in.header, 0, 1);
    for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) ASSERT_EQ(writer->write(*in.records[i]), 0);
    ASSERT_EQ(writer->close(), 0);
    EXPECT_FALSE(exists(part + ".crai")) << "a part gets no index";
    // The path and the index data are collected after close and before the writer is opened again
    // for the next part. The Result is left to the joiner and not deleted here.
    joiner->merge(new ParallelReadWriter::Result(writer->currentPath(), writer->takeData()));
    EXPECT_FALSE(exists(part)) << "a merged part is removed";
  }
  joiner->close();
  Records back;
  readAll(out, fasta.get(), back);
  EXPECT_EQ(back.lines, in.lines);
  EXPECT_TRUE(exists(dir.file("o.crai")));
  // The index name given in the options replaces the default name beside the output.
  EXPECT_FALSE(exists(out + ".crai"));
}

TEST_F(CramWriterTest, WholeFileWritesItsIndexBeside) {
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  const std::string out = dir.file("w.cram");
  // The format name is in upper case here and in lower case in the other tests; both select the
  // CRAM writer.
  std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), {}, "CRAM"));
  // With a null path the writer uses the one given to create.
  writer->open(nullptr, in.header, 1, 1);
  for (BamRecord* r : in.records) ASSERT_EQ(writer->write(*r), 0);
  ASSERT_EQ(writer->close(), 0);
  Records back;
  readAll(out, fasta.get(), back);
  EXPECT_EQ(back.lines, in.lines);
  EXPECT_TRUE(exists(out + ".crai"));
}

TEST_F(CramWriterTest, Refusals) {
  try {
    std::unique_ptr<ReadWriter> w(ReadWriter::create(dir.file("a.cram"), nullptr, {}, "cram"));
    FAIL() << "a writer without reference";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("CramWriter: cram output requires reference"), std::string::npos);
  }
  // The joiner differs from the writer: it can be created without a reference, and only open
  // refuses.
  std::unique_ptr<ParallelReadWriter> joiner(ParallelReadWriter::create(dir.file("b.cram"), nullptr, {}, "cram"));
  EXPECT_THROW(joiner->open(nullptr), InvalidArgument);

  // An empty query name fails the write; the unfinished file goes away.
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  const std::string out = dir.file("c.cram");
  {
    // The writer is never closed in this scope, so its destructor has to remove the file that open
    // started.
    std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), {}, "cram"));
    writer->open(nullptr, in.header, 1, 1);
    BamRecord* rec = newBamRecord();
    // In BAM the name length includes the terminating NUL, so 1 means an empty name.
    rec->l_qname = 1;
    EXPECT_EQ(writer->write(*rec), -1);
    EXPECT_EQ(writer->error(), 64);
    EXPECT_EQ(writer->errorString(), "output empty query name");
    freeBamRecord(rec);
  }
  EXPECT_FALSE(exists(out));
  // Creation accepts the unknown option; it is refused at open, before the output file appears.
  std::unique_ptr<ReadWriter> badKey(ReadWriter::create(out, fasta.get(), {{"colour", "red"}}, "cram"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(badKey->open(nullptr, in.header, 1, 1), InvalidArgument);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(out));
}

TEST_F(CramWriterTest, IndexFileNameChoosesTheIndex) {
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  struct Case {
    const char* name;
    bool crai, bai;
  };
  // A name of the writer's own option wins over CRAM_INDEX_OUTPUT_FORMAT;
  // present but empty, it asks for no index.
  for (const Case& c : {Case{"i.bai", false, true}, Case{"i.crai", true, false}, Case{"", false, false}}) {
    SCOPED_TRACE(c.name);
    const std::string out = dir.file("n.cram");
    // The empty name must stay empty. Passing it through dir.file would give the directory path
    // with a slash, which is no longer an empty option.
    const std::string name = c.name[0] != '\0' ? dir.file(c.name) : "";
    std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), {{"output_index_file", name}}, "cram"));
    writer->open(nullptr, in.header, 1, 1);
    for (BamRecord* r : in.records) ASSERT_EQ(writer->write(*r), 0);
    ASSERT_EQ(writer->close(), 0);
    // Both names are checked in every case, so the index files are deleted after each one;
    // otherwise the i.bai of the first case would fail the second.
    EXPECT_EQ(exists(dir.file("i.crai")), c.crai);
    EXPECT_EQ(exists(dir.file("i.bai")), c.bai);
    EXPECT_FALSE(exists(out + ".crai") || exists(out + ".bai"));
    (void)system(("rm -f " + dir.file("i.*")).c_str());
  }
  // Any other name is refused at open, before anything is written.
  const std::string out = dir.file("bad.cram");
  std::unique_ptr<ReadWriter> writer(
      ReadWriter::create(out, fasta.get(), {{"output_index_file", dir.file("i.idx")}}, "cram"));
  try {
    writer->open(nullptr, in.header, 1, 1);
    FAIL() << "an index name of neither kind";
  } catch (const InvalidArgument& e) {
    EXPECT_NE(std::string(e.what()).find("Invalid cram index file name " + dir.file("i.idx")), std::string::npos);
  }
  EXPECT_FALSE(exists(out));
  // The joiner applies the same check to the name, also at open. It is destroyed before the last
  // look at the path, so its cleanup is covered too.
  std::unique_ptr<ParallelReadWriter> joiner(
      ParallelReadWriter::create(out, fasta.get(), {{"output_index_file", dir.file("i.idx")}}, "cram"));
  EXPECT_THROW(joiner->open(in.header), InvalidArgument);
  joiner.reset();
  EXPECT_FALSE(exists(out));
}

TEST_F(CramWriterTest, DashWritesStandardOutputWithoutIndex) {
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  const std::string captured = dir.file("stdout.cram");
  // Test output still buffered for stdout would otherwise be flushed into the captured CRAM file
  // once descriptor 1 is switched.
  fflush(stdout);
  const int saved = dup(1);
  const int fd = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  dup2(fd, 1);
  ::close(fd);
  // Declared outside the scope so that the result is checked after stdout is restored, where a
  // failure message reaches the test log and not the captured file.
  int rc;
  {
    // The writer is destroyed at the end of this scope while descriptor 1 still points to the
    // file, so nothing it does on destruction reaches the real stdout.
    std::unique_ptr<ReadWriter> writer(ReadWriter::create("-", fasta.get(), {}, "cram"));
    writer->open(nullptr, in.header, 1, 1);
    for (BamRecord* r : in.records) ASSERT_EQ(writer->write(*r), 0);
    rc = writer->close();
  }
  dup2(saved, 1);
  ::close(saved);
  ASSERT_EQ(rc, 0);
  EXPECT_FALSE(exists("-.crai") || exists("-.bai"));
  Records back;
  readAll(captured, fasta.get(), back);
  EXPECT_EQ(back.lines, in.lines);
}

TEST_F(CramWriterTest, RefusedRecordIsAnEncodingFailure) {
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  // A CIGAR longer than the sequence: the container holding it cannot be
  // encoded, whole file or part.
  BamRecord* bad = bam1_dup(in.records[0]);
  bad->l_qseq -= 1;
  for (int whole : {1, 0}) {
    SCOPED_TRACE(whole);
    const std::string out = dir.file("e.cram");
    std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), {}, "cram"));
    writer->open(nullptr, in.header, whole, 1);
    ASSERT_EQ(writer->write(*in.records[1]), 0);
    // The write succeeds because the record only joins the open container. Encoding happens when
    // close finishes that container, and the failure surfaces there with code 512.
    ASSERT_EQ(writer->write(*bad), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(writer->close(), -1);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(writer->error(), 512);
    EXPECT_EQ(writer->errorString(), "Failed to encode container");
    EXPECT_FALSE(exists(out) || exists(out + ".crai") || exists(out + ".bai"));
  }
  freeBamRecord(bad);
}

// Records per data container of a CRAM file.
std::vector<int32_t> containerRecords(const std::string& path) {
  std::vector<int32_t> out;
  CramFd* fd = cram_open_file(path.c_str(), "rb");
  // A file that cannot be opened also gives an empty list, so an empty result alone does not prove
  // that the file exists.
  if (fd == nullptr) return out;
  // Containers without records, such as the one that marks the end of a CRAM file, are left out of
  // the counts.
  for (const WalkedContainer& c : walkCram(fd).containers)
    if (c.records > 0) out.push_back(c.records);
  (void)cram_close_file(fd);
  return out;
}

TEST_F(CramWriterTest, ContainerCuts) {
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  ASSERT_GE(in.records.size(), 6u);
  const std::vector<BamRecord*> six(in.records.begin(), in.records.begin() + 6);
  int64_t threeBases = 0;
  for (int i = 0; i < 3; ++i) threeBases += six[i]->l_qseq;
  struct Case {
    const char* what;
    WriterOptions options;
    std::vector<int32_t> records;
  };
  // The limit is compared after a record is added. With a limit of threeBases the third record
  // reaches it, giving 3 and 3. One base more and the third falls short, so the fourth closes the
  // container and two remain. Any record reaches a limit of 0.
  const Case cases[] = {
      {"the default limit", {}, {6}},
      // The record that brings the bases to the limit closes the container.
      {"exactly at the limit", {{"bases_per_container", std::to_string(threeBases)}}, {3, 3}},
      {"one base short", {{"bases_per_container", std::to_string(threeBases + 1)}}, {4, 2}},
      {"zero: a container per record", {{"bases_per_container", "0"}}, {1, 1, 1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = dir.file("cut.cram");
    std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), c.options, "cram"));
    writer->open(nullptr, in.header, 1, 0);
    for (BamRecord* r : six) ASSERT_EQ(writer->write(*r), 0);
    ASSERT_EQ(writer->close(), 0);
    EXPECT_EQ(containerRecords(out), c.records);
  }
  // Closing with no open container (the limit just closed it) adds nothing.
  const std::string out = dir.file("none.cram");
  std::unique_ptr<ReadWriter> writer(
      ReadWriter::create(out, fasta.get(), {{"bases_per_container", std::to_string(threeBases)}}, "cram"));
  writer->open(nullptr, in.header, 1, 1);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(writer->write(*six[i]), 0);
  ASSERT_EQ(writer->close(), 0);
  EXPECT_EQ(containerRecords(out), std::vector<int32_t>{3});
  EXPECT_TRUE(exists(out + ".crai"));
}

// A part closed without a single write must still merge and be removed. The joined file then has
// no data containers but keeps a readable header, which readAll confirms.
TEST_F(CramWriterTest, EmptyPartJoinsAsNothing) {
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  const std::string out = dir.file("j.cram");
  std::unique_ptr<ParallelReadWriter> joiner(ParallelReadWriter::create(out, fasta.get(), {}, "cram"));
  joiner->open(in.header);
  std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), {}, "cram"));
  const std::string part = dir.file("empty_part");
  writer->open(part.c_str(), in.header, 0, 1);
  ASSERT_EQ(writer->close(), 0);
  joiner->merge(new ParallelReadWriter::Result(writer->currentPath(), writer->takeData()));
  EXPECT_FALSE(exists(part));
  joiner->close();
  EXPECT_TRUE(containerRecords(out).empty());
  Records back;
  readAll(out, fasta.get(), back);
  EXPECT_TRUE(back.lines.empty());
}

TEST_F(CramWriterTest, MultiReferenceSliceGetsAnEntryPerRun) {
  Records in;
  readAll(fixture("1404_index_multislice.cram"), fasta.get(), in);
  // References 0, 0, 1, 0 in one slice: three runs, three .crai lines.
  std::vector<BamRecord*> recs;
  const int32_t tids[] = {0, 0, 1, 0};
  for (int i = 0; i < 4; ++i) {
    BamRecord* r = bam1_dup(in.records[0]);
    r->tid = tids[i];
    // Positions are 0-based here and 1-based in the index, so the records start at 101, 111, 121
    // and 131. Each covers 10 bases, so the first run, made of two records, starts at 101 and
    // spans 20.
    r->pos = 100 + 10 * i;
    recs.push_back(r);
  }
  const std::string out = dir.file("m.cram");
  const std::string crai = dir.file("m.crai");
  std::unique_ptr<ReadWriter> writer(ReadWriter::create(
      out, fasta.get(), {{"multi_ref_per_slice", "1"}, {"output_index_file", crai}}, "cram"));
  writer->open(nullptr, in.header, 1, 1);
  for (BamRecord* r : recs) ASSERT_EQ(writer->write(*r), 0);
  ASSERT_EQ(writer->close(), 0);
  for (BamRecord* r : recs) freeBamRecord(r);
  gzFile f = gzopen(crai.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // Zero-filled and read one byte short of its size, so the text is terminated whatever gzread
  // returns.
  char text[512] = {};
  const int n = gzread(f, text, sizeof text - 1);
  gzclose(f);
  ASSERT_GT(n, 0);
  // Reference, start and span per run; one container, slice offset and size for all three.
  std::vector<std::string> runs, places;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    // Finds the third tab. The text before it is the run's own reference, start and span; the rest
    // locates the slice and must be equal on all three lines.
    size_t third = line.find('\t', line.find('\t', line.find('\t') + 1) + 1);
    runs.push_back(line.substr(0, third));
    places.push_back(line.substr(third));
  }
  EXPECT_EQ(runs, (std::vector<std::string>{"0\t101\t20", "1\t121\t10", "0\t131\t10"})) << text;
  ASSERT_EQ(places.size(), 3u);
  EXPECT_TRUE(places[0] == places[1] && places[1] == places[2]) << text;
}

}  // namespace
