/*
 * Keeps a map from topic name to handler and runs the handler that --help names. The standard
 * topics enter the map before main starts, and registerHelpTopic can add or replace others.
 * printHelpTopic passes the words after the topic to its handler, then checks algo and read filter
 * names itself to choose the exit status.
 */
#include "driver/help_topic.h"

#include <cstring>
#include <map>

#include "algo/algo_builder.h"
#include "readdata/fun4cram/cram_impl.h"
#include "readdata/read_filter.h"
#include "readdata/read_flag_filter.h"

namespace {

// The map is created on first use, so a registration made during static initialization finds it
// ready whatever the order of the source files.
std::map<std::string, HelpTopicHandler>& topics() {
  static std::map<std::string, HelpTopicHandler> map;
  return map;
}

// The bool exists only so that its initializer runs at start-up.
[[maybe_unused]] const bool standardTopicsRegistered = [] {
  registerHelpTopic("algo", printAlgoHelp);
  registerHelpTopic("cram_read_options", printCramReadOptions);
  registerHelpTopic("cram_write_options", printCramWriteOptions);
  registerHelpTopic("read_filter", printReadFilterTopic);
  registerHelpTopic("read_flag_bits", printReadFlagBitsTopic);
  return true;
}();

}  // namespace

void registerHelpTopic(const char* name, HelpTopicHandler handler) { topics()[name] = handler; }

HelpTopicHandler findHelpTopic(const char* name) {
  auto it = topics().find(name);
  return it == topics().end() ? nullptr : it->second;
}

std::vector<std::string> listHelpTopics(bool all) {
  std::vector<std::string> names;
  // A leading "_" hides a topic from the list, but printHelpTopic still finds it by name.
  for (const auto& entry : topics())
    if (all || entry.first.empty() || entry.first[0] != '_') names.push_back(entry.first);
  return names;
}

void printAlgoListHint() { fprintf(stderr, "Type \"driver --help algo\" for the list of algos.\n"); }

void printHelpTopicList(FILE* out) {
  fprintf(out, "\nFor algo or other help information, type\n");
  for (const std::string& name : listHelpTopics(false)) fprintf(out, "  driver --help %s\n", name.c_str());
}

int printHelpTopic(int argc, char** argv) {
  if (HelpTopicHandler handler = findHelpTopic(argv[0])) {
    handler(argc, argv);
    // A misspelt algo name is an error, not help (the handler went on with
    // the other names).
    if (!strcmp(argv[0], "algo")) {
      // Starts at 1 because argv[0] is the topic; without further words the status is 0.
      for (int i = 1; i < argc; ++i)
        if (!isRegisteredAlgo(argv[i])) {
          printAlgoListHint();
          return 1;
        }
    }
    // The same for a read filter name, which the handler skips silently.
    if (!strcmp(argv[0], "read_filter")) {
      for (int i = 1; i < argc; ++i)
        if (!findReadFilterBuilder(argv[i])) {
          fprintf(stderr, "Unknown ReadFilter %s\nType \"driver --help read_filter\" for the list of read filters.\n",
                  argv[i]);
          return 1;
        }
    }
    return 0;
  }
  fprintf(stderr, "Unknown --help %s\n", argv[0]);
  printHelpTopicList(stderr);
  return 1;
}
