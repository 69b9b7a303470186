#include "algo/python/python_algo.h"

#include <Python.h>
#include <getopt.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "algo/algo_builder.h"
#include "algo/python/quorvale_module.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/contig.h"
#include "readdata/read_cache.h"

namespace {

// The process-wide interpreter: its main thread state once initialised, and
// the sub-interpreters alive (finalising with one alive would abort).
PyThreadState* gMainState = nullptr;
int gLiveInterpreters = 0;  // under the interpreter lock
std::mutex gInitMutex;

void finalizeInterpreter() {
  if (!gMainState) return;
  PyEval_RestoreThread(gMainState);
  if (gLiveInterpreters > 0) {
    // Only after a failed run: leave the interpreter to the process's end.
    PyEval_SaveThread();
    return;
  }
  Py_FinalizeEx();
  gMainState = nullptr;
}

[[noreturn]] void failInit(const char* what, PyStatus status) {
  throw RuntimeError(std::string("Python: failed to initialise the interpreter: ") + what +
                     (status.err_msg ? std::string(": ") + status.err_msg : std::string()));
}

// Initialises the interpreter on first use and leaves its lock released.
void initInterpreter() {
  std::lock_guard<std::mutex> lock(gInitMutex);
  if (gMainState) return;
  // Every sub-interpreter can import the module.
  if (PyImport_AppendInittab("quorvale", initQuorvaleModule) < 0)
    throw RuntimeError("Python: failed to register the quorvale module");
  // The process's locale and environment stay as they are; UTF-8 for files
  // and standard streams whatever the locale.
  PyPreConfig pre;
  PyPreConfig_InitPythonConfig(&pre);
  pre.configure_locale = 0;
  pre.coerce_c_locale = 0;
  pre.utf8_mode = 1;
  PyStatus status = Py_PreInitialize(&pre);
  if (PyStatus_Exception(status)) failInit("preinitialisation", status);
  PyConfig config;
  PyConfig_InitPythonConfig(&config);
  config.install_signal_handlers = 0;  // the driver owns the signals
  config.parse_argv = 0;
  config.configure_c_stdio = 0;
  // The prefix (stdlib, site packages) of the interpreter the build found,
  // not of whatever "python3" comes first on PATH.
  status = PyConfig_SetBytesString(&config, &config.program_name, QV_PYTHON_EXECUTABLE);
  if (!PyStatus_Exception(status)) status = Py_InitializeFromConfig(&config);
  PyConfig_Clear(&config);
  if (PyStatus_Exception(status)) failInit("initialisation", status);
  gMainState = PyEval_SaveThread();
  atexit(finalizeInterpreter);
}

// Holds the interpreter lock with a known thread state for one scope; the
// lock is released on every way out, thrown errors included.
class Hold {
 public:
  explicit Hold(PyThreadState* state) { PyEval_RestoreThread(state); }
  ~Hold() { PyEval_SaveThread(); }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

// The traceback of the pending exception as one text, or empty (error
// cleared) when the traceback module cannot format it.
std::string formatPendingError() {
  PyObject *type = nullptr, *value = nullptr, *tb = nullptr;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  if (value != nullptr && tb != nullptr) PyException_SetTraceback(value, tb);
  std::string text;
  PyObject* module = PyImport_ImportModule("traceback");
  PyObject* lines = module != nullptr ? PyObject_CallMethod(module, "format_exception", "OOO", type,
                                                            value != nullptr ? value : Py_None,
                                                            tb != nullptr ? tb : Py_None)
                                      : nullptr;
  PyObject* empty = lines != nullptr ? PyUnicode_FromString("") : nullptr;
  PyObject* joined = empty != nullptr ? PyUnicode_Join(empty, lines) : nullptr;
  Py_ssize_t size = 0;
  const char* utf8 = joined != nullptr ? PyUnicode_AsUTF8AndSize(joined, &size) : nullptr;
  if (utf8 != nullptr) text.assign(utf8, static_cast<size_t>(size));
  Py_XDECREF(joined);
  Py_XDECREF(empty);
  Py_XDECREF(lines);
  Py_XDECREF(module);
  PyErr_Clear();
  if (text.empty()) {
    PyErr_Restore(type, value, tb);
    return text;
  }
  Py_XDECREF(type);
  Py_XDECREF(value);
  Py_XDECREF(tb);
  return text;
}

// The interpreter's report of the pending error: SystemExit is silent (and
// must never reach PyErr_Print, which would exit with the script's code).
// The traceback goes out in one write: the interpreter writes it in pieces,
// and other threads' progress lines landed in the middle of its last line.
void reportScriptError() {
  if (!PyErr_Occurred()) return;
  if (PyErr_ExceptionMatches(PyExc_SystemExit)) {
    PyErr_Clear();
    return;
  }
  const std::string text = formatPendingError();
  if (text.empty()) {
    PyErr_Print();
    return;
  }
  // Whatever the script wrote to sys.stderr goes out first.
  if (PyObject* err = PySys_GetObject("stderr")) {
    PyObject* flushed = PyObject_CallMethod(err, "flush", nullptr);
    if (flushed == nullptr) PyErr_Clear();
    Py_XDECREF(flushed);
  }
  fwrite(text.data(), 1, text.size(), stderr);
  fflush(stderr);
}

[[noreturn]] void executionError(const std::string& algoName) {
  reportScriptError();
  throw RuntimeError(algoName + ": python execution error");
}

// Calls object.method(...) and drops its value; throws on failure.
template <class... Args>
void callDiscard(const std::string& algoName, PyObject* object, const char* method, const char* format,
                 Args... args) {
  PyObject* value = PyObject_CallMethod(object, method, format, args...);
  if (!value) executionError(algoName);
  Py_DECREF(value);
}

PyObject* latin1(const std::string& text) {
  return PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

}  // namespace

// --- Algo ----------------------------------------------------------------------

PythonAlgo::PythonAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  const char* name = name_.c_str();
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr, "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
            "         --algo %s script.py [class [args]]\n", name, name);
    return;
  }
  OptionTable table;
  table.firstPositional(kInputFile);  // the script
  int index = 0;
  if (table.parse(argc, argv, &index) != -1) throw InvalidArgument(name_ + ": unknown option");
  int i = optind;
  if (i >= argc) throw InvalidArgument(name_ + ": missing script file");
  scriptPath_ = argv[i++];
  className_ = i < argc ? argv[i++] : "Algo";
  std::vector<std::string> args(argv + i, argv + argc);

  PyEval_RestoreThread(gMainState);
  bool loaded = false;
  threadState_ = Py_NewInterpreter();
  if (threadState_) {
    ++gLiveInterpreters;
    loaded = loadScript(args);
    // The destructor does not run for a constructor that throws.
    if (!loaded) endInterpreter();
  } else {
    reportScriptError();
  }
  PyThreadState_Swap(gMainState);
  PyEval_SaveThread();
  if (!loaded) throw RuntimeError(name_ + ": Error loading script file");
}

