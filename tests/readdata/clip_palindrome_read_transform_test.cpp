/*
 * Checks a read filter that hard-clips the leading soft clip of a read when its first bases match
 * the reverse complement of the reference near the far end of the fragment. The fixture writes a
 * small FASTA with its index and builds the header and read group, palindromicRead builds a read
 * that qualifies, and the tests vary one condition at a time. apply returns either the very read
 * it was given or a new one the caller owns, so the tests compare pointers to see whether clipping
 * took place.
 */
#include "readdata/clip_palindrome_read_transform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "readdata/fa_handle.h"
#include "readdata/sam_header.h"
#include "read/read_test_util.h"

namespace {

// Expects upper-case A, C, G and T: any character other than A, T or C falls through to 'C'.
std::string revcomp(const std::string& s) {
  std::string out(s.rbegin(), s.rend());
  for (char& c : out) c = c == 'A' ? 'T' : c == 'T' ? 'A' : c == 'C' ? 'G' : 'C';
  return out;
}

// A 300-base contig "chr1" of a fixed pseudo-random sequence, with its .fai.
class PalindromeTest : public testing::Test {
 protected:
  void SetUp() override {
    char dirTemplate[] = "/tmp/qv_palindrome_XXXXXX";
    ASSERT_TRUE(mkdtemp(dirTemplate));
    dir_ = dirTemplate;
    uint32_t x = 12345;
    for (int i = 0; i < 300; ++i) {
      // The unsigned arithmetic wraps at 32 bits, which gives the same sequence on each run. Bits
      // 16 and 17 pick the base because the low bits of such a generator repeat after very few
      // steps.
      x = x * 1103515245u + 12345u;
      ref_ += "ACGT"[(x >> 16) & 3];
    }
    std::string fa = dir_ + "/ref.fa";
    FILE* f = fopen(fa.c_str(), "w");
    fprintf(f, ">chr1\n%s\n", ref_.c_str());
    fclose(f);
    f = fopen((fa + ".fai").c_str(), "w");
    // The index fields are name, length, offset of the first base, bases per line and bytes per
    // line. The offset is 6 because ">chr1\n" takes six bytes, and 301 is 300 bases plus the
    // newline.
    fprintf(f, "chr1\t300\t6\t300\t301\n");
    fclose(f);
    reference_ = std::make_unique<FAHandle>(fa.c_str());
    header_ = std::make_unique<SamHeader>(std::vector<SamHeaderSource>{}, std::vector<ReadHeaderModifier*>{}, 1);
    header_->contigs.push_back({"chr1", 0, 300});
    group_.header = header_.get();
  }
  void TearDown() override {
    // Dropped first, so that the reference is gone before the file it was opened on.
    reference_.reset();
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<ReadFilter> transform(const char* text = "ClipPalindromeReadTransform") {
    std::unique_ptr<ReadFilter> t(createReadFilter(text));
    EXPECT_TRUE(t && t->init(header_.get(), reference_.get(), nullptr));
    return t;
  }

  // A forward proper pair at 100 with insert size 40 and CIGAR 10S40M whose
  // first 15 bases are the reverse complement of the reference at [125, 140),
  // with mismatches at the first `mismatches` of them.
  std::unique_ptr<BAMRead> palindromicRead(int mismatches, RecordSpec spec = {}) {
    // Zero counts as "not set" for position, flag and insert size, and so does the CIGAR "10M". A
    // test that needs position 0 or insert size 0 therefore has to build its record directly.
    if (!spec.pos) spec.pos = 100;
    spec.cigar = spec.cigar == std::string("10M") ? "10S40M" : spec.cigar;
    if (!spec.flag) spec.flag = 0x1 | 0x2 | 0x20;
    if (!spec.isize) spec.isize = 40;
    spec.mtid = 0;
    if (spec.mpos < 0) spec.mpos = 110;
    spec.aux = zTag("BI", std::string(50, 'B'));
    RecordPtr rec = makeRecord(spec);
    std::string bases = ref_.substr(spec.pos, 50);
    // The window ends where the fragment does, 100 + 40 = 140, and is 15 bases long, hence its
    // start at 125.
    std::string head = revcomp(ref_.substr(125, 15));
    // An A becomes C and anything else becomes A, so the new base always differs from the old one.
    for (int i = 0; i < mismatches; ++i) head[static_cast<size_t>(i)] = head[static_cast<size_t>(i)] == 'A' ? 'C' : 'A';
    bases.replace(0, 15, head);
    bam1_set_seq(rec.get(), bases.c_str(), false);
    return std::make_unique<BAMRead>(rec.get(), &group_, false);
  }

  std::string dir_;
  std::string ref_;
  std::unique_ptr<FAHandle> reference_;
  std::unique_ptr<SamHeader> header_;
  ReadGroupRecord group_;
};

TEST_F(PalindromeTest, ClipsWhenEnoughBasesMatch) {
  struct Case {
    int mismatches;
    bool clipped;
  } cases[] = {{0, true}, {1, true}, {2, false}};  // 15/15, 14/15 >= 0.9, 13/15 < 0.9
  auto t = transform();
  for (const Case& c : cases) {
    auto read = palindromicRead(c.mismatches);
    // Set on the read itself, to show that clipping carries it over to the new one.
    read->inputIndex = 3;
    std::unique_ptr<Read> out(t->apply(read.get()));
    if (!c.clipped) {
      // The filter handed back the input, which read already owns, so out has to let go of it or
      // it would be deleted twice.
      EXPECT_EQ(out.release(), read.get()) << c.mismatches;
      continue;
    }
    ASSERT_NE(out.get(), read.get()) << c.mismatches;
    // The ten soft-clipped bases are removed, not just relabelled: bases and BI values both shrink
    // from 50 to 40. Position and end stay the same, since clipped bases do not consume reference.
    EXPECT_EQ(out->cigarString(), "10H40M");
    EXPECT_EQ(out->seqLen, 40);
    EXPECT_EQ(std::string(out->getSeq(), 40), std::string(read->getSeq() + 10, 40));
    EXPECT_EQ(out->pos, read->pos);
    EXPECT_EQ(out->end, read->end);
    EXPECT_EQ(out->flag, read->flag);
    EXPECT_EQ(out->isize, 40);
    EXPECT_EQ(out->mpos, 110u);
    EXPECT_EQ(out->inputIndex, 3);
    EXPECT_EQ(out->readGroup, &group_);
    EXPECT_EQ(std::string(out->name), "r1");
    EXPECT_EQ(std::string(out->getBI()), std::string(40, 'B'));
  }
}

TEST_F(PalindromeTest, NonCandidatesPassUnchanged) {
  auto t = transform();
  RecordSpec zeroIsize;
  zeroIsize.isize = 0;
  zeroIsize.pos = 100;
  auto spec = [](uint32_t flag, const char* cigar, uint32_t pos = 100) {
    RecordSpec s;
    s.flag = flag;
    s.cigar = cigar;
    s.pos = pos;
    return s;
  };
  RecordSpec cases[] = {
      spec(0x1 | 0x2 | 0x20 | 0x10, "10S40M"),  // both mates on one strand
      spec(0x1 | 0x2, "10S40M"),                // both forward
      spec(0x1 | 0x20, "10S40M"),               // not a proper pair
      spec(0x1 | 0x2 | 0x20 | 0x8, "10S40M"),   // mate unmapped
      spec(0x1 | 0x2 | 0x20, "50M"),            // first op M
  };
  for (RecordSpec& s : cases) {
    // The bases would qualify for clipping with 0 mismatches, so just the flag or the CIGAR can be
    // what holds the filter back.
    auto read = palindromicRead(0, s);
    EXPECT_EQ(t->apply(read.get()), read.get()) << s.flag << " " << s.cigar;
  }
  // Insert size 0.
  RecordPtr rec = makeRecord(spec(0x1 | 0x2 | 0x20, "10S40M"));
  // Built without palindromicRead, which would replace the zero insert size with 40.
  BAMRead noIsize(rec.get(), &group_, false);
  EXPECT_EQ(t->apply(&noIsize), &noIsize);
}

TEST_F(PalindromeTest, WindowsOutsideTheReferencePassUnchanged) {
  auto t = transform();
  // A forward read at 0 whose window would start at 10 - 15.
  RecordSpec s;
  s.flag = 0x1 | 0x2 | 0x20;
  s.cigar = "10S40M";
  s.pos = 0;
  s.isize = 10;
  s.mtid = 0;
  s.mpos = 0;
  // Also built directly, because the helper would move position 0 to 100. The fragment ends at 0 +
  // 10, and a 15-base window from there would begin at -5.
  RecordPtr rec = makeRecord(s);
  BAMRead before(rec.get(), &group_, false);
  EXPECT_EQ(t->apply(&before), &before);
  // A read on a contig the reference lacks.
  header_->contigs.push_back({"chrX", 0, 1000});
  RecordSpec other;
  // Index 1 is the chrX just added to the header, a contig the FASTA file does not contain.
  other.tid = 1;
  auto read = palindromicRead(0, other);
  read->tid = 1;
  EXPECT_EQ(t->apply(read.get()), read.get());
  // Without a reference the transform cannot be initialised.
  std::unique_ptr<ReadFilter> bare(createReadFilter("ClipPalindromeReadTransform"));
  // Capturing starts before init, which must both fail and print the reason.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(bare->init(header_.get(), nullptr, nullptr));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "ClipPalindromeReadTransform: requires reference\n");
}

TEST_F(PalindromeTest, CloneKeepsOptionsWithItsOwnReference) {
  // Raising the fraction to 1 tells a clone with kept options from one with defaults: one mismatch
  // in 15 passes at 0.9 but not here.
  auto t = transform("ClipPalindromeReadTransform,min_match_fraction=1");
  FAHandle copy(*reference_);
  std::unique_ptr<ReadFilter> c(t->clone(&copy));
  auto exact = palindromicRead(0);
  auto oneOff = palindromicRead(1);
  std::unique_ptr<Read> clipped(c->apply(exact.get()));
  EXPECT_NE(clipped.get(), exact.get());
  EXPECT_EQ(c->apply(oneOff.get()), oneOff.get());  // 14/15 < 1
  // EXPECT_NE lets the test go on after a failure, and then both pointers would own the same read.
  // Releasing one avoids a double delete.
  if (clipped.get() == exact.get()) clipped.release();
}

}  // namespace
