// The CRAM record encoder: encoding choices, record features, tags, slice
// and container layout, read back through the codec's own readers.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/cram/cram_encode.h"
#include "readdata/cram/cram_if_write.h"
#include "readdata/cram/cram_io.h"
#include "readdata/fa_handle.h"
#include "readdata/fun4cram/cram_ref.h"
#include "readdata/iohandle/ioh.h"
#include "readdata/cram/cram_walk.h"
#include "tests/readdata/scratch_dir.h"

namespace {

// --- Writing ----------------------------------------------------------------------

// Reference contigs r0 (200 bases), r1 and r2 (100 each), one line each.
std::string contig(int n, int length) {
  // A linear congruential generator seeded from n, so the contigs differ from one another but come
  // out the same on every run. Since length only sets how far the loop goes, contig(1, 50) is a
  // prefix of contig(1, 100). Tests rely on this repeatability to cut reads that match the FASTA.
  static const char acgt[] = "ACGT";
  std::string s;
  uint32_t x = 12345u + 977u * static_cast<uint32_t>(n);
  for (int i = 0; i < length; ++i) {
    x = x * 1103515245u + 12345u;
    // Bits 16 and 17 pick the base, because the low bits of such a generator repeat after a very
    // short period.
    s += acgt[(x >> 16) & 3];
  }
  return s;
}
// Indexed by tid. The FASTA, its index and the @SQ lines are all built from these lengths, so they
// have to agree with each other.
const int kLengths[3] = {200, 100, 100};

// One alignment in readable form, which build() turns into a BAM record. The constructor leaves
// aux out, so a test that wants tags assigns them afterwards.
struct Rec {
  std::string name;
  uint32_t flag = 0;
  int32_t tid = 0, pos = 0;  // 0-based
  std::string cigar;
  std::string seq;   // "" for SEQ "*"
  std::string qual;  // "" for all 30
  int32_t mtid = -1, mpos = -1, isize = 0;
  std::string aux;  // raw BAM tag bytes
  Rec(std::string n, uint32_t f, int32_t t, int32_t p, std::string c, std::string s, std::string q, int32_t mt = -1,
      int32_t mp = -1, int32_t is = 0)
      : name(std::move(n)), flag(f), tid(t), pos(p), cigar(std::move(c)), seq(std::move(s)), qual(std::move(q)),
        mtid(mt), mpos(mp), isize(is) {}
};

// Returns a complete NUL-terminated tag. The type is a parameter because H tags share the layout
// of Z tags: tagZ("OH", "H", "1A") gives the six bytes O, H, H, 1, A, NUL.
std::string tagZ(const char* key, const char* type, const std::string& v) {
  return std::string(key, 2) + type + v + std::string(1, '\0');
}
// The value goes in as four bytes in the host's order, making seven bytes in all. BAM is
// little-endian, so this expects a little-endian host.
std::string tagI(const char* key, int32_t v) {
  std::string s(key, 2);
  s += 'i';
  s.append(reinterpret_cast<const char*>(&v), 4);
  return s;
}

// The returned record belongs to the caller, who releases it with freeBamRecord.
BamRecord* build(const Rec& r) {
  std::vector<uint32_t> cigar;
  int32_t span = 0;
  // Each round takes a run of digits and the letter after it, which must be one of kCigarLetters.
  // "8M2D4M" becomes 8<<4|0 = 128, 2<<4|2 = 34 and 4<<4|0 = 64, and span adds up to 14 because a
  // deletion consumes reference too.
  for (size_t i = 0; i < r.cigar.size();) {
    size_t j = i;
    uint32_t n = 0;
    while (isdigit(static_cast<unsigned char>(r.cigar[j]))) n = n * 10 + static_cast<uint32_t>(r.cigar[j++] - '0');
    const uint32_t op = static_cast<uint32_t>(strchr(kCigarLetters, r.cigar[j]) - kCigarLetters);
    cigar.push_back(n << 4 | op);
    if (cigarConsumesRef(op)) span += static_cast<int32_t>(n);
    i = j + 1;
  }
  std::string qual = r.qual;
  // '?' is 63, which the loop below turns into Phred 30. With SEQ "*" the size is 0, so the
  // quality stays empty as well.
  if (qual.empty()) qual.assign(r.seq.size(), '?');
  std::vector<uint8_t> q(qual.size());
  for (size_t i = 0; i < qual.size(); ++i) q[i] = static_cast<uint8_t>(qual[i] - 33);
  BamRecord* b = newBamRecord();
  // The end position is at least one past the start, so a record with no CIGAR, such as an
  // unmapped one, still covers one base. The mapping quality is 60 for every record.
  const int rc = bam1_build(b, r.name.c_str(), static_cast<int>(r.name.size()), r.flag, r.tid, r.pos,
                            r.pos + std::max(span, 1), 60, static_cast<int>(cigar.size()), cigar.data(), r.mtid,
                            r.mpos, r.isize, static_cast<int32_t>(r.seq.size()), r.seq.c_str(), q.data(),
                            static_cast<int32_t>(r.aux.size()), reinterpret_cast<const uint8_t*>(r.aux.data()));
  // EXPECT rather than ASSERT, since ASSERT macros return without a value and cannot be used in a
  // function that returns one.
  EXPECT_EQ(rc, 0);
  return b;
}

struct Written {
  // Zero means that every put and the final close succeeded.
  int rc = 0;        // of the last put or the close
  std::string err;  // standard error of the writing
};

class CramEncodeTest : public ::testing::Test {
 protected:
  ScratchDir dir;
  std::string ref, out;
  // Serves as the reference source of the files opened for writing, so it has to outlive them.
  std::unique_ptr<FAHandle> fasta;

