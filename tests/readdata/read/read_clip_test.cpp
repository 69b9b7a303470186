/*
 * Checks how a read is cut to a reference window and how the clips of two mates are linked. Test
 * reads are built from a RecordSpec, their qualities or bases are changed where a case needs it,
 * and a clip function fills a ReadClip with the kept query and reference ranges. Linking then
 * stores in each clip a pointer to the other, the overlap and the quality caps, which the quality
 * getters apply when asked. Because linked clips point at each other, the vectors that hold them
 * must not grow or be refilled while the links are in use.
 */
#include "readdata/read/read_clip.h"

#include <gtest/gtest.h>

#include <list>
#include <string>
#include <vector>

#include "readdata/read/read_test_util.h"
#include "readdata/sam_header.h"

namespace {

// One row of the clip table. start and end are the half-open window, the query and ref fields give
// the part kept, and the span fields give the aligned extent of the whole read: 50M at 100 cut to
// 110-140 keeps query 10-40 but spans 100-150. The last fields have defaults, so most rows leave
// them out.
struct ClipCase {
  const char* label;
  const char* cigar;
  uint32_t start, end;
  int options;     // -1: makeSimpleReadClip
  int goodPrefix;  // only the first goodPrefix bases reach quality 20; -1 all
  bool ok;
  int32_t queryStart, queryEnd;
  uint32_t refStart, refEnd, spanStart, spanEnd;
  uint32_t flag = 0;
  int32_t mpos = -1, isize = 0;
  int badPrefix = 0;  // the first badPrefix bases are below quality 20
};

TEST(ReadClipTest, ClipTable) {
  // 10M5D10M at 100 has its deletion at 110-115: a window that starts at 112 begins with query 10
  // at 115, and one that ends at 112 stops at 110. For 10S40M the five good bases lie at 90-95;
  // the shift moves them up to the alignment start, 95-100, and the span by the same 5. The
  // adaptor row has isize 30 and keeps 30 bases, 95 to 125.
  const ClipCase cases[] = {
      {"50M inside", "50M", 110, 140, 0, -1, true, 10, 40, 110, 140, 100, 150},
      {"insertion at start, clip", "10M5I10M", 110, 120, 0, -1, true, 10, 25, 110, 120, 100, 120},
      {"insertion at start, simple", "10M5I10M", 110, 120, -1, -1, true, 10, 25, 110, 120, 100, 120},
      {"start in deletion", "10M5D10M", 112, 125, 0, -1, true, 10, 20, 115, 125, 100, 125},
      {"start in deletion, simple", "10M5D10M", 112, 125, -1, -1, true, 10, 20, 115, 125, 100, 125},
      {"end in deletion", "10M5D10M", 100, 112, 0, -1, true, 0, 10, 100, 110, 100, 125},
      {"end in deletion, simple", "10M5D10M", 100, 112, -1, -1, true, 0, 10, 100, 110, 100, 125},
      {"end after deletion", "10M5D10M", 100, 115, 0, -1, true, 0, 10, 100, 110, 100, 125},
      {"end after deletion, simple", "10M5D10M", 100, 115, -1, -1, true, 0, 10, 100, 110, 100, 125},
      {"soft clip kept", "5S45M", 0, 1000, 0, -1, true, 0, 50, 95, 145, 100, 145},
      {"aligned only", "5S45M", 0, 1000, kClipAlignedOnly, -1, true, 5, 50, 100, 145, 100, 145},
      {"adaptor mode, no adaptor", "5S45M", 0, 1000, kClipAdaptor, -1, true, 5, 50, 100, 145, 100, 145},
      {"simple leaves soft clips in", "5S45M", 0, 1000, -1, -1, true, 0, 50, 100, 145, 100, 145},
      {"good bases in clip, shifted", "10S40M", 0, 1000, 0, 5, true, 0, 5, 95, 100, 105, 145},
      {"good bases in clip, no shift", "10S40M", 0, 1000, kClipNoShift, 5, true, 0, 5, 90, 95, 100, 140},
      {"good bases in clip, aligned only", "10S40M", 0, 1000, kClipAlignedOnly, 5, false, 0, 0, 0, 0, 0, 0},
      {"no base good", "10M", 0, 1000, 0, 0, false, 0, 0, 0, 0, 0, 0},
      {"window misses", "10M", 200, 300, 0, -1, false, 0, 0, 0, 0, 0, 0},
      {"adaptor cut", "5S45M", 0, 1000, kClipAdaptor, -1, true, 0, 30, 95, 125, 100, 145, 0x1 | 0x20, 110, 30},
      {"bad bases first", "50M", 0, 1000, 0, -1, true, 3, 50, 103, 150, 100, 150, 0, -1, 0, 3},
      {"bad bases at both ends", "50M", 0, 1000, 0, 47, true, 3, 47, 103, 147, 100, 150, 0, -1, 0, 3},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.label);
    RecordSpec s;
    s.cigar = c.cigar;
    s.flag = c.flag;
    // A row without a mate position gets no mate contig either, so the read does not look half
    // placed.
    s.mtid = c.mpos >= 0 ? 0 : -1;
    s.mpos = c.mpos;
    s.isize = c.isize;
    auto read = makeRead(s);
    // Quality 5 is below the threshold of 20 passed to makeReadClip. A goodPrefix of 0 spoils the
    // entire read, while -1 leaves the qualities alone.
    if (c.goodPrefix >= 0)
      for (int i = c.goodPrefix; i < read->seqLen; ++i) read->qual[i] = 5;
    for (int i = 0; i < c.badPrefix; ++i) read->qual[i] = 5;
    ReadClip clip{};
    const bool ok = c.options < 0 ? makeSimpleReadClip(*read, c.start, c.end, clip)
                                  : makeReadClip(*read, c.start, c.end, 20, clip, c.options);
    ASSERT_EQ(ok, c.ok);
    // The zeros in a refused row are fillers; the clip's content after a refusal is not checked.
    if (!ok) continue;
    EXPECT_EQ(clip.read, read.get());
    EXPECT_EQ(clip.queryStart, c.queryStart);
    EXPECT_EQ(clip.queryEnd, c.queryEnd);
    EXPECT_EQ(clip.refStart, c.refStart);
    EXPECT_EQ(clip.refEnd, c.refEnd);
    EXPECT_EQ(clip.spanStart, c.spanStart);
    EXPECT_EQ(clip.spanEnd, c.spanEnd);
    EXPECT_EQ(clip.mate, nullptr);
    // An unlinked clip already carries these caps: 20 where mates agree, 0 where they differ, and
    // 255, which means no cap, for indels.
    EXPECT_EQ(clip.capAgree, 20);
    EXPECT_EQ(clip.capDisagree, 0);
    EXPECT_EQ(clip.capIndel, 255);
  }
}

