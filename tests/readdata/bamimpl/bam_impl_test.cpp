/*
 * Checks that BAMImpl reads and writes BAM correctly and reports damaged input with the right code
 * and text. Real files are compared with samtools, while broken ones are built by hand:
 * headerBytes and RawRecord make the raw bytes and writeBgzf compresses them into a file. Reading
 * follows a fixed order of open, readHeader and then readRecord, which returns a positive number
 * for a record, 0 at a proper end and a negative one on error.
 */
#include "readdata/bamimpl/bam_impl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "tests/readdata/bamimpl/bam_test_util.h"

namespace {

using bamtest::dataPath;
using RecordPtr = std::unique_ptr<BamRecord, BamRecordFree>;

// Copies the value in the host's byte order, which matches BAM's little-endian numbers on a
// little-endian machine.
void put32(std::string& s, uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }

// Header bytes: magic, text, contigs.
std::string headerBytes(const std::string& text, const std::vector<std::pair<std::string, uint32_t>>& contigs) {
  std::string s = std::string("BAM\1", 4);
  put32(s, static_cast<uint32_t>(text.size()));
  s += text;
  put32(s, static_cast<uint32_t>(contigs.size()));
  for (const auto& [name, len] : contigs) {
    // The stored length counts the closing NUL, so "c1" is written as 3 followed by three bytes.
    put32(s, static_cast<uint32_t>(name.size() + 1));
    s.append(name.c_str(), name.size() + 1);
    put32(s, len);
  }
  return s;
}

// A valid record by default, whose length fields are not derived from the data. A test can change
// one of them alone and so make the record contradict itself.
struct RawRecord {
  int32_t tid = 0, pos = 10;
  uint32_t lQname = 3, mapq = 60, bin = 4680, flag = 0, nCigar = 1;
  int32_t lQseq = 4, mtid = -1, mpos = -1, isize = 0;
  std::string name = std::string("r1\0", 3);
  // The length sits above the low four bits and the operation in them: 4 << 4 is 64, with
  // operation 0, which reads as 4M.
  std::vector<uint32_t> cigar = {4u << 4};
  // Two bases per byte, the first in the high half: 0x12 is A and C, 0x48 is G and T.
  std::string seq = "\x12\x48";  // ACGT
  std::string qual = std::string(4, '\x1e');
  std::string aux;
  int32_t blockSizeDelta = 0;  // added to the true block size