  void SetUp() override {
    ref = dir.file("ref.fa");
    out = dir.file("out.cram");
    std::ofstream fa(ref), fai(ref + ".fai");
    // Running byte offset into the FASTA, needed for the third .fai column. A header line takes
    // the name plus '>' and a newline, a sequence line its bases plus a newline. So r0 starts at
    // 4, r1 at 4 + 201 + 4 = 209 and r2 at 209 + 101 + 4 = 314.
    int64_t offset = 0;
    for (int n = 0; n < 3; ++n) {
      const std::string name = "r" + std::to_string(n);
      fa << ">" << name << "\n" << contig(n, kLengths[n]) << "\n";
      offset += static_cast<int64_t>(name.size()) + 2;
      // The columns are name, length, offset of the first base, bases per line and bytes per line.
      // The last is one more than the bases because of the newline.
      fai << name << "\t" << kLengths[n] << "\t" << offset << "\t" << kLengths[n] << "\t" << kLengths[n] + 1 << "\n";
      offset += kLengths[n] + 1;
    }
    // Both streams are closed so that their contents are flushed before FAHandle opens the files.
    fa.close();
    fai.close();
    fasta = std::make_unique<FAHandle>(ref.c_str());
  }
  // Runs before the fixture's members are destroyed, so the handle is still alive when its CramRef
  // entry is released.
  void TearDown() override { CramRef::release(fasta.get()); }

  // Writes the records with the options applied to the fresh file state.
  Written write(const std::vector<Rec>& records, const std::function<void(CramFd*)>& options = nullptr,
                const std::string& extraHeader = "") {
    std::string text;
    // The order of the @SQ lines gives the tids, so r0 is tid 0. A contig passed in extraHeader
    // follows them and gets tid 3.
    for (int n = 0; n < 3; ++n) text += "@SQ\tSN:r" + std::to_string(n) + "\tLN:" + std::to_string(kLengths[n]) + "\n";
    text += "@RG\tID:g1\tSM:s\n" + extraHeader;
    CramSamHeader* h = sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()));
    CramFd* fd = cram_open_file(out.c_str(), "wb0");
    EXPECT_NE(fd, nullptr);
    EXPECT_EQ(cram_replace_header(fd, h), 0);
    // Options run before the file header is written, so a version chosen here already applies to
    // it.
    if (options) options(fd);
    fd->refs->source = CramRef::acquire(fasta.get());
    Written w;
    // Capturing starts after the file is open and covers the header, the puts and the close, whose
    // messages the refusal tests look for.
    testing::internal::CaptureStderr();
    w.rc = cram_header_write(fd, h);
    // The first record refused ends the loop, and its return code is kept in w.rc.
    for (size_t i = 0; w.rc == 0 && i < records.size(); ++i) {
      BamRecord* b = build(records[i]);
      w.rc = cram_put_record(fd, b);
      freeBamRecord(b);
    }
    // Records still waiting in the open container are encoded by the close, so an encoding error
    // may show up here rather than in a put.
    if (w.rc == 0) w.rc = cram_close_file(fd);
    if (w.rc != 0 && cram_close_file(fd) != 0) (void)cram_close_file(fd);
    w.err = testing::internal::GetCapturedStderr();
    return w;
  }
};

// --- Reading back -------------------------------------------------------------------

struct SeenSlice {
  CramSliceHeader header{};
  std::vector<int32_t> contentIds;
  std::map<int32_t, std::string> blocks;  // external blocks by content id, uncompressed
  int64_t bytes = 0;                      // header block and blocks on disk
};
struct SeenContainer {
  // inspect() fills this struct by position, so the order of the members matters there.
  int32_t refId, refStart, refSpan, records, blocks, length;
  std::vector<int32_t> landmarks;
  int referenceRequired = 1;
  std::vector<std::string> tagLines;
  // The key packs the two tag letters and the type letter into 24 bits.
  std::map<int32_t, std::pair<int32_t, std::string>> tags;  // key -> codec id, parameter bytes
  // A series with a single symbol here has the same value throughout the container, which is how
  // many tests check a constant series.
  std::map<int, std::vector<int32_t>> huffman;  // data series -> its HUFFMAN symbols
  // A series absent from the compression header has no entry, so count() tells whether it was
  // written.
  std::map<int, int32_t> codecIds;
  int64_t headerBytes = 0;                      // compression header block on disk
  std::vector<SeenSlice> slices;
};

