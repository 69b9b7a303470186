// Every option a user can give is named by the help: the driver's table, the
// table of every registered algo, and every registered read filter. The algos
// come from the registry, so an algo or option added later is checked too.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "base/option_table.h"
#include "driver/driver_main.h"
#include "readdata/read_filter.h"

namespace {

std::vector<std::string> printedRows;
std::vector<OptionSpec> printedSpecs;
int printedTables = 0;

void recordRows(const OptionTable& table) {
  ++printedTables;
  for (const OptionSpec& row : table.rows()) {
    printedRows.push_back(row.name);
    printedSpecs.push_back(row);
  }
}

// The rows whose "--name" is not in text.
std::vector<std::string> missingRows(const std::string& text) {
  std::vector<std::string> missing;
  for (const std::string& name : printedRows) {
    std::string option = "--" + name;
    size_t at = text.find(option);
    // "--name" as a whole word: followed by a blank or a line end.
    while (at != std::string::npos && at + option.size() < text.size() && text[at + option.size()] != ' ' &&
           text[at + option.size()] != '\n')
      at = text.find(option, at + 1);
    if (at == std::string::npos) missing.push_back(name);
  }
  return missing;
}

// Runs the driver with args and returns its standard error; status receives
// the exit status.
std::string runDriver(std::vector<std::string> args, int& status) {
  args.insert(args.begin(), "driver");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  testing::internal::CaptureStderr();
  status = driverMain(static_cast<int>(args.size()), argv.data());
  return testing::internal::GetCapturedStderr();
}

class HelpCompleteness : public testing::Test {
 protected:
  void SetUp() override {
    printedRows.clear();
    printedSpecs.clear();
    OptionTable::setUsageObserver(recordRows);
  }
  void TearDown() override {
    OptionTable::setUsageObserver(nullptr);
    OptionTable::listUnlistedRows(nullptr);
  }
};

TEST_F(HelpCompleteness, DriverHelpNamesEveryDriverOption) {
  int status = -1;
  std::string text = runDriver({"--help"}, status);
  EXPECT_EQ(status, 0);
  ASSERT_FALSE(printedRows.empty());
  EXPECT_EQ(missingRows(text), std::vector<std::string>()) << text;
  // The rows the table lists keep their own place and text, ahead of the rest.
  EXPECT_LT(text.find("  -r, --reference       Reference file (FASTA)\n"), text.find("\nMore options:\n"));
  EXPECT_NE(text.find("      --shard           "), std::string::npos);
}

TEST_F(HelpCompleteness, AlgoHelpNamesEveryOptionOfEveryAlgo) {
  std::vector<std::string> algos = listPublicAlgos();
  ASSERT_GE(algos.size(), 30u);  // every family is linked in
  for (const std::string& algo : algos) {
    printedRows.clear();
    printedTables = 0;
    int status = -1;
    std::string text = runDriver({"--help", "algo", algo}, status);
    EXPECT_EQ(status, 0) << algo;
    // An algo that printed its options by hand could hide some; one without
    // options (a script's arguments are its own) names none.
    if (printedTables == 0) {
      std::string rest = text;
      for (size_t at; (at = rest.find("--algo")) != std::string::npos;) rest.erase(at, 6);
      EXPECT_EQ(rest.find("--"), std::string::npos) << algo << " prints options without its table:\n" << text;
    }
    EXPECT_NE(text.find("Usage for " + algo), std::string::npos) << algo << ":\n" << text;
    EXPECT_EQ(missingRows(text), std::vector<std::string>()) << algo << ":\n" << text;
  }
}

// A row whose value names a file says whether it is read or written, so that
// the driver can refuse an output that would replace an input. A row is taken
// to name a file when its name or help says so; the rows below only look so.
TEST_F(HelpCompleteness, EveryFileOptionOfEveryAlgoSaysWhichWay) {
  const std::set<std::string> notFiles = {
      "output_format", "output_flag_filter", "output_mapq_filter", "cram_write_options", "bam_compression",
      "sv_map_cmd", "model", "population", "base_qual_histogram", "out_mat", "fun", "score_info_reduce",
      "vqsr_model", "resource_param", "annotation", "default_af"};
  // The name's last word, or the whole name, or a word of the help.
  const std::regex fileName("(^|_)(file|out|output|vcf|stats|hist|pileup|segments|report|sites|list|priors|summary|"
                            "metrics|table)$|^(dbsnp|cosmic|pon|given|truth|resource|recal|contamination|target|"
                            "coverage|cnv|known|comp|eval|before|after|qcal|trim_primer|tan_normal|tumor_het)$");
  const std::regex fileHelp("\\b([Ff]ile|VCF|vcf|[Pp]ath|[Tt]able)\\b");
  std::vector<std::string> algos = listPublicAlgos();
  for (const std::string& algo : algos) {
    printedSpecs.clear();
    int status = -1;
    runDriver({"--help", "algo", algo}, status);
    for (const OptionSpec& row : printedSpecs) {
      if (!row.hasArg || row.file != kNotAFile || notFiles.count(row.name)) continue;
      const bool looksLikeFile =
          std::regex_search(row.name, fileName) || (row.help && std::regex_search(row.help, fileHelp));
      EXPECT_FALSE(looksLikeFile) << algo << " --" << row.name << " names a file but not whether it is read or written";
    }
  }
}

TEST_F(HelpCompleteness, ReadFilterHelpNamesEveryRegisteredFilter) {
  int status = -1;
  std::string text = runDriver({"--help", "read_filter"}, status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> all = listReadFilters(true);
  ASSERT_FALSE(all.empty());
  for (const std::string& name : all) EXPECT_NE(text.find("  " + name + "\n"), std::string::npos) << name;
  EXPECT_NE(text.find("  TrimPrimerReadTransform\n"), std::string::npos) << text;
}

TEST_F(HelpCompleteness, UnknownAlgoFailsWithTheWayToTheList) {
  int status = -1;
  std::string text = runDriver({"--help", "algo", "ReadWriter", "NoSuch"}, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("Usage for ReadWriter:"), std::string::npos);
  EXPECT_NE(text.find("Unknown algo NoSuch\nType \"driver --help algo\" for the list of algos.\n"), std::string::npos);
}

}  // namespace
