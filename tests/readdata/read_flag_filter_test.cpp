#include "readdata/read_flag_filter.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "base/exception.h"
#include "read/read_test_util.h"

namespace {

std::unique_ptr<ReadFilter> create(const char* text) { return std::unique_ptr<ReadFilter>(createReadFilter(text)); }

// A read whose flag word is exactly word.
std::unique_ptr<BAMRead> readWithFlags(uint32_t word) {
  RecordSpec spec;
  spec.flag = word & 0xFFFF;
  auto read = makeRead(spec);
  read->flag = static_cast<uint16_t>(word & 0xFFFF);
  read->extraFlags = static_cast<uint8_t>(word >> 16);
  return read;
}

bool keeps(ReadFilter& f, uint32_t word) {
  auto read = readWithFlags(word);
  return f.apply(read.get()) == read.get();
}

TEST(ReadFlagMask, DropPassExamples) {
  // Default mask DUP | SECONDARY | badmate, with badmate fixed.
  const uint32_t def = 0x400 | 0x100 | 0x10000;
  const uint32_t fixed = 0x10000;
  struct Case {
    const char* text;
    uint32_t expected;
  } cases[] = {
      {"drop=DUP", def},
      {"drop=QCFAIL", def | 0x200},
      {"pass=DUP", 0x100 | 0x10000},
      {"drop=all,pass=DUP", (0xFFF & ~0x400u) | 0x10000},
      {"drop=all", 0xFFF | 0x10000},
      {"pass=all", 0x10000},
      {"drop=PAIRED+PROPER_PAIR+UNMAP+MUNMAP+REVERSE+MREVERSE+READ1+READ2+SECONDARY+QCFAIL+DUP+SUPPLEMENTARY",
       0xFFF | 0x10000},  // naming all twelve is "all"
      {"drop=4095", 0xFFF | 0x10000},
      {"pass=DUP,drop=DUP", def},
      {"drop=DUP,pass=DUP", 0x100 | 0x10000},
      {"drop=dup+0x4", def | 0x4},
      {"drop=0x10000", def},  // only the twelve BAM flags count
      {"pass=0x10000+SECONDARY", 0x400 | 0x10000},
      {"drop=0x800,pass=all,drop=UNMAP", 0x4 | 0x10000},
  };
  for (const Case& c : cases) EXPECT_EQ(parseReadFlagMask(def, c.text, fixed), c.expected) << c.text;
  // A fixed bit outside the twelve keeps its default even when pass=all would clear it.
  EXPECT_EQ(parseReadFlagMask(0x400 | 0x10000, "pass=all", 0), 0u);
}

TEST(ReadFlagMask, BadTextsReportEveryPairAndThrow) {
  struct Case {
    const char* text;
    const char* messages;
  } cases[] = {
      {"drop=all+DUP", "read_flag_mask: \"all\" cannot be combined with other flags with \"+\"\n"},
      {"drop=", "read_flag_mask: Empty drop\n"},
      {"keep=DUP", "read_flag_mask: Unknown option keep\n"},
      {"drop=ALL", "read_flag_mask: Unknown bam flag value ALL\n"},
      {"drop=0x80000000", "read_flag_mask: Unknown bam flag value 0x80000000\n"},
      {"keep=DUP,drop=bogus,pass=DUP",
       "read_flag_mask: Unknown option keep\nread_flag_mask: Unknown bam flag value bogus\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    try {
      parseReadFlagMask(0x400, c.text, 0);
      ADD_FAILURE() << c.text << " accepted";
    } catch (const InvalidArgument& e) {
      EXPECT_NE(std::string(e.what()).find("read_flag_mask: Invalid value \"" + std::string(c.text) + "\""),
                std::string::npos)
          << e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages) << c.text;
  }
}

TEST(ReadFlagMask, PrintedAsLettersWhenAsked) {
  setenv("PRINT_READ_FLAG_MASK", "", 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(parseReadFlagMask(0x400, "drop=UNMAP", 0), 0x404u);
  unsetenv("PRINT_READ_FLAG_MASK");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "read_flag_mask: -d-------u--\n");
}

TEST(AlgoFlagFilterModifier, ModesSelectReads) {
  auto drop = create("AlgoFlagFilterModifier,drop=DUP+UNMAP");
  ASSERT_TRUE(drop);
  EXPECT_TRUE(keeps(*drop, 0x1));
  EXPECT_FALSE(keeps(*drop, 0x400));
  EXPECT_FALSE(keeps(*drop, 0x4 | 0x1));

  // Everything dropped except what must be present: a read needs PROPER_PAIR.
  auto need = create("AlgoFlagFilterModifier,drop=all,pass=PROPER_PAIR");
  ASSERT_TRUE(need);
  EXPECT_TRUE(keeps(*need, 0x3));
  EXPECT_FALSE(keeps(*need, 0x1));

  auto none = create("AlgoFlagFilterModifier");
  ASSERT_TRUE(none);
  EXPECT_TRUE(keeps(*none, 0xFFF));
  std::unique_ptr<ReadFilter> copy(drop->clone(nullptr));
  EXPECT_FALSE(keeps(*copy, 0x400));
}

TEST(ReadFlagFilter, ValueListExamples) {
  struct Case {
    const char* options;
    uint32_t word;
    bool kept;
  } cases[] = {
      {"0x2:0x2", 0x3, true},       {"0x2:0x2", 0x1, false},
      {"12:0", 0x1, true},          {"12:0", 0x4, false},          {"12:0", 0x8, false},
      {"UNMAP+MUNMAP:0,UNMAP", 0x4, true}, {"UNMAP+MUNMAP:0,UNMAP", 0x0, true},
      {"UNMAP+MUNMAP:0,UNMAP", 0x8, false}, {"UNMAP+MUNMAP:0,UNMAP", 0xC, false},
      {":0", 0xFFF, true},          {"0:0", 0x400, true},
      {"0x400:0", 0x400, false},    {"dup:0", 0x1, true},
      {"0x100000:0x100000", 0x100000, true}, {"0x100000:0x100000", 0x1, false},
  };
  for (const Case& c : cases) {
    std::string text = std::string("ReadFlagFilter,") + c.options;
    auto f = create(text.c_str());
    ASSERT_TRUE(f) << text;
    EXPECT_EQ(keeps(*f, c.word), c.kept) << text << " word " << c.word;
  }
}

TEST(ReadFlagFilter, BadValueListsFail) {
  struct Case {
    const char* text;
    const char* message;
  } cases[] = {
      {"ReadFlagFilter,2:3", "ReadFlagFilter: Invalid value 3, having bits not included mask\n"},
      {"ReadFlagFilter,UNMAP", "ReadFlagFilter: Invalid value UNMAP. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,0x4:", "ReadFlagFilter: Invalid value 0x4:. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,1:2:3", "ReadFlagFilter: Invalid value 1:2:3. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,bogus:0", "ReadFlagFilter: Invalid value bogus:0. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,4:bogus", "ReadFlagFilter: Invalid value 4:bogus. Should be \"mask:v1[,v2,v3]\"\n"},
      {"ReadFlagFilter,", "ReadFlagFilter: Invalid value . Should be \"mask:v1[,v2,v3]\"\n"},
      // Without a value list every read would be dropped: an option error, not a silent empty output.
      {"ReadFlagFilter", "ReadFlagFilter: Missing value. Should be \"mask:v1[,v2,v3]\"\n"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(create(c.text)) << c.text;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message) << c.text;
  }
}

TEST(ReadFlagFilter, PresetsSelectByExtraBits) {
  struct Case {
    const char* text;
    uint32_t word;
    bool kept;
  } cases[] = {
      {"MalformedReadFilter", 0x20000, true},   {"MalformedReadFilter", 0x200000, true},
      {"MalformedReadFilter", 0x220000, true},  {"MalformedReadFilter", 0x1, false},
      {"BadCigarReadFilter", 0x100000, true},   {"BadCigarReadFilter", 0x0, false},
      {"GoodCigarReadFilter", 0x100000, false}, {"GoodCigarReadFilter", 0x400, true},
      // A preset given options keeps its own values and takes the new mask.
      {"GoodCigarReadFilter,0x100400:0x400", 0x400, true},
      {"GoodCigarReadFilter,0x100400:0x400", 0x100400, false},
  };
  for (const Case& c : cases) {
    auto f = create(c.text);
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(keeps(*f, c.word), c.kept) << c.text << " word " << c.word;
  }
  WellformedReadFilter wellformed("WellformedReadFilter");
  EXPECT_TRUE(keeps(wellformed, 0x100000));
  EXPECT_FALSE(keeps(wellformed, 0x20000));
  EXPECT_FALSE(findReadFilterBuilder("WellformedReadFilter"));  // not registered
}

const char kFlagTable[] =
    "          abbr\tflag\tdescr\n"
    "  --------------------------------------------------------------------\n"
    "        PAIRED\t0x1\tpaired-end (or multiple-segment) sequencing technology\n"
    "   PROPER_PAIR\t0x2\teach segment properly aligned according to the aligner\n"
    "         UNMAP\t0x4\tsegment unmapped\n"
    "        MUNMAP\t0x8\tnext segment in the template unmapped\n"
    "       REVERSE\t0x10\tSEQ is reverse complemented\n"
    "      MREVERSE\t0x20\tSEQ of the next segment in the template is reversed\n"
    "         READ1\t0x40\tthe first segment in the template\n"
    "         READ2\t0x80\tthe last segment in the template\n"
    "     SECONDARY\t0x100\tsecondary alignment\n"
    "        QCFAIL\t0x200\tnot passing quality controls\n"
    "           DUP\t0x400\tPCR or optical duplicate\n"
    "  SUPPLEMENTARY\t0x800\tsupplementary alignment\n"
    "\n";

TEST(ReadFlagHelp, TextsAreExact) {
  testing::internal::CaptureStderr();
  printReadFlagBitsTopic();
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kFlagTable);

