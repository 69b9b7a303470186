/*
 * Exercises a table of option rows that prints its own usage text and drives a getopt scan of an
 * argument vector. parse() returns the short letter, or 0 with the row number in index for a row
 * that has none, while the argument and the first operand come back through the globals optarg and
 * optind. These globals outlive a single table, so the tests also check that a new or extended
 * table starts scanning afresh. Argv supplies writable argument vectors, and usage() turns printed
 * text into a string.
 */
#include "base/option_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/text_parse.h"

namespace {

// An argument vector with its own storage, as main or an --algo group hands it over.
class Argv {
 public:
  Argv(std::initializer_list<const char*> args) {
    // Each string gets its own heap object because a short string keeps its characters inside
    // itself. Held directly in the vector, it would move as the vector grows and leave the
    // pointers in ptrs_ dangling.
    for (const char* a : args) store_.push_back(std::make_unique<std::string>(a));
    for (auto& s : store_) ptrs_.push_back(s->data());
    // argv[argc] must be a null pointer, as in main; argc() leaves this entry out of the count.
    ptrs_.push_back(nullptr);
  }
  int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
  char** argv() { return ptrs_.data(); }

 private:
  std::vector<std::unique_ptr<std::string>> store_;
  std::vector<char*> ptrs_;
};

std::string usage(const OptionTable& t, const char* header, const char* name) {
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  t.printUsage(f, header, name);
  // Closing the stream flushes it and brings buf and len up to date, so it has to come before the
  // string is built. The buffer then belongs to the caller, who frees it.
  fclose(f);
  std::string s(buf, len);
  free(buf);
  return s;
}

// The second field follows getopt: 0 for no argument, 1 for a required and 2 for an optional one.
// A null help text hides the row from the usage but not from parsing, and the row with a null name
// ends the array.
const OptionSpec kCallerOptions[] = {
    {"reference", 1, 'r', "Reference file"},
    {"interval_padding", 1, 0, "Padding added to each interval"},
    {"emit_mode", 1, 0, "Emit mode: variant, confident, all or gvcf\n(default: variant)"},
    {"secret", 0, 0, nullptr},
    {"trace", 2, 't', "Trace\n"},
    {nullptr, 0, 0, nullptr},
};

TEST(OptionTable, UsageIsByteExact) {
  OptionTable t;
  t.add(kCallerOptions);
  // Help starts at column 24. "      --interval_padding" fills exactly 24 characters, so its help
  // moves to the next line. A newline inside a help text continues at the same column, which is
  // why the trailing one after Trace leaves a line of blanks.
  const char* expected =
      "Options for Caller:\n"
      "  -r, --reference       Reference file\n"
      "      --interval_padding\n"
      "                        Padding added to each interval\n"
      "      --emit_mode       Emit mode: variant, confident, all or gvcf\n"
      "                        (default: variant)\n"
      "  -t, --trace           Trace\n"
      "                        \n";
  EXPECT_EQ(usage(t, "Options for %s:\n", "Caller"), expected);
  EXPECT_EQ(std::string(expected).find("secret"), std::string::npos);

  // A full usage text: the algo prints its command form, the table the rest.
  char* buf = nullptr;
  size_t len = 0;
  FILE* f = open_memstream(&buf, &len);
  fprintf(f, "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s [algo_options] output.bam\n\n",
          "Caller", "Caller");
  OptionTable one;
  one.add(OptionSpec{"reference", 1, 'r', "Reference file"});
  one.printUsage(f, "Options for %s:\n", "Caller");
  fclose(f);
  EXPECT_EQ(std::string(buf, len),
            "Usage for Caller:\n  driver -i input.bam [driver_options] \\\n         --algo Caller [algo_options] output.bam\n\n"
            "Options for Caller:\n  -r, --reference       Reference file\n");
  free(buf);

  // No header; an empty table prints not even the header.
  EXPECT_EQ(usage(one, nullptr, nullptr), "  -r, --reference       Reference file\n");
  EXPECT_EQ(usage(OptionTable(), "Options for %s:\n", "Caller"), "");
}

TEST(OptionTable, ParsesShortAndLongForms) {
  OptionTable t;
  t.add(kCallerOptions);
  Argv a{"Caller", "in.bam", "-rref.fa", "--interval_padding=5", "--emit_mode", "gvcf",
         "--secret", "-t",     "--trace=deep", "-tlevel", "out.vcf"};
  struct Seen {
    int opt;
    std::string name;
    std::string arg;
  };
  std::vector<Seen> seen;
  int index = -1, c;
  while ((c = t.parse(a.argc(), a.argv(), &index)) != -1) {
    // index is read only when parse() returned 0; otherwise the letter itself identifies the
    // option.
    std::string name = c == 0 ? t.rows()[index].name : std::string(1, static_cast<char>(c));
    seen.push_back({c, name, optarg ? optarg : "<null>"});
  }
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"r", "ref.fa"}, {"interval_padding", "5"}, {"emit_mode", "gvcf"}, {"secret", "<null>"},
      {"t", "<null>"}, {"t", "deep"},           {"t", "level"},
  };
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].name, expected[i].first) << i;
    EXPECT_EQ(seen[i].arg, expected[i].second) << i;
  }
  // Operands are moved behind the options.
  ASSERT_EQ(optind, a.argc() - 2);
  EXPECT_STREQ(a.argv()[optind], "in.bam");
  EXPECT_STREQ(a.argv()[optind + 1], "out.vcf");
}

