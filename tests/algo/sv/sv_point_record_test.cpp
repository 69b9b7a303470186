/*
 * Checks the base codes, the word arena, the packing of breakpoint records, their retirement
 * through groups, and the line splitter. packPointSequence takes zeroed words from a
 * PackedWordArena and stores the clip before the anchor, both reverse-complemented on side 'R';
 * the decode functions undo this and return letters as sequenced. Random texts are compared with
 * plain letter-by-letter twins, and expected messages are read from captured stderr.
 */
#include "algo/sv/sv_point_record.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/algo/sv/sv_match_twins.h"

namespace sv {
namespace {

using svtwin::randomBases;

// The packed bases as letters, in packed order.
std::string packedLetters(const PointMtStruct& r) {
  std::string out;
  // Shows the stored order itself, so a side 'R' record comes out complemented here, unlike with
  // decodeClip and decodeAnchor.
  appendPackedBases(r.packed, 0, totalLength(r), false, out);
  return out;
}

TEST(SvBaseCode, ComplementsAndMessages) {
  struct Case {
    const char* text;
    const char* reversed;
    const char* message;
  };
  // N is its own complement and raises no message. An unknown letter is reported but kept, so
  // "AcG" becomes "CcT". Messages follow the reversed order: "A-x" names x first.
  const Case cases[] = {
      {"ACGTN", "NACGT", ""},
      {"AcG", "CcT", "unrecognized base c\n"},
      {"", "", ""},
      {"GATTACA", "TGTAATC", ""},
      {"A-x", "x-T", "unrecognized base x\nunrecognized base -\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(reverseComplement(std::string_view(c.text)), c.reversed) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
    testing::internal::CaptureStderr();
    const auto buffer = reverseComplement(c.text, std::strlen(c.text));
    EXPECT_STREQ(buffer.get(), c.reversed);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
  }

  const char letters[] = "ACGTN";
  const char complements[] = "TGCAN";
  for (int i = 0; i < 5; ++i) EXPECT_EQ(complementBase(letters[i]), complements[i]);
  testing::internal::CaptureStderr();
  // Unlike reverseComplement, which keeps an unknown letter, the single-base form turns it into N.
  EXPECT_EQ(complementBase('u'), 'N');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "unrecognized base u\n");

  for (int i = 0; i < 4; ++i) EXPECT_EQ(svBaseCode(kSvBaseLetters[i]), i);
  testing::internal::CaptureStderr();
  EXPECT_EQ(svBaseCode('N'), 0);
  EXPECT_EQ(svBaseCode('a'), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid base N\nInvalid base a\n");
}

TEST(SvBaseCode, WordCountsAndKmers) {
  // Rounds up at 32 bases a word. For 65535 bases the sum before the division passes 65535, so it
  // would wrap in 16-bit arithmetic.
  const std::pair<uint32_t, uint32_t> counts[] = {{0, 0}, {1, 1}, {32, 1}, {33, 2}, {64, 2}, {65, 3}, {65535, 2048}};
  for (const auto& [bases, words] : counts) EXPECT_EQ(packedWordCount(bases), words) << bases;

  // Every k-mer of texts that end exactly at their allocation's end,
  // across word boundaries, against the letters.
  std::mt19937 rng(5);
  for (size_t len : {1u, 31u, 32u, 33u, 64u, 95u, 130u}) {
    const std::string text = randomBases(rng, len);
    const auto packed = svtwin::packText(text);
    // k takes the values 1, 2, 3, 4, 9, 14, 19, 24 and 29. With k = 29 a k-mer from base 3 still
    // ends within the first word, while one from base 4 spans two words.
    for (uint32_t k = 1; k <= 32 && k <= len; k += (k < 4 ? 1 : 5)) {
      for (size_t pos = 0; pos + k <= len; ++pos) {
        ASSERT_EQ(packedKmer(packed.get(), pos, k), svtwin::kmerCode(text, pos, k)) << len << " " << pos << " " << k;
      }
    }
  }
}

TEST(SvPackedWordArena, ChunksAndZeroedWords) {
  PackedWordArena arena;
  EXPECT_EQ(arena.chunkCount(), 0u);
  uint64_t* first = arena.take(5);
  EXPECT_EQ(arena.chunkCount(), 1u);
  EXPECT_EQ(arena.fill(), 5u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(first[i], 0u);
  std::memset(first, 0xff, 5 * sizeof(uint64_t));
  // Would end exactly at the chunk's end: a new chunk.
  uint64_t* rest = arena.take(PackedWordArena::kChunkWords - 5);
  EXPECT_EQ(arena.chunkCount(), 2u);
  // fill() counts the words used in the newest chunk only, not across the arena.
  EXPECT_EQ(arena.fill(), PackedWordArena::kChunkWords - 5);
  EXPECT_EQ(rest[0], 0u);
  EXPECT_EQ(rest[PackedWordArena::kChunkWords - 6], 0u);
  // One word less fits behind the last request.
  uint64_t* next = arena.take(4);
  EXPECT_EQ(arena.chunkCount(), 2u);
  // Requests within one chunk lie back to back. Here kChunkWords - 5 + 4 stays one word below the
  // chunk's end, so no new chunk is needed.
  EXPECT_EQ(next, rest + PackedWordArena::kChunkWords - 5);
  // A request larger than a chunk gets a chunk of its own size.
  uint64_t* big = arena.take(PackedWordArena::kChunkWords + 3);
  EXPECT_EQ(arena.chunkCount(), 3u);
  // Touches the last word asked for, which shows that the chunk really has the larger size.
  big[PackedWordArena::kChunkWords + 2] = 1;
  EXPECT_EQ(arena.fill(), PackedWordArena::kChunkWords + 3);
  arena.take(1);
  // The oversized chunk is already full, so even a single word opens another one.
  EXPECT_EQ(arena.chunkCount(), 4u);
}

TEST(SvPointRecord, PacksClipFirst) {
  PackedWordArena arena;
  PointMtStruct right;
  right.side = 'R';
  ASSERT_TRUE(packPointSequence(right, "AAG", "CCT", arena));
  EXPECT_EQ(right.clipLen, 3);
  EXPECT_EQ(right.anchorLen, 3);
  // The clip AAG is stored as CTT, followed by the anchor CCT as AGG.
  EXPECT_EQ(packedLetters(right), "CTTAGG");
  EXPECT_EQ(right.packed[0] >> 12, 0u);  // bits past the last base stay zero
  EXPECT_EQ(decodeClip(right), "AAG");
  EXPECT_EQ(decodeAnchor(right), "CCT");
  EXPECT_EQ(decodeRead(right), "CCTAAG");
  // The junction is counted from the start of the read as sequenced: after the anchor on side 'R',
  // after the clip on side 'L'.
  EXPECT_EQ(junctionOffset(right), 3u);

  // The side keeps its default, under which the letters are packed as given.
  PointMtStruct left;
  ASSERT_TRUE(packPointSequence(left, "AAG", "CCTG", arena));
  EXPECT_EQ(packedLetters(left), "AAGCCTG");
  EXPECT_EQ(decodeRead(left), "AAGCCTG");
  EXPECT_EQ(decodeClip(left), "AAG");
  EXPECT_EQ(decodeAnchor(left), "CCTG");

  // Unknown letters are reported and packed as code 0 (its complement on
  // side 'R'); packing goes on.
  PointMtStruct odd;
  testing::internal::CaptureStderr();
  ASSERT_TRUE(packPointSequence(odd, "ANG", "xT", arena));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid base N\nInvalid base x\n");
  EXPECT_EQ(packedLetters(odd), "AAGAT");
  odd.side = 'R';
  testing::internal::CaptureStderr();
  ASSERT_TRUE(packPointSequence(odd, "ANG", "T", arena));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "Invalid base N\n");
  // ANG reversed and complemented is C, T for the N (code 0 complemented) and T; the anchor T adds
  // A.
  EXPECT_EQ(packedLetters(odd), "CTTA");

  PointMtStruct empty;
  ASSERT_TRUE(packPointSequence(empty, "", "", arena));
  EXPECT_EQ(decodeRead(empty), "");
  // Empty parts are packed without error, so code that needs both parts has to ask for them.
  EXPECT_FALSE(hasClipAndAnchor(empty));
}

TEST(SvPointRecord, RoundTripsReadsAsSequenced) {
  std::mt19937 rng(11);
  PackedWordArena arena;
  for (int i = 0; i < 3000; ++i) {
    const std::string read = randomBases(rng, rng() % 1001);
    // The junction may fall at 0 or at the read's full length, so records with an empty clip or an
    // empty anchor are covered too.
    const size_t junction = read.empty() ? 0 : rng() % (read.size() + 1);
    PointMtStruct r;
    r.side = rng() % 2 ? 'L' : 'R';
    // Side 'L' reads start with the clip, side 'R' reads end with it.
    const std::string first = read.substr(0, junction), second = read.substr(junction);
    const std::string& clip = r.side == 'L' ? first : second;
    const std::string& anchor = r.side == 'L' ? second : first;
    ASSERT_TRUE(packPointSequence(r, clip, anchor, arena));
    ASSERT_EQ(decodeRead(r), read);
    ASSERT_EQ(decodeClip(r), clip);
    ASSERT_EQ(decodeAnchor(r), anchor);
    ASSERT_EQ(junctionOffset(r), junction);
    // Whole words past the sequence's end are never part of it.
    const uint32_t len = totalLength(r);
    // A length that fills its last word has no spare bits, and the word at len / BASE_PER_DATA
    // would then lie past the sequence. For 100 bases the check looks at word 3 above its low 8
    // bits.
    if (len % BASE_PER_DATA != 0) {
      ASSERT_EQ(r.packed[len / BASE_PER_DATA] >> (2 * (len % BASE_PER_DATA)), 0u);
    }
  }
}

TEST(SvPointRecord, RefusesLengthsOutsideItsFields) {
  PackedWordArena arena;
  const std::string longest(kMaxAnchorLen, 'C');
  const std::string longClip(kMaxClipLen, 'G');
  PointMtStruct r;
  r.side = 'R';
  ASSERT_TRUE(packPointSequence(r, longClip, longest, arena));
  EXPECT_EQ(r.anchorLen, kMaxAnchorLen);
  EXPECT_EQ(r.clipLen, kMaxClipLen);
  EXPECT_EQ(decodeRead(r), longest + longClip);

  // Copies the pointer to the packed words, not the words, so the comparison below shows that a
  // refused call neither repoints the record nor takes words from the arena.
  const PointMtStruct before = r;
  const uint64_t fill = arena.fill();
  EXPECT_FALSE(packPointSequence(r, longClip + "A", "ACGT", arena));
  EXPECT_FALSE(packPointSequence(r, "ACGT", longest + "A", arena));
  EXPECT_EQ(r.packed, before.packed);
  EXPECT_EQ(r.anchorLen, before.anchorLen);
  EXPECT_EQ(r.clipLen, before.clipLen);
  EXPECT_EQ(arena.fill(), fill);
}

TEST(SvPointRecord, GroupsRetireTheirMembers) {
  std::vector<PMUGroup> groups(4);
  // A record starts in group 0, which means no group: its own flag decides, and retiring it leaves
  // groups[0] as it was.
  PointMtStruct alone, grouped, other;
  grouped.group = 3;
  other.group = 3;
  other.active = 0;  // a grouped record's own flag does not count
  EXPECT_TRUE(isActive(alone, groups));
  EXPECT_TRUE(isActive(grouped, groups));
  EXPECT_TRUE(isActive(other, groups));

  // Clears the group's flag and leaves the record's own flag set, so one call retires all members
  // at once.
  retireRecord(grouped, groups);
  EXPECT_EQ(groups[3].active, 0);
  EXPECT_EQ(grouped.active, 1);
  EXPECT_FALSE(isActive(grouped, groups));
  EXPECT_FALSE(isActive(other, groups));
  EXPECT_TRUE(isActive(alone, groups));

  retireRecord(alone, groups);
  EXPECT_EQ(alone.active, 0);
  EXPECT_FALSE(isActive(alone, groups));
  EXPECT_EQ(groups[0].active, 1);

  // A cleared group flag retires a member whatever its own flag says.
  groups[1].active = 0;
  PointMtStruct late;
  late.group = 1;
  EXPECT_FALSE(isActive(late, groups));
}

TEST(SvPointRecord, SplitLineKeepsEveryField) {
  struct Case {
    const char* line;
    char sep;
    std::vector<std::string> fields;
  };
  const Case cases[] = {
      {"a\tb\t", '\t', {"a", "b", ""}}, {"", '\t', {""}},       {"\t", '\t', {"", ""}},        {"abc", '\t', {"abc"}},
      {"a\t\tb", '\t', {"a", "", "b"}}, {"x,y", '\t', {"x,y"}}, {"x,y,", ',', {"x", "y", ""}},
  };
  std::vector<char*> fields;
  for (const Case& c : cases) {
    // splitLine ends the fields inside the buffer it is given, so it needs a writable copy, and
    // the pointers in fields are valid only while line exists.
    std::string line = c.line;
    splitLine(line.data(), c.sep, fields);
    ASSERT_EQ(fields.size(), c.fields.size()) << c.line;
    for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i], c.fields[i]) << c.line << " field " << i;
  }
}

}  // namespace
}  // namespace sv
