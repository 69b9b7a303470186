// PythonAlgo: an algo written as a Python 3 script. The script's class is
// driven through the algo life cycle (open; engine per walker; start, step,
// stop per shard; accumulate in genome order; run in non-traversal mode;
// close), each algo in its own sub-interpreter of the one process-wide
// interpreter.
#pragma once

#include <string>
#include <vector>

#include "algo/algo.h"

class Read;
struct ContextObject;
struct _ts;
typedef struct _ts PyThreadState;
typedef struct _object PyObject;

class PythonAlgo : public Algo {
 public:
  class Engine;
  class Result;

  // Loads the script and instantiates its class. Throws InvalidArgument for
  // bad arguments and RuntimeError "<name>: Error loading script file" after
  // the interpreter's report of any failure to load.
  PythonAlgo(AlgoContext* context, int argc, char** argv);
  ~PythonAlgo() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  PyThreadState* threadState() const { return threadState_; }
  ContextObject* contextObject() const { return contextObject_; }
  PyObject* script() const { return script_; }

 private:
  bool loadScript(const std::vector<std::string>& args);
  void endInterpreter();

  PyThreadState* threadState_ = nullptr;  // the sub-interpreter's own; null in help mode
  PyObject* script_ = nullptr;             // instance of the script's class
  ContextObject* contextObject_ = nullptr;
  std::string scriptPath_;
  std::string className_;
};

class PythonAlgo::Engine : public Algo::Engine {
 public:
  // Throws RuntimeError "<name>: python execution error" when the context or
  // the script's engine cannot be made.
  Engine(AlgoContext* context, PythonAlgo* algo);
  ~Engine() override;

  void start() override;
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;

 private:
  PyThreadState* threadState_ = nullptr;
  PyObject* engine_ = nullptr;
  ContextObject* contextObject_ = nullptr;
  std::vector<Read*> scratch_;  // reused by the eviction before each step
};

// What the script engine's stop() returned (possibly None), owned.
class PythonAlgo::Result : public Algo::Result {
 public:
  Result(PyObject* value, PythonAlgo* algo) : value_(value), algo_(algo) {}
  ~Result() override;
  // The value, ownership passed to the caller.
  PyObject* take() {
    PyObject* v = value_;
    value_ = nullptr;
    return v;
  }

 private:
  PyObject* value_;
  PythonAlgo* algo_;
};
