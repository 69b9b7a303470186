#include "readdata/tabix/tabix.h"

#include <strings.h>

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

#include "base/exception.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/genome_index_internal.h"
#include "readdata/iohandle/io_handle.h"

using namespace gindex_detail;

namespace {

constexpr int kWindowShift = 14;
constexpr int64_t kDefaultMergeDistance = 0x10000;
constexpr int64_t kGvcfMergeDistance = 0x40000;
// First bin and shift of levels 5 (deepest) to 1.
constexpr uint32_t kLevelFirstBin[] = {4681, 585, 73, 9, 1};

// Loaders and savers report on standard error and return false.
__attribute__((format(printf, 1, 2))) void printError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

struct Preset {
  const char* name;
  int32_t formatCode, colSeq, colBeg, colEnd, meta, skip;
};
constexpr Preset kPresets[] = {
    {"sam", 1, 3, 4, 4, '@', 0},
    {"vcf", 2, 1, 2, 2, '#', 0},
    {"bed", 0x10000, 1, 2, 3, '#', 0},
    {"gff", 0, 1, 4, 5, '#', 0},
};

}  // namespace

uint32_t tabixBin(uint32_t s, uint32_t e) {
  uint32_t last = e - 1;
  for (int k = 14; k <= 26; k += 3)
    if (s >> k == last >> k) return ((1u << (29 - k)) - 1) / 7 + (s >> k);
  return 0;
}

// ---- Tabix::Index ----

Tabix::Index::~Index() {
  int32_t refcnt = refcnt_;
  assert(refcnt == 0);
}

void Tabix::Index::freeBins() {
  Bins().swap(bins_);
  linear_.clear();
  hasLastBin_ = false;
  firstWindow_ = -1;
}

void Tabix::Index::add(uint32_t s, uint32_t e, int64_t offset) {
  uint32_t pos = pos_;
  assert(s >= pos);
  // A record without bases still occupies its start.
  if (e <= s) e = s + 1;
  if (e > kMaxPosition) {
    // Kept out of the bins; saving reports it.
    beyondScheme_ = true;
  } else {
    int64_t w = (e - 1) >> kWindowShift;
    if (linear_.empty()) firstWindow_ = static_cast<int32_t>(s >> kWindowShift);
    if (w - firstWindow_ >= static_cast<int64_t>(linear_.size())) linear_.resize(w - firstWindow_ + 1, endOffset_);
    uint32_t bin = tabixBin(s, e);
    if (hasLastBin_ && lastBin_->first == bin) {
      lastBin_->second.back().end = offset;
    } else {
      lastBin_ = bins_.try_emplace(bin).first;
      hasLastBin_ = true;
      lastBin_->second.push_back({endOffset_, offset});
    }
  }
  endOffset_ = offset;
  pos_ = s;
  ++count_;
}

void collectChunks(const Tabix::Bins& bins, uint32_t low, uint32_t high, std::vector<GenomeIndex::Chunk>& chunks,
                   int64_t minOffset) {
  for (auto it = bins.lower_bound(low); it != bins.end() && it->first <= high; ++it)
    for (const GenomeIndex::Chunk& c : it->second)
      if (c.end > minOffset) chunks.push_back(c);
}

bool Tabix::Index::query(uint32_t start, uint32_t end, std::vector<Chunk>& chunks) const {
  int64_t minOffset = 0;
  if (!linear_.empty()) {
    int64_t i = std::clamp<int64_t>(int64_t(start >> kWindowShift) - firstWindow_, 0,
                                    static_cast<int64_t>(linear_.size()) - 1);
    minOffset = linear_[i];
  }
  // No record lies beyond the scheme, and ranges past it would reach into
  // the next level's bin numbers.
  uint32_t last = std::min(end - 1, kMaxPosition - 1);
  if (start > last) return false;
  size_t before = chunks.size();
  collectChunks(bins_, start >> 29, last >> 29, chunks, minOffset);
  for (int i = 4; i >= 0; --i) {
    int k = 14 + 3 * i;
    uint32_t first = kLevelFirstBin[i];
    collectChunks(bins_, (start >> k) + first, (last >> k) + first, chunks, minOffset);
  }
  if (chunks.size() == before) return false;
  mergeChunks(chunks, 0);
  return true;
}

