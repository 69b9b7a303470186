// TNsnv::Engine: the shard frame around the per-window work: the shard's
// temporary parts (one per wanted output), its own known-site readers and
// the wiggle span of the rows it writes.
#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "algo/onco/tnsnv_algo.h"
#include "base/exception.h"
#include "readdata/contig.h"
#include "readdata/vcf_cache.h"

TNsnv::Engine::Engine(AlgoContext* context, TNsnv* algo) : Algo::Engine(context, algo), owner_(algo) {
  if (algo->dbsnp() != nullptr) dbsnp_ = std::make_unique<VCFCache>(*algo->dbsnp());
  for (const auto& c : algo->cosmicCaches()) cosmic_.push_back(std::make_unique<VCFCache>(*c));
  for (const auto& p : algo->ponCaches()) pon_.push_back(std::make_unique<VCFCache>(*p));
  if (algo->writer() != nullptr) tempVcfWriter_.reset(algo->writer()->create());
}

TNsnv::Engine::~Engine() {
  // Parts still open belong to a failed run; their files go with it.
  for (FILE*& f : tempFiles_) {
    if (f != nullptr) fclose(f);
    f = nullptr;
  }
  if (tempVcfWriter_ != nullptr) {
    try {
      tempVcfWriter_->close();
    } catch (const std::exception&) {
      // The run has failed already.
    }
  }
}

void TNsnv::Engine::start() {
  Algo::Engine::start();
  const Contig* contig = context_->currentContig;
  if (contig != nullptr) windowEnd_ = std::min(windowEnd_, contig->end);
  const char* name = context_->shard.contig;
  if (dbsnp_ != nullptr) dbsnp_->setContig(name);
  for (auto& c : cosmic_) c->setContig(name);
  for (auto& p : pon_) p->setContig(name);
  const auto& outputs = owner_->outputPaths();
  for (int slot = 0; slot < kSlots; ++slot) {
    tempFiles_[slot] = nullptr;
    tempPaths_[slot].clear();
    if (outputs[slot].empty()) continue;
    tempPaths_[slot] = tempfile(outputs[slot], 0);
    const char* path = tempPaths_[slot].c_str();
    if (slot == kVcfSlot) {
      tempVcfWriter_->open(path);
      tempVcfWriter_->setContig(name);
      continue;
    }
    tempFiles_[slot] = fopen(path, "w");
    if (tempFiles_[slot] == nullptr) {
      perror(path);
      throw RuntimeError(owner_->name() + ": failed to open temp file");
    }
  }
  wiggleSpan_ = WiggleSpan();
  wiggleSpan_.startContig = wiggleSpan_.endContig = name;
}

void TNsnv::Engine::process(uint32_t start, uint32_t end) {
  windowFrom_ = start;
  windowTo_ = end;
  windowStart_ = end;
}

Algo::Result* TNsnv::Engine::end() {
  auto result = std::make_unique<TNsnv::Result>();
  result->tempPaths = tempPaths_;
  result->wiggleSpan = wiggleSpan_;
  if (!tempPaths_[kVcfSlot].empty()) {
    tempVcfWriter_->flush(result.get());
    tempVcfWriter_->close();
  }
  for (int slot = 0; slot < kSlots; ++slot) {
    FILE* f = tempFiles_[slot];
    if (f == nullptr) continue;
    tempFiles_[slot] = nullptr;
    // ferror: a row that failed to write must not pass for a whole part.
    const bool writeError = ferror(f) != 0;
    if (fclose(f) != 0 || writeError) {
      if (writeError && errno == 0) errno = EIO;
      perror(tempPaths_[slot].c_str());
      throw RuntimeError(owner_->name() + ": failed to close tmp file");
    }
  }
  return result.release();
}
