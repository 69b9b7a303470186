// Every option a user can give is named by the help: the driver's table, the
// table of every registered algo, and every public read filter. The algos
// come from the registry, so an algo or option added later is checked too.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "base/option_table.h"
#include "driver/driver_main.h"
#include "readdata/read_filter.h"

extern const char* const qvTestsDir;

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
      "vqsr_model", "resource_param", "annotation", "default_af", "weight", "name"};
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

TEST_F(HelpCompleteness, ReadFilterHelpNamesEveryPublicFilter) {
  int status = -1;
  std::string text = runDriver({"--help", "read_filter"}, status);
  EXPECT_EQ(status, 0);
  std::vector<std::string> all = listReadFilters(true), shown = listReadFilters(false);
  ASSERT_FALSE(shown.empty());
  // The public filters are listed; the internal ones work by name only.
  for (const std::string& name : all) {
    const bool listed = std::find(shown.begin(), shown.end(), name) != shown.end();
    EXPECT_EQ(text.find("  " + name + "\n") != std::string::npos, listed) << name;
  }
  EXPECT_EQ(text.find("TrimPrimerReadTransform"), std::string::npos) << text;
  EXPECT_EQ(text.find("ReadFlagFilter"), std::string::npos) << text;
}

TEST_F(HelpCompleteness, UnknownAlgoFailsWithTheWayToTheList) {
  int status = -1;
  std::string text = runDriver({"--help", "algo", "ReadWriter", "NoSuch"}, status);
  EXPECT_EQ(status, 1);
  EXPECT_NE(text.find("Usage for ReadWriter:"), std::string::npos);
  EXPECT_NE(text.find("Unknown algo NoSuch\nType \"driver --help algo\" for the list of algos.\n"), std::string::npos);
}

// The description of the row "--name" in a usage text (its first line), ""
// when the text has no such row.
std::string rowHelp(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  const std::regex row("^ +(?:-., )?--" + name + "(?: +(.*))?$");
  std::smatch m;
  for (std::string line; std::getline(in, line);) {
    if (!std::regex_match(line, m, row)) continue;
    std::string help = m[1];
    if (help.empty() && std::getline(in, line)) help = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    return help.empty() ? "(none)" : help;
  }
  return "";
}

bool described(const std::string& text, const std::string& name) {
  const std::string help = rowHelp(text, name);
  return !help.empty() && help != "(none)" && help != "(advanced)";
}

// The options the README names, checked against the help as the README
// stands (other changes edit it too): an option of a command line against
// its algo's help (before --algo: the driver's); an option named in the text
// against the help of an algo the paragraph names or runs, else of any algo
// the README runs, or the driver's.
class ReadmeOptions : public HelpCompleteness {
 protected:
  const std::string& help(const std::string& algo) {
    auto it = helps_.find(algo);
    if (it != helps_.end()) return it->second;
    int status = -1;
    std::string text = algo.empty() ? runDriver({"--help"}, status) : runDriver({"--help", "algo", algo}, status);
    return helps_[algo] = text;
  }
  std::map<std::string, std::string> helps_;
};

// Hidden options the usage keeps out of the help; the README says what they do.
const std::set<std::string> kHiddenButExplained = {"phmm_param", "detect_pon"};

std::string readme() {
  std::ifstream in(std::string(qvTestsDir) + "/../README.md");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The README's command lines ("driver ..." in an indented block, continued
// lines joined, comments dropped) of one paragraph, or of the whole text.
std::vector<std::vector<std::string>> commandLines(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("    ", 0) != 0) continue;
    std::string command = line.substr(line.find_first_not_of(' '));
    if (command.rfind("driver ", 0) != 0) continue;
    while (!command.empty() && command.back() == '\\' && std::getline(in, line)) {
      command.back() = ' ';
      command += line;
    }
    command = std::regex_replace(command, std::regex("\\s+#\\s.*$"), "");
    std::istringstream words(command);
    lines.emplace_back();
    for (std::string word; words >> word;) lines.back().push_back(word);
  }
  return lines;
}

