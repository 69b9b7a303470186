/*
 * Parses SAM header text into typed lines and checks lookups, edits and the text written back. Two
 * forms of the header live side by side: the text, which the parser keeps as given, and the parsed
 * lines with their name tables. Adding a line shows in the text at once, but a changed tag takes
 * its place there only after sam_hdr_regenerate_text, which also reorders the lines by type. The
 * tests therefore check the text before and after that call.
 */
#include "readdata/cram/sam_header.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Holds one reference and gives it up at the end of the scope, also when an assertion leaves the
// test early. The conversion lets it be passed where the header functions take a plain pointer.
struct HeaderPtr {
  CramSamHeader* h;
  explicit HeaderPtr(CramSamHeader* p) : h(p) {}
  ~HeaderPtr() { sam_hdr_release(h); }
  CramSamHeader* operator->() const { return h; }
  operator CramSamHeader*() const { return h; }
};

// Rebuilds the text from the parsed lines and returns a copy, so the result stays usable when the
// header changes later.
std::string regenerated(CramSamHeader* h) {
  EXPECT_EQ(sam_hdr_regenerate_text(h), 0);
  return std::string(sam_hdr_text(h), sam_hdr_text_length(h));
}

TEST(CramSamHeader, ParseErrorsNameTheMessageAndLine) {
  struct Case {
    const char* text;
    const char* message;  // null: parses
  };
  const Case cases[] = {
      {"@HD\n", nullptr},
      {"@HD", "Missing tab at line 1: \"@HD\""},
      {"@HD\tVN:1.6\n@SQ\tSN:a\tLN\n", "Malformed key:value pair at line 2: \"@SQ\tSN:a\tLN\""},
      {"@SQ\tSN:a\t\tLN:5\n", "Malformed key:value pair at line 1: \"@SQ\tSN:a\t\tLN:5\""},
      {"@HD\tVN:1.6\n@HD\tVN:1.6\n@1Q\tSN:a\n", "Header line does not have a two character key at line 3: \"@1Q\tSN:a\""},
      {"@HD\tVN:1.6\nSQ\tSN:a\n", "Header line does not start with '@' at line 2: \"SQ\tSN:a\""},
      {"@SQ SN:a\n", "Missing tab at line 1: \"@SQ SN:a\""},
      {"@CO\n@CO", "Missing tab at line 2: \"@CO\""},
      {"@CO\tx\n@SQ\tSN:a\tLN:1", nullptr},
  };
  // Each text is passed with length 0 and is read up to its terminator. A failed parse gives a
  // null header, which sam_hdr_release takes as well, so both outcomes share one clean-up.
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    CramSamHeader* h = sam_hdr_from_text(c.text, 0);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.message == nullptr) {
      EXPECT_NE(h, nullptr) << c.text << err;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_EQ(h, nullptr) << c.text;
      EXPECT_EQ(err, std::string(c.message) + "\n");
    }
    sam_hdr_release(h);
  }
  HeaderPtr empty(sam_hdr_from_text("@HD\n", 0));
  // A bare "@HD" line with its newline is accepted but leaves no line behind, so nothing is
  // written back.
  EXPECT_EQ(empty->types.size, 0u);
  EXPECT_EQ(regenerated(empty), "");
}

// The order of the types depends on which types are present, not on the input: @PG comes before
// @SQ when there is an @RG line, and after it when there is none. Lines of one type keep their own
// order.
TEST(CramSamHeader, RegenerationFollowsBucketOrder) {
  struct Case {
    const char* text;
    const char* expected;
  };
  const Case cases[] = {
      {"@HD\tVN:1.6\n@SQ\tSN:a\tLN:10\n@RG\tID:r\n@PG\tID:p\n",
       "@HD\tVN:1.6\n@PG\tID:p\n@SQ\tSN:a\tLN:10\n@RG\tID:r\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:a\tLN:10\n@RG\tID:r\n@PG\tID:p\n@CO\thi\n",
       "@HD\tVN:1.6\n@PG\tID:p\n@SQ\tSN:a\tLN:10\n@CO\thi\n@RG\tID:r\n"},
      {"@HD\tVN:1.6\n@SQ\tSN:a\tLN:10\n@PG\tID:p\n", "@HD\tVN:1.6\n@SQ\tSN:a\tLN:10\n@PG\tID:p\n"},
      // Two @HD lines are both kept, only the first is written; a comment keeps its tab.
      {"@HD\tVN:1.6\n@HD\tVN:1.0\n@CO\tone\ttwo\n", "@HD\tVN:1.6\n@CO\tone\ttwo\n"},
      {"@SQ\tSN:a\tLN:1\n@SQ\tSN:b\tLN:2\n@HD\tVN:1.6\tSO:coordinate", "@HD\tVN:1.6\tSO:coordinate\n@SQ\tSN:a\tLN:1\n@SQ\tSN:b\tLN:2\n"},
  };
  for (const Case& c : cases) {
    HeaderPtr h(sam_hdr_from_text(c.text, 0));
    ASSERT_NE(h.h, nullptr) << c.text;
    EXPECT_EQ(std::string(sam_hdr_text(h)), c.text);  // the parsed text is kept until regeneration
    EXPECT_EQ(regenerated(h), c.expected);
  }
  HeaderPtr twoHd(sam_hdr_from_text("@HD\tVN:1.6\n@HD\tVN:1.0\n", 0));
  // With no key given the lookup returns the first line of the type; its neighbour is the second
  // @HD, kept with order 1 although it is not written.
  EXPECT_EQ(sam_hdr_lookup_record(twoHd, "HD", nullptr, nullptr)->next->order, 1);
}