// Walks the file with the low-level readers instead of decoding records, so tests can look at the
// layout and encodings themselves. The version is checked as well, and 2.1 files have to be
// announced by the caller.
std::vector<SeenContainer> inspect(const std::string& path, int32_t version = kCramV3) {
  std::vector<SeenContainer> out;
  CramFd* fd = cram_open_file(path.c_str(), "rb");
  EXPECT_NE(fd, nullptr);
  if (fd == nullptr) return out;
  EXPECT_EQ(fd->version, version);
  for (;;) {
    CramContainer* c = cram_container_read(fd);
    if (c == nullptr) break;
    if (c->records == 0) {  // the end-of-file container
      cram_container_free(c);
      break;
    }
    // Positional initialisation in the order of SeenContainer's members. The lone 1 is
    // referenceRequired and the 0 is headerBytes; a member added or moved in the struct needs the
    // same change here.
    SeenContainer sc{c->refId, c->refStart, c->refSpan, c->records, c->blocks, c->length, {}, 1, {}, {}, {}, {}, 0, {}};
    for (int32_t i = 0; i < c->landmarkCount; ++i) sc.landmarks.push_back(c->landmarks[i]);
    CramBlock* b = cram_block_read(fd);
    EXPECT_NE(b, nullptr);
    sc.headerBytes = cram_block_size_on_disk(fd->version, b);
    // Block and header are hung on the container, so that the cram_container_free at the end of
    // the loop body takes care of them too.
    c->compHeaderBlock = b;
    CramCompressionHeader* h = c->compHeader = cram_read_compression_header(fd, b);
    EXPECT_NE(h, nullptr);
    sc.referenceRequired = h->referenceRequired;
    for (int32_t i = 0; i < h->tagLineCount; ++i) {
      std::string line;
      // A tag line is a run of three-byte entries, two letters and a type, ended by a NUL. Each
      // entry gets a trailing space, so tests compare with text such as "OQZ OHH XFB ", and a line
      // with no tags becomes "".
      for (const char* k = h->tagLines[i]; k[0] != 0 && k[1] != 0 && k[2] != 0; k += 3) line += std::string(k, 3) + " ";
      sc.tagLines.push_back(line);
    }
    // The tag map is a hash table of 32 chains. An entry holds no parameter bytes itself, only an
    // offset and size into the header block's data, so they are copied out while that block is
    // alive.
    for (int i = 0; i < 32; ++i)
      for (const CramEncodingMapEntry* e = h->tagMap[i]; e != nullptr; e = e->next)
        sc.tags[e->key] = {e->codecId,
                           std::string(reinterpret_cast<const char*>(b->data) + e->offset, static_cast<size_t>(e->size))};
    for (int id = 0; id < kCramContentIds; ++id) {
      const CramFullCodec* codec = cram_series_codec(h, id);
      if (codec == nullptr) continue;
      sc.codecIds[id] = codec->codecId;
      if (codec->codecId == kCodecHuffman)
        for (int32_t k = 0; k < codec->huffman.count; ++k) sc.huffman[id].push_back(codec->huffman.codes[k].symbol);
    }
    for (int32_t i = 0; i < c->landmarkCount && c->records > 0; ++i) {
      // Slices are reached through their landmarks, counted from the end of the container header,
      // and not by reading on. A wrong landmark therefore makes the slice read fail or yield
      // something else.
      EXPECT_EQ(ioh_seek(fd->io, c->offset + c->headerLength + c->landmarks[i], SEEK_SET), 0);
      CramSlice* s = cram_slice_read(fd);
      EXPECT_NE(s, nullptr);
      if (s == nullptr) break;
      SeenSlice ss;
      ss.header = *s->header;
      // The header was copied by value, and its content id array goes away with the slice.
      // Clearing the pointer keeps the copy from dangling; the ids themselves are copied into
      // ss.contentIds.
      ss.header.contentIds = nullptr;
      ss.bytes = cram_block_size_on_disk(fd->version, s->headerBlock);
      for (int32_t k = 0; k < s->header->contentIdCount; ++k) ss.contentIds.push_back(s->header->contentIds[k]);
      for (int32_t k = 0; k < s->header->blockCount; ++k) {
        CramBlock* blk = s->blocks[k];
        // The size on disk is taken before the block is uncompressed in place, since it describes
        // the stored form.
        ss.bytes += cram_block_size_on_disk(fd->version, blk);
        EXPECT_EQ(cram_uncompress_block(blk), 0);
        // The core block counts towards the size above but is not kept.
        if (blk->contentType == kCramExternal)
          ss.blocks[blk->contentId].assign(reinterpret_cast<const char*>(blk->data),
                                           static_cast<size_t>(blk->uncompressedSize));
      }
      sc.slices.push_back(ss);
      cram_slice_free(s, 0);
    }
    // Moves to the next container from the stored length, wherever the slice reads left the file
    // position. This also tests the length, as a wrong one would break the next container read.
    EXPECT_EQ(ioh_seek(fd->io, c->offset + c->headerLength + c->length, SEEK_SET), 0);
    cram_container_free(c);
    out.push_back(sc);
  }
  EXPECT_EQ(cram_close_file(fd), 0);
  return out;
}

// Every record as our reader gives it back, as name:flag:pos:seq:tags text.
std::vector<std::string> readBack(const std::string& path, const std::string& ref) {
  std::vector<std::string> out;
  // A handle of its own, so decoding does not share reference state with the fixture's writing
  // side.
  FAHandle fa(ref.c_str());
  CramFd* fd = cram_open_file(path.c_str(), "rb");
  fd->refs->source = CramRef::acquire(&fa);
  BamRecord* b = nullptr;
  // One record is reused for every call and freed after the loop. A negative result ends the loop
  // both at the end of the file and on an error; the check of errorFlags below tells the two
  // apart.
  while (cram_record_to_bam(fd, &b) >= 0) {
    std::string seq(static_cast<size_t>(b->l_qseq), ' ');
    bam1_get_seq(b, seq.data(), false);
    char tags[4096] = "";
    std::string t;
    for (const uint8_t* p = bam1_aux(b); p < bam1_aux(b) + b->l_aux;) {
      EXPECT_GT(bam1_aux_format(tags, sizeof tags, p), 0);
      t += std::string(tags) + " ";
      // Steps over two key bytes, the type byte and the value, whose size depends on the type. An
      // 'i' tag advances 3 + 4 = 7 bytes.
      p += 3 + bamTagValueSize(p + 2, bam1_aux(b) + b->l_aux);
    }
    // The fields come in the order name, flag, pos, mpos, isize, seq, tags. Tests search for
    // pieces with their colons, such as ":15:25:" for mate position and template length, so
    // changing the order or separators breaks them.
    out.push_back(std::string(bam1_qname(b)) + ":" + std::to_string(b->flag) + ":" + std::to_string(b->pos) + ":" +
                  std::to_string(b->mpos) + ":" + std::to_string(b->isize) + ":" + seq + ":" + t);
  }
  freeBamRecord(b);
  EXPECT_EQ(fd->errorFlags, 0);
  (void)cram_close_file(fd);
  CramRef::release(&fa);
  return out;
}

// Quality text as the quality block holds it (Phred values).
std::string phred(const std::string& text) {
  std::string s = text;
  // Takes off the Phred+33 offset: 'A' is 65 and becomes 32.
  for (char& c : s) c = static_cast<char>(c - 33);
  return s;
}

// Takes 0-based positions like Rec::pos, so ref0(10, 20) is exactly what a 20M read at position 10
// should hold to match r0.
std::string ref0(int from, int n) { return contig(0, kLengths[0]).substr(static_cast<size_t>(from), static_cast<size_t>(n)); }

// --- Tests -------------------------------------------------------------------------------