// Runs the script as __main__ of the current sub-interpreter and makes the
// instance of its class; false after the report of a failure.
bool PythonAlgo::loadScript(const std::vector<std::string>& args) {
  PyObject* module = PyImport_ImportModule("quorvale");
  if (!module) return reportScriptError(), false;
  Py_DECREF(module);
  FILE* file = fopen(scriptPath_.c_str(), "rb");
  struct stat info;
  // A directory opens, and would run as an empty script.
  if (file && fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(file);
    file = nullptr;
    errno = EISDIR;
  }
  if (!file) {
    fprintf(stderr, "%s: Failed to open script file %s, %s\n", name_.c_str(), scriptPath_.c_str(), strerror(errno));
    return false;
  }
  PyObject* mainModule = PyImport_AddModule("__main__");  // borrowed
  PyObject* globals = mainModule ? PyModule_GetDict(mainModule) : nullptr;
  PyObject* path = PyUnicode_DecodeFSDefault(scriptPath_.c_str());
  if (!globals || !path || PyDict_SetItemString(globals, "__file__", path) < 0) {
    Py_XDECREF(path);
    fclose(file);
    return reportScriptError(), false;
  }
  Py_DECREF(path);
  // Not PyRun_SimpleFile: a script's SystemExit must fail the load, never
  // end the process with the script's own status.
  PyObject* result = PyRun_FileExFlags(file, scriptPath_.c_str(), Py_file_input, globals, globals, 1, nullptr);
  if (!result) return reportScriptError(), false;
  Py_DECREF(result);

  PyObject* cls = PyObject_GetAttrString(mainModule, className_.c_str());
  if (!cls) return reportScriptError(), false;
  if (!PyCallable_Check(cls)) {
    fprintf(stderr, "%s: %s is not callable\n", name_.c_str(), className_.c_str());
    Py_DECREF(cls);
    return false;
  }
  contextObject_ = newContextObject(nullptr, context_);
  PyObject* tuple = contextObject_ ? PyTuple_New(static_cast<Py_ssize_t>(args.size() + 1)) : nullptr;
  if (!tuple) {
    Py_DECREF(cls);
    return reportScriptError(), false;
  }
  Py_INCREF(contextObject_);
  PyTuple_SET_ITEM(tuple, 0, reinterpret_cast<PyObject*>(contextObject_));
  for (size_t k = 0; k < args.size(); ++k) {
    PyObject* arg = latin1(args[k]);
    if (!arg) {
      Py_DECREF(tuple);
      Py_DECREF(cls);
      return reportScriptError(), false;
    }
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(k + 1), arg);
  }
  script_ = PyObject_CallObject(cls, tuple);
  Py_DECREF(tuple);
  Py_DECREF(cls);
  if (!script_) return reportScriptError(), false;
  supportedModes_ = 0;
  if (PyObject_HasAttrString(script_, "engine"))
    supportedModes_ |= 1u << kModeTraversal | 1u << kModeShardedTraversal;
  if (PyObject_HasAttrString(script_, "run")) supportedModes_ |= 1u << kModeNonTraversal;
  return true;
}