void Tabix::Index::finish(int32_t n, int64_t offset) {
  count_ -= n;
  for (int64_t& w : linear_) {
    if (w >= offset) break;
    w = offset;
  }
  for (auto& [bin, chunks] : bins_) {
    std::erase_if(chunks, [offset](const Chunk& c) { return c.end <= offset; });
    if (!chunks.empty() && chunks.front().begin < offset) chunks.front().begin = offset;
  }
  startOffset_ = offset;
}

void Tabix::Index::addIndex(const ContigIndex& otherBase, const OffsetMap& offsets) {
  const auto& other = dynamic_cast<const Index&>(otherBase);
  if (other.count_ <= 0) return;
  count_ += other.count_;
  OffsetTranslator translate(offsets, endOffset_ - other.startOffset_);
  int64_t covered = firstWindow_ + static_cast<int64_t>(linear_.size());
  int64_t otherEnd = other.firstWindow_ + static_cast<int64_t>(other.linear_.size());
  if (covered < otherEnd) {
    linear_.resize(otherEnd - firstWindow_);
    for (int64_t j = covered; j < otherEnd; ++j)
      linear_[j - firstWindow_] = translate(other.linear_[std::max<int64_t>(0, j - other.firstWindow_)]);
  }
  endOffset_ = translate(other.endOffset_);
  for (const auto& [bin, chunks] : other.bins_) {
    if (chunks.empty()) continue;
    std::vector<Chunk>& mine = bins_[bin];
    for (const Chunk& c : chunks) mine.push_back({translate(c.begin), translate(c.end)});
  }
  beyondScheme_ = beyondScheme_ || other.beyondScheme_;
  hasLastBin_ = !bins_.empty();
  if (hasLastBin_) lastBin_ = std::prev(bins_.end());
}

void compressBins(Tabix::Index& index, int64_t distance, bool compressed) {
  Tabix::Bins& bins = index.bins_;
  if (distance == 0 || bins.size() < 2) return;
  int shift = compressed ? 16 : 0;
  bool removed = false;
  for (uint32_t first : kLevelFirstBin) {
    auto it = bins.lower_bound(first);
    while (it != bins.end() && it->first <= 8 * first) {
      std::vector<GenomeIndex::Chunk>& chunks = it->second;
      if (chunks.empty()) {
        it = bins.erase(it);
        removed = true;
        continue;
      }
      int64_t span = (chunks.back().end >> shift) - (chunks.front().begin >> shift);
      if (span < distance) {
        std::vector<GenomeIndex::Chunk>& parent = bins[(it->first - 1) >> 3];
        parent.insert(parent.end(), chunks.begin(), chunks.end());
        mergeChunks(parent, shift);
        it = bins.erase(it);
        removed = true;
        continue;
      }
      ++it;
    }
  }
  if (removed)
    for (auto& [bin, chunks] : bins) chunks.shrink_to_fit();
  index.hasLastBin_ = false;
}

