#include "driver/driver_main.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <getopt.h>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#include "algo/algo_builder.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/profile_timer.h"
#include "base/run_files.h"
#include "base/system_info.h"
#include "base/url_mask.h"
#include "base/version.h"
#include "driver/driver_options.h"
#include "driver/help_topic.h"
#include "driver/job_temp_dir.h"
#include "driver/progress_heartbeat.h"
#include "driver/run_resources.h"
#include "driver/walker.h"
#include "readdata/read_cache.h"

namespace {

// One "--algo NAME args..." group: argv[0] is the name (absent when argc is 0).
struct AlgoGroup {
  int argc;
  char** argv;
};

// Prints the message of an exception that ends the process at once, after
// removing the temporary files and unfinished outputs of the run.
[[noreturn]] void abortRun(const char* message, int status) {
  // Messages may quote input URLs: never their secrets.
  endFailedRun(message, status);
}

// The message of a failure: for a thread that could not start, the driver's
// own (what: the thread's owner, -t, the limit, the fix) wherever it was.
std::string failureText(const std::exception& e, const std::string& what, int threadCount) {
  if (const auto* start = dynamic_cast<const ThreadStartError*>(&e))
    return threadStartFailure(what, threadCount, *start);
  return e.what();
}

// Lets the next argument vector be parsed from its start.
void resetOptionParser() {
#ifdef __GLIBC__
  optind = 0;
#else
  optind = 1;
#endif
}

class DriverRun {
 public:
  DriverRun(int argc, char** argv) : argc_(argc), argv_(argv) { table_.add(kDriverOptionRows); }
  ~DriverRun() { release(); }

  int run();

 private:
  void splitGroups();
  int runHelp();
  int setUp();
  int traverse();
  int end();
  // Tears down what set-up built, removes what is still registered for
  // removal on failure, and returns status.
  int fail(int status);
  void release();
  // After an algo group was refused: where its options are listed, or that
  // a driver option stands after --algo.
  void printAlgoOptionHint(const AlgoGroup& group, const std::string& message) const;
  // After the driver's options were refused: that an option the driver does
  // not know, as an algo's option given before --algo, goes after it.
  void printOptionBeforeAlgoHint() const;
  // Whether refused ("--name" or "-c") is one of the driver's own options.
  bool isDriverOption(const std::string& refused) const;

