/*
 * Checks how read filters are registered, created from "name,options" text and described in the
 * help output. Two names are registered at file scope for the same small filter, one public and
 * one internal, so they exist before the tests start. createReadFilter picks the builder by name
 * and passes the remaining text to parse; an unknown name or a failed parse gives null. The filter
 * stores what parse received, which lets the tests inspect the split.
 */
#include "readdata/read_filter.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// Records the option text it was given; "fail" makes parse fail.
class OptionEcho : public ReadFilter {
 public:
  using ReadFilter::ReadFilter;
  bool parse(const char* options) override {
    // Tells a missing option text apart from an empty one, since options_ is empty in both cases.
    gotNull_ = options == nullptr;
    options_ = options ? options : "";
    if (options_ == "fail") {
      fprintf(stderr, "%s: cannot parse %s\n", name_.c_str(), options);
      return false;
    }
    return true;
  }
  Read* apply(Read* read) override { return read; }
  // Copies the whole object, so a clone keeps the recorded options.
  ReadFilter* clone(FAHandle*) override { return new OptionEcho(*this); }
  static void printHelp(const char* name) {
    fprintf(stderr, "%s option:\n\n  --read_filter %s,opt=<text>\n\n", name, name);
  }

  bool gotNull_ = false;
  std::string options_;
};

}  // namespace

// The second argument decides the listing: the __INTERNAL__ marker keeps a name out of the public
// list while it can still be created.
QV_REGISTER_READ_FILTER("ZEchoPublic", "ZEchoPublic", OptionEcho)
QV_REGISTER_READ_FILTER("ZEchoInternal", "__INTERNAL__", OptionEcho)

namespace {

TEST(ReadFilterRegistry, NameAndOptionsSplitAtTheFirstComma) {
  struct Case {
    const char* text;
    bool null;
    const char* options;
  } cases[] = {
      {"ZEchoPublic", true, ""},
      {"ZEchoPublic,", false, ""},
      {"ZEchoPublic,a=1,b=2", false, "a=1,b=2"},
      {"ZEchoInternal,x=y", false, "x=y"},  // internal names still work
  };
  for (const Case& c : cases) {
    std::unique_ptr<ReadFilter> f(createReadFilter(c.text));
    // Stops the test on null, before the pointer is used. The cast below holds because both names
    // build an OptionEcho.
    ASSERT_TRUE(f) << c.text;
    auto* echo = static_cast<OptionEcho*>(f.get());
    EXPECT_EQ(echo->gotNull_, c.null) << c.text;
    EXPECT_EQ(echo->options_, c.options) << c.text;
    // Without a comma, find returns npos and substr then yields the whole text, so one expression
    // serves all the cases.
    EXPECT_EQ(f->name(), std::string(c.text).substr(0, std::string(c.text).find(',')));
  }
}

TEST(ReadFilterRegistry, UnknownNamesAndFailedOptionsGiveNull) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(createReadFilter("Bogus,min=3"), nullptr);
  // The name is known here, but parse returns false, so the caller gets null and the only message
  // is the filter's own.
  EXPECT_EQ(createReadFilter("ZEchoPublic,fail"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Unknown ReadFilter Bogus\nZEchoPublic: cannot parse fail\n");
  EXPECT_EQ(findReadFilterBuilder("Bogus"), nullptr);
}

TEST(ReadFilterRegistry, HelpListsPublicNamesAndHelpsAnyNamedFilter) {
  // The flag chooses whether internal names are included.
  std::vector<std::string> all = listReadFilters(true), shown = listReadFilters(false);
  EXPECT_NE(std::find(all.begin(), all.end(), "ZEchoInternal"), all.end());
  EXPECT_EQ(std::find(shown.begin(), shown.end(), "ZEchoInternal"), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), "ZEchoPublic"), shown.end());

  char topic[] = "read_filter";
  // The topic word is the first argument and filter names follow it. A count of 1 therefore names
  // no filter and prints the list; the closing null is not counted.
  char* list[] = {topic, nullptr};
  testing::internal::CaptureStderr();
  printReadFilterTopic(1, list);
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.rfind("\nAvailable read filters:\n", 0), 0u);
  EXPECT_NE(out.find("  ZEchoPublic\n"), std::string::npos);
  // Internal names work by name but are not listed.
  EXPECT_EQ(out.find("ZEchoInternal"), std::string::npos);
  EXPECT_NE(out.find("\nFor specific read filter help information, type\n"
                     "  driver --help read_filter read_filter_name\n"),
            std::string::npos);

  char internal[] = "ZEchoInternal", unknown[] = "Bogus";
  char* named[] = {topic, unknown, internal, nullptr};
  testing::internal::CaptureStderr();
  // The unknown name is passed over without a message and does not stop the help for the name
  // after it. The exact comparison also shows that the general list is not printed.
  printReadFilterTopic(3, named);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "ZEchoInternal option:\n\n  --read_filter ZEchoInternal,opt=<text>\n\n");
}

}  // namespace