TEST(CramSamHeader, LookupsThroughNameTablesAndTags) {
  HeaderPtr h(sam_hdr_from_text("@SQ\tSN:chr1\tLN:248956422\n@SQ\tSN:chr2\tLN:242193529\tAS:x\n"
                                "@RG\tID:g1\tSM:s\n@RG\tID:g2\tSM:t\n@CO\tnote\n",
                                0));
  ASSERT_NE(h.h, nullptr);
  EXPECT_EQ(h->sqCount, 2);
  EXPECT_EQ(h->sq[0].length, 248956422u);
  EXPECT_EQ(sam_hdr_ref_index(h, "chr2"), 1);
  EXPECT_EQ(sam_hdr_ref_index(h, "chr3"), -1);
  ASSERT_NE(sam_hdr_lookup_rg(h, "g2"), nullptr);
  // The id is the line's position among the @RG lines, counted from 0.
  EXPECT_EQ(sam_hdr_lookup_rg(h, "g2")->id, 1);
  EXPECT_EQ(sam_hdr_lookup_rg(h, "g3"), nullptr);
  // Compares pointers, so the lookup must give the very record the array refers to, not an equal
  // one.
  EXPECT_EQ(sam_hdr_lookup_record(h, "SQ", "SN", "chr2"), h->sq[1].record);
  EXPECT_EQ(sam_hdr_lookup_record(h, "SQ", "AS", "x"), h->sq[1].record);  // by walking the lines
  EXPECT_EQ(sam_hdr_lookup_record(h, "RG", "SM", "s"), h->rg[0].record);
  EXPECT_EQ(sam_hdr_lookup_record(h, "RG", "SM", "u"), nullptr);
  EXPECT_EQ(sam_hdr_lookup_record(h, "PG", nullptr, nullptr), nullptr);
  // The line comes back in a malloc'd buffer that the caller frees.
  char* line = sam_hdr_record_line(h, "SQ", "SN", "chr2");
  EXPECT_STREQ(line, "@SQ\tSN:chr2\tLN:242193529\tAS:x");
  free(line);

  // Receives the tag before the one found, here SN before LN.
  CramSamHeaderTag* previous = nullptr;
  CramSamHeaderTag* ln = sam_hdr_lookup_tag(h, h->sq[1].record, "LN", &previous);
  ASSERT_NE(ln, nullptr);
  EXPECT_STREQ(previous->text, "SN:chr2");
  EXPECT_EQ(sam_hdr_lookup_tag(h, h->sq[1].record, "M5", &previous), nullptr);
  EXPECT_STREQ(previous->text, "AS:x");  // the last tag

  // A set tag shows as a scratch field until the text is regenerated.
  ASSERT_EQ(sam_hdr_set_tags(h, h->sq[0].record, "M5", "0123456789abcdef0123456789abcdef", "LN", "5",
                             static_cast<const char*>(nullptr)),
            0);
  // Copied into a string, because regeneration below replaces the header's text.
  std::string stale = sam_hdr_text(h);
  EXPECT_NE(stale.find("@SQ\tSN:chr1\tLN:248956422\n"), std::string::npos);
  // 39 characters: 35 for M5 with its 32 digits and 4 for "LN:5".
  EXPECT_EQ(stale.substr(stale.size() - 39), "M5:0123456789abcdef0123456789abcdefLN:5");
  EXPECT_EQ(regenerated(h),
            "@CO\tnote\n@SQ\tSN:chr1\tLN:5\tM5:0123456789abcdef0123456789abcdef\n@SQ\tSN:chr2\tLN:242193529\tAS:x\n"
            "@RG\tID:g1\tSM:s\n@RG\tID:g2\tSM:t\n");
  EXPECT_EQ(h->sq[0].length, 248956422u);  // arrays keep the parsed values
}

