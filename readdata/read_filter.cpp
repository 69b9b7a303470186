#include "readdata/read_filter.h"

#include <cstdio>
#include <cstring>
#include <map>

namespace {

// Built on first use: registrations run from other units' static initialisers.
std::map<std::string, ReadFilterBuilder*>& registry() {
  static std::map<std::string, ReadFilterBuilder*> map;
  return map;
}

}  // namespace

ReadFilter::~ReadFilter() = default;

bool ReadFilter::parse(const char*) { return true; }

bool ReadFilter::init(const SamHeader*, FAHandle*, thread_coop*) { return true; }

bool ReadFilter::readGroupInfo(const ReadGroupRecord*) { return false; }

bool ReadFilter::finish() { return true; }

ReadFilterBuilder::~ReadFilterBuilder() = default;

void registerReadFilter(const char* name, ReadFilterBuilder* builder) { registry()[name] = builder; }

ReadFilterBuilder* findReadFilterBuilder(const char* name) {
  auto it = registry().find(name);
  return it == registry().end() ? nullptr : it->second;
}

ReadFilter* createReadFilter(const char* text) {
  const char* comma = strchr(text, ',');
  std::string name = comma ? std::string(text, comma) : std::string(text);
  const char* options = comma ? comma + 1 : nullptr;
  ReadFilterBuilder* builder = findReadFilterBuilder(name.c_str());
  if (!builder) {
    fprintf(stderr, "Unknown ReadFilter %s\n", name.c_str());
    return nullptr;
  }
  return builder->create(name.c_str(), options);
}

std::vector<std::string> listReadFilters(bool all) {
  std::vector<std::string> names;
  for (const auto& [name, builder] : registry())
    if (all || builder->isPublic()) names.push_back(name);
  return names;
}

void printReadFilterTopic(int argc, char** argv) {
  if (argc <= 1) {
    fprintf(stderr, "\nAvailable read filters:\n");
    for (const std::string& name : listReadFilters(false)) fprintf(stderr, "  %s\n", name.c_str());
    fprintf(stderr, "\nFor specific read filter help information, type\n");
    fprintf(stderr, "  driver --help read_filter read_filter_name\n");
    return;
  }
  for (int i = 1; i < argc; ++i)
    if (ReadFilterBuilder* builder = findReadFilterBuilder(argv[i])) builder->printHelp(argv[i]);
}
