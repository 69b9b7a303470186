/*
 * Builds, queries, merges, loads and saves .idx files, which map positions on a contig to byte
 * offsets in a data file. A contig's index has one of two layouts: fixed-width bins holding start
 * offsets, or a tree of intervals of records. Records are added in order of start, each with the
 * offset where it ends, so endOffset_ doubles as the start of the next record. loadIndices reads
 * the header, checks it against the data file and then reads the contigs; saveIndices rebuilds the
 * dictionary, optimizes each contig, writes in the same order and removes the file when writing
 * fails.
 */
#include "readdata/linearindex/linear_index.h"

#include <algorithm>
#include <cassert>
#include <cstdarg>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "base/exception.h"
#include "base/url_mask.h"
#include "readdata/iohandle/genome_index_internal.h"
#include "readdata/iohandle/io_handle.h"

using namespace gindex_detail;

namespace {

constexpr int32_t kGvcfBinWidth = 128000;
constexpr int32_t kDictionaryFlag = 0x8000;
const char kDictPrefix[] = "DICT:";
constexpr size_t kDictPrefixLength = sizeof kDictPrefix - 1;

int32_t processIndexType() {
  // Read from the environment once; a later change of the variable has no effect in this process.
  static const int32_t type = parseVcfIndexType(getenv("VCF_INDEX_TYPE"));
  return type;
}

// Loaders and savers report on standard error and return false.
__attribute__((format(printf, 1, 2))) void printError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
}

bool isDictKey(const std::string& key) { return key.compare(0, kDictPrefixLength, kDictPrefix) == 0; }

}  // namespace

int parseVcfIndexType(const char* value) {
  return value != nullptr && strcmp(value, "2") == 0 ? LinearIndex::kIntervalTree : LinearIndex::kLinear;
}

// ---- LinearIndex ----

LinearIndex::LinearIndex(const Param& param) : LinearIndex(param, processIndexType()) {}

// A threshold of 0 makes optimize() leave the bins alone, so a partial index keeps the width it
// was built with.
LinearIndex::LinearIndex(const Param& param, int32_t type)
    : GenomeIndex(param),
      type_(type),
      binWidth_(param.gvcf ? kGvcfBinWidth : 8000),
      threshold_(param.partial ? 0.0 : 100.0) {}

// Gives an empty index with this one's contigs, header fields and settings; no records are copied,
// and the caller owns the result.
GenomeIndex* LinearIndex::create() const {
  auto* index = new LinearIndex(Param{}, type_);
  index->setContigs(contigs_);
  index->magic_ = magic_;
  index->version_ = version_;
  index->indexedFile_ = indexedFile_;
  index->fileSize_ = fileSize_;
  index->fileTime_ = fileTime_;
  index->md5_ = md5_;
  index->flags_ = flags_;
  index->properties_ = properties_;
  index->binWidth_ = binWidth_;
  index->threshold_ = threshold_;
  if (type_ == kLinear) {
    // A merged output keeps the bin width of the partial file it came from.
    for (const auto& [name, ci] : contigIndexes_) {
      if (auto* linear = dynamic_cast<const LinearChrIndex*>(ci)) {
        index->binWidth_ = linear->binWidth();
        break;
      }
    }
  }
  return index;
}

GenomeIndex::ContigIndex* LinearIndex::newContigIndex(const char* name) const {
  if (type_ == kLinear) return new LinearChrIndex(name, binWidth_);
  return new IntervalTreeChrIndex(name);
}

// Reads the fields that follow magic and type. A false result with a null cause means that the
// read itself failed, and the caller then takes the text from the handle; cause is set when a
// count was read but is negative.
bool LinearIndex::loadHeader(IOHandle* h, const char** cause) {
  *cause = nullptr;
  if (!readInt32(h, version_) || !readCString(h, indexedFile_) || !readInt64(h, fileSize_) ||
      !readInt64(h, fileTime_) || !readCString(h, md5_) || !readInt32(h, flags_))
    return false;
  properties_.clear();
  if (version_ >= 3) {
    int32_t n;
    if (!readInt32(h, n)) return false;
    if (n < 0) {
      *cause = "invalid property count";
      return false;
    }
    for (int32_t i = 0; i < n; ++i) {
      std::string key, value;
      if (!readCString(h, key) || !readCString(h, value)) return false;
      properties_.emplace_back(std::move(key), std::move(value));
    }
  } else if (flags_ & kDictionaryFlag) {
    int32_t n;
    if (!readInt32(h, n)) return false;
    if (n < 0) {
      *cause = "invalid sequence dictionary size";
      return false;
    }
    for (int32_t i = 0; i < n; ++i) {
      std::string name;
      int32_t length;
      if (!readCString(h, name) || !readInt32(h, length)) return false;
      // An old entry such as chr1 with length 1000 becomes the property DICT:chr1 with the value
      // 1000.
      properties_.emplace_back(kDictPrefix + name, std::to_string(length));
    }
    // The entries now have the version 3 form, so flag and version must say so, or a saved copy
    // would be misread.
    flags_ &= ~kDictionaryFlag;
    version_ = 3;
  }
  return true;
}

