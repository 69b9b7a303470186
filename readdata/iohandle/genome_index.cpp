/*
 * Keeps the state common to both index kinds, chooses the kind for a data file, and supplies the
 * chunk, offset and field helpers their loaders and savers build on. The contig list and the map
 * of per-contig indexes work as a pair: each listed name points at a map key, so a key must stay
 * in the map while the list refers to it. Setting the contigs creates null entries, and
 * registering an index fills one in or appends a new contig. Integers pass through handles byte by
 * byte, lowest first, so the host's byte order does not matter.
 */
#include "readdata/iohandle/genome_index.h"

#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "readdata/iohandle/genome_index_internal.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/linearindex/linear_index.h"
#include "readdata/tabix/tabix.h"

// ---- GenomeIndex ----

GenomeIndex::GenomeIndex(const Param& param)
    : format_(param.format), partial_(param.partial), gvcf_(param.gvcf), lazyLoad_(param.lazyLoad) {}

GenomeIndex::~GenomeIndex() {
  // Entries that were listed but never given an index are null, which delete accepts.
  for (auto& [name, index] : contigIndexes_) delete index;
}

GenomeIndex::ContigIndex* GenomeIndex::getContigIndex(const char* name) {
  auto it = contigIndexes_.find(name);
  return it == contigIndexes_.end() ? nullptr : it->second;
}

// Nothing to do here: getContigIndex above lends a pointer that the map still owns.
void GenomeIndex::releaseContigIndex(ContigIndex*) {}

void GenomeIndex::setContigs(const std::vector<Contig>& contigs) {
  // Copied before contigs_ is cleared, so a caller may pass this index's own contigs().
  std::vector<Contig> listed = contigs;
  contigs_.clear();
  std::set<std::string> seen;
  for (Contig& c : listed) {
    // A header may list a contig twice: the index names it once, as every
    // reader of the index requires.
    std::string name = c.name;
    if (!seen.insert(name).second) continue;
    // emplace leaves an existing entry and its index alone. Map keys do not move on later
    // insertions, so the name pointer stays good.
    auto pib = contigIndexes_.emplace(name, nullptr);
    c.name = pib.first->first.c_str();
    contigs_.push_back(c);
  }
}

void GenomeIndex::addContigIndex(ContigIndex* index) {
  auto pib = contigIndexes_.emplace(index->name(), nullptr);
  if (pib.second) {
    contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
  } else {
    assert(!pib.first->second);
  }
  pib.first->second = index;
  // Takes the count as it stands now; records added to index later are not included.
  total_ += index->count();
}

// Unlike addContigIndex, leaves total_ alone. After false the caller still owns index.
bool GenomeIndex::addLoadedContigIndex(ContigIndex* index) {
  auto pib = contigIndexes_.emplace(index->name(), nullptr);
  if (pib.second) {
    contigs_.push_back(Contig{pib.first->first.c_str(), 0, 0});
  } else if (pib.first->second != nullptr) {
    return false;
  }
  pib.first->second = index;
  return true;
}

bool GenomeIndex::saveFailed(const char* what, const std::string& file, const std::string& cause) {
  saveError_ = cause;
  fprintf(stderr, "%s %s: %s\n", what, file.c_str(), cause.c_str());
  return false;
}

// ---- GenomeIndex::ContigIndex ----

void GenomeIndex::ContigIndex::setOffset(int64_t offset) {
  startOffset_ = offset;
  endOffset_ = offset;
}

void GenomeIndex::ContigIndex::startBin() {}

// ---- Choosing the kind ----

GenomeIndex* newGenomeIndex(const char* dataPath, const GenomeIndex::Param& param) {
  if (param.format.empty()) {
    std::string path(dataPath);
    // .idx is tried first, so it wins when both files exist, even for a "gz" name.
    if (inputExists(indexPathFor(path, ".idx").c_str())) return new LinearIndex(param);
    if (inputExists(indexPathFor(path, ".tbi").c_str())) return new Tabix(param);
  }
  if (gindex_detail::lastExtension(dataPath) == "gz") return new Tabix(param);
  return new LinearIndex(param);
}

// ---- Chunks and offsets ----

void mergeChunks(std::vector<GenomeIndex::Chunk>& chunks, int shift) {
  // Without this return, the resize at the end would turn an empty list into one chunk.
  if (chunks.empty()) return;
  std::sort(chunks.begin(), chunks.end());
  size_t current = 0;
  for (size_t i = 1; i < chunks.size(); ++i) {
    // With shift 0, [10, 20) and [20, 30) become [10, 30), while [21, 30) would stay apart.
    if ((chunks[current].end >> shift) < (chunks[i].begin >> shift)) {
      chunks[++current] = chunks[i];
    } else {
      // The later chunk may lie inside the current one: [0, 100) followed by [10, 50) must still
      // end at 100.
      chunks[current].end = std::max(chunks[current].end, chunks[i].end);
    }
  }
  chunks.resize(current + 1);
}