bool loadContigBins(IOHandle* reader, Tabix::Index& index, const char** cause) {
  *cause = nullptr;
  int32_t nBin;
  if (!readInt32(reader, nBin)) return false;
  if (nBin < 0) {
    *cause = "invalid bin count";
    return false;
  }
  for (int32_t i = 0; i < nBin; ++i) {
    uint32_t bin;
    int32_t nChunk;
    if (!readUInt32(reader, bin) || !readInt32(reader, nChunk)) return false;
    if (nChunk < 0) {
      *cause = "invalid chunk count";
      return false;
    }
    std::vector<GenomeIndex::Chunk>& chunks = index.bins_[bin];
    // Grown as the chunks arrive, so a huge count in a short file costs nothing.
    for (int32_t j = 0; j < nChunk; ++j) {
      GenomeIndex::Chunk c;
      if (!readInt64(reader, c.begin) || !readInt64(reader, c.end)) return false;
      chunks.push_back(c);
    }
    if (bin <= Tabix::kMaxBin && nChunk > 0) {
      index.startOffset_ = std::min(index.startOffset_, chunks[chunks.size() - nChunk].begin);
      index.endOffset_ = std::max(index.endOffset_, chunks.back().end);
      index.count_ += nChunk;
    }
  }
  int32_t nIntv;
  if (!readInt32(reader, nIntv)) return false;
  if (nIntv < 0) {
    *cause = "invalid window count";
    return false;
  }
  index.linear_.clear();
  for (int32_t i = 0; i < nIntv; ++i) {
    int64_t offset;
    if (!readInt64(reader, offset)) return false;
    index.linear_.push_back(offset);
  }
  return true;
}

// ---- Tabix ----

Tabix::Tabix(const Param& param) : GenomeIndex(param), mergeDistance_(param.partial ? 0 : kDefaultMergeDistance) {}

Tabix::~Tabix() {
  if (tbiHandle_) tbiHandle_->close();
}

GenomeIndex* Tabix::create() const {
  auto* index = new Tabix(Param{});
  index->setContigs(contigs_);
  index->magic_ = magic_;
  index->nRef_ = nRef_;
  index->formatCode_ = formatCode_;
  index->colSeq_ = colSeq_;
  index->colBeg_ = colBeg_;
  index->colEnd_ = colEnd_;
  index->meta_ = meta_;
  index->skip_ = skip_;
  index->lNm_ = lNm_;
  index->mergeDistance_ = mergeDistance_;
  return index;
}

GenomeIndex::ContigIndex* Tabix::newContigIndex(const char* name) const { return new Index(name); }

bool Tabix::loadIndices(const char* dataPath) {
  std::string path = indexPathFor(dataPath, ".tbi");
  IOHandle* raw = openIOHandle(path.c_str(), "r");
  if (raw == nullptr) {
    printError("Failed to open tabix file %s: %s\n", path.c_str(), strerror(errno));
    return false;
  }
  std::unique_ptr<IOHandle> reader(new BGZFHandle(raw, -1));
  IOHandle* in = reader.get();

  uint32_t magic;
  if (!readUInt32(in, magic)) {
    printError("Failed to load header from tabix file %s: %s\n", path.c_str(), failureText(in));
    return false;
  }
  if (magic != kMagic) {
    printError("File %s is not a tabix file\n", path.c_str());
    return false;
  }
  magic_ = magic;
  if (!readInt32(in, nRef_) || !readInt32(in, formatCode_) || !readInt32(in, colSeq_) || !readInt32(in, colBeg_) ||
      !readInt32(in, colEnd_) || !readInt32(in, meta_) || !readInt32(in, skip_) || !readInt32(in, lNm_)) {
    printError("Failed to load header from tabix file %s: %s\n", path.c_str(), failureText(in));
    return false;
  }

  auto failIndices = [&](const char* text) {
    printError("Failed to load indices from tabix file %s: %s\n", path.c_str(), text);
    return false;
  };
  // References in file order; the map owns them once registered.
  std::vector<Index*> refs;
  int64_t consumed = 0;
  std::string name;
  while (static_cast<int64_t>(refs.size()) < nRef_ && consumed < lNm_) {
    if (!readCString(in, name, &consumed)) return failIndices(failureText(in));
    auto* ci = new Index(name.c_str());
    ci->startOffset_ = std::numeric_limits<int64_t>::max();
    ci->endOffset_ = 0;
    if (!addLoadedContigIndex(ci)) {
      delete ci;
      std::string text = "contig " + name + " is listed twice";
      return failIndices(text.c_str());
    }
    refs.push_back(ci);
  }
  if (consumed != lNm_ || static_cast<int64_t>(refs.size()) != nRef_) {
    // Counts that disagree with the names block mean a damaged file.
    return failIndices(in->error() != 0 ? in->errorString() : "file truncated");
  }
  for (Index* ci : refs) {
    ci->tbiOffset_ = in->seek(0, 1);
    const char* cause;
    if (!loadContigBins(in, *ci, &cause)) return failIndices(cause ? cause : failureText(in));
  }
  total_ = 0;
  for (auto& [key, base] : contigIndexes_) {
    auto* ci = static_cast<Index*>(base);
    if (ci == nullptr) continue;
    if (lazyLoad_) ci->freeBins();
    total_ += ci->count_;
  }
  uint8_t trailer[8];
  int64_t got = in->read(trailer, 8);
  if (got == 8) {
    nNoCoor_ = 0;
    for (int i = 7; i >= 0; --i) nNoCoor_ = nNoCoor_ << 8 | trailer[i];
  } else if (in->error() != 0) {
    printError("Failed to load trailer from tabix file %s: %s\n", path.c_str(), in->errorString());
    return false;
  }
  if (lazyLoad_) {
    tbiHandle_.reset(in->open(path.c_str(), "r"));
    tbiPath_ = path;
  }
  in->close();
  return true;
}