bool LinearIndex::loadIndices(const char* dataPath) {
  // Set again only for a size mismatch, which lets the caller tell a changed data file from a bad
  // index.
  dataChanged_ = false;
  std::string idxPath = indexPathFor(dataPath, ".idx");
  std::unique_ptr<IOHandle> h(openIOHandle(idxPath.c_str(), "r"));
  if (!h) {
    printError("Failed to open index file %s: %s\n", idxPath.c_str(), strerror(errno));
    return false;
  }
  uint32_t magic;
  int32_t type;
  if (!readUInt32(h.get(), magic) || !readInt32(h.get(), type)) {
    printError("Failed to load header from index file %s: %s\n", idxPath.c_str(), failureText(h.get()));
    return false;
  }
  if (magic != kMagic || (type != kLinear && type != kIntervalTree)) {
    printError("File %s is not an index file\n", idxPath.c_str());
    return false;
  }
  magic_ = magic;
  // The file's layout replaces the one chosen at construction, and newContigIndex below depends on
  // it.
  type_ = type;
  const char* cause;
  if (!loadHeader(h.get(), &cause)) {
    printError("Failed to load header from index file %s: %s\n", idxPath.c_str(), cause ? cause : failureText(h.get()));
    return false;
  }

  if (std::unique_ptr<IOHandle> data{openIOHandle(dataPath, "q")}) {
    int64_t size = data->size();
    int64_t mtime = data->mtime();
    data->close();
    if (size >= 0 && fileSize_ != kUnknown && size != fileSize_) {
      dataChanged_ = true;
      printError("File size mismatch in index header %s\n", idxPath.c_str());
      return false;
    }
    // fileTime_ is in milliseconds and mtime in seconds, so 100 s is compared as 100000. An older
    // index gets a warning, not a refusal.
    if (mtime >= 0 && fileTime_ != kUnknown && mtime * 1000 > fileTime_)
      fprintf(stderr, "Warning: outdated index file %s\n", maskUrlCredentials(idxPath).c_str());
  }

  for (const auto& [key, value] : properties_) {
    if (!isDictKey(key)) continue;
    // Dictionary contigs get a null index first, so those without records stay known and the
    // dictionary's order is kept. The Contig borrows its name from the map's key, so the entry
    // must stay as long as the Contig is used.
    auto pib = contigIndexes_.emplace(key.substr(kDictPrefixLength), nullptr);
    if (pib.second) contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
  }

  auto failIndices = [&](const char* text) {
    printError("Failed to load indices from index file %s: %s\n", idxPath.c_str(), text);
    return false;
  };
  int32_t n;
  if (!readInt32(h.get(), n)) return failIndices(failureText(h.get()));
  if (n < 0) return failIndices("invalid contig count");
  for (int32_t i = 0; i < n; ++i) {
    // Owned here until the index accepts it and released only afterwards, so a duplicate or
    // unreadable contig is freed on the way out.
    std::unique_ptr<ChrIndex> ci(static_cast<ChrIndex*>(newContigIndex("")));
    if (!ci->read(h.get(), &cause)) return failIndices(cause ? cause : failureText(h.get()));
    if (!addLoadedContigIndex(ci.get())) {
      std::string text = "contig " + ci->name() + " is listed twice";
      return failIndices(text.c_str());
    }
    ci.release();
  }
  int64_t total = 0;
  for (const auto& [name, ci] : contigIndexes_)
    if (ci != nullptr) total += ci->count();
  // The total is 32-bit, as is every sum made from it later.
  if (total > std::numeric_limits<int32_t>::max()) return failIndices("invalid record count");
  total_ = static_cast<int32_t>(total);
  h->close();
  return true;
}