TEST(CramSamHeader, ProgramChainsAndUniqueIds) {
  HeaderPtr h(sam_hdr_from_text("@PG\tID:a\n@PG\tID:b\tPP:a\n@PG\tID:c\tPP:b\n", 0));
  ASSERT_NE(h.h, nullptr);
  // pgEnds lists the @PG lines that no other line names as its PP. In a, b, c each points at the
  // one before, so only c at index 2 is left.
  ASSERT_EQ(h->pgEndCount, 1);
  EXPECT_EQ(h->pgEnds[0], 2);
  EXPECT_EQ(h->pg[2].previousId, 1);
  EXPECT_EQ(h->pg[0].previousId, -1);

  // Forward references resolve only when the chain is linked again.
  HeaderPtr fwd(sam_hdr_from_text("@PG\tID:x\tPP:y\n@PG\tID:y\n", 0));
  // Line x names y before y has been read; the index 1 shows that the link was made by the time
  // parsing returned.
  EXPECT_EQ(fwd->pg[0].previousId, 1);
  HeaderPtr unknown(sam_hdr_from_text("@PG\tID:x\tPP:nope\n@PG\tID:y\n", 0));
  ASSERT_NE(unknown.h, nullptr);
  // An unknown PP does not stop the parse, but linking reports it with -1. Neither line then has a
  // successor, so both count as chain ends.
  EXPECT_EQ(sam_hdr_link_program_chain(unknown), -1);
  EXPECT_EQ(unknown->pg[0].previousId, -1);
  EXPECT_EQ(unknown->pgEndCount, 2);

  EXPECT_STREQ(sam_hdr_unique_pg_id(h, "new"), "new");
  EXPECT_STREQ(sam_hdr_unique_pg_id(h, "a"), "a.1");
  // A variadic call knows no parameter types, so the end of the list is a null cast to const
  // char*, the type of the other arguments.
  ASSERT_GE(sam_hdr_add(h, "PG", "ID", "a.1", static_cast<const char*>(nullptr)), 0);
  // The suffix counter moves on even when the name is not used: a.2 is never added, yet the next
  // suffix is 3.
  EXPECT_STREQ(sam_hdr_unique_pg_id(h, "a"), "a.2");
  EXPECT_STREQ(sam_hdr_unique_pg_id(h, "b"), "b.3");  // one counter for every name

  // One new line per chain end, pointing back at it.
  HeaderPtr two(sam_hdr_from_text("@PG\tID:p\n@PG\tID:q\n", 0));
  // The new lines replace p and q as chain ends, so the count stays at 2. The second one needs a
  // unique ID and becomes tool.1.
  ASSERT_EQ(sam_hdr_append_pg(two, "tool", "CL", "tool -x", static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(std::string(sam_hdr_text(two)),
            "@PG\tID:p\n@PG\tID:q\n@PG\tID:tool\tPN:tool\tPP:p\tCL:tool -x\n@PG\tID:tool.1\tPN:tool\tPP:q\tCL:tool -x\n");
  EXPECT_EQ(two->pgEndCount, 2);
  // Null text gives an empty header. With no chain to continue, a single line is added and it has
  // no PP.
  HeaderPtr none(sam_hdr_from_text(nullptr, 0));
  ASSERT_EQ(sam_hdr_append_pg(none, "tool", static_cast<const char*>(nullptr)), 0);
  EXPECT_EQ(std::string(sam_hdr_text(none)), "@PG\tID:tool\tPN:tool\n");

  testing::internal::CaptureStdout();
  sam_hdr_print_dump(h);
  std::string dump = testing::internal::GetCapturedStdout();
  // Four lines: a, b, c and the a.1 added above. Chains are printed from their end back to the
  // first program.
  EXPECT_NE(dump.find("Type PG, count 4\n>>>0 \"ID\":\"a\"\t\n"), std::string::npos) << dump;
  EXPECT_NE(dump.find("  0: 2(c)->1(b)->0(a)\n"), std::string::npos) << dump;
}

TEST(CramSamHeader, AddedLinesTakeThePairsBeforeTheListAndCount) {
  HeaderPtr h(sam_hdr_from_text("@RG\tID:x\n", 0));
  // Returns the new line's index within its type: 1 here, after the existing x at 0.
  EXPECT_EQ(sam_hdr_add(h, "RG", "ID", "UNKNOWN", "SM", "UNKNOWN", static_cast<const char*>(nullptr)), 1);
  EXPECT_EQ(std::string(sam_hdr_text(h)), "@RG\tID:x\n@RG\tID:UNKNOWN\tSM:UNKNOWN\n");
  ASSERT_NE(sam_hdr_lookup_rg(h, "UNKNOWN"), nullptr);
  // A later line with the same ID takes the name over.
  EXPECT_EQ(sam_hdr_add(h, "RG", "ID", "x", static_cast<const char*>(nullptr)), 2);
  EXPECT_EQ(sam_hdr_lookup_rg(h, "x")->id, 2);

  CramSamHeader* copy = sam_hdr_copy(h);
  EXPECT_EQ(std::string(sam_hdr_text(copy)), sam_hdr_text(h));
  // The count goes to 2 and back to 1, so the copy can still be read; the release after the check
  // drops the last reference.
  sam_hdr_retain(copy);
  sam_hdr_release(copy);
  EXPECT_EQ(copy->refCount, 1);
  sam_hdr_release(copy);

  char a[] = "prog", b[] = "-x\t1";
  char* args[] = {a, b};
  // Tabs become spaces, because a tab would start a new field in a header line. Each argument is
  // followed by a space, the last one too.
  char* joined = join_args(2, args);
  EXPECT_STREQ(joined, "prog -x 1 ");
  free(joined);
}

}  // namespace
