#include "algo/algo_builder.h"

#include <cstdio>
#include <map>
#include <memory>

#include "base/option_table.h"

namespace {

// Built on first use so that registrations from any unit's static
// initialisers find it; builders are static objects and are not owned.
std::map<std::string, AlgoBuilder*>& registry() {
  static std::map<std::string, AlgoBuilder*> map;
  return map;
}

}  // namespace

AlgoBuilder::~AlgoBuilder() = default;

void registerAlgo(const char* name, AlgoBuilder* builder) { registry()[name] = builder; }

Algo* createAlgo(AlgoContext* context, int argc, char** argv) {
  auto it = registry().find(argv[0]);
  if (it == registry().end()) {
    fprintf(stderr, "Unknown algo %s\n", argv[0]);
    return nullptr;
  }
  // The help of the rows the algo's table does not list is looked up under its name first.
  OptionTable::setNoteScope(argv[0]);
  return it->second->create(context, argc, argv);
}

bool isRegisteredAlgo(const char* name) { return registry().count(name) > 0; }

std::vector<std::string> listPublicAlgos() {
  std::vector<std::string> names;
  for (const auto& [name, builder] : registry())
    if (builder->isPublic()) names.push_back(name);
  return names;
}

void printAlgoHelp(int argc, char** argv) {
  if (argc <= 1) {
    fprintf(stderr, "\nAvailable algos:\n");
    for (const std::string& name : listPublicAlgos()) fprintf(stderr, "  %s\n", name.c_str());
    fprintf(stderr, "\nFor specific algo help information, type\n");
    fprintf(stderr, "  driver --help algo algo_name\n");
    return;
  }
  for (int i = 1; i < argc; ++i) {
    AlgoContext help;
    help.mode = kModeHelp;
    char* args[2] = {argv[i], nullptr};
    std::unique_ptr<Algo> algo(createAlgo(&help, 1, args));
  }
}