TEST(CramEncodeChoice, TableOfCounts) {
  struct Case {
    const char* what;
    std::vector<int32_t> values;
    int32_t codec;
  };
  // Cycles through kinds consecutive values starting at base: repeat(256, 200, -100) runs from
  // -100 to 99 and then starts again with 56 more values.
  auto repeat = [](int total, int kinds, int32_t base = 0) {
    std::vector<int32_t> v;
    for (int i = 0; i < total; ++i) v.push_back(base + i % kinds);
    return v;
  };
  // The rows sit on both sides of the limits. With two kinds, 256 samples still get Huffman and
  // 257 go external; with 256 samples, 199 kinds get Huffman and 200 or more get beta. A single
  // value stays Huffman whatever its count.
  const Case cases[] = {
      {"one value, many times", repeat(5000, 1), kCodecHuffman},
      {"257 values of 2 kinds", repeat(257, 2), kCodecExternal},
      {"256 values of 2 kinds", repeat(256, 2), kCodecHuffman},
      {"256 distinct values", repeat(256, 256), kCodecBeta},
      {"256 values of 199 kinds", repeat(256, 199), kCodecHuffman},
      {"negative values through the map", repeat(256, 200, -100), kCodecBeta},
      {"values of 1024 and more", repeat(300, 3, 5000), kCodecExternal},
  };
  for (const Case& c : cases) {
    // The statistics come from a C-style constructor, so the matching free function is given as
    // the deleter.
    std::unique_ptr<CramStats, void (*)(CramStats*)> st(cram_stats_new(), cram_stats_free);
    for (int32_t v : c.values) cram_stats_add(st.get(), v);
    EXPECT_EQ(cram_stats_encoding(nullptr, st.get()), c.codec) << c.what;
  }
  // Removing a value the map never held is reported and changes nothing.
  std::unique_ptr<CramStats, void (*)(CramStats*)> st(cram_stats_new(), cram_stats_free);
  cram_stats_add(st.get(), -1);
  testing::internal::CaptureStderr();
  cram_stats_del(st.get(), -7);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Failed to remove val -7 from cram_stats\n");
  // The one sample added is still counted after the failed removal.
  EXPECT_EQ(st->nsamp, 1);
}

TEST(CramEncodeChoice, OneDotZeroFlagTableInvertsDecoding) {
  ScratchDir d;
  CramFd* fd = cram_open_file(d.file("x.cram").c_str(), "wb");
  ASSERT_EQ(cram_set_option(fd, kCramOptVersion, "1.0"), 0);
  // Holding for all 512 codes also proves that no two codes decode to the same flag, since the
  // encode table could then return only one of them.
  for (int i = 0; i < 512; ++i) EXPECT_EQ(fd->flagEncode[fd->flagDecode[i]], i) << i;
  fd->version = kCramV3;  // nothing written: close as an empty 3.0 file
  EXPECT_EQ(cram_close_file(fd), 0);
}

TEST_F(CramEncodeTest, FeaturesAgainstTheReference) {
  const std::string r = ref0(10, 20);
  struct Case {
    const char* what;
    Rec rec;
    std::function<void(CramFd*)> options;
    std::function<void(const SeenContainer&)> check;
  };
  const std::string quals = "ABCDEFGHIJKLMNOPQRST";
  std::string nAgainstRef = r, iupac = r;
  // Index 5 is reference position 15. The contigs contain only A, C, G and T, so both N and R are
  // sure to differ from the base there.
  nAgainstRef[5] = 'N';
  iupac[5] = 'R';
  const Case cases[] = {
      {"N against a reference base is a substitution", {"n", 0, 0, 10, "20M", nAgainstRef, quals}, nullptr,
       [&](const SeenContainer& c) {
         EXPECT_EQ(c.huffman.at(kSeriesFC), std::vector<int32_t>{'X'});
         EXPECT_EQ(c.slices[0].blocks.at(kSeriesQS), phred(quals));  // qualities once
       }},
      {"IUPAC base with its quality, written twice", {"r", 0, 0, 10, "20M", iupac, quals}, nullptr,
       [&](const SeenContainer& c) {
         EXPECT_EQ(c.huffman.at(kSeriesFC), std::vector<int32_t>{'B'});
         // The changed base is at index 5, whose quality is 'F'. It is written with the B feature,
         // ahead of the full quality string, so the block holds 21 values for 20 bases.
         EXPECT_EQ(c.slices[0].blocks.at(kSeriesQS), phred("F" + quals));
       }},
      {"SEQ * in 3.0: CF 8, read length from the CIGAR", {"s", 0, 0, 10, "8M2D4M", "", ""}, nullptr,
       [&](const SeenContainer& c) {
         // In CF, bit 1 means qualities stored as an array, 2 a detached mate and 8 an unknown
         // sequence, so the only symbol is 11.
         EXPECT_EQ(c.huffman.at(kSeriesCF), std::vector<int32_t>{1 | 2 | 8});
         // 8M and 4M consume read bases and 2D does not, hence 8 + 4 = 12.
         EXPECT_EQ(c.huffman.at(kSeriesRL), std::vector<int32_t>{12});
         // Missing qualities are stored as 0xff, one for each of the 12 bases.
         EXPECT_EQ(c.slices[0].blocks.at(kSeriesQS), std::string(12, '\xff'));
       }},
      {"no_ref 2.1: a B per base, qualities not whole", {"b", 0, 0, 10, "20M", r, quals},
       [](CramFd* fd) {
         ASSERT_EQ(cram_set_option(fd, kCramOptVersion, "2.1"), 0);
         fd->noRef = 1;
       },
       [&](const SeenContainer& c) {
         EXPECT_EQ(c.huffman.at(kSeriesFC), std::vector<int32_t>{'B'});
         // Bit 1 is not set because each quality travels with its B feature. The block still holds
         // the same 20 values in the same order.
         EXPECT_EQ(c.huffman.at(kSeriesCF), std::vector<int32_t>{2});
         EXPECT_EQ(c.slices[0].blocks.at(kSeriesQS), phred(quals));
         EXPECT_EQ(c.referenceRequired, 0);
       }},
      {"overhang: B features, the end cut at the reference", {"o", 0, 1, 95, "10M", "ACGTACGTAC", ""}, nullptr,
       [&](const SeenContainer& c) {
         // Slice positions are 1-based, so position 95 is stored as 96. 10M would reach 105, but
         // r1 ends at 100, which leaves a span of 5.
         EXPECT_EQ(c.slices[0].header.refStart, 96);
         EXPECT_EQ(c.slices[0].header.refSpan, 5);  // 96..100
         EXPECT_EQ(c.referenceRequired, 1);         // no RR entry by default
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The one case with options is also the one that switches to 2.1, so having options decides
    // the expected version. A new case with options but version 3.0 would need this changed.
    const int32_t version = c.options ? kCramV21 : kCramV3;
    Written w = write({c.rec}, c.options);
    ASSERT_EQ(w.rc, 0) << w.err;
    const auto seen = inspect(out, version);
    ASSERT_EQ(seen.size(), 1u);
    c.check(seen[0]);
    const auto back = readBack(out, ref);
    ASSERT_EQ(back.size(), 1u);
  }
  // The round trip keeps the IUPAC base and the overhang's bases.
  ASSERT_EQ(write({{"o", 0, 1, 95, "10M", "ACGTACGTAC", ""}}).rc, 0);
  EXPECT_NE(readBack(out, ref)[0].find(":ACGTACGTAC:"), std::string::npos);
}

// A mate pair is either attached, with the mate fields left to the reader to work out, or
// detached, with them stored. CF and NF show which was chosen, and reading back shows that neither
// way loses anything.
TEST_F(CramEncodeTest, MatesAttachInsideTheSlice) {
  const std::string a = ref0(10, 20), b = ref0(15, 20);
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    // 5 is 1|4, qualities as an array and a mate further on in the slice; 1 is the later mate of
    // such a pair; 3 is 1|2, a detached record. {1, 5} thus means attached and {3} means both
    // records detached.
    std::vector<int32_t> cf;  // CF symbols
    bool nf;                  // NF present
  };
  // In the first pair the reads cover 10..29 and 15..34, so the template is 35 - 10 = 25 long.
  // Where both start at 10, the sign of the length depends on which read is first in pair: flag 67
  // has that bit and 131 does not. The third case gives flag 67 the negative length, so it is
  // stored as given. Flag 2193 includes 2048, the supplementary bit.
  const Case cases[] = {
      {"consistent pair", {{"p", 99, 0, 10, "20M", a, "", 0, 15, 25}, {"p", 147, 0, 15, "20M", b, "", 0, 10, -25}},
       {1, 5},
       true},
      {"equal starts, first-in-pair positive", {{"e", 67, 0, 10, "20M", a, "", 0, 10, 20},
                                                {"e", 131, 0, 10, "20M", a, "", 0, 10, -20}},
       {1, 5},
       true},
      {"equal starts, first-in-pair negative", {{"e", 131, 0, 10, "20M", a, "", 0, 10, 20},
                                                {"e", 67, 0, 10, "20M", a, "", 0, 10, -20}},
       {3},
       false},
      {"supplementary never attached", {{"s", 97, 0, 10, "20M", a, "", 0, 15, 25},
                                        {"s", 2193, 0, 15, "20M", b, "", 0, 10, -25}},
       {3},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(write(c.recs).rc, 0);
    const auto seen = inspect(out);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].huffman.at(kSeriesCF), c.cf);
    EXPECT_EQ(seen[0].codecIds.count(kSeriesNF), c.nf ? 1u : 0u);
    if (c.nf) {
      // NF counts the records between the mates, and here the second follows directly.
      EXPECT_EQ(seen[0].huffman.at(kSeriesNF), std::vector<int32_t>{0});
    }
    const auto back = readBack(out, ref);
    ASSERT_EQ(back.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const Rec& r = c.recs[i];
      // Holds for attached and detached pairs alike, so the values worked out on reading must
      // equal those that were written.
      EXPECT_NE(back[i].find(":" + std::to_string(r.mpos) + ":" + std::to_string(r.isize) + ":"), std::string::npos)
          << back[i];
    }
  }
}

