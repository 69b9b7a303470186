#include "base/string_util.h"

#include <gtest/gtest.h>

#include <cmath>

#include <cstring>

namespace {

using Fields = std::vector<std::string>;

TEST(StringUtil, SplitAtSeparatorString) {
  const struct {
    const char* text;
    const char* sep;
    Fields fields;
  } cases[] = {
      {"a,,b,", ",", {"a", "", "b"}},
      {",a", ",", {"", "a"}},
      {"", ",", {}},
      {",", ",", {""}},
      {"abc", ",", {"abc"}},
      {"k::v::::w", "::", {"k", "v", "", "w"}},
  };
  for (const auto& c : cases) {
    Fields copied{"kept"};
    splitString(c.text, c.sep, copied);
    Fields expected{"kept"};
    expected.insert(expected.end(), c.fields.begin(), c.fields.end());
    EXPECT_EQ(copied, expected) << c.text;

    std::string buf = c.text;
    std::vector<char*> ptrs;
    splitInPlace(buf.data(), c.sep, ptrs);
    Fields inPlace(ptrs.begin(), ptrs.end());
    EXPECT_EQ(inPlace, c.fields) << c.text;
    for (char* p : ptrs) EXPECT_TRUE(p >= buf.data() && p <= buf.data() + buf.size());
  }
}

TEST(StringUtil, SplitByCharKeepsEveryField) {
  EXPECT_EQ(splitByChar("a,,b,", ','), (Fields{"a", "", "b", ""}));
  EXPECT_EQ(splitByChar("", ','), (Fields{""}));
  EXPECT_EQ(splitByChar("abc", ','), (Fields{"abc"}));
}

TEST(StringUtil, KeyValueAndFirstCut) {
  std::string k = "x", v = "y";
  splitKeyValue("a=b=c", "=", k, v);
  EXPECT_EQ(k, "a");
  EXPECT_EQ(v, "b=c");
  splitKeyValue("flag", "=", k, v);
  EXPECT_EQ(k, "flag");
  EXPECT_EQ(v, "");

  char text[] = "name:=rest:=more";
  char* head = nullptr;
  char* rest = nullptr;
  EXPECT_EQ(splitAtFirst(text, ":=", &head, &rest), rest);
  EXPECT_STREQ(head, "name");
  EXPECT_STREQ(rest, "rest:=more");
  char plain[] = "plain";
  EXPECT_EQ(splitAtFirst(plain, ":=", &head, &rest), nullptr);
  EXPECT_EQ(rest, nullptr);
  EXPECT_STREQ(head, "plain");
}

TEST(StringUtil, KeyValueLists) {
  std::map<std::string, std::string> m;
  parseKeyValues("a=1,b,a=2,", m, ',', '=');
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "1"}, {"b", ""}}));
  m.clear();
  parseKeyValues(",x=1", m, ',', '=');
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"", ""}, {"x", "1"}}));
  m.clear();
  parseKeyValues("", m, ',', '=');
  EXPECT_TRUE(m.empty());
  parseKeyValues("q=a=b&r=", m, '&', '=');
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"q", "a=b"}, {"r", ""}}));

  m.clear();
  parseKeyValueMap("a=1;a=2;b", ";", "=", m);
  EXPECT_EQ(m, (std::map<std::string, std::string>{{"a", "2"}, {"b", ""}}));

  std::vector<std::pair<std::string, std::string>> list;
  parseKeyValueList("a=1;;a=2;", ";", "=", list);
  EXPECT_EQ(list, (std::vector<std::pair<std::string, std::string>>{{"a", "1"}, {"", ""}, {"a", "2"}}));
}

TEST(StringUtil, Join) {
  EXPECT_EQ(joinStrings({"", "b", "", "c"}, ','), "b,,c");
  EXPECT_EQ(joinStrings({"a", "b"}, ','), "a,b");
  EXPECT_EQ(joinStrings({}, ','), "");
}

// Each name once, in the order given, an empty name too.
TEST(StringUtil, SamplesHeld) {
  EXPECT_EQ(samplesHeldText("the bam file", {"T"}), "the bam file holds sample \"T\"");
  EXPECT_EQ(samplesHeldText("The VCF", {"T", "N", "T", ""}), "The VCF holds samples \"T\", \"N\", \"\"");
  EXPECT_EQ(samplesHeldText("the bam file", {}), "the bam file holds no sample");
}

}  // namespace

TEST(StringUtil, VisibleText) {
  EXPECT_EQ(visibleText("chr1:1-100"), "chr1:1-100");
  EXPECT_EQ(visibleText("chr1:1-100\r"), "chr1:1-100\\r");
  EXPECT_EQ(visibleText(std::string("a\tb\nc\x01\x7f\0d", 9)), "a\\tb\\nc\\x01\\x7f\\x00d");
  EXPECT_EQ(visibleText("\xc3\xa9"), "\xc3\xa9");  // UTF-8 stays as typed
}

TEST(StringUtil, NanTextIsUnsigned) {
  const double nan = std::nan("");
  EXPECT_EQ(printfString("%lf", -nan), "nan");
  EXPECT_EQ(printfString("%lf\t%lf", nan, -nan), "nan\tnan");
  EXPECT_EQ(printfString("[%6.2f]", -nan), "[   nan]");
  EXPECT_EQ(printfString("[%-6.2f]", -nan), "[nan   ]");
  EXPECT_EQ(printfString("x-nany %d", 3), "x-nany 3");  // not a token of its own
  EXPECT_EQ(printfString("%s", std::string(300, 'a').c_str()), std::string(300, 'a'));
  std::string text = "-nan\t1\t-nan";
  normaliseNanText(text);
  EXPECT_EQ(text, "nan\t1\tnan");
}