bool LinearIndex::saveIndices(const char* dataPath) {
  std::string idxPath = std::string(dataPath) + ".idx";
  if (type_ == kIntervalTree && lastExtension(dataPath) == "gz") {
    // Interval sizes are stored in 32 bits, too few for BGZF virtual offsets.
    return saveFailed("Failed to save indices to index file", idxPath,
                      "the interval-tree layout cannot index BGZF-compressed data");
  }
  int64_t size = -1, mtime = -1;
  if (std::unique_ptr<IOHandle> data{openIOHandle(dataPath, "q")}) {
    size = data->size();
    mtime = data->mtime();
    data->close();
  }
  indexedFile_ = recordedName_.empty() ? dataPath : recordedName_;
  fileSize_ = size < 0 ? kUnknown : size;
  fileTime_ = mtime < 0 ? kUnknown : mtime * 1000;
  flags_ = 0;
  // Old dictionary entries go before the current contigs are added, so loading and saving again
  // does not pile them up.
  std::erase_if(properties_, [](const auto& p) { return isDictKey(p.first); });
  for (const Contig& c : contigs_) properties_.emplace_back(kDictPrefix + std::string(c.name), std::to_string(c.end));
  for (auto& [name, ci] : contigIndexes_)
    if (ci != nullptr) static_cast<ChrIndex*>(ci)->optimize(threshold_);

  std::unique_ptr<IOHandle> h(openIOHandle(idxPath.c_str(), "w"));
  if (!h) {
    return saveFailed("Failed to create index file", idxPath, strerror(errno));
  }
  IOHandle* out = h.get();
  bool ok = writeInt32(out, static_cast<int32_t>(magic_)) && writeInt32(out, type_) && writeInt32(out, version_) &&
            writeCString(out, indexedFile_) && writeInt64(out, fileSize_) && writeInt64(out, fileTime_) &&
            writeCString(out, md5_) && writeInt32(out, flags_) &&
            writeInt32(out, static_cast<int32_t>(properties_.size()));
  for (size_t i = 0; ok && i < properties_.size(); ++i)
    ok = writeCString(out, properties_[i].first) && writeCString(out, properties_[i].second);
  if (!ok) {
    // Taken before close(), which could replace the handle's error with its own.
    const std::string why = failureText(out);
    out->close();
    removeIndexFile(idxPath);
    return saveFailed("Failed to save header to index file", idxPath, why);
  }
  // The count comes before the contigs in the file and leaves out those without an index, which
  // are kept only in the dictionary.
  int32_t indexed = 0;
  for (const Contig& c : contigs_)
    if (contigIndexes_.at(c.name) != nullptr) ++indexed;
  const char* cause = nullptr;
  ok = writeInt32(out, indexed);
  for (size_t i = 0; ok && i < contigs_.size(); ++i) {
    if (auto* ci = static_cast<const ChrIndex*>(contigIndexes_.at(contigs_[i].name))) ok = ci->write(out, &cause);
  }
  if (!ok) {
    const std::string why = cause ? cause : failureText(out);
    out->close();
    removeIndexFile(idxPath);
    return saveFailed("Failed to save indices to index file", idxPath, why);
  }
  // Buffered bytes may be written only now, so a failure here still means an incomplete file.
  if (out->close() != 0) {
    const std::string why = out->errorString();
    removeIndexFile(idxPath);
    return saveFailed("Failed to close file", idxPath, why);
  }
  return true;
}

// ---- LinearChrIndex ----

void LinearChrIndex::add(uint32_t s, uint32_t e, int64_t offset) {
  // Records must come sorted by start. A bin holds the offset of its first record, and bins
  // skipped since the last record get the same offset. With width 8000, starts 17000 and then
  // 33000 give firstBin_ 2 and, for bins 3 and 4 alike, the second record's offset.
  uint32_t pos = pos_;
  assert(s >= pos);
  longestFeature_ = std::max(longestFeature_, static_cast<int32_t>(e - s));
  int64_t b = s / static_cast<uint32_t>(binWidth_);
  if (bins_.empty()) firstBin_ = static_cast<int32_t>(b);
  // endOffset_ is still the end of the previous record, that is, the start of this one, so it must
  // be used before the next line changes it.
  bins_.resize(b - firstBin_ + 1, endOffset_);
  endOffset_ = offset;
  pos_ = s;
  ++count_;
}