GenomeIndex::ContigIndex* Tabix::getContigIndex(const char* name) {
  if (!lazyLoad_) return GenomeIndex::getContigIndex(name);
  auto it = contigIndexes_.find(name);
  if (it == contigIndexes_.end() || it->second == nullptr) return nullptr;
  auto* ci = static_cast<Index*>(it->second);
  std::lock_guard<std::mutex> guard(lock_);
  if (ci->refcnt_++ == 0) {
    if (ci->firstWindow_ < 0) {
      const char* cause = nullptr;
      int32_t count = ci->count_;
      int64_t startOffset = ci->startOffset_, endOffset = ci->endOffset_;
      bool ok = tbiHandle_ && tbiHandle_->seek(ci->tbiOffset_, 0) == ci->tbiOffset_;
      if (ok) {
        ci->count_ = 0;
        ci->firstWindow_ = 0;
        ok = loadContigBins(tbiHandle_.get(), *ci, &cause);
      }
      if (!ok) {
        // Left unloaded and unused, so a later call can try again.
        ci->freeBins();
        ci->refcnt_ = 0;
        ci->count_ = count;
        ci->startOffset_ = startOffset;
        ci->endOffset_ = endOffset;
        const char* text = cause ? cause : !tbiHandle_ ? "the index file is not open" : failureText(tbiHandle_.get());
        throw RuntimeError(
            formatErrorMessage("Failed to reload index for %s from file %s, %s\n", name, tbiPath_.c_str(), text));
      }
    }
    if (gvcf_) compressBins(*ci, kGvcfMergeDistance, true);
  }
  return ci;
}

void Tabix::releaseContigIndex(ContigIndex* base) {
  if (!lazyLoad_ || base == nullptr) return;
  auto* ci = static_cast<Index*>(base);
  std::lock_guard<std::mutex> guard(lock_);
  if (ci->refcnt_-- <= 1) {
    ci->refcnt_ = std::max(ci->refcnt_, 0);
    ci->bins_.clear();
    ci->linear_.clear();
    ci->hasLastBin_ = false;
    ci->firstWindow_ = -1;
  }
}

void Tabix::setPreset(const std::string& formatName) {
  formatCode_ = colSeq_ = colBeg_ = colEnd_ = meta_ = skip_ = 0;
  for (const Preset& p : kPresets) {
    if (strcasecmp(p.name, formatName.c_str()) != 0) continue;
    formatCode_ = p.formatCode;
    colSeq_ = p.colSeq;
    colBeg_ = p.colBeg;
    colEnd_ = p.colEnd;
    meta_ = p.meta;
    skip_ = p.skip;
  }
}