  // The block size counts the 32 fixed bytes and the data but not its own four bytes. The default
  // data is 3 + 4 + 2 + 4 = 13 bytes, so the size field says 45 and the result is 49 bytes long.
  std::string bytes() const {
    std::string v = name;
    for (uint32_t c : cigar) put32(v, c);
    v += seq + qual + aux;
    std::string s;
    put32(s, static_cast<uint32_t>(static_cast<int32_t>(v.size() + 32) + blockSizeDelta));
    // Small fields share a word: mapq 60 and name length 3 fill the low half as 60 * 256 + 3 =
    // 15363, with the bin above them. The flag likewise sits above the CIGAR count.
    for (uint32_t w : {static_cast<uint32_t>(tid), static_cast<uint32_t>(pos), bin << 16 | mapq << 8 | lQname,
                       flag << 16 | nCigar, static_cast<uint32_t>(lQseq), static_cast<uint32_t>(mtid),
                       static_cast<uint32_t>(mpos), static_cast<uint32_t>(isize)})
      put32(s, w);
    return s + v;
  }
};

void writeBgzf(const std::string& path, const std::string& bytes) {
  IOHandle* io = openIOHandle(path.c_str(), "w");
  ASSERT_NE(nullptr, io);
  BGZFHandle bg(io, -1);
  ASSERT_EQ(static_cast<int64_t>(bytes.size()), bg.write(bytes.data(), static_cast<int64_t>(bytes.size())));
  ASSERT_EQ(0, bg.close());
}

// Reads every record; returns the SAM lines, or the error text in *error.
std::vector<std::string> decodeAll(const std::string& path, std::string* error = nullptr) {
  BAMImpl bam(path);
  bam.open("r");
  std::vector<std::string> out;
  // A bad header gives an empty list, so callers need the error text to tell it from a file
  // without records.
  if (bam.readHeader() != 0) {
    if (error) *error = bam.errorString();
    return out;
  }
  RecordPtr rec(newBamRecord());
  // readRecord wants the address of a raw pointer, so r stands beside rec, which keeps ownership.
  BamRecord* r = rec.get();
  int n;
  while ((n = bam.readRecord(&r)) > 0) out.push_back(bamtest::samLine(r, bam.header()));
  // A proper end leaves *error untouched. After a failure the records read so far are still
  // returned.
  if (n < 0 && error) *error = bam.errorString();
  return out;
}

TEST(BamImpl, DecodedRecordsEqualPeerView) {
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  for (const char* name : {"records.bam", "range.bam", "bgzf_boundaries3.bam", "index_test.bam"}) {
    std::string path = dataPath(name);
    std::string error;
    std::vector<std::string> ours = decodeAll(path, &error);
    EXPECT_EQ("", error) << name;
    std::vector<std::string> theirs = bamtest::lines(bamtest::run("samtools view " + path + " 2>/dev/null"));
    // Must hold before the loop, which indexes both lists by the same k.
    ASSERT_EQ(theirs.size(), ours.size()) << name;
    for (size_t k = 0; k < ours.size(); ++k) ASSERT_EQ(theirs[k], ours[k]) << name << " record " << k;
  }
}

TEST(BamImpl, HeaderFieldsAndRecordEnds) {
  BAMImpl bam(dataPath("records.bam"));
  bam.open("r");
  ASSERT_EQ(0, bam.readHeader());
  const BamHeader* h = bam.header();
  ASSERT_EQ(2, h->n_targets);
  EXPECT_STREQ("chr2", h->target_name[1]);
  EXPECT_EQ(50000u, h->target_len[1]);
  EXPECT_EQ(0, std::strncmp(h->text, "@HD\tVN:1.6", 10));
  // The stored length must equal the visible text, with no NUL or padding counted in.
  EXPECT_EQ(std::strlen(h->text), h->l_text);
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  std::vector<std::pair<std::string, int32_t>> ends;
  while (bam.readRecord(&r) > 0) ends.emplace_back(bam1_qname(r), r->end);
  ASSERT_EQ(14u, ends.size());
  EXPECT_EQ(109, ends[0].second);    // 10M at 99
  // Ends are 0-based and exclusive. Position 16000 is 15999 from zero, and the skipped 1000 bases
  // count too: 15999 + 2 + 1000 + 8 = 17009.
  EXPECT_EQ(16000 - 1 + 1010, ends[4].second);  // 2M1000N8M
  EXPECT_EQ(40000 - 1 + 8, ends[6].second);     // 4M2B6M walks back 2
  EXPECT_EQ(70000, ends[8].second);  // no CIGAR: pos + 1
  EXPECT_EQ(0, ends[11].second);     // unplaced: -1 + 1
}

TEST(BamImpl, WrittenRecordsReadBackByPeerAndByUs) {
  ScratchDir dir;
  std::string out = dir.file("copy.bam");
  {
    BAMImpl in(dataPath("records.bam"));
    in.open("r");
    ASSERT_EQ(0, in.readHeader());
    BAMImpl w(out);
    w.open("w");
    w.setHeader(in.header());
    ASSERT_EQ(0, w.writeHeader());
    // The low 16 bits of a BGZF offset are the place inside the block, so zero there means a block
    // boundary.
    EXPECT_EQ(0, w.tell() & 0xffff);  // the first record starts a block
    RecordPtr rec(newBamRecord());
    BamRecord* r = rec.get();
    while (in.readRecord(&r) > 0) {
      // The encoded record takes 4 bytes for the size, 32 fixed bytes and the data, hence 36 more
      // than data_len.
      w.ensureSpace(r->data_len + 36);
      ASSERT_GT(w.writeRecord(r), 0);
    }
    ASSERT_EQ(0, w.close());
  }
  // Stands before the samtools check, so our own round trip is tested even where samtools is not
  // installed.
  EXPECT_EQ(decodeAll(dataPath("records.bam")), decodeAll(out));
  if (!onPath("samtools")) GTEST_SKIP() << "samtools not on PATH";
  bool ok = false;
  bamtest::run("samtools quickcheck " + out, &ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(bamtest::run("samtools view --no-PG -h " + dataPath("records.bam")),
            bamtest::run("samtools view --no-PG -h " + out));
}

TEST(BamImpl, HeaderTextWithNulBytesIsKeptByteForByte) {
  ScratchDir dir;
  // The length is given because the text contains a NUL: 11 bytes up to the newline, the NUL, 6
  // bytes of "after" and its newline, and the literal's own closing NUL make 19.
  std::string text("@CO\tbefore\n\0after\n", 19);
  writeBgzf(dir.file("nul.bam"), headerBytes(text, {{"c1", 100}}));
  BAMImpl in(dir.file("nul.bam"));
  in.open("r");
  ASSERT_EQ(0, in.readHeader());
  ASSERT_EQ(19u, in.header()->l_text);
  // memcmp looks at all 19 bytes, where a string comparison would stop at the first NUL.
  EXPECT_EQ(0, std::memcmp(text.data(), in.header()->text, 19));
  BAMImpl w(dir.file("copy.bam"));
  w.open("w");
  w.setHeader(in.header());
  ASSERT_EQ(0, w.writeHeader());
  ASSERT_EQ(0, w.close());
  BAMImpl back(dir.file("copy.bam"));
  back.open("r");
  ASSERT_EQ(0, back.readHeader());
  ASSERT_EQ(19u, back.header()->l_text);
  EXPECT_EQ(0, std::memcmp(text.data(), back.header()->text, 19));
  EXPECT_EQ(0, compareBamHeader(in.header(), back.header()));
}

TEST(BamImpl, BadHeadersFailInOrder) {
  ScratchDir dir;
  std::string good = headerBytes("@HD\tVN:1.6\n", {{"c1", 100}});
  std::string hugeText = std::string("BAM\1", 4);
  // Claims about 4 billion bytes of text with only five behind it; the reader must answer
  // "truncated".
  put32(hugeText, 0xF0000000u);
  hugeText += "short";
  std::string negTargets = std::string("BAM\1", 4);
  put32(negTargets, 0);
  // Read as a signed number this count is -1.
  put32(negTargets, 0xFFFFFFFFu);
  std::string hugeName = std::string("BAM\1", 4);
  put32(hugeName, 0);
  put32(hugeName, 1);
  // The largest positive 32-bit length, so a test for negative values alone would let it through.
  put32(hugeName, 0x7FFFFFFFu);
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "Invalid BAM header"},
      {"magic", "BAM\2" + good.substr(4), "Invalid BAM header"},
      {"cut", good.substr(0, good.size() - 3), "Invalid BAM header: truncated"},
      {"hugeText", hugeText, "Invalid BAM header: truncated"},
      {"negTargets", negTargets, "Invalid BAM header: bad contig count"},
      {"hugeName", hugeName, "Invalid BAM header: bad contig name length"},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(std::string(c.name) + ".bam");
    writeBgzf(path, c.bytes);
    BAMImpl bam(path);
    bam.open("r");
    EXPECT_EQ(-1, bam.readHeader()) << c.name;
    EXPECT_EQ(BAMImpl::kBadHeader, bam.error()) << c.name;
    // Compared in full, so the more specific texts after "Invalid BAM header" count as part of the
    // contract.
    EXPECT_EQ(c.error, bam.errorString()) << c.name;
    EXPECT_EQ(nullptr, bam.header()) << c.name;  // nothing half-read is left attached
  }
}