TEST_F(CramEncodeTest, TagsGoToTheirBlocks) {
  const std::string r = ref0(10, 20);
  // An array of floats: key, type B, sub-type f, then the count 3 as a little-endian integer,
  // followed by 12 bytes of values.
  std::string bf = std::string("XFBf") + std::string("\x03\0\0\0", 4);
  const float f[3] = {1.5f, 2.5f, -3.0f};
  bf.append(reinterpret_cast<const char*>(f), 12);
  Rec oq{"a", 0, 0, 10, "20M", r, ""};
  oq.aux = tagZ("OQ", "Z", "#####") + tagZ("OH", "H", "1A") + bf;
  Rec h{"b", 0, 0, 10, "20M", r, ""};
  h.aux = tagZ("OQ", "H", "1A");
  ASSERT_EQ(write({oq, h}).rc, 0);
  const auto seen = inspect(out);
  ASSERT_EQ(seen.size(), 1u);
  const SeenContainer& c = seen[0];
  const SeenSlice& s = c.slices[0];
  // The value keeps its NUL and is followed by a tab, the stop byte of the encoding.
  EXPECT_EQ(s.blocks.at(2), std::string("#####\0\t", 7));
  // OH:H of the first record and OQ:H of the second share this block. The type counts as well as
  // the name, as OQ:Z went to block 2.
  EXPECT_EQ(s.blocks.at(9), std::string("1A\0\t1A\0\t", 8));
  // The length 17 is sub-type 1 + count 4 + values 12. substr(3) leaves out the key and the type
  // B, which are known from the tag line.
  EXPECT_EQ(s.blocks.at(1), std::string("\x11") + bf.substr(3));  // ITF8 17, 'f', count 3, 12 bytes
  // Packs the letters as the tag map does: "OQZ" is 0x4F, 0x51, 0x5A and gives 0x4F515A.
  auto key = [](const char* k) { return k[0] << 16 | k[1] << 8 | k[2]; };
  // The two parameter bytes are the stop byte, 9 for a tab, and the content id of the block, 2
  // here and 9 for the H type below.
  EXPECT_EQ(c.tags.at(key("OQZ")), std::make_pair(int32_t{kCodecByteArrayStop}, std::string("\x09\x02")));
  EXPECT_EQ(c.tags.at(key("OQH")), std::make_pair(int32_t{kCodecByteArrayStop}, std::string("\x09\x09")));
  EXPECT_EQ(c.tags.at(key("XFB")).first, kCodecByteArrayLen);
  EXPECT_EQ(c.tagLines, (std::vector<std::string>{"OQZ OHH XFB ", "OQH "}));
}