TEST_F(ReadmeOptions, EveryOptionOfAReadmeCommandIsDescribedInItsAlgosHelp) {
  const std::string text = readme();
  ASSERT_NE(text.find("## Algos that ship"), std::string::npos);
  std::set<std::string> missing;
  size_t checked = 0;
  for (const std::vector<std::string>& words : commandLines(text)) {
    std::string algo;
    for (size_t k = 1; k < words.size(); ++k) {
      if (words[k] == "--algo" && k + 1 < words.size()) {
        algo = words[++k];
        continue;
      }
      if (words[k].rfind("--", 0) != 0 || words[k].size() < 3) continue;
      const std::string name = words[k].substr(2, words[k].find('=') - 2);
      ++checked;
      if (!described(help(algo), name) && !kHiddenButExplained.count(name))
        missing.insert((algo.empty() ? "driver" : algo) + " --" + name);
    }
  }
  EXPECT_GT(checked, 100u);
  EXPECT_EQ(missing, std::set<std::string>());
}

TEST_F(ReadmeOptions, EveryOptionTheTextNamesIsDescribedInTheHelp) {
  const std::string text = readme();
  std::set<std::string> runs;
  for (const auto& words : commandLines(text))
    for (size_t k = 0; k + 1 < words.size(); ++k)
      if (words[k] == "--algo") runs.insert(words[k + 1]);
  // Paragraphs: blank-line separated; a code block follows its text.
  std::vector<std::string> paragraphs;
  std::istringstream in(text);
  std::string paragraph;
  for (std::string line; std::getline(in, line);) {
    if (line.find_first_not_of(' ') == std::string::npos) {
      if (!paragraph.empty()) paragraphs.push_back(paragraph);
      paragraph.clear();
    } else {
      paragraph += line + "\n";
    }
  }
  if (!paragraph.empty()) paragraphs.push_back(paragraph);
  const std::regex named("`--(\\w+)"), word("\\w+");
  std::set<std::string> missing;
  for (size_t p = 0; p < paragraphs.size(); ++p) {
    if (paragraphs[p].rfind("    ", 0) == 0) continue;
    std::set<std::string> algos;
    for (std::sregex_iterator w(paragraphs[p].begin(), paragraphs[p].end(), word), end; w != end; ++w)
      if (runs.count(w->str())) algos.insert(w->str());
    if (p + 1 < paragraphs.size())
      for (const auto& words : commandLines(paragraphs[p + 1]))
        for (size_t k = 0; k + 1 < words.size(); ++k)
          if (words[k] == "--algo") algos.insert(words[k + 1]);
    for (std::sregex_iterator m(paragraphs[p].begin(), paragraphs[p].end(), named), end; m != end; ++m) {
      const std::string name = (*m)[1];
      if (name == "algo" || kHiddenButExplained.count(name) || described(help(""), name)) continue;
      bool found = false;
      for (const std::string& algo : algos) found = found || described(help(algo), name);
      for (const std::string& algo : runs) found = found || described(help(algo), name);
      if (!found) missing.insert("--" + name);
    }
  }
  EXPECT_EQ(missing, std::set<std::string>());
}

TEST_F(ReadmeOptions, CramOptionKeysTheTextNamesAreInTheirHelp) {
  const std::string text = readme();
  int status = -1;
  const std::string readHelp = runDriver({"--help", "cram_read_options"}, status);
  const std::string writeHelp = runDriver({"--help", "cram_write_options"}, status);
  const std::regex readKeys("--cram_read_options ([\\w=,.]+)"), writeKey("write option\\s+`(\\w+)=");
  size_t checked = 0;
  for (std::sregex_iterator m(text.begin(), text.end(), readKeys), end; m != end; ++m) {
    std::istringstream pairs((*m)[1].str());
    for (std::string pair; std::getline(pairs, pair, ',');) {
      ++checked;
      EXPECT_NE(readHelp.find("  " + pair.substr(0, pair.find('=')) + ":"), std::string::npos) << pair << readHelp;
    }
  }
  for (std::sregex_iterator m(text.begin(), text.end(), writeKey), end; m != end; ++m) {
    ++checked;
    EXPECT_NE(writeHelp.find("  " + (*m)[1].str() + ":"), std::string::npos) << (*m)[1] << writeHelp;
  }
  EXPECT_GE(checked, 3u);
}

}  // namespace
