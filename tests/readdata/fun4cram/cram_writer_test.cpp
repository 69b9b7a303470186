// The CRAM writers: whole files, shard parts joined by the parallel writer,
// and their refusals.
#include "readdata/fun4cram/cram_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_impl.h"
#include "readdata/fun4cram/cram_ref.h"
#include "test_paths.h"

namespace {

std::string fixture(const std::string& name) { return std::string(QV_TEST_DATA) + "/" + name; }

class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/cram_writer_XXXXXX";
    path_ = mkdtemp(name);
  }
  ~TempDir() { (void)system(("rm -rf " + path_).c_str()); }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Records of a CRAM file as "name flag pos seq", and its header.
struct Records {
  std::vector<std::string> lines;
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

void readAll(const std::string& path, FAHandle* fasta, Records& out) {
  CRAMImpl cram(path);
  cram.open("r");
  cram.setReference(fasta);
  ASSERT_EQ(cram.readHeader(), 0);
  out.header = dupBamHeader(cram.header());
  BamRecord* rec = nullptr;
  while (cram.readRecord(&rec) > 0) {
    std::string seq;
    for (int32_t i = 0; i < rec->l_qseq; ++i) seq += "=ACMGRSVTWYHKDBN"[bam1_seqi(bam1_seq(rec), i)];
    out.lines.push_back(std::string(bam1_qname(rec)) + " " + std::to_string(rec->flag) + " " +
                        std::to_string(rec->pos) + " " + seq);
    out.records.push_back(rec);
    rec = nullptr;
  }
  freeBamRecord(rec);
}

class CramWriterTest : public testing::Test {
 protected:
  void TearDown() override { CramRef::release(fasta.get()); }
  std::unique_ptr<FAHandle> fasta{new FAHandle(fixture("ce_head.fa").c_str())};
  TempDir dir;
};

TEST_F(CramWriterTest, PartsJoinIntoOneIndexedFile) {
  Records in;
  readAll(fixture("1406_index_long.cram"), fasta.get(), in);
  ASSERT_EQ(in.records.size(), 1004u);
  const std::string out = dir.file("o.cram");
  WriterOptions options{{"output_index_file", dir.file("o.crai.tmp")}, {"reads_per_slice", "100"}};
  std::unique_ptr<ParallelReadWriter> joiner(ParallelReadWriter::create(out, fasta.get(), options, "cram"));
  joiner->open(in.header);
  std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), options, "cram"));
  // Three parts, one of them empty.
  const size_t cuts[] = {0, 400, 400, in.records.size()};
  for (int p = 0; p < 3; ++p) {
    const std::string part = dir.file("part" + std::to_string(p));
    writer->open(part.c_str(), in.header, 0, 1);
    for (size_t i = cuts[p]; i < cuts[p + 1]; ++i) ASSERT_EQ(writer->write(*in.records[i]), 0);
    ASSERT_EQ(writer->close(), 0);
    EXPECT_FALSE(exists(part + ".crai")) << "a part gets no index";
    joiner->merge(new ParallelReadWriter::Result(writer->currentPath(), writer->takeData()));
    EXPECT_FALSE(exists(part)) << "a merged part is removed";
  }
  joiner->close();
  Records back;
  readAll(out, fasta.get(), back);
  EXPECT_EQ(back.lines, in.lines);
  EXPECT_TRUE(exists(dir.file("o.crai.tmp")));
  EXPECT_FALSE(exists(out + ".crai"));
}

TEST_F(CramWriterTest, WholeFileWritesItsIndexBeside) {
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  const std::string out = dir.file("w.cram");
  std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), {}, "CRAM"));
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
  std::unique_ptr<ParallelReadWriter> joiner(ParallelReadWriter::create(dir.file("b.cram"), nullptr, {}, "cram"));
  EXPECT_THROW(joiner->open(nullptr), InvalidArgument);

  // An empty query name fails the write; the unfinished file goes away.
  Records in;
  readAll(fixture("1400_index_simple.cram"), fasta.get(), in);
  const std::string out = dir.file("c.cram");
  {
    std::unique_ptr<ReadWriter> writer(ReadWriter::create(out, fasta.get(), {}, "cram"));
    writer->open(nullptr, in.header, 1, 1);
    BamRecord* rec = newBamRecord();
    rec->l_qname = 1;
    EXPECT_EQ(writer->write(*rec), -1);
    EXPECT_EQ(writer->error(), 64);
    EXPECT_EQ(writer->errorString(), "output empty query name");
    freeBamRecord(rec);
  }
  EXPECT_FALSE(exists(out));
  std::unique_ptr<ReadWriter> badKey(ReadWriter::create(out, fasta.get(), {{"colour", "red"}}, "cram"));
  testing::internal::CaptureStderr();
  EXPECT_THROW(badKey->open(nullptr, in.header, 1, 1), InvalidArgument);
  (void)testing::internal::GetCapturedStderr();
  EXPECT_FALSE(exists(out));
}

}  // namespace
