/*
 * Supplies the defaults that an analysis and its per-worker engine inherit, plus the command line
 * and shard ranges an algo can record. init() tests the run's mode against the supported-mode bits
 * and throws when its bit is missing. start() copies the shard bounds from the engine's context
 * into the window, so the context's shard must be set first; tempfile() and countFrom() read that
 * same shard directly. finish() and reportStats() do nothing unless overridden.
 */
#include "algo/algo.h"

#include <cassert>
#include <cstring>

#include "base/exception.h"
#include "base/string_util.h"
#include "base/tempfile.h"
#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"
#include "base/url_mask.h"

const char* const kRunModeNames[3] = {"traversal", "sharded traversal", "non-traversal"};

Algo::Algo(AlgoContext* context, int argc, char** argv)
    : context_(context), name_(argc > 0 && argv[0] ? argv[0] : "") {}

Algo::~Algo() = default;

void Algo::init() {
  const uint32_t m = context_->mode;
  // The remainder keeps the shift below the width of the 32-bit mask. Help mode, 31, tests the top
  // bit, which markHelpOnly() sets.
  if (supportedModes_ & (1u << (m % 32))) return;
  if (m <= kModeNonTraversal)
    throw RuntimeError(formatErrorMessage("Algo %s does not support %s mode", name_.c_str(), kRunModeNames[m]));
  throw RuntimeError(formatErrorMessage("Algo %s unknown mode %d", name_.c_str(), static_cast<int>(m)));
}

void Algo::finish() {}

void Algo::destroyEngine(Engine* engine) { delete engine; }

bool Algo::ignoreNoCoor() { return true; }

void Algo::reportStats(StatsMap&) {}

Algo::Engine::~Engine() = default;

void Algo::Engine::start() {
  windowStart_ = context_->shard.start;
  windowEnd_ = context_->shard.end;
}

void Algo::Engine::exec_no_coor() {
  Algo& algo = *algo_;
  // With NDEBUG the assert disappears, so the cast to void keeps algo from being an unused
  // variable.
  assert(!algo.ignoreNoCoor());
  (void)algo;
}

std::string Algo::Engine::tempfile(const std::string& file, int suffixLength, const std::string& output) const {
  const int slen = keptSuffixLength(file, suffixLength);
  const size_t stem = file.size() - static_cast<size_t>(slen);
  // The shard index goes between stem and suffix: "out.bam" with 4 characters kept and index 3
  // becomes "out_3.bam".
  std::string name = file.substr(0, stem) + "_" + std::to_string(context_->shard.index) + file.substr(stem);
  return ::tempfile(partFolder(algo_->context()->tempDir, output.empty() ? file : output), name, slen);
}

uint32_t Algo::Engine::countFrom(uint32_t start) const {
  const Shard& shard = context_->shard;
  if (!shard.interval || start != shard.interval->start) return start;
  // The regions must lie in one array in order, since the previous one is found by stepping back
  // one element. With chr1 regions [100, 200) and [500, 600), a step at 500 returns 200, so a read
  // starting at 300 falls to the second region; a step at 550 returns 550.
  const Contig* prev = shard.interval - 1;
  return shard.group > 0 && !strcmp(prev->name, shard.interval->name) ? prev->end : 0;
}

Algo::Result::~Result() = default;

uint64_t Algo::Result::memorySize() const { return 1024; }

std::string algoCommandLine(const AlgoContext* context, int argc, char** argv) {
  return algoCommandLine(context->commandLine, argc, argv, false);
}

std::string algoCommandLine(const std::string& driverCommandLine, int argc, char** argv, bool quoteEmpty) {
  std::string text = driverCommandLine + " --algo";
  for (int i = 0; i < argc; ++i) {
    text += ' ';
    if (argv[i][0]) {
      text += argv[i];
    } else if (quoteEmpty) {
      text += "''";
    }
  }
  // The algo's own arguments may hold URLs too; a CR or LF in an argument
  // would end the line it is recorded on.
  return escapeLineEnds(maskUrlCredentials(text));
}

PartRanges runShardRanges(const AlgoContext* context) {
  PartRanges ranges;
  if (context == nullptr || context->mode != kModeShardedTraversal || context->shards == nullptr) return ranges;
  std::vector<Contig> contigs;
  if (context->reference != nullptr) {
    std::map<std::string, uint32_t> positions;
    context->reference->getContigs(contigs, positions);
  } else if (context->readCache != nullptr) {
    contigs = context->readCache->header()->contigs;
  }
  std::vector<PartRanges::ContigLength> lengths;
  // A contig runs from 0, so its end serves as its length.
  for (const Contig& c : contigs) lengths.push_back({c.name, c.end});
  // The values as the driver read them: the command line's text splits a
  // value at its blanks ("chr1:1-1000 ,chr1:1001-125000").
  (void)rangesOfRegions(*context->shards, lengths, ranges);
  return ranges;
}