// Closes the contig: the last entry then marks where its data ends. query and optimize count on
// that, as does addIndex for the index it takes in.
void LinearChrIndex::startBin() { bins_.push_back(endOffset_); }

bool LinearChrIndex::query(uint32_t start, uint32_t, std::vector<GenomeIndex::Chunk>& chunks) const {
  // A record can begin up to longestFeature_ before start and still reach it. For start 20000,
  // longest 5000 and width 8000 the search begins at 15000, in bin 1 counted from position 0.
  int64_t from = static_cast<int64_t>(start) <= longestFeature_ ? 0 : int64_t(start) - longestFeature_;
  int64_t i = from / binWidth_ - firstBin_;
  if (bins_.empty() || i >= static_cast<int64_t>(bins_.size())) return false;
  // The query's end is not used: the chunk runs to the last offset of the contig. A start before
  // the first bin uses that bin.
  chunks.push_back({bins_[std::max<int64_t>(i, 0)], bins_.back()});
  return true;
}

// Takes n records off the count and raises the offsets that lie before the new start: 100, 200,
// 300 with offset 250 become 250, 250, 300. Bins are in ascending order, so the loop can stop at
// the first one not below it.
void LinearChrIndex::finish(int32_t n, int64_t offset) {
  count_ -= n;
  for (int64_t& b : bins_) {
    if (b >= offset) break;
    b = offset;
  }
  startOffset_ = offset;
}

void LinearChrIndex::addIndex(const ContigIndex& otherBase, const OffsetMap& offsets) {
  const auto& other = dynamic_cast<const LinearChrIndex&>(otherBase);
  if (count_ == 0) binWidth_ = other.binWidth_;
  // The difference is how far the other's data moves when it starts at this contig's end, so it
  // must be taken before endOffset_ is updated below.
  OffsetTranslator translate(offsets, endOffset_ - other.startOffset_);
  count_ += other.count_;
  longestFeature_ = std::max(longestFeature_, other.longestFeature_);
  // Another file's index may have bins of another width (its writer widened
  // them): each bin here takes the offset of the other's bin holding its
  // start, which comes no later than the bin's first record.
  const int64_t width = binWidth_;
  const int64_t otherWidth = other.binWidth_;
  const int64_t otherBins = static_cast<int64_t>(other.bins_.size()) - 1;
  int64_t covered = firstBin_ + static_cast<int64_t>(bins_.size());
  // Rounds up to whole bins of this width: 3 bins of 16000 end at 48000, which takes 6 bins of
  // 8000. With 2 already covered, bins 2 to 5 take the offsets of the other's bins 1, 1, 2 and 2.
  int64_t otherEnd = ((other.firstBin_ + otherBins) * otherWidth + width - 1) / width;
  if (covered < otherEnd) {
    bins_.resize(otherEnd - firstBin_);
    for (int64_t j = covered; j < otherEnd; ++j)
      bins_[j - firstBin_] = translate(other.bins_[std::max<int64_t>(0, j * width / otherWidth - other.firstBin_)]);
  }
  endOffset_ = translate(other.endOffset_);
}

void LinearChrIndex::optimize(double threshold) {
  if (bins_.size() < 2 || binWidth_ == kGvcfBinWidth) return;
  uint64_t total = static_cast<uint64_t>(bins_.back()) - static_cast<uint64_t>(bins_.front());
  uint64_t widest = 0;
  for (size_t i = 1; i < bins_.size(); ++i)
    widest = std::max(widest, static_cast<uint64_t>(bins_[i]) - static_cast<uint64_t>(bins_[i - 1]));
  if (count_ <= 0 || widest == 0 || !(threshold > 0)) return;
  // Merges as many bins as keep the largest group near threshold times the mean record size. 1000
  // records in 1000000 bytes, with a widest bin of 20000 and threshold 100, give 5, so a width of
  // 8000 becomes 40000.
  double ratio = std::floor(double(total) * threshold / (double(count_) * double(widest)));
  // Beyond 32 bits the grouping is one bin either way.
  int64_t m = ratio >= double(std::numeric_limits<int32_t>::max()) ? std::numeric_limits<int32_t>::max()
                                                                     : static_cast<int64_t>(ratio);
  if (m <= 1) return;
  int64_t entries = static_cast<int64_t>(bins_.size());
  // Groups count from position 0, so the bins before firstBin_ are included and the closing entry
  // is not; the result is rounded up. firstBin_ 2, 7 entries and m 5 make 8 bins in 2 groups,
  // which start at entries 0 and 3.
  int64_t n = (entries + firstBin_ + m - 2) / m;
  std::vector<int64_t> merged(n + 1);
  for (int64_t j = 0; j < n; ++j) merged[j] = bins_[std::max<int64_t>(0, j * m - firstBin_)];
  merged[n] = bins_.back();
  bins_ = std::move(merged);
  // Widths beyond 32 bits cannot be stored; such a contig is one bin anyway.
  binWidth_ = static_cast<int32_t>(std::min<int64_t>(int64_t(binWidth_) * m, std::numeric_limits<int32_t>::max()));
  firstBin_ = 0;
}