TEST(OptionTable, OptionalArgumentOnlyWithEquals) {
  OptionTable t;
  t.add(OptionSpec{"depth", 1, 'd', "d"}).add(OptionSpec{"extra", 2, 'x', "x"});
  t.add(OptionSpec{"level", 2, 0, "l"});
  // A required argument may be the next word, as with -d 3. An optional one must be attached, as
  // in --level=6 or -x7, so the words after -x and --level are not consumed.
  Argv a{"prog", "-d", "3", "-x", "4", "--level", "5", "--level=6", "-x7"};
  int index = -1;
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), 'd');
  EXPECT_STREQ(optarg, "3");
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), 'x');
  EXPECT_EQ(optarg, nullptr);
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), 0);
  // Row 2 is level, counted in the order in which the rows were added.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(optarg, nullptr);
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), 0);
  EXPECT_STREQ(optarg, "6");
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), 'x');
  EXPECT_STREQ(optarg, "7");
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), -1);
  EXPECT_EQ(a.argc() - optind, 2);  // "4" and "5" are operands
}

TEST(OptionTable, UnknownAndMissingArgumentGiveQuestionMark) {
  OptionTable t;
  t.add(OptionSpec{"depth", 1, 'd', "d"});
  Argv a{"prog", "--bogus", "-q", "--depth"};
  int index = -1;
  // Keeps getopt from printing its own messages during the test. The variable is global, so it is
  // set back at the end.
  opterr = 0;
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), '?');
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), '?');
  // --depth is known, but no word follows to serve as its required argument.
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), '?');
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), -1);
  opterr = 1;
}

TEST(OptionTable, FromGetoptArray) {
  static const struct option opts[] = {{"alpha", no_argument, nullptr, 'a'},
                                       {"beta", required_argument, nullptr, 0},
                                       {nullptr, 0, nullptr, 0}};
  OptionTable t(opts);
  // The terminating null row is not taken over as an option.
  ASSERT_EQ(t.rows().size(), 2u);
  EXPECT_EQ(t.rows()[0].shortOpt, 'a');
  EXPECT_EQ(t.rows()[1].hasArg, 1);
  EXPECT_EQ(t.rows()[1].help, nullptr);
  // Rows without help print nothing, yet the table is not empty, so the header still appears.
  EXPECT_EQ(usage(t, "Options:\n%s", ""), "Options:\n");
  Argv a{"prog", "--beta", "b", "-a"};
  int index = -1;
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), 0);
  EXPECT_STREQ(optarg, "b");
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), 'a');
  EXPECT_EQ(t.parse(a.argc(), a.argv(), &index), -1);
}

TEST(OptionTable, EachNewTableOrRowRestartsScanning) {
  int index = -1;
  {
    // Stop inside a cluster of letters, then drop the vector: getopt must not
    // go on reading the old cluster for the next table.
    auto first = std::make_unique<Argv>(std::initializer_list<const char*>{"prog", "-ab"});
    OptionTable t;
    t.add(OptionSpec{"a", 0, 'a', "a"}).add(OptionSpec{"b", 0, 'b', "b"});
    // Stops with b still unread in the cluster; the vector and the table are both gone after this
    // block.
    EXPECT_EQ(t.parse(first->argc(), first->argv(), &index), 'a');
  }
  OptionTable t;
  t.add(OptionSpec{"c", 0, 'c', "c"});
  Argv second{"prog", "-c", "x"};
  EXPECT_EQ(t.parse(second.argc(), second.argv(), &index), 'c');
  EXPECT_EQ(t.parse(second.argc(), second.argv(), &index), -1);

  // A row added after a first parse: the next parse scans from argv[1] again.
  t.add(OptionSpec{"d", 0, 'd', "d"});
  Argv third{"prog", "-d", "-c"};
  // The previous scan had ended further along its vector, so a continued scan would miss this
  // first option.
  EXPECT_EQ(t.parse(third.argc(), third.argv(), &index), 'd');
  EXPECT_EQ(t.parse(third.argc(), third.argv(), &index), 'c');
  EXPECT_EQ(t.parse(third.argc(), third.argv(), &index), -1);
}

TEST(OptionTable, LongArgumentIsCutInMessage) {
  OptionTable t;
  t.add(kCallerOptions);
  std::string arg = "--interval_padding=" + std::string(5000, 'z');
  Argv a{"Caller", arg.c_str()};
  int index = -1;
  ASSERT_EQ(t.parse(a.argc(), a.argv(), &index), 0);
  ASSERT_EQ(strlen(optarg), 5000u);
  int padding = 0;
  ASSERT_EQ(parseInt(optarg, padding), 22);
  try {
    throw InvalidArgument(formatErrorMessage("%s: Invalid %s value %s\n", "Caller", t.rows()[index].name, optarg));
  } catch (const InvalidArgument& e) {
    std::string m = e.what();
    // The room for the text is the buffer size less the prefixed format and its terminator, 31 + 1
    // characters, and one more goes to the message's own terminator.
    EXPECT_EQ(m.size(), kErrorBufferSize - (strlen("Error: %s: Invalid %s value %s\n") + 1) - 1);
    EXPECT_EQ(m.rfind("Error: Caller: Invalid interval_padding value zzz", 0), 0u);
    // The cut falls inside the long value, so the newline that ends the format is lost as well.
    EXPECT_EQ(m.back(), 'z');
  }
}

}  // namespace
