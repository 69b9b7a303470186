// The algo registry: builders that create algos by the name typed after
// --algo, filled by static initialisers before main runs.
#pragma once

#include <string>
#include <vector>

#include "algo/algo.h"

class AlgoBuilder {
 public:
  explicit AlgoBuilder(const char* name) : name_(name) {}
  virtual ~AlgoBuilder();
  AlgoBuilder(const AlgoBuilder&) = delete;
  AlgoBuilder& operator=(const AlgoBuilder&) = delete;

  // A new algo, owned by the caller; the algo's constructor errors propagate.
  virtual Algo* create(AlgoContext* context, int argc, char** argv) = 0;
  // Names beginning with "_" can be created but are never listed.
  bool isPublic() const { return name_.empty() || name_[0] != '_'; }
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

template <class X>
class TemplateAlgoBuilder : public AlgoBuilder {
 public:
  using AlgoBuilder::AlgoBuilder;
  Algo* create(AlgoContext* context, int argc, char** argv) override { return new X(context, argc, argv); }
};

// Inserts the builder (not owned) under name; a later registration of the
// same name replaces the earlier one.
void registerAlgo(const char* name, AlgoBuilder* builder);

// The algo named argv[0] built from (context, argc, argv), owned by the
// caller. Unknown name: prints "Unknown algo %s\n" on standard error and
// returns null. Exceptions of the algo's constructor propagate.
Algo* createAlgo(AlgoContext* context, int argc, char** argv);

// Registered public names in byte order.
std::vector<std::string> listPublicAlgos();
// Hidden names included.
bool isRegisteredAlgo(const char* name);

// The help topic "algo": without names the list of public algos, else each
// named algo's usage (created in help mode and deleted).
void printAlgoHelp(int argc, char** argv);

// Registers class X under a name at start-up, in the unit that defines X:
//   QV_REGISTER_ALGO("ReadWriter", ReadWriterAlgo)
// Write it at the start of a line: the end-to-end tests scan the sources for
// it (and for registerAlgo("Name", ...) calls) to check that --help algo lists
// every algo compiled in.
#define QV_REGISTER_ALGO(algoName, X) QV_REGISTER_ALGO_AT(algoName, X, __LINE__)
#define QV_REGISTER_ALGO_AT(algoName, X, line) QV_REGISTER_ALGO_AT2(algoName, X, line)
#define QV_REGISTER_ALGO_AT2(algoName, X, line)                             \
  namespace {                                                               \
  TemplateAlgoBuilder<X> qvAlgoBuilder##line(algoName);                     \
  [[maybe_unused]] const bool qvAlgoRegistered##line = (registerAlgo(algoName, &qvAlgoBuilder##line), true); \
  }