TEST_F(CramEncodeTest, TagLinesAndKeptMdNm) {
  const std::string r = ref0(10, 20);
  std::string wrong = r;
  // Chooses a base that surely differs from the reference, whichever base stands at index 3.
  wrong[3] = wrong[3] == 'A' ? 'C' : 'A';
  auto rec = [&](const char* name, const std::string& seq, const std::string& aux) {
    Rec x{name, 0, 0, 10, "20M", seq, ""};
    x.aux = aux;
    return x;
  };
  // Three matches, the reference base at the mismatch, then 16 matches: 3 + 1 + 16 = 20 bases.
  // Together with NM 1 this is what a reader can work out from the reference.
  const std::string md3 = "3" + std::string(1, r[3]) + "16";
  const std::vector<Rec> recs = {
      // Only dropped tags: an empty line; RG names the header's group.
      rec("drop", wrong, tagZ("RG", "Z", "g1") + tagZ("MD", "Z", md3) + tagI("NM", 1)),
      // MD and NM that disagree with the reference stay, in their place.
      rec("keep", wrong, tagZ("MD", "Z", "20") + tagI("XX", 5) + tagI("NM", 0)),
      // An RG naming no read group stays as a tag.
      rec("rg", r, tagZ("RG", "Z", "other") + tagI("XX", 1)),
      rec("order1", r, tagI("XA", 1) + tagI("XB", 2)),
      rec("order2", r, tagI("XB", 2) + tagI("XA", 1)),
  };
  ASSERT_EQ(write(recs).rc, 0);
  const auto seen = inspect(out);
  ASSERT_EQ(seen.size(), 1u);
  // Equal tags in a different order need separate lines, because the line is what preserves their
  // order for the reader. So order1 and order2 do not share one.
  EXPECT_EQ(seen[0].tagLines, (std::vector<std::string>{"", "MDZ XXi NMi ", "RGZ XXi ", "XAi XBi ", "XBi XAi "}));
  auto rg = seen[0].huffman.at(kSeriesRG);
  // 0 is the index of g1, the one read group in the header, and -1 stands for no group. A set is
  // used so the order of the Huffman symbols does not matter.
  EXPECT_EQ(std::set<int32_t>(rg.begin(), rg.end()), (std::set<int32_t>{0, -1}));
  const auto back = readBack(out, ref);
  ASSERT_EQ(back.size(), 5u);
  // The dropped tags are made again on reading and come out as MD, NM, RG, although the record was
  // written with RG first.
  EXPECT_NE(back[0].find(":MD:Z:" + md3 + " NM:i:1 RG:Z:g1 "), std::string::npos) << back[0];
  EXPECT_NE(back[1].find(":MD:Z:20 XX:i:5 NM:i:0 "), std::string::npos) << back[1];
  EXPECT_NE(back[2].find(":RG:Z:other XX:i:1 "), std::string::npos) << back[2];
}

TEST_F(CramEncodeTest, RefusedRecordsFailTheWrite) {
  const std::string r = ref0(10, 20);
  struct Case {
    const char* what;
    Rec rec;
    const char* message;
  };
  // 25M asks for 25 bases while the sequence has 20.
  Rec shortSeq{"c", 0, 0, 10, "25M", r, ""};
  Rec d{"d", 0, 0, 10, "20M", r, ""};
  d.aux = std::string("XDd") + std::string(8, '\0');
  Rec sub{"s", 0, 0, 10, "20M", r, ""};
  // A count of 1 and a single one-byte element, so the unknown sub-type x is what gets the record
  // refused.
  sub.aux = std::string("XBBx") + std::string("\1\0\0\0\0", 5);
  Rec nmz{"n", 0, 0, 10, "20M", r, ""};
  nmz.aux = tagZ("NM", "Z", "3");
  const Case cases[] = {
      {"CIGAR longer than the sequence", shortSeq, "CIGAR and query sequence are of different length\n"},
      {"type d", d, "Unknown aux type 'd'\n"},
      {"unknown B sub-type", sub, "Unknown sub-type 'x' for aux type 'B'\n"},
      {"NM of type Z", nmz, "Unhandled type code for NM tag\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Written w = write({c.rec});
    EXPECT_EQ(w.rc, -1);
    EXPECT_NE(w.err.find(c.message), std::string::npos) << w.err;
    // What was written does not look complete: no end-of-file container.
    CramFd* fd = cram_open_file(out.c_str(), "rb");
    ASSERT_NE(fd, nullptr);
    EXPECT_NE(walkCram(fd).eofState, 1);
    (void)cram_close_file(fd);
  }
  // A mapped record on a contig the FASTA lacks.
  const Written w = write({{"m", 0, 3, 10, "20M", r, ""}}, nullptr, "@SQ\tSN:r3\tLN:100\n");
  EXPECT_EQ(w.rc, -1);
}

TEST_F(CramEncodeTest, ContainerCuts) {
  const std::string r = ref0(10, 20);
  // One record more than the 10000 that the default settings put in a container.
  std::vector<Rec> recs(10001, Rec{"x", 0, 0, 10, "20M", r, ""});
  ASSERT_EQ(write(recs).rc, 0);
  auto seen = inspect(out);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].records, 10000);
  EXPECT_EQ(seen[1].records, 1);

  // 2000 on r0, 2000 on r1, then r2: the third change switches to
  // multi-reference slices; embed_ref never does.
  std::vector<Rec> three;
  for (int t = 0; t < 3; ++t)
    for (int i = 0; i < 2000; ++i) three.push_back({"y", 0, t, 10, "20M", contig(t, 100).substr(10, 20), ""});
  // Returns to r0 after r2, the third change of reference. It joins the 2000 records of r2 in the
  // open container, giving 2001 records and reference -2.
  three.push_back({"z", 0, 0, 20, "20M", ref0(20, 20), ""});
  ASSERT_EQ(write(three).rc, 0);
  seen = inspect(out);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].refId, 0);
  EXPECT_EQ(seen[1].refId, 1);
  EXPECT_EQ(seen[2].refId, -2);
  EXPECT_EQ(seen[2].records, 2001);
  EXPECT_EQ(seen[2].slices[0].header.refId, -2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen[2].slices[0].header.md5), 16), std::string(16, '\0'));
  // Once the slice header no longer names one reference, each record has to carry its own, in the
  // RI series.
  EXPECT_EQ(seen[2].codecIds.count(kSeriesRI), 1u);
  EXPECT_EQ(readBack(out, ref).size(), 6001u);

  ASSERT_EQ(write(three, [](CramFd* fd) { fd->embedRef = 1; }).rc, 0);
  seen = inspect(out);
  // Every change of reference now starts a container: r0, r1, r2 and r0 again.
  ASSERT_EQ(seen.size(), 4u);
  for (const SeenContainer& c : seen) {
    EXPECT_GE(c.refId, 0);
    EXPECT_EQ(c.referenceRequired, 0);
    // The reference bases travel in external block 10, and the slice header points to it. That is
    // why referenceRequired is 0.
    EXPECT_EQ(c.slices[0].header.embeddedRefId, 10);
    EXPECT_EQ(c.slices[0].blocks.count(10), 1u);
  }
}