TEST(ReadClipTest, MalformedReadGivesNoClip) {
  RecordSpec s;
  // The CIGAR claims 20 bases and the read has 10, so clipping by it would run past the sequence.
  // The two calls that take a quality threshold pass 0, so quality cannot be the reason for the
  // refusal.
  s.cigar = "20M";
  s.seqLen = 10;
  auto read = makeRead(s);
  ReadClip clip{};
  EXPECT_FALSE(makeSimpleReadClip(*read, 100, 120, clip));
  EXPECT_FALSE(makeReadClip(*read, 100, 120, 0, clip, 0));
  EXPECT_FALSE(makeReadClipInRegion(*read, 100, 120, 110, 0, 0, clip));
}

TEST(ReadClipTest, ClipInRegionTable) {
  struct Case {
    const char* cigar;
    uint32_t start, end, site;
    int32_t distance;
    int32_t queryStart, queryEnd;
    uint32_t refStart, refEnd;
  };
  // In the deletion rows the clip ends 10 past the window, the deletion's length: window 100-130
  // gives query 0-30 up to 140. In the soft clip rows the reference range is widened by the
  // distance of 9 at both ends: 96 - 9 = 87 with the soft clip, 100 - 9 = 91 without, and 114 + 9
  // = 123.
  const Case cases[] = {
      {"20M10D20M", 100, 130, 5000, 0, 0, 30, 100, 140},
      {"20M10D20M", 125, 140, 5000, 0, 20, 40, 130, 150},
      {"4S10M17M", 85, 114, 105, 9, 0, 18, 87, 123},   // near the site: soft clip kept
      {"4S10M17M", 85, 114, 5000, 9, 4, 18, 91, 123},  // far: dropped
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cigar) + " site " + std::to_string(c.site));
    RecordSpec s;
    s.cigar = c.cigar;
    auto read = makeRead(s);
    ReadClip clip{};
    ASSERT_TRUE(makeReadClipInRegion(*read, c.start, c.end, c.site, c.distance, 20, clip));
    EXPECT_EQ(clip.queryStart, c.queryStart);
    EXPECT_EQ(clip.queryEnd, c.queryEnd);
    EXPECT_EQ(clip.refStart, c.refStart);
    EXPECT_EQ(clip.refEnd, c.refEnd);
    EXPECT_EQ(clip.mate, nullptr);
  }
}

