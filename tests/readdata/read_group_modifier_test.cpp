#include "readdata/read_group_modifier.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "base/exception.h"
#include "readdata/read/read_test_util.h"

namespace {

using Tags = std::map<std::string, std::string>;

TEST(ReadGroupModifierTest, ParsesUnescapedOptionText) {
  ReadGroupModifier m("rg1=ID:rg2\\tSM:s\\\\x\\tLB:lib", 1);
  EXPECT_EQ(m.oldId(), "rg1");
  EXPECT_EQ(m.newId(), "rg2");
  EXPECT_TRUE(m.changesId());
  EXPECT_EQ(m.newTags(), (Tags{{"ID", "rg2"}, {"SM", "s\\x"}, {"LB", "lib"}}));
  EXPECT_EQ(m.inputIndex(), 1);
}

#define FORM                                                                                        \
  "the expected form is OLD_ID=ID:NEW_ID followed by any other tags, each after a tab or \\t (e.g. " \
  "'g1=ID:g2\\tSM:s1\\tLB:l1')"

TEST(ReadGroupModifierTest, BadOptionTexts) {
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {nullptr, "Error: replace_rg: Empty option\n"},
      {"rg1", "Error: replace_rg: Invalid option \"rg1\", no '=' after the old read group ID; " FORM "\n"},
      {"rg1=SM:s\\tLB:l", "Error: replace_rg: Invalid option \"rg1=SM:s\tLB:l\", no ID for readgroup rg1; " FORM "\n"},
      {"rg1=ID:x\\nSM:y",
       "Error: replace_rg: Invalid option \"rg1=ID:x\\nSM:y\", control characters or unknown escapes in the "
       "readgroup text\n"},
      {"rg1=ID:x\\qSM:y",
       "Error: replace_rg: Invalid option \"rg1=ID:x\\qSM:y\", control characters or unknown escapes in the "
       "readgroup text\n"},
      {"rg1=ID:x\rSM:y", nullptr},
      {"rg1=ID:x\\\rSM:y", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "(null)");
    try {
      ReadGroupModifier m(c.text, 0);
      FAIL() << "accepted";
    } catch (const InvalidArgument& e) {
      if (c.message) {
        EXPECT_STREQ(e.what(), c.message);
      }
    }
  }
}

TEST(ReadGroupModifierTest, ModifyHeaderReplacesMatchingRecordOfItsInput) {
  ReadGroupModifier m("rg1=ID:rg2\tSM:s2", 1);
  Tags tags{{"ID", "rg1"}, {"SM", "s1"}, {"PL", "ILLUMINA"}};
  Tags same = tags;
  EXPECT_FALSE(m.modifyHeader("RG", same, 0));  // other input
  EXPECT_FALSE(m.modifyHeader("SQ", same, 1));
  Tags other{{"ID", "rgX"}};
  EXPECT_FALSE(m.modifyHeader("RG", other, 1));
  EXPECT_TRUE(m.modifyHeader("RG", tags, 1));
  EXPECT_EQ(tags, (Tags{{"ID", "rg2"}, {"SM", "s2"}}));  // PL dropped

  // Same ID: the record's tags change, the reads need no transform.
  ReadGroupModifier keep("rg1=ID:rg1\tSM:s9", 0);
  EXPECT_FALSE(keep.changesId());
  EXPECT_EQ(keep.createTransform(), nullptr);
  Tags already{{"ID", "rg1"}, {"SM", "s9"}};
  EXPECT_FALSE(keep.modifyHeader("RG", already, 0));
}

TEST(ReadGroupModifierTest, TransformRewritesReadGroupTags) {
  struct Case {
    const char* option;
    std::string aux;     // tags of the record
    int input;           // input of the record
    const char* rg;      // RG afterwards, null when absent
    bool rgLast;
  };
  const Case cases[] = {
      {"a=ID:b", zTag("RG", "a") + zTag("XY", "z"), 0, "b", true},  // moved to the end
      {"a=ID:b", zTag("RG", "c"), 0, "c", true},
      {"a=ID:b", zTag("RG", "a"), 1, "a", true},                   // another input's record
      {"a=ID:b", zTag("XY", "z"), 0, nullptr, false},
      {"=ID:b", zTag("XY", "z"), 0, "b", true},                    // empty old ID: reads without RG
      {"=ID:b", zTag("RG", "a"), 0, "a", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " input " + std::to_string(c.input));
    ReadGroupModifier m(c.option, 0);
    std::unique_ptr<RawReadFilter> t(m.createTransform());
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name(), "ReadGroupReadTransform");
    std::unique_ptr<RawReadFilter> copy(t->clone(nullptr));
    RecordSpec s;
    s.aux = c.aux;
    RecordPtr rec = makeRecord(s);
    EXPECT_EQ(copy->apply(rec.get(), c.input), rec.get());
    uint8_t* rg = bam1_aux_get(rec.get(), "RG");
    if (!c.rg) {
      EXPECT_EQ(rg, nullptr);
      continue;
    }
    ASSERT_NE(rg, nullptr);
    EXPECT_STREQ(bam1_aux_str(rg), c.rg);
    std::vector<uint8_t*> all;
    bam1_aux_list(rec.get(), all);
    if (c.rgLast) {
      EXPECT_EQ(all.back() + 2, rg);
    }
  }
}

}  // namespace
