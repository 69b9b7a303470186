/*
 * Provides the common frame of the metrics algos: argument checks, reading by window, merging of
 * shards and output. An engine creates fresh accumulators in start, feeds them reads in process or
 * exec_no_coor, and hands them over in end. The algo merges each such result into its own metrics
 * by position, so both sides must create them from the same factories in the same order.
 * finishWith then derives the values, writes the tables and commits the output.
 */
#include "algo/metrics/read_metrics_algo.h"

#include <getopt.h>

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "algo/command_line_record.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/read/bam_read.h"
#include "readdata/read_cache.h"

ReadMetrics::~ReadMetrics() = default;

void ReadMetrics::addReadPlain(BAMRead* read, BAMRead*, const std::string& reference, uint32_t refStart) {
  addRead(read, reference, refStart);
}

void ReadMetrics::finish() {}

int ReadMetrics::nType() { return 1; }

ReadMetricsFactory::~ReadMetricsFactory() = default;

// Looks at the first quality only, as absent qualities are marked from the first byte on. The
// length test keeps an empty read from being indexed.
bool hasQualities(const BAMRead& read) { return read.seqLen > 0 && read.qual && read.qual[0] != 0xFF; }

// The caller provides a buffer for the whole range; a negative return becomes an exception, so
// callers need not check for it.
int fetchReferenceBases(FAHandle* reference, const char* contig, uint32_t start, uint32_t end, char* buffer) {
  const int n = reference->getSequence(contig, start, end, buffer);
  if (n < 0) throw RuntimeError(std::string("cannot fetch ref in contig ") + contig);
  return n;
}

// Accepts exactly these two lower-case words; other spellings throw.
bool parseTrueFalse(const char* value, const std::string& algo, const char* option) {
  if (!strcmp(value, "true")) return true;
  if (!strcmp(value, "false")) return false;
  throw InvalidArgument(algo + ": set true or false for argument " + option);
}

const OptionSpec kNoMetricsOptions[] = {{nullptr, 0, 0, nullptr}};

// --- Algo ---------------------------------------------------------------------

ReadMetricsAlgo::ReadMetricsAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {}

// Metrics go before factories because they may point to a factory's parameters. After a completed
// finishWith both lists are empty.
ReadMetricsAlgo::~ReadMetricsAlgo() {
  for (ReadMetrics* m : metrics_) delete m;
  for (ReadMetricsFactory* f : factories_) delete f;
}