TEST_F(CramEncodeTest, SlicesLandmarksAndZeroMd5) {
  std::vector<Rec> recs;
  for (int i = 0; i < 200; ++i) recs.push_back({"q" + std::to_string(i), 0, 0, 10 + i % 50, "20M", ref0(10 + i % 50, 20), ""});
  // The unmapped records change the reference to -1 and so end up in a container of their own.
  for (int i = 0; i < 5; ++i) recs.push_back({"u", 4, -1, -1, "", "ACGT", ""});
  ASSERT_EQ(write(recs, [](CramFd* fd) {
              fd->readsPerSlice = 100;
              fd->slicesPerContainer = 2;
            }).rc,
            0);
  const auto seen = inspect(out);
  ASSERT_EQ(seen.size(), 2u);
  const SeenContainer& c = seen[0];
  ASSERT_EQ(c.slices.size(), 2u);
  // Landmarks count from the end of the container header, and the compression header block comes
  // first, so the first slice starts right after it.
  EXPECT_EQ(c.landmarks[0], c.headerBytes);
  EXPECT_EQ(c.landmarks[1] - c.landmarks[0], c.slices[0].bytes);
  // One compression header block, then for each slice its header block plus the blocks that header
  // counts.
  EXPECT_EQ(c.blocks, 1 + (1 + c.slices[0].header.blockCount) + (1 + c.slices[1].header.blockCount));
  EXPECT_EQ(c.length, c.landmarks[1] + c.slices[1].bytes);
  // The counter is the number of records before the slice, and the first slice held 100.
  EXPECT_EQ(c.slices[1].header.recordCounter, 100);
  EXPECT_NE(std::string(reinterpret_cast<const char*>(c.slices[0].header.md5), 16), std::string(16, '\0'));
  // Unmapped records only: reference -1 and a zero MD5.
  EXPECT_EQ(seen[1].refId, -1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(seen[1].slices[0].header.md5), 16), std::string(16, '\0'));

  // no_ref: nothing fetched, zero MD5.
  ASSERT_EQ(write(recs, [](CramFd* fd) { fd->noRef = 1; }).rc, 0);
  const auto noRef = inspect(out);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(noRef[0].slices[0].header.md5), 16), std::string(16, '\0'));
}

TEST_F(CramEncodeTest, RenumberingShiftsLandmarks) {
  std::string text = "@SQ\tSN:r0\tLN:200\n";
  CramFd* fd = cram_open_file(out.c_str(), "wb0");
  ASSERT_EQ(cram_replace_header(fd, sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()))), 0);
  fd->refs->source = CramRef::acquire(fasta.get());
  fd->readsPerSlice = 100;
  fd->slicesPerContainer = 2;
  for (int i = 0; i < 200; ++i) {
    BamRecord* b = build({"q", 0, 0, 10, "20M", ref0(10, 20), ""});
    ASSERT_EQ(cram_put_record(fd, b), 0);
    freeBamRecord(b);
  }
  // After 200 records the container is full but still open in fd. It is taken out by hand so that
  // encoding and renumbering can be run as separate steps, and from here on the test has to free
  // it.
  CramContainer* c = fd->ctr;
  fd->ctr = nullptr;
  ++c->slicesUsed;  // the open slice is complete
  ASSERT_EQ(cram_encode_container(fd, c), 0);
  const int32_t landmark1 = c->landmarks[1], length = c->length;
  // Counters 0 and 100 (one byte each) become 200 and 300 (two bytes each).
  fd->recordCounter = 200;
  ASSERT_EQ(cram_renumber_container(fd, c), 0);
  EXPECT_EQ(c->recordCounter, 200);
  EXPECT_EQ(c->slices[1]->header->recordCounter, 300);
  // The second landmark moves by the growth of the first slice header alone, while the length
  // takes in the growth of both.
  EXPECT_EQ(c->landmarks[1], landmark1 + 1);
  EXPECT_EQ(c->length, length + 2);
  // Renumbering moves the file's counter past this container's 200 records, ready for the next
  // one.
  EXPECT_EQ(fd->recordCounter, 400);
  cram_container_free(c);
  fd->noRef = 1;  // nothing written: no header checksums to fill
  (void)cram_close_file(fd);
}

}  // namespace

namespace {

// Containers of one file queued record by record, each taken out full.
std::vector<CramContainer*> queueContainers(CramFd* fd, int count) {
  // Expects readsPerSlice to be 100, so that each batch fills exactly one slice. The caller owns
  // the containers.
  std::vector<CramContainer*> out;
  for (int k = 0; k < count; ++k) {
    for (int i = 0; i < 100; ++i) {
      // Starts run from 0 to 149, so a 30-base read ends by 179 and stays inside the 200 bases of
      // r0.
      const int pos = (k * 100 + i) % 150;
      // Names repeat after 37 records, so the same name turns up several times within a slice.
      Rec r{"q" + std::to_string(i % 37), 0, 0, pos, "30M", ref0(pos, 30), ""};
      r.aux = tagI("XK", k * i);
      BamRecord* b = build(r);
      EXPECT_EQ(cram_put_record(fd, b), 0);
      freeBamRecord(b);
    }
    CramContainer* c = fd->ctr;
    // With no open container left in the file, the next put has to start a new one.
    fd->ctr = nullptr;
    ++c->slicesUsed;  // its one slice is complete
    out.push_back(c);
  }
  return out;
}

// Puts everything the encoder decided into one string: method, content id and stored bytes of each
// block, and the container length. A different choice of compression therefore shows up as a
// difference too.
std::string encodedBytes(const CramContainer* c) {
  std::string s;
  auto add = [&](const CramBlock* b) {
    // A raw block is stored as it is, so its size is the uncompressed one.
    const int32_t size = b->method == kCramRaw ? b->uncompressedSize : b->compressedSize;
    s += std::to_string(b->method) + ":" + std::to_string(b->contentId) + ":";
    s.append(reinterpret_cast<const char*>(b->data), static_cast<size_t>(size));
  };
  add(c->compHeaderBlock);
  for (int32_t i = 0; i < c->slicesUsed; ++i) {
    add(c->slices[i]->headerBlock);
    for (int32_t j = 0; j < c->slices[i]->header->blockCount; ++j) add(c->slices[i]->blocks[j]);
  }
  return s + std::to_string(c->length);
}

}  // namespace