TEST(BamImpl, BadRecordsFailWithClearErrors) {
  ScratchDir dir;
  const std::string header = headerBytes("", {{"c1", 1000}, {"c2", 1000}});
  // Applies one edit to a fresh valid record, so each case differs from a readable record only in
  // what it names.
  auto tweak = [](auto f) {
    RawRecord r;
    f(r);
    return r.bytes();
  };
  const std::string good = RawRecord().bytes();
  // In this table 64 stands for broken structure, 128 for a contig number out of range and 256 for
  // an empty name. With two contigs, tid 2 is the first one too high. "blockTooSmall" lowers the
  // size from 45 by 49 - 36 = 13 to 32, which leaves no room for a name. "arrayPastEnd" announces
  // nine elements but carries two.
  struct Case {
    const char* name;
    std::string bytes;
    int code;
    const char* error;
  } cases[] = {
      {"cutSize", good.substr(0, 2), 64, "corrupted or truncated"},
      {"cutCore", good.substr(0, 20), 64, "corrupted or truncated"},
      {"cutData", good.substr(0, good.size() - 1), 64, "corrupted or truncated"},
      {"blockTooSmall", tweak([](RawRecord& r) { r.blockSizeDelta = -(static_cast<int32_t>(r.bytes().size()) - 4 - 32); }),
       64, "corrupted or truncated: record block too small"},
      {"hugeBlock", tweak([](RawRecord& r) { r.blockSizeDelta = 0x70000000; }), 64, "corrupted or truncated"},
      {"nameLen1", tweak([](RawRecord& r) { r.lQname = 1; }), 256, "empty query name"},
      {"nameLen0", tweak([](RawRecord& r) { r.lQname = 0; }), 256, "empty query name"},
      {"tidTooBig", tweak([](RawRecord& r) { r.tid = 2; }), 128, "out of bound tid"},
      {"tidBelow", tweak([](RawRecord& r) { r.tid = -2; }), 128, "out of bound tid"},
      {"mateTid", tweak([](RawRecord& r) { r.mtid = 7; }), 128, "out of bound mate tid"},
      {"negQseq", tweak([](RawRecord& r) { r.lQseq = -4; }), 64, "corrupted record: sizes do not add up"},
      {"bigQseq", tweak([](RawRecord& r) { r.lQseq = 400; }), 64, "corrupted record: sizes do not add up"},
      {"bigCigar", tweak([](RawRecord& r) { r.nCigar = 900; }), 64, "corrupted record: sizes do not add up"},
      {"nameNoNul", tweak([](RawRecord& r) { r.name = "r1x"; }), 64, "corrupted record: query name not NUL-terminated"},
      {"arrayPastEnd", tweak([](RawRecord& r) { r.aux = std::string("XBBc\x09\0\0\0\1\2", 10); }), 64,
       "corrupted record: malformed tag block"},
      {"stringNoNul", tweak([](RawRecord& r) { r.aux = "XZZabc"; }), 64, "corrupted record: malformed tag block"},
      {"tagCut", tweak([](RawRecord& r) { r.aux = "XI"; }), 64, "corrupted record: malformed tag block"},
      {"intCut", tweak([](RawRecord& r) { r.aux = "XIi\1\2"; }), 64, "corrupted record: malformed tag block"},
  };
  for (const Case& c : cases) {
    std::string path = dir.file(std::string(c.name) + ".bam");
    // A good record comes first, which shows that damage in the second does not spoil the one
    // before it.
    writeBgzf(path, header + good + c.bytes);
    BAMImpl bam(path);
    bam.open("r");
    ASSERT_EQ(0, bam.readHeader()) << c.name;
    RecordPtr rec(newBamRecord());
    BamRecord* r = rec.get();
    ASSERT_GT(bam.readRecord(&r), 0) << c.name;
    EXPECT_EQ(-1, bam.readRecord(&r)) << c.name;
    EXPECT_EQ(c.code, bam.error()) << c.name;
    EXPECT_EQ(c.error, bam.errorString()) << c.name;
  }
  // A file that ends right after a record reads 0; tid -1 passes.
  std::string path = dir.file("clean.bam");
  // The count and the CIGAR data are cleared together; changing only one would make the sizes
  // disagree and fail for another reason.
  writeBgzf(path, header + tweak([](RawRecord& r) { r.tid = -1; r.nCigar = 0; r.cigar.clear(); }));
  BAMImpl bam(path);
  bam.open("r");
  ASSERT_EQ(0, bam.readHeader());
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  EXPECT_GT(bam.readRecord(&r), 0);
  EXPECT_EQ(11, r->end);  // no CIGAR: pos + 1
  EXPECT_EQ(0, bam.readRecord(&r));
  EXPECT_EQ(0, bam.error());
}