// Returns false in help mode, after printing the usage; the constructor must then stop, as no
// output path or metric is set. Otherwise it records the command line that openOutput writes as
// the first line.
bool ReadMetricsAlgo::beginConstruction(int argc, char** argv, const OptionTable& table, const char* usage,
                                        bool quoteEmpty) {
  const char* name = name_.c_str();
  if (context_->mode == kModeHelp) {
    fprintf(stderr, usage, name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    markHelpOnly();
    return false;
  }
  commandLine_ = commandLineRecord(context_->commandLine, argc, argv, quoteEmpty);
  return true;
}

// Needs optind as option parsing leaves it, and expects exactly one argument from there on, the
// output path.
void ReadMetricsAlgo::checkArguments(int argc, char** argv) {
  const char* name = name_.c_str();
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];
  if (!context_->reference) {
    if (context_->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
  }
  if (!context_->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
}

void ReadMetricsAlgo::openOutput() {
  output_.open(outputPath_);
  fprintf(output_.stream(), "%s\n", commandLine_.c_str());
}

// For algos without options of their own: whatever the parser returns other than its end mark is
// an error. The caller adds factories only when this returns true.
bool ReadMetricsAlgo::constructWithoutOptions(int argc, char** argv, const char* usage) {
  OptionTable table;
  table.add(kNoMetricsOptions);
  if (!beginConstruction(argc, argv, table, usage, false)) return false;
  int index = 0;
  if (table.parse(argc, argv, &index) != -1) throw InvalidArgument(name_ + ": unknown option");
  checkArguments(argc, argv);
  openOutput();
  return true;
}

// Takes ownership of the factory and creates the algo's own accumulator at once, so entry i of
// both lists belongs together.
void ReadMetricsAlgo::addFactory(ReadMetricsFactory* factory) {
  factories_.push_back(factory);
  metrics_.push_back(factory->create());
}

void ReadMetricsAlgo::finish() { finishWith({}); }

void ReadMetricsAlgo::finishWith(const std::vector<PendingOutput*>& companions) {
  FILE* out = output_.stream();
  std::vector<std::string> titles;
  std::vector<std::vector<std::string>> lines;
  for (ReadMetrics* m : metrics_) {
    // Must come before the titles and rows, which may depend on the derived values.
    m->finish();
    const int nType = m->nType();
    titles.clear();
    m->getTitles(titles);
    // Checked before the loop below indexes titles and lines up to nType.
    if (static_cast<int>(titles.size()) != nType) throw RuntimeError("titles.size() != nType");
    lines.clear();
    m->getTextOutputs(lines);
    if (static_cast<int>(lines.size()) != nType) throw RuntimeError("lines.size() != nType");
    for (int t = 0; t < nType; ++t) {
      fputs(titles[t].c_str(), out);
      fputc('\n', out);
      for (const std::string& row : lines[t]) {
        fputs(row.c_str(), out);
        fputc('\n', out);
      }
      // A blank line closes each table, even one without rows.
      fputc('\n', out);
    }
  }
  output_.complete(name_);
  // The main output and its companions are committed in one call, after this output is complete.
  std::vector<PendingOutput*> set{output_.pending()};
  set.insert(set.end(), companions.begin(), companions.end());
  commitTogether(set);
  // Frees the metrics here and clears the lists, so the destructor does not delete them again.
  for (ReadMetrics* m : metrics_) delete m;
  for (ReadMetricsFactory* f : factories_) delete f;
  metrics_.clear();
  factories_.clear();
}

void ReadMetricsAlgo::merge(const Shard&, Algo::Result* result) { mergeMetrics(result); }

// Takes ownership of the result and deletes it, also before throwing on a size mismatch. A result
// of another type adds nothing.
void ReadMetricsAlgo::mergeMetrics(Algo::Result* result) {
  auto* shard = dynamic_cast<Result*>(result);
  if (shard) {
    if (shard->metrics_.size() != metrics_.size()) {
      delete result;
      throw std::logic_error(name_ + ": shard result does not match the algo's metrics");
    }
    for (size_t i = 0; i < metrics_.size(); ++i) metrics_[i]->merge(*shard->metrics_[i]);
  }
  delete result;
}

Algo::Engine* ReadMetricsAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

ReadMetricsAlgo::Result::~Result() {
  for (ReadMetrics* m : metrics_) delete m;
}

// --- Engine -------------------------------------------------------------------

ReadMetricsAlgo::Engine::Engine(AlgoContext* context, ReadMetricsAlgo* algo)
    : Algo::Engine(context, algo), factories_(&algo->factories()) {}

ReadMetricsAlgo::Engine::~Engine() {
  for (ReadMetrics* m : metrics_) delete m;
}

// Each shard starts from empty accumulators. Those still present, from a shard that did not reach
// end, are deleted first.
void ReadMetricsAlgo::Engine::start() {
  Algo::Engine::start();
  for (ReadMetrics* m : metrics_) delete m;
  metrics_.clear();
  for (ReadMetricsFactory* f : *factories_) metrics_.push_back(f->create());
}

BAMRead* ReadMetricsAlgo::Engine::bamRead(Read* read) {
  auto* r = dynamic_cast<BAMRead*>(read);
  if (!r) throw std::logic_error("metrics: a read that is not a BAM read");
  return r;
}

void ReadMetricsAlgo::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  const uint32_t from = countFrom(start);
  reads_.clear();
  context_->readCache->getReads(start, end, owner()->metricsReadMask(), reads_);
  // Mates are extracted from a copy, so reads_ keeps the full list for the loop below.
  scratch_.assign(reads_.begin(), reads_.end());
  pairs_.clear();
  extractOverlappingMates(scratch_, pairs_);
  // The list is flat, with mates next to each other, so each round takes two entries.
  for (auto it = pairs_.begin(); it != pairs_.end(); ++it) {
    Read* first = *it;
    Read* second = *++it;
    mateMap_[first] = second;
    mateMap_[second] = first;
  }
  uint32_t maxEnd = 0;
  for (auto it = reads_.begin(); it != reads_.end();) {
    // Done after the pairing, so a read that is kept can still find a mate that is dropped here.
    if ((*it)->pos < from) {
      it = reads_.erase(it);
    } else {
      maxEnd = std::max(maxEnd, (*it)->end);
      ++it;
    }
  }
  processRegion(reads_, from, end, maxEnd);
  // The entries point to reads of this window and must not be looked up in the next.
  mateMap_.clear();
}

void ReadMetricsAlgo::Engine::processRegion(std::list<Read*>& reads, uint32_t refStart, uint32_t, uint32_t maxEnd) {
  // Also ensures that the unsigned difference below cannot wrap around.
  if (maxEnd <= refStart || reads.empty()) return;
  // Zero bytes mark positions without a reference base, and all remain zero when there is no
  // reference or the reads have no coordinates.
  reference_.assign(maxEnd - refStart, '\0');
  if (context_->reference && strcmp(context_->shard.contig, kNoCoorContig) != 0)
    fetchReferenceBases(context_->reference, context_->shard.contig, refStart, maxEnd, reference_.data());
  for (Read* read : reads) {
    BAMRead* r = bamRead(read);
    auto found = mateMap_.find(read);
    BAMRead* mate = found == mateMap_.end() ? nullptr : bamRead(found->second);
    for (ReadMetrics* m : metrics_) m->addReadPlain(r, mate, reference_, refStart);
  }
}

void ReadMetricsAlgo::Engine::exec_no_coor() {
  reads_.clear();
  context_->readCache->getAllReads(owner()->metricsReadMask(), reads_);
  mateMap_.clear();
  // Reads without coordinates have no alignment range. The range 0 to 1 is a dummy that passes the
  // check in processRegion and gives a reference of one zero byte; the mate map is empty, so they
  // get no mates.
  processRegion(reads_, 0, 1, 1);
}

Algo::Result* ReadMetricsAlgo::Engine::end() {
  // Ownership moves to the result, whose destructor frees the metrics; the clear leaves the engine
  // with a definitely empty list.
  auto* result = new Result(std::move(metrics_));
  metrics_.clear();
  return result;
}