bool LinearChrIndex::read(IOHandle* h, const char** cause) {
  *cause = nullptr;
  int32_t n, reserved;
  if (!readCString(h, name_) || !readInt32(h, binWidth_) || !readInt32(h, n) || !readInt32(h, longestFeature_) ||
      !readInt32(h, reserved) || !readInt32(h, count_))
    return false;
  if (binWidth_ <= 0) {
    *cause = "invalid bin width";
    return false;
  }
  if (n < 0) {
    *cause = "invalid bin count";
    return false;
  }
  if (longestFeature_ < 0 || count_ < 0) {
    *cause = longestFeature_ < 0 ? "invalid longest feature" : "invalid record count";
    return false;
  }
  firstBin_ = 0;
  bins_.clear();
  // Grown as the offsets arrive, so a huge count in a short file costs nothing.
  for (int64_t k = 0; k <= n; ++k) {
    int64_t offset;
    if (!readInt64(h, offset)) return false;
    bins_.push_back(offset);
  }
  // At least one offset was read, since n is not negative, so front and back exist.
  startOffset_ = bins_.front();
  endOffset_ = bins_.back();
  return true;
}

bool LinearChrIndex::write(IOHandle* h, const char**) const {
  // A contig never closed by startBin() ends where its records end.
  std::vector<int64_t> closed;
  const std::vector<int64_t>* bins = &bins_;
  if (bins_.empty()) {
    closed.push_back(endOffset_);
    bins = &closed;
  }
  int64_t first = bins_.empty() ? 0 : firstBin_;
  // Bins before firstBin_ are written as copies of the first offset. firstBin_ 2 with 4 entries
  // gives n 5 and so 6 offsets, the first three of them equal.
  int64_t n = first + static_cast<int64_t>(bins->size()) - 1;
  if (!writeCString(h, name_) || !writeInt32(h, binWidth_) || !writeInt32(h, static_cast<int32_t>(n)) ||
      !writeInt32(h, longestFeature_) || !writeInt32(h, 0) || !writeInt32(h, count_))
    return false;
  for (int64_t k = 0; k <= n; ++k)
    if (!writeInt64(h, (*bins)[std::max<int64_t>(0, k - first)])) return false;
  return true;
}

// ---- IntervalTreeChrIndex ----

void IntervalTreeChrIndex::setOffset(int64_t offset) {
  // Belongs before the first add, whose record is taken to begin at this offset.
  startOffset_ = endOffset_ = offset;
  pending_.startOffset = pending_.endOffset = offset;
  pendingCount_ = 0;
}

void IntervalTreeChrIndex::add(uint32_t s, uint32_t e, int64_t offset) {
  uint32_t pos = pos_;
  assert(s >= pos);
  if (pendingCount_ == 0) pending_.start = s;
  pending_.end = e;
  pending_.endOffset = offset;
  endOffset_ = offset;
  pos_ = s;
  ++count_;
  // A full interval is closed at once; a partly filled one waits for a call of startBin() from
  // outside.
  if (++pendingCount_ == kRecordsPerInterval) startBin();
}

void IntervalTreeChrIndex::startBin() {
  Interval closed = pending_;
  closed.recordCount = pendingCount_;
  tree_.insert(closed);
  // The next interval starts where this one ended, so the intervals cover the data without gaps.
  pending_.startOffset = pending_.endOffset;
  pendingCount_ = 0;
}