  int argc_;
  char** argv_;
  OptionTable table_;
  DriverOptions opts_;
  std::vector<AlgoGroup> groups_;
  int driverArgc_ = 0;
  AlgoContext context_;
  std::vector<Algo*> algos_;
  // The outputs each algo names, in algo order.
  std::vector<std::vector<std::string>> algoOutputs_;
  std::unique_ptr<thread_coop> pool_;
  bool workersStarted_ = false;
  bool tempDirCreated_ = false;
  std::string runLog_;
  StatsMap stats_;
  // The contig list of traversal runs ("NO_COOR" last) and its name index.
  std::vector<Contig> contigs_;
  std::map<std::string, uint32_t> contigIndex_;
};

void DriverRun::splitGroups() {
  std::vector<int> starts;
  for (int i = 1; i < argc_; ++i)
    if (!strcmp(argv_[i], "--algo")) starts.push_back(i);
  driverArgc_ = starts.empty() ? argc_ : starts.front();
  for (size_t k = 0; k < starts.size(); ++k) {
    int next = k + 1 < starts.size() ? starts[k + 1] : argc_;
    groups_.push_back({next - starts[k] - 1, argv_ + starts[k] + 1});
  }
}

int DriverRun::run() {
  if (argc_ < 2) {
    printUsage(argv_[0], table_);
    return 0;
  }
  std::string fullCommandLine = argv_[0];
  for (int i = 1; i < argc_; ++i) fullCommandLine += std::string(" ") + argv_[i];
  splitGroups();

  int status = -1;
  // Collected from here to the last algo's options: no output may name an input or another output.
  beginRunFileScope("", false);
  try {
    status = parseDriverOptions(opts_, table_, driverArgc_, argv_);
  } catch (const std::exception& e) {
    abortRun(e.what(), 255);
  }
  if (status >= 0) {
    if (status == 1) printOptionBeforeAlgoHint();
    return status;
  }
  // Printed and recorded command lines never carry URL credentials.
  opts_.commandLine = maskUrlCredentials(opts_.commandLine);
  if (opts_.mode == kModeHelp) return runHelp();

  if (groups_.empty()) {
    fprintf(stderr, "Please specify at least one algo.\n");
    printUsage(argv_[0], table_);
    return 1;
  }
  fprintf(stderr, "cmdline: %s\n", maskUrlCredentials(fullCommandLine).c_str());
  std::unique_ptr<ProgressHeartbeat> heartbeat;
  try {
    if (progressLevel > 0)
      heartbeat = std::make_unique<ProgressHeartbeat>(std::chrono::seconds(30), stderr);
  } catch (const std::system_error& e) {
    fprintf(stderr, "%s\n", threadStartFailure("the progress thread", opts_.threadCount, e).c_str());
    return 1;
  }
  status = setUp();
  if (status >= 0) return status;
  if (opts_.mode != kModeNonTraversal) {
    status = traverse();
    if (status >= 0) return fail(status);
  }
  return end();
}

int DriverRun::runHelp() {
  if (groups_.empty()) {
    printUsage(argv_[0], table_);
    return 0;
  }
  bool unknown = false;
  for (size_t k = 0; k < groups_.size(); ++k) {
    if (k > 0) fputc('\n', stderr);
    const AlgoGroup& group = groups_[k];
    if (group.argc == 0) {
      fprintf(stderr, "Missing algo name\n");
      continue;
    }
    AlgoContext help;
    help.mode = kModeHelp;
    resetOptionParser();
    try {
      std::unique_ptr<Algo> algo(createAlgo(&help, group.argc, group.argv));
      if (!algo) unknown = true;
    } catch (const std::exception& e) {
      fprintf(stderr, "%s\n", maskUrlCredentials(e.what()).c_str());
      return 1;
    }
  }
  if (unknown) printAlgoListHint();
  return unknown ? 1 : 0;
}

int DriverRun::setUp() {
  runLog_ = std::string("sw version: ") + kVersionString + "\n";
  if (const char* info = systemInfo()) runLog_ += info;
  runLog_ += "threads: " + std::to_string(opts_.threadCount) + " max " +
             std::to_string(std::thread::hardware_concurrency()) + "\n";
  if (const char* tag = getenv("QUORVALE_JOB_TAG")) runLog_ += std::string("job tag: ") + tag + "\n";

  pool_ = std::make_unique<thread_coop>(getTimer("idle"));
  std::vector<RunOutput> outputs;
  context_.mode = opts_.mode;
  context_.commandLine = opts_.commandLine;
  context_.tempDir = opts_.tempDir;
  context_.pool = pool_.get();

  try {
    if (!opts_.referencePath.empty()) {
      openReference(opts_);
      context_.reference = opts_.reference;
    }
    if (!opts_.inputPaths.empty()) {
      if (!openInputs(opts_, stats_)) return fail(1);
      context_.readCache = opts_.readCache;
    }
    if (!readRegionOptions(opts_)) return fail(1);
    context_.intervals = opts_.intervals;
    // The --shard values are read with the region options, once the reference is open.
    if (!opts_.shards.empty()) context_.shards = &opts_.shards;
    if (opts_.mode != kModeNonTraversal && !buildContigList(opts_, contigs_, contigIndex_, stats_)) return fail(1);
    if (!checkShards(opts_, contigs_, contigIndex_)) return fail(1);

    runLog_ += "algo:";
    size_t outputCount = runOutputs().size();
    for (const AlgoGroup& group : groups_) {
      if (group.argc == 0) {
        fprintf(stderr, "Missing algo name\n");
        return fail(1);
      }
      resetOptionParser();
      OptionTable::clearRefusedOption();
      beginRunFileScope(std::string("--algo ") + group.argv[0], true);
      Algo* algo = nullptr;
      try {
        algo = createAlgo(&context_, group.argc, group.argv);
      } catch (const std::exception& e) {
        const std::string what = failureText(e, std::string("a thread of ") + group.argv[0], opts_.threadCount);
        fprintf(stderr, "%s\n", maskUrlCredentials(what).c_str());
        printAlgoOptionHint(group, e.what());
        return fail(1);
      }
      if (!algo) {
        printAlgoListHint();
        return fail(1);
      }
      algos_.push_back(algo);
      std::vector<RunOutput> named = runOutputs();
      algoOutputs_.emplace_back();
      for (size_t k = outputCount; k < named.size(); ++k) algoOutputs_.back().push_back(named[k].path);
      outputCount = named.size();
      runLog_ += " " + algo->name();
    }
    runLog_ += "\n";
    outputs = runOutputs();
    endRunFileChecks();
  } catch (const std::exception& e) {
    // Set-up (the reference, the inputs): status 1, a thread that cannot start too.
    const std::string what = failureText(e, "a thread reading the inputs", opts_.threadCount);
    fprintf(stderr, "%s\n", maskUrlCredentials(what).c_str());
    return fail(1);
  }

  if (!opts_.tempDir.empty()) {
    std::string dir = createJobTempDir(opts_.tempDir);
    if (dir.empty()) return fail(1);
    opts_.tempDir = context_.tempDir = dir;
    tempDirCreated_ = true;
    removeOnFailure(dir, true);
  }
  fputs(runLog_.c_str(), stderr);
  runLog_.clear();

  // Those started are joined by fail() when one cannot start (a process limit below -t).
  workersStarted_ = true;
  for (int i = 0; i < opts_.threadCount; ++i) {
    try {
      pool_->spawn([] {});
    } catch (const std::system_error& e) {
      const std::string what =
          "worker thread " + std::to_string(i + 1) + " of " + std::to_string(opts_.threadCount);
      fprintf(stderr, "%s\n", threadStartFailure(what, opts_.threadCount, e).c_str());
      return fail(1);
    }
  }

  if (opts_.readCache && !opts_.readFilters.empty() && !installReadFilters(opts_, pool_.get())) return fail(1);

  for (Algo* algo : algos_) {
    try {
      algo->init();
    } catch (const std::exception& e) {
      abortRun(failureText(e, "a thread of " + algo->name(), opts_.threadCount).c_str(), 255);
    }
  }
  // An algo that opens its outputs only when it finishes would fail after the pass.
  try {
    checkOutputFolders(outputs);
  } catch (const std::exception& e) {
    abortRun(e.what(), 255);
  }
  return -1;
}

int DriverRun::traverse() {
  try {
    return runTraversal(opts_, contigs_, contigIndex_, &opts_.shards, algos_, pool_.get(), runLog_);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s\n", maskUrlCredentials(e.what()).c_str());
    return 1;
  }
}

int DriverRun::end() {
  int exitStatus = 0;
  // The outputs of the algos that finished: whole, and kept when a later one fails.
  std::string finished;
  for (size_t k = 0; k < algos_.size(); ++k) {
    try {
      algos_[k]->finish();
      for (const std::string& path : algoOutputs_[k])
        finished += (finished.empty() ? "" : ", ") + path + " (" + algos_[k]->name() + ")";
    } catch (const ExitStatus& e) {
      // The first algo's status wins; the others still finish.
      if (exitStatus == 0) exitStatus = e.status();
    } catch (const std::exception& e) {
      // Before the failure's message, which stays the run's last line.
      if (!finished.empty())
        fprintf(stderr, "Finished before the failure below, complete and kept: %s\n",
                maskUrlCredentials(finished).c_str());
      abortRun(failureText(e, "a thread of " + algos_[k]->name(), opts_.threadCount).c_str(), 255);
    }
  }
  pool_->join();
  workersStarted_ = false;
  // The workers' filter clones are gone: filters that report write now.
  int status = 0;
  if (opts_.readCache && !opts_.readCache->finishFilters()) status = 1;
  for (Algo* algo : algos_) {
    algo->reportStats(stats_);
    delete algo;
  }
  algos_.clear();
  release();

  for (const auto& [key, values] : stats_) {
    fprintf(stderr, "%s:", key.c_str());
    for (const std::string& value : values) fprintf(stderr, " %s", value.c_str());
    fputc('\n', stderr);
  }
  std::ostringstream profile;
  printProfile(profile, false);
  runLog_ += profile.str();
  fputs(runLog_.c_str(), stderr);
  return exitStatus != 0 ? exitStatus : status;
}

void DriverRun::printAlgoOptionHint(const AlgoGroup& group, const std::string& message) const {
  const std::string& refused = OptionTable::lastRefusedOption();
  if (!refused.empty()) {
    if (isDriverOption(refused)) {
      fprintf(stderr, "%s is a driver option: give it before --algo\n", refused.c_str());
      return;
    }
  } else {
    // A file that cannot be opened or read: the options are not the cause.
    std::string lower = message;
    for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (lower.find("file") != std::string::npos || lower.find("open") != std::string::npos) return;
  }
  fprintf(stderr, "Type \"driver --help algo %s\" for the options of %s.\n", group.argv[0], group.argv[0]);
}

void DriverRun::printOptionBeforeAlgoHint() const {
  const std::string& refused = OptionTable::lastRefusedOption();
  if (refused.empty()) return;
  if (isDriverOption(refused)) return;  // a driver option without its value
  const char* algo = !groups_.empty() && groups_[0].argc > 0 ? groups_[0].argv[0] : "NAME";
  fprintf(stderr, "%s is not a driver option: give the algo's options after --algo %s\n", refused.c_str(), algo);
}

bool DriverRun::isDriverOption(const std::string& refused) const {
  for (const OptionSpec& row : table_.rows())
    if (refused == std::string("--") + row.name || (row.shortOpt && refused == std::string("-") + row.shortOpt))
      return true;
  return false;
}

int DriverRun::fail(int status) {
  release();
  // As any failed run: what the algos made and did not take back themselves
  // (temporaries made by tempfile) goes too. Registration blocks for good
  // from here; nothing registers on the way out of main.
  removeFilesOfFailedRun();
  return status;
}

void DriverRun::release() {
  // Before the workers leave: an algo discarding an unfinished output hands
  // its last blocks (BGZF, CRAM containers) to the pool and waits for them.
  for (Algo* algo : algos_) delete algo;
  algos_.clear();
  if (workersStarted_) {
    pool_->join();
    workersStarted_ = false;
  }
  releaseRunResources(opts_);
  context_.reference = nullptr;
  context_.readCache = nullptr;
  context_.intervals = nullptr;
  // Only an empty directory goes: whatever an algo left is kept for the user.
  if (tempDirCreated_) {
    rmdir(opts_.tempDir.c_str());
    tempDirCreated_ = false;
  }
}

}  // namespace

int driverMain(int argc, char** argv) {
  OptionTable::listUnlistedRows(kUnlistedOptionNotes);
  DriverRun run(argc, argv);
  return run.run();
}