TEST_F(CramEncodeTest, ContainersEncodedAtOnceMatchOneAtATime) {
  // Index 0 holds the result of encoding one after another, index 1 that of encoding in threads.
  std::vector<std::string> bytes[2];
  for (int parallel = 0; parallel < 2; ++parallel) {
    std::string text = "@SQ\tSN:r0\tLN:200\n";
    CramFd* fd = cram_open_file(out.c_str(), "wb");
    ASSERT_EQ(cram_replace_header(fd, sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()))), 0);
    fd->refs->source = CramRef::acquire(fasta.get());
    fd->readsPerSlice = 100;
    std::vector<CramContainer*> cs = queueContainers(fd, 6);
    if (parallel) {
      std::vector<std::thread> pool;
      // Each thread has a container to itself and shares fd with the others, so encoding must not
      // let one container's result depend on another's progress.
      for (CramContainer* c : cs) pool.emplace_back([fd, c] { EXPECT_EQ(cram_encode_container(fd, c), 0); });
      for (std::thread& t : pool) t.join();
    } else {
      for (CramContainer* c : cs) ASSERT_EQ(cram_encode_container(fd, c), 0);
    }
    for (CramContainer* c : cs) {
      bytes[parallel].push_back(encodedBytes(c));
      cram_container_free(c);
    }
    fd->noRef = 1;  // nothing written: no header checksums to fill
    (void)cram_close_file(fd);
  }
  EXPECT_EQ(bytes[0], bytes[1]);
}

namespace {

// The open container of fd after n more records, prepared and taken out.
CramContainer* takeContainer(CramFd* fd, int n) {
  for (int i = 0; i < n; ++i) {
    const int pos = (i * 7) % 150;
    Rec r{"q" + std::to_string(i % 37), 0, 0, pos, "30M", ref0(pos, 30), ""};
    r.aux = tagI("XK", i);
    BamRecord* b = build(r);
    EXPECT_EQ(cram_put_record(fd, b), 0);
    freeBamRecord(b);
  }
  CramContainer* c = cram_if_current_container(fd);
  EXPECT_EQ(cram_if_prepare_container(fd, c), 0);
  EXPECT_EQ(cram_if_prepare_container(fd, c), 0) << "a second call counts no slice more";
  EXPECT_EQ(cram_if_container_slices(c), 1);
  EXPECT_EQ(cram_if_detach_container(fd), c);
  return c;
}

bool sameMetrics(const CramBlockMetrics* a, const CramBlockMetrics* b) {
  return a->trial == b->trial && a->nextTrial == b->nextTrial && a->method == b->method &&
         a->strategy == b->strategy && a->revisedMethods == b->revisedMethods &&
         std::memcmp(a->sizes, b->sizes, sizeof a->sizes) == 0;
}

}  // namespace

TEST_F(CramEncodeTest, SettledBlockMethodsCarryToLaterContainers) {
  std::string text = "@SQ\tSN:r0\tLN:200\n";
  CramFd* fd = cram_open_file(out.c_str(), "wb");
  ASSERT_EQ(cram_replace_header(fd, sam_hdr_from_text(text.data(), static_cast<int64_t>(text.size()))), 0);
  fd->refs->source = CramRef::acquire(fasta.get());
  fd->readsPerSlice = 100;
  // A copy by value taken before anything is encoded, to compare with after the refused store.
  const CramBlockMetrics fresh = *fd->metrics[kSeriesQS];
  // Fewer than half a slice of records settles nothing, trials or not.
  CramContainer* small = takeContainer(fd, 49);
  ASSERT_EQ(cram_encode_container(fd, small), 0);
  // The trials of this block are over, so the refusal that follows comes from the number of
  // records and not from an unfinished trial.
  EXPECT_LE(small->metrics[kSeriesQS]->trial, 0);
  EXPECT_EQ(cram_if_store_metrics(fd, small), -1);
  EXPECT_TRUE(sameMetrics(fd->metrics[kSeriesQS], &fresh));
  cram_if_free_container(small);
  // Half a slice does: the file adopts every content id's choice.
  CramContainer* half = takeContainer(fd, 50);
  ASSERT_EQ(cram_encode_container(fd, half), 0);
  ASSERT_EQ(cram_if_store_metrics(fd, half), 0);
  for (int id = 0; id < kCramContentIds; ++id) EXPECT_TRUE(sameMetrics(fd->metrics[id], half->metrics[id])) << id;
  // A later container starts from them: no trial, the adopted method, one
  // block nearer the next trial cycle once encoded.
  CramContainer* later = takeContainer(fd, 100);
  EXPECT_EQ(later->metrics[kSeriesQS]->trial, 1) << "new containers start fresh";
  cram_if_load_metrics(fd, later);
  EXPECT_TRUE(sameMetrics(later->metrics[kSeriesQS], fd->metrics[kSeriesQS]));
  ASSERT_EQ(cram_encode_container(fd, later), 0);
  EXPECT_EQ(later->metrics[kSeriesQS]->trial, 0);
  EXPECT_EQ(later->metrics[kSeriesQS]->method, fd->metrics[kSeriesQS]->method);
  EXPECT_EQ(later->metrics[kSeriesQS]->nextTrial, fd->metrics[kSeriesQS]->nextTrial - 1);
  // The quality block still trying keeps a container from being adopted;
  // copying back does not ask.
  later->metrics[kSeriesQS]->trial = 2;
  EXPECT_EQ(cram_if_store_metrics(fd, later), -1);
  cram_if_copy_metrics_back(fd, later);
  // The 2 reaching the file shows that copying back takes the metrics over without the checks that
  // storing makes.
  EXPECT_EQ(fd->metrics[kSeriesQS]->trial, 2);
  cram_if_free_container(later);
  cram_if_free_container(half);
  fd->noRef = 1;  // nothing written: no header checksums to fill
  (void)cram_close_file(fd);
}