bool Tabix::saveIndices(const char* dataPath) {
  std::string path = std::string(dataPath) + ".tbi";
  for (const Contig& c : contigs_) {
    const auto* ci = static_cast<const Index*>(contigIndexes_.at(c.name));
    if (ci != nullptr && ci->beyondScheme_) {
      std::string text = "contig " + ci->name() + " has positions beyond 536870912, more than a tabix index can hold";
      return saveFailed("Failed to save indices to tabix file", path, text);
    }
  }
  IOHandle* raw = openIOHandle(path.c_str(), "w");
  if (raw == nullptr) {
    return saveFailed("Failed to create tabix file", path, strerror(errno));
  }
  std::unique_ptr<IOHandle> writer(new BGZFHandle(raw, -1));
  IOHandle* out = writer.get();
  auto fail = [&](const char* what, const char* cause) {
    const std::string kept = cause;  // the handle's text, before close
    out->close();
    removeIndexFile(path);
    return saveFailed(what, path, kept);
  };

  // A temporary name says nothing of the format: the final one does.
  const char* named = dataName_.empty() ? dataPath : dataName_.c_str();
  bool compressed = lastExtension(named) == "gz";
  std::string formatName = format_;
  if (formatName.empty()) formatName = compressed ? previousExtension(named) : lastExtension(named);
  if (formatName.empty()) formatName = "vcf";
  setPreset(formatName);
  magic_ = kMagic;
  int64_t namesLength = 0;
  std::vector<Index*> refs;
  for (const Contig& c : contigs_) {
    if (auto* ci = static_cast<Index*>(contigIndexes_.at(c.name))) {
      refs.push_back(ci);
      namesLength += static_cast<int64_t>(ci->name().size()) + 1;
    }
  }
  nRef_ = static_cast<int32_t>(refs.size());
  lNm_ = static_cast<int32_t>(namesLength);
  for (auto& [key, ci] : contigIndexes_)
    if (ci != nullptr) compressBins(*static_cast<Index*>(ci), mergeDistance_, compressed);

  bool ok = writeInt32(out, static_cast<int32_t>(magic_)) && writeInt32(out, nRef_) && writeInt32(out, formatCode_) &&
            writeInt32(out, colSeq_) && writeInt32(out, colBeg_) && writeInt32(out, colEnd_) &&
            writeInt32(out, meta_) && writeInt32(out, skip_) && writeInt32(out, lNm_);
  if (!ok) {
    return fail("Failed to save header to tabix file", failureText(out));
  }
  for (size_t i = 0; ok && i < refs.size(); ++i) ok = writeCString(out, refs[i]->name());
  for (size_t r = 0; ok && r < refs.size(); ++r) {
    const Index& ci = *refs[r];
    ok = writeInt32(out, static_cast<int32_t>(ci.bins_.size()));
    for (auto it = ci.bins_.begin(); ok && it != ci.bins_.end(); ++it) {
      ok = writeInt32(out, static_cast<int32_t>(it->first)) && writeInt32(out, static_cast<int32_t>(it->second.size()));
      for (size_t j = 0; ok && j < it->second.size(); ++j)
        ok = writeInt64(out, it->second[j].begin) && writeInt64(out, it->second[j].end);
    }
    int64_t first = std::max(ci.firstWindow_, 0);
    int64_t windows = ci.linear_.empty() ? 0 : first + static_cast<int64_t>(ci.linear_.size());
    ok = ok && writeInt32(out, static_cast<int32_t>(windows));
    for (int64_t k = 0; ok && k < windows; ++k) ok = writeInt64(out, ci.linear_[std::max<int64_t>(0, k - first)]);
  }
  if (!ok) {
    return fail("Failed to save indices to tabix file", failureText(out));
  }
  if (!writeInt64(out, static_cast<int64_t>(nNoCoor_))) {
    return fail("Failed to save trailer to tabix file", failureText(out));
  }
  if (out->close() != 0) {
    const std::string cause = failureText(out);
    removeIndexFile(path);
    return saveFailed("Failed to write to file", path, cause);
  }
  return true;
}