// With the sub-interpreter's thread state current; leaves none current.
void PythonAlgo::endInterpreter() {
  Py_CLEAR(script_);
  if (contextObject_) retireContext(contextObject_);
  Py_CLEAR(contextObject_);
  Py_EndInterpreter(threadState_);
  threadState_ = nullptr;
  --gLiveInterpreters;
}

PythonAlgo::~PythonAlgo() {
  if (!threadState_) return;
  PyEval_RestoreThread(threadState_);
  endInterpreter();
  PyThreadState_Swap(gMainState);
  PyEval_SaveThread();
}

void PythonAlgo::init() {
  const uint32_t mode = context_->mode;
  if (!(supportedModes_ & (1u << (mode % 32)))) {
    const char* cls = className_.c_str();
    if (mode <= kModeNonTraversal)
      throw RuntimeError(formatErrorMessage("%s does not support %s mode, %s.%s() method is not defined", cls,
                                            kRunModeNames[mode], cls, mode == kModeNonTraversal ? "run" : "engine"));
    throw RuntimeError(formatErrorMessage("%s unknown mode %d", cls, static_cast<int>(mode)));
  }
  Algo::init();
  Hold hold(threadState_);
  callDiscard(name_, script_, "open", nullptr);
  // Reads live for the call that fetched them: the main read cache may move
  // (another algo's script) before the next call.
  purgeContext(contextObject_);
}

void PythonAlgo::finish() {
  Hold hold(threadState_);
  if (context_->mode == kModeNonTraversal) {
    callDiscard(name_, script_, "run", nullptr);
    purgeContext(contextObject_);
  }
  callDiscard(name_, script_, "close", nullptr);
  purgeContext(contextObject_);
}

void PythonAlgo::merge(const Shard&, Algo::Result* result) {
  if (!result) return;
  auto* own = static_cast<PythonAlgo::Result*>(result);
  Hold hold(threadState_);
  PyObject* value = own->take();
  delete own;
  PyObject* ret = PyObject_CallMethod(script_, "accumulate", "O", value);
  Py_DECREF(value);
  purgeContext(contextObject_);
  if (!ret) executionError(name_);
  Py_DECREF(ret);
}

Algo::Engine* PythonAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

// --- Engine --------------------------------------------------------------------

PythonAlgo::Engine::Engine(AlgoContext* context, PythonAlgo* algo) : Algo::Engine(context, algo) {
  threadState_ = PyThreadState_New(PyThreadState_GetInterpreter(algo->threadState()));
  if (!threadState_) throw RuntimeError(algo->name() + ": python execution error");
  PyEval_RestoreThread(threadState_);
  contextObject_ = newContextObject(algo->contextObject(), context);
  if (contextObject_) engine_ = PyObject_CallMethod(algo->script(), "engine", "O", contextObject_);
  if (contextObject_) purgeContext(contextObject_);
  if (engine_) {
    PyEval_SaveThread();
    return;
  }
  reportScriptError();
  Py_CLEAR(contextObject_);
  PyThreadState_Clear(threadState_);
  PyThreadState_DeleteCurrent();
  threadState_ = nullptr;
  throw RuntimeError(algo->name() + ": python execution error");
}