// Only a reference to map is kept, so it must outlive the translator.
OffsetTranslator::OffsetTranslator(const OffsetMap& map, int64_t emptyMapShift)
    : map_(map), shift_(emptyMapShift) {}

int64_t OffsetTranslator::operator()(int64_t offset) {
  if (map_.empty()) return offset + shift_;
  // The initial bounds 1 and 0 fail this test for every offset, so the first call always searches.
  if (offset < low_ || offset >= high_) {
    auto next = map_.upper_bound(offset);
    // Offsets below the first key (none in a well-formed part) take the
    // first segment.
    auto seg = next == map_.begin() ? next : std::prev(next);
    if (next == map_.begin()) ++next;
    // With segments 0 to 100 and 50 to 400, offset 60 falls in the second: the shift is 350 and
    // the result 410.
    shift_ = seg->second - seg->first;
    low_ = seg == map_.begin() ? std::numeric_limits<int64_t>::min() : seg->first;
    high_ = next == map_.end() ? std::numeric_limits<int64_t>::max() : next->first;
  }
  return offset + shift_;
}

// ---- Field I/O ----

namespace gindex_detail {

namespace {

bool readExact(IOHandle* h, void* dst, int64_t n) { return h->read(dst, n) == n; }
bool writeExact(IOHandle* h, const void* src, int64_t n) { return h->write(src, n) == n; }

}  // namespace

bool readUInt32(IOHandle* h, uint32_t& value) {
  uint8_t b[4];
  if (!readExact(h, b, 4)) return false;
  // Widened before shifting, as a byte of 128 or more shifted by 24 would overflow int.
  value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
  return true;
}

bool readInt32(IOHandle* h, int32_t& value) {
  uint32_t u;
  if (!readUInt32(h, u)) return false;
  value = static_cast<int32_t>(u);
  return true;
}

bool readInt64(IOHandle* h, int64_t& value) {
  uint8_t b[8];
  if (!readExact(h, b, 8)) return false;
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = u << 8 | b[i];
  value = static_cast<int64_t>(u);
  return true;
}

bool readCString(IOHandle* h, std::string& text, int64_t* consumed) {
  text.clear();
  char buf[256];
  for (;;) {
    int64_t n = h->read_until(buf, sizeof buf, 0);
    if (n <= 0) return false;
    if (consumed != nullptr) *consumed += n;
    // A piece without the final zero is only part of the text, so the loop goes on and text longer
    // than buf is read whole.
    if (buf[n - 1] == '\0') {
      text.append(buf, n - 1);
      return true;
    }
    text.append(buf, n);
  }
}

bool writeInt32(IOHandle* h, int32_t value) {
  auto u = static_cast<uint32_t>(value);
  uint8_t b[4] = {uint8_t(u), uint8_t(u >> 8), uint8_t(u >> 16), uint8_t(u >> 24)};
  return writeExact(h, b, 4);
}

bool writeInt64(IOHandle* h, int64_t value) {
  auto u = static_cast<uint64_t>(value);
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = uint8_t(u >> (8 * i));
  return writeExact(h, b, 8);
}

bool writeCString(IOHandle* h, const std::string& text) {
  // The extra byte is the terminator that c_str() guarantees.
  return writeExact(h, text.c_str(), static_cast<int64_t>(text.size()) + 1);
}

const char* failureText(IOHandle* h) { return h->error() != 0 ? h->errorString() : "file truncated"; }

namespace {

std::string baseName(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

std::string lastExtension(const char* path) {
  std::string base = baseName(path);
  size_t dot = base.rfind('.');
  return dot == std::string::npos ? std::string() : base.substr(dot + 1);
}

std::string previousExtension(const char* path) {
  std::string base = baseName(path);
  size_t dot = base.rfind('.');
  // A dot at 0 has nothing before it, and dot - 1 would wrap round and search the whole name.
  if (dot == std::string::npos || dot == 0) return std::string();
  size_t before = base.rfind('.', dot - 1);
  // For "x.vcf.gz" the dots are at 1 and 5, giving "vcf".
  return before == std::string::npos ? std::string() : base.substr(before + 1, dot - before - 1);
}

void removeIndexFile(const std::string& path) { (void)unlink(path.c_str()); }

}  // namespace gindex_detail