TEST(ReadClipTest, LinkedMatesCapQualities) {
  RecordSpec s;
  s.cigar = "50M";
  s.name = "m";
  s.flag = 0x1;
  s.mtid = 0;
  s.mpos = 120;
  auto a = makeRead(s);
  s.pos = 120;
  s.mpos = 100;
  auto b = makeRead(s);
  // b's bases are ACGT... from its own start: make position 125 differ.
  char* bases = const_cast<char*>(b->getSeq());
  const char* aBases = a->getSeq();
  // a covers 100-150 and b 120-170, so a's base 20 + i and b's base i share a position. The copy
  // makes the 30 shared bases agree before one of them is changed.
  for (int i = 0; i < 30; ++i) bases[i] = aBases[20 + i];
  bases[5] = aBases[25] == 'A' ? 'C' : 'A';

  // Sized up front: the clips will point at each other, so the elements must stay where they are.
  std::vector<ReadClip> clips(2);
  ASSERT_TRUE(makeSimpleReadClip(*a, 0, 1000, clips[0]));
  ASSERT_TRUE(makeSimpleReadClip(*b, 0, 1000, clips[1]));
  // The caps are given in the order agree, disagree, indel.
  markOverlappingMates(clips, 20, 0, 255);
  ASSERT_EQ(clips[0].mate, &clips[1]);
  EXPECT_EQ(clips[0].overlapOffset, 20);
  EXPECT_EQ(clips[0].overlapLength, 30);
  EXPECT_EQ(clips[1].overlapOffset, 0);
  EXPECT_EQ(clips[1].overlapLength, 30);

  uint8_t buf[64];
  // The capped qualities go through buf, as the read's own array must stay unchanged for other
  // users.
  const uint8_t* q = ReadClip::getQuals(buf, clips[0]);
  EXPECT_EQ(q[19], 30);  // outside the overlap
  EXPECT_EQ(q[20], 20);  // agree: capped at 20
  EXPECT_EQ(q[25], 0);   // disagree
  EXPECT_EQ(ReadClip::getQual(clips[1], 5), 0);
  EXPECT_EQ(ReadClip::getQual(clips[1], 6), 20);
  EXPECT_EQ(ReadClip::getQual(clips[1], 30), 30);

  char text[64];
  const char* ins = ReadClip::getInsQuals(text, clips[0]);
  EXPECT_EQ(std::string(ins, 50), std::string(20, 'N') + std::string(30, 'N'));  // cap 255: none
  // Linking again with an indel cap of 20 replaces the earlier caps. The text is quality plus 33,
  // so the default 'N' is 45 and the capped '5' is 20.
  linkMateClips(clips[0], clips[1], 20, 0, 20);
  ins = ReadClip::getInsQuals(text, clips[0]);
  EXPECT_EQ(std::string(ins, 50), std::string(20, 'N') + std::string(30, '5'));
  // b's overlap is its first 30 bases, so the capped part comes first here and last in a.
  const char* del = ReadClip::getDelQuals(text, clips[1]);
  EXPECT_EQ(std::string(del, 50), std::string(30, '5') + std::string(20, 'N'));

  // Unlinked clips hand out the read's own qualities.
  ReadClip lone{};
  ASSERT_TRUE(makeSimpleReadClip(*a, 110, 1000, lone));
  // The window starts 10 bases into the read, so the getter returns a pointer into its qualities
  // and leaves buf unused.
  EXPECT_EQ(ReadClip::getQuals(buf, lone), a->qual + 10);
}