TEST(BamImpl, WritingAnEmptyNameFails) {
  ScratchDir dir;
  BAMImpl w(dir.file("w.bam"));
  w.open("w");
  RecordPtr rec(newBamRecord());
  // Building such a record succeeds; it is the writer that must refuse it.
  ASSERT_EQ(0, bam1_build(rec.get(), "", 0, 4, -1, -1, 0, 0, 0, nullptr, -1, -1, 0, 0, "", nullptr, 0, nullptr));
  EXPECT_EQ(-1, w.writeRecord(rec.get()));
  EXPECT_EQ("output empty query name", w.errorString());
}

TEST(BamImpl, CutFilesNeverCrash) {
  // Every prefix of a real file (a step through it) either reads to a clean
  // end or fails with an error text; nothing else.
  std::ifstream f(dataPath("records.bam"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const std::vector<std::string> full = decodeAll(dataPath("records.bam"));
  ScratchDir dir;
  // Starts with an empty file, then cuts at 23, 46 and so on, so the ends fall at varied places in
  // the blocks.
  for (size_t cut = 0; cut < bytes.size(); cut += 23) {
    std::string path = dir.file("cut.bam");
    {
      // The inner block closes the stream, so the bytes are on disk before decodeAll opens the
      // file.
      std::ofstream o(path, std::ios::binary | std::ios::trunc);
      o.write(bytes.data(), static_cast<std::streamsize>(cut));
    }
    std::string error;
    std::vector<std::string> got = decodeAll(path, &error);
    // Checked first because std::equal reads as many entries of full as got holds. The records
    // that were read must then be an exact prefix of the whole file's.
    ASSERT_LE(got.size(), full.size()) << cut;
    EXPECT_TRUE(std::equal(got.begin(), got.end(), full.begin())) << cut;
  }
}

TEST(BamImpl, OpenAndCloneEdges) {
  BAMImpl never(dataPath("records.bam"));
  // Before open there is nothing to clone, and the answer is null rather than an exception.
  EXPECT_EQ(nullptr, never.clone());
  BAMImpl missing("/nonexistent/dir/x.bam");
  try {
    missing.open("r");
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_STREQ("Error: Failed to open /nonexistent/dir/x.bam: No such file or directory\n", e.what());
  }
  // Capturing has to begin before open, which prints the warning.
  testing::internal::CaptureStderr();
  {
    BAMImpl noEof(dataPath("index_test.bam"));
    noEof.open("r");
  }
  // A lacking end marker is only a warning: open does not throw, and another test reads this same
  // file to its end without an error.
  EXPECT_NE(std::string::npos, testing::internal::GetCapturedStderr().find(
                                   "Warning: " + dataPath("index_test.bam") + " has no BGZF end-of-file marker"));
  BAMImpl bam(dataPath("records.bam"));
  bam.open("r");
  ASSERT_EQ(0, bam.readHeader());
  // The clone belongs to the caller, so it is wrapped at once.
  std::unique_ptr<BAMHandle> c(bam.clone());
  ASSERT_NE(nullptr, c);
  // After rewind the clone starts at the first record, r001, and not at the header.
  ASSERT_EQ(0, c->rewind());
  RecordPtr rec(newBamRecord());
  BamRecord* r = rec.get();
  ASSERT_GT(c->readRecord(&r), 0);
  EXPECT_STREQ("r001", bam1_qname(r));
  EXPECT_EQ(-1, bam.seekNoCoor());  // no index
}

}  // namespace