PythonAlgo::Engine::~Engine() {
  if (!threadState_) return;
  PyEval_RestoreThread(threadState_);
  Py_CLEAR(engine_);
  // A script may have kept the engine's context (in close(), say): its run context dies here.
  if (contextObject_) retireContext(contextObject_);
  Py_CLEAR(contextObject_);
  PyThreadState_Clear(threadState_);
  PyThreadState_DeleteCurrent();
}

void PythonAlgo::Engine::start() {
  Algo::Engine::start();
  const std::string& name = algo_->name();
  Hold hold(threadState_);
  PyObject* value = PyObject_CallMethod(engine_, "start", nullptr);
  // The cache has not moved to this shard yet: reads fetched now would go
  // stale under the script before its first step.
  purgeContext(contextObject_);
  if (!value) executionError(name);
  Py_DECREF(value);
  const uint32_t before = contextObject_->before;
  const uint32_t after = contextObject_->after;
  const Shard& shard = context_->shard;
  windowStart_ = before >= shard.start ? 0 : shard.start - before;
  uint64_t end = uint64_t{shard.end} + after;
  if (context_->currentContig) end = std::min<uint64_t>(end, context_->currentContig->end);
  windowEnd_ = static_cast<uint32_t>(std::min<uint64_t>(end, 0xFFFFFFFFu));
  contextObject_->position = windowStart_;
}

void PythonAlgo::Engine::process(uint32_t start, uint32_t end) {
  // The cache drops reads behind its window only when asked for reads: a
  // script that never fetches would otherwise keep a whole shard's reads.
  // No batch is alive here (purged after every call), so none can dangle.
  ReadCache* cache = context_->readCache;
  if (cache && cache->winStart() < 0xFFFFFFFFu) {
    scratch_.clear();
    cache->getReads(cache->winStart(), cache->winStart() + 1, 0, scratch_);
    scratch_.clear();
  }
  Hold hold(threadState_);
  contextObject_->position = end;
  PyObject* value = PyObject_CallMethod(engine_, "step", "II", start, end);
  // Never below what the walker kept for this engine: reads before that are
  // already gone, and a lower start would empty the cache for every engine.
  windowStart_ = std::max(windowStart_, contextObject_->position);
  purgeContext(contextObject_);
  if (!value) executionError(algo_->name());
  Py_DECREF(value);
}

Algo::Result* PythonAlgo::Engine::end() {
  Hold hold(threadState_);
  PyObject* value = PyObject_CallMethod(engine_, "stop", nullptr);
  purgeContext(contextObject_);
  if (!value) executionError(algo_->name());
  return new PythonAlgo::Result(value, static_cast<PythonAlgo*>(algo_));
}

// --- Result --------------------------------------------------------------------

// Reached with a value only when a result is dropped unmerged; a thread state
// of its own, since the caller holds none.
PythonAlgo::Result::~Result() {
  if (!value_ || !algo_->threadState()) return;
  PyThreadState* state = PyThreadState_New(PyThreadState_GetInterpreter(algo_->threadState()));
  if (!state) return;
  PyEval_RestoreThread(state);
  Py_CLEAR(value_);
  PyThreadState_Clear(state);
  PyThreadState_DeleteCurrent();
}

#if defined(__SANITIZE_ADDRESS__)
// The interpreter and extension modules (numpy) keep some allocations to the
// end of the process, more so with sub-interpreters: theirs, not leaks of ours.
extern "C" const char* __lsan_default_suppressions() { return "leak:libpython3\nleak:cpython-3\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
#endif

// --- Registration ----------------------------------------------------------------

namespace {

// Initialises the interpreter before the first algo (help mode included).
class PythonAlgoBuilder : public TemplateAlgoBuilder<PythonAlgo> {
 public:
  using TemplateAlgoBuilder<PythonAlgo>::TemplateAlgoBuilder;
  Algo* create(AlgoContext* context, int argc, char** argv) override {
    initInterpreter();
    return TemplateAlgoBuilder<PythonAlgo>::create(context, argc, argv);
  }
};

PythonAlgoBuilder gPythonAlgoBuilder("Python");
[[maybe_unused]] const bool gPythonAlgoRegistered = (registerAlgo("Python", &gPythonAlgoBuilder), true);

}  // namespace