  testing::internal::CaptureStderr();
  printReadFlagMaskOptionHelp();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("  --read_flag_mask drop=xxx,pass=yyy\n\n"
                        "  read_flag_mask option supports any combinations of drop and pass,\n"
                        "  separated by ',', while drop/pass value could be 'all' or \n"
                        "  combination of bam flags separated by '+'.\n"
                        "  bam flag can be abbreviation (case-insensitive) or bits as: \n\n") +
                kFlagTable);

  char topic[] = "read_filter";
  char name[] = "ReadFlagFilter";
  char* argv[] = {topic, name, nullptr};
  testing::internal::CaptureStderr();
  printReadFilterTopic(2, argv);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("ReadFlagFilter option:\n\n"
                        "  --read_filter ReadFlagFilter,mask:v1[,v2,v3]\n\n"
                        "  ReadFlagFilter option supports one flag mask against one or multiple values\n"
                        "  that reads will pass through if (mask & flag) is one of the listed values.\n"
                        "  Multiple ReadFlagFilter will be applied one by one in order.\n"
                        "  Exmaples:\n"
                        "  1. Proper paired reads only\n"
                        "\t--ReadFlagFilter 0x2:0x2\n"
                        "  2. No unmapped or mate unmapped\n"
                        "\t--ReadFlagFilter 12:0\n"
                        "\n  BAM flag description:\n") +
                kFlagTable);

  char modifier[] = "AlgoFlagFilterModifier";
  argv[1] = modifier;
  testing::internal::CaptureStderr();
  printReadFilterTopic(2, argv);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("AlgoFlagFilterModifier option:\n\n  --read_filter AlgoFlagFilterModifier,drop=xxx,pass=yyy\n\n"
                      "  AlgoFlagFilterModifier option supports any combinations",
                      0),
            0u)
      << out;
}

}  // namespace
