// TNsv's engine: the windows of each step and the shard's two part files.
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "algo/sv/tnsv.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/tempfile.h"
#include "readdata/read_cache.h"

namespace {

// Reads may reach this far past a junction (reads of at most 150 bases).
constexpr uint32_t kMargin = 150;

uint32_t minus(uint32_t a, uint32_t b) { return a > b ? a - b : 0; }

// What a message naming a part adds: the output it is for, when there is one.
std::string partOfText(const TNsv& tnsv) {
  return tnsv.output().empty() ? std::string() : partOfOutputText(tnsv.output(), tnsv.name());
}

}  // namespace

TNsv::Engine::Engine(AlgoContext* context, TNsv* algo)
    : Algo::Engine(context, algo),
      tnsv_(algo),
      evidence_(algo->param().block, algo->tumorSampleId(), context->pool, context->reference) {}

TNsv::Engine::~Engine() {
  if (dataFile_ != nullptr) std::fclose(dataFile_);
  if (mateFile_ != nullptr) std::fclose(mateFile_);
}

void TNsv::Engine::start() {
  Algo::Engine::start();
  const Shard& shard = context_->shard;
  windowStart_ = minus(shard.start, kMargin);
  windowEnd_ = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{shard.end} + kMargin, context_->currentContig->end));
  auto open = [this](const std::string& path, const char* fallback, std::string& part, FILE*& file) {
    part = tempfile(path.empty() ? tnsv_->name() + fallback : path, 0);
    file = fopenBeforeSweep(part, "w");
    if (file == nullptr)
      throw InvalidArgument(tnsv_->name() + ": cannot open file " + part + ", " + std::strerror(errno));
  };
  // A run without an output has no evidence paths; its parts are named after the algo.
  open(tnsv_->dataPath(), ".data", dataPart_, dataFile_);
  open(tnsv_->matePath(), ".mat", matePart_, mateFile_);
}

void TNsv::Engine::process(uint32_t start, uint32_t end) {
  const Shard& shard = context_->shard;
  TnsvStep step;
  step.contig = shard.contig;
  // Regions of consecutive steps tile the shard; a step writes what lies
  // 150 bases before its end, whose reads it then holds whole.
  step.regionStart = start == shard.start ? start : std::max(minus(start, kMargin), shard.start);
  step.regionEnd = end == shard.end ? end : std::max(minus(end, kMargin), shard.start);
  step.fetchStart = minus(step.regionStart, kMargin);
  step.fetchEnd = end == shard.end ? windowEnd_ : end;
  windowStart_ = minus(end, 2 * kMargin);
  if (step.regionStart >= step.regionEnd) return;
  reads_.clear();
  if (context_->readCache->getReads(step.fetchStart, step.fetchEnd, tnsv_->param().block.read_flag_mask, reads_) == 0)
    return;
  evidence_.collectReadEvidence(step, reads_, dataLines_, mateLines_);
  write(dataFile_, dataPart_, dataLines_);
  write(mateFile_, matePart_, mateLines_);
}

void TNsv::Engine::write(FILE* file, const std::string& path, const std::string& text) {
  if (text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size()) return;
  const int error = errno;
  throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s%s\n", tnsv_->name().c_str(), path.c_str(),
                                        std::strerror(error), partOfText(*tnsv_).c_str()));
}

void TNsv::Engine::closePart(FILE*& file, const std::string& path) {
  FILE* f = file;
  file = nullptr;
  if (f == nullptr) return;
  const char* name = tnsv_->name().c_str();
  if (std::fflush(f) != 0 || std::ferror(f) != 0) {
    const int error = errno;
    std::fclose(f);
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s%s\n", name, path.c_str(),
                                          std::strerror(error), partOfText(*tnsv_).c_str()));
  }
  if (std::fclose(f) != 0) {
    const int error = errno;
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s%s\n", name, path.c_str(),
                                          std::strerror(error), partOfText(*tnsv_).c_str()));
  }
}

Algo::Result* TNsv::Engine::end() {
  closePart(dataFile_, dataPart_);
  closePart(mateFile_, matePart_);
  return new Result(dataPart_, matePart_);
}