bool IntervalTreeChrIndex::query(uint32_t start, uint32_t end, std::vector<GenomeIndex::Chunk>& chunks) const {
  size_t before = chunks.size();
  tree_.query(start, end, chunks);
  if (chunks.size() == before) return false;
  mergeChunks(chunks, 0);
  return true;
}

void IntervalTreeChrIndex::finish(int32_t n, int64_t offset) {
  count_ -= n;
  std::vector<Interval>& nodes = tree_.mutableIntervals();
  size_t i = 0;
  while (i < nodes.size() && nodes[i].startOffset < offset) {
    // Intervals wholly before offset go, and one that straddles it is cut. With 0 to 100 and 100
    // to 200, offset 150 removes the first and leaves 150 to 200.
    if (nodes[i].endOffset <= offset) {
      nodes.erase(nodes.begin() + static_cast<ptrdiff_t>(i));
    } else {
      nodes[i].startOffset = offset;
      ++i;
    }
  }
  // Raised start offsets may reorder intervals with equal bounds.
  tree_.resort();
  startOffset_ = offset;
}

void IntervalTreeChrIndex::addIndex(const ContigIndex& otherBase, const OffsetMap& offsets) {
  const auto& other = dynamic_cast<const IntervalTreeChrIndex&>(otherBase);
  if (other.count_ <= 0) return;
  OffsetTranslator translate(offsets, endOffset_ - other.startOffset_);
  count_ += other.count_;
  endOffset_ = translate(other.endOffset_);
  for (const Interval& in : other.tree_.intervals()) {
    pending_.start = in.start;
    pending_.end = in.end;
    pending_.maxEnd = in.maxEnd;
    pending_.recordCount = in.recordCount;
    pending_.startOffset = translate(in.startOffset);
    pending_.endOffset = translate(in.endOffset);
    pendingCount_ = in.recordCount;
    tree_.insert(pending_);
  }
}

void IntervalTreeChrIndex::optimize(double) {}

bool IntervalTreeChrIndex::read(IOHandle* h, const char** cause) {
  *cause = nullptr;
  int32_t n;
  if (!readCString(h, name_) || !readInt32(h, n)) return false;
  if (n < 0) {
    *cause = "invalid interval count";
    return false;
  }
  startOffset_ = std::numeric_limits<int64_t>::max();
  endOffset_ = 0;
  for (int32_t i = 0; i < n; ++i) {
    uint32_t start;
    int32_t size;
    Interval in;
    if (!readUInt32(h, start) || !readUInt32(h, in.end) || !readInt64(h, in.startOffset) || !readInt32(h, size))
      return false;
    // Stored starts are 1-based, and an inclusive 1-based end equals the exclusive 0-based one, so
    // 101 and 200 mean start 100 and end 200.
    in.start = start - 1;
    in.endOffset = in.startOffset + size;
    // Sorted once at the end: files in any order cost no more than sorted ones.
    tree_.mutableIntervals().push_back(in);
    startOffset_ = std::min(startOffset_, in.startOffset);
    endOffset_ = std::max(endOffset_, in.endOffset);
  }
  tree_.resort();
  // Comes after the sort, as the maxima depend on positions in the array and resort() drops them.
  tree_.updateMaxEnd();
  // The layout stores no record counts, so the number of intervals is used here.
  count_ = n;
  return true;
}

bool IntervalTreeChrIndex::write(IOHandle* h, const char** cause) const {
  *cause = nullptr;
  if (!writeCString(h, name_) || !writeInt32(h, static_cast<int32_t>(tree_.size()))) return false;
  for (const Interval& in : tree_.intervals()) {
    // The file holds a 32-bit size rather than an end offset, so a wider interval fails the save
    // instead of being cut short.
    int64_t size = in.endOffset - in.startOffset;
    if (size < 0 || size > std::numeric_limits<int32_t>::max()) {
      *cause = "an interval spans more bytes than the interval-tree layout can hold";
      return false;
    }
    if (!writeInt32(h, static_cast<int32_t>(in.start + 1)) || !writeInt32(h, static_cast<int32_t>(in.end)) ||
        !writeInt64(h, in.startOffset) || !writeInt32(h, static_cast<int32_t>(size)))
      return false;
  }
  return true;
}