TEST(ReadClipTest, CollectFindAndPairClips) {
  auto mk = [](const char* name, uint32_t pos, int32_t mpos, uint32_t flag) {
    RecordSpec s;
    s.name = name;
    s.cigar = "50M";
    s.pos = pos;
    s.flag = 0x1 | flag;
    s.mtid = 0;
    s.mpos = mpos;
    return makeRead(s);
  };
  auto a1 = mk("A", 100, 130, 0), b1 = mk("B", 110, 400, 0), a2 = mk("A", 130, 100, 0x10);
  // Out of position order on purpose, to show that the clips come back sorted.
  std::list<Read*> reads{a2.get(), b1.get(), a1.get()};
  std::vector<ReadClip> clips;
  std::vector<int> partners;
  findMateClips(0, 1000, reads, clips, partners);
  ASSERT_EQ(clips.size(), 3u);
  EXPECT_EQ(clips[0].read, a1.get());  // sorted by reference start
  EXPECT_EQ(clips[2].read, a2.get());
  // Each entry is the index of the clip's partner, or -1: B's mate is not in the list.
  EXPECT_EQ(partners, (std::vector<int>{2, -1, 0}));
  // A third clip of the name takes the first over; the second keeps naming it.
  auto a3 = mk("A", 200, 100, 0x800);
  reads.push_back(a3.get());
  findMateClips(0, 1000, reads, clips, partners);
  EXPECT_EQ(partners, (std::vector<int>{3, -1, 0, 0}));
  // Takes the supplementary read out again, as the steps below count on the first three reads.
  reads.pop_back();

  // a2 has no base of quality 20, so no clip of its own; it comes as a
  // whole-read clip linked over the part it shares with a1's clip ([130, 140)).
  for (int i = 0; i < a2->seqLen; ++i) a2->qual[i] = 5;
  // The threshold of 20 leaves clips for a1 and b1 alone.
  collectReadClips(100, 140, 20, reads, clips, 0);
  ASSERT_EQ(clips.size(), 2u);
  std::vector<ReadClip> paired;
  makePairedReadClips(clips, reads, paired, 20, 255, 20);
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].read, a2.get());
  EXPECT_EQ(paired[0].spanStart, 130u);
  EXPECT_EQ(paired[0].spanEnd, 180u);
  EXPECT_EQ(paired[0].mate, &clips[0]);
  EXPECT_EQ(clips[0].mate, &paired[0]);
  // a1's clip starts at 100 and a2 at 130, so the overlap begins at base 30 of one and base 0 of
  // the other. It is 10 long, as a1's clip stops at the window's end, 140.
  EXPECT_EQ(clips[0].overlapOffset, 30);
  EXPECT_EQ(paired[0].overlapOffset, 0);
  EXPECT_EQ(paired[0].overlapLength, 10);
  EXPECT_EQ(paired[0].capDisagree, 255);
  EXPECT_EQ(clips[1].mate, nullptr);

  // A window that ends before a2 starts: the whole-read clip stays unlinked.
  collectReadClips(100, 120, 20, reads, clips, 0);
  // Emptied by hand, so that the size of 1 below counts the clip of this call alone.
  paired.clear();
  makePairedReadClips(clips, reads, paired, 20, 255, 20);
  ASSERT_EQ(paired.size(), 1u);
  EXPECT_EQ(paired[0].mate, nullptr);
}

// One library sequenced for two samples: reads of one name in both are no
// mates, for every way mates are paired.
TEST(ReadClipTest, MatesShareTheSample) {
  ReadGroupRecord tumor, normal;
  tumor.sampleIndex = 0;
  normal.sampleIndex = 1;
  auto mk = [](uint32_t pos, int32_t mpos, uint32_t flag, const ReadGroupRecord* group) {
    RecordSpec s;
    s.name = "A";
    s.cigar = "50M";
    s.pos = pos;
    s.flag = 0x1 | flag;
    s.mtid = 0;
    s.mpos = mpos;
    return makeRead(s, group);
  };
  // The starts alternate between the samples, 100, 105, 130 and 135, and the four reads share one
  // name. Pairing by name alone could join tumor with normal; the right partners are two places
  // apart.
  auto t1 = mk(100, 130, 0, &tumor), n1 = mk(105, 135, 0, &normal), t2 = mk(130, 100, 0x10, &tumor),
       n2 = mk(135, 105, 0x10, &normal);
  std::list<Read*> reads{t1.get(), n1.get(), t2.get(), n2.get()};
  std::vector<ReadClip> clips;
  std::vector<int> partners;
  findMateClips(0, 1000, reads, clips, partners);
  EXPECT_EQ(partners, (std::vector<int>{2, 3, 0, 1}));

  collectSimpleReadClips(0, 1000, reads, clips);
  markOverlappingMates(clips, 20, 0, 255);
  EXPECT_EQ(clips[0].mate, &clips[2]);
  EXPECT_EQ(clips[1].mate, &clips[3]);

  // Each clip is linked with a whole-read clip of its own sample's mate.
  collectReadClips(100, 140, 20, reads, clips, 0);
  ASSERT_EQ(clips.size(), 4u);
  std::vector<ReadClip> paired;
  makePairedReadClips(clips, reads, paired, 20, 255, 20);
  // Stops the test here if a link is missing, before the mate pointer is followed.
  ASSERT_NE(clips[0].mate, nullptr);
  ASSERT_NE(clips[1].mate, nullptr);
  EXPECT_EQ(clips[0].mate->read, t2.get());
  EXPECT_EQ(clips[1].mate->read, n2.get());
  EXPECT_EQ(clips[2].mate->read, t1.get());
  EXPECT_EQ(clips[3].mate->read, n1.get());
}

}  // namespace
