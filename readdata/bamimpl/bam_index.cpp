/*
 * Builds, stores, queries and compares BAI indexes, which map reference ranges to BGZF virtual
 * offsets. Each contig has a map from bins to chunks of the file and a linear table holding the
 * first offset for each 16384-base window. BamIndex holds the finished tables and moves them to
 * and from disk. BamIndexHelper fills them from sorted records, either directly in an index or in
 * tables of its own for one part, which merge_one later shifts and joins. finishContig has to run
 * after the last record, since it closes the chunk still open and puts the tables in their final
 * form.
 */
#include "readdata/bamimpl/bam_index.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "base/exception.h"
#include "readdata/bam_record.h"

namespace {

// Only presence counts: a variable set to an empty text is on as well.
bool envSet(const char* name) { return std::getenv(name) != nullptr; }

// Returns a reference so that the test setter can change the value that was read once from the
// environment.
bool& maxBinDisabled() {
  static bool disabled = envSet("disable_bam_max_bin");
  return disabled;
}
// Read at start-up, as the variable's users expect.
[[maybe_unused]] const bool kMaxBinReadAtStart = maxBinDisabled();

bool indexDump() {
  static const bool on = envSet("bam_index_dump");
  return on;
}

bool cramIndexPrint() {
  static const bool on = envSet("cram_index_print");
  return on;
}

bool cmpPrintAll() {
  static const bool on = envSet("bam_index_cmp_print_all");
  return on;
}

// Bins overlapping [beg, end), end already clamped to 2^29; returns the count.
int reg2bins(uint32_t beg, uint32_t end, uint16_t* list) {
  int n = 0;
  // Turns the exclusive end into the last base. For [0, 16384) this leaves window 0 alone; without
  // it the loops would also list bins of the next window. The range must not be empty.
  --end;
  list[n++] = 0;
  // Each loop adds one level of the bin tree, from 64 Mb bins down to 16 kb bins; 1, 9, 73, 585
  // and 4681 are the first bin numbers of the levels. The range [20000, 40000) gives 0, 1, 9, 73,
  // 585, 4682 and 4683.
  for (uint32_t k = 1 + (beg >> 26); k <= 1 + (end >> 26); ++k) list[n++] = static_cast<uint16_t>(k);
  for (uint32_t k = 9 + (beg >> 23); k <= 9 + (end >> 23); ++k) list[n++] = static_cast<uint16_t>(k);
  for (uint32_t k = 73 + (beg >> 20); k <= 73 + (end >> 20); ++k) list[n++] = static_cast<uint16_t>(k);
  for (uint32_t k = 585 + (beg >> 17); k <= 585 + (end >> 17); ++k) list[n++] = static_cast<uint16_t>(k);
  for (uint32_t k = 4681 + (beg >> 14); k <= 4681 + (end >> 14); ++k) list[n++] = static_cast<uint16_t>(k);
  return n;
}

// In the split form the upper bits are the block's position in the file and the low 16 the place
// inside the block, so 65541 prints as 1/5.
void printOffset(FILE* out, const char* indent, uint64_t v) {
  if (cramIndexPrint())
    std::fprintf(out, "%s%lld/%d\n", indent, static_cast<long long>(v >> 16), static_cast<int>(v & 0xffff));
  else
    std::fprintf(out, "%s%lld\n", indent, static_cast<long long>(v));
}

}  // namespace

bool bamIndexMaxBinDisabled() { return maxBinDisabled(); }

// Goes through all contigs, so that each one that is too long is named on stderr. The returned
// name belongs to the header and lives only as long as it does; null means that all fit.
const char* reportBaiContigLengths(const BamHeader* h) {
  const char* first = nullptr;
  for (int32_t i = 0; i < h->n_targets; ++i) {
    if (h->target_len[i] >= kBaiMaxContigLength) {
      std::fprintf(stderr, "Contig %s length %u is out of range for bam index\n", h->target_name[i], h->target_len[i]);
      if (!first) first = h->target_name[i];
    }
  }
  return first;
}

void checkBaiContigLengths(const BamHeader* h, const std::string& file) {
  if (const char* first = reportBaiContigLengths(h))
    throw RuntimeError(formatErrorMessage("%s: Failed to create bam index, contig length out of range (contig %s is "
                                          "longer than a BAI index can address)\n",
                                          file.c_str(), first));
}
void setBamIndexMaxBinDisabledForTest(bool disabled) { maxBinDisabled() = disabled; }

// --- BamIndex ---------------------------------------------------------------

BamIndex::BamIndex(const std::string& baiPath, int32_t nRef) : BamIndexBase(baiPath, 1, 0) {
  allocateTables(nRef);
}

BamIndex::~BamIndex() { freeTables(); }

// Drops whatever the index held, including the count of unplaced reads. Builders working on the
// old tables are left with dangling pointers, so call this only before one is set up.
void BamIndex::allocateTables(int32_t nRef) {
  freeTables();
  n_ref = nRef;
  bins = new BamIndexBinMap[static_cast<size_t>(std::max(nRef, 0))];
  linear = new BamIndexLinear[static_cast<size_t>(std::max(nRef, 0))];
}

void BamIndex::freeTables() {
  delete[] bins;
  delete[] linear;
  bins = nullptr;
  linear = nullptr;
  n_ref = 0;
  n_no_coor = 0;
}

// Status -2 marks an index that met reads beyond BAI's range: a message is printed and no file is
// written. Other nonzero statuses skip the file silently.
void BamIndex::save() {
  if (status == -2)
    std::fprintf(stderr, "Read alignments are out of range for bam index. Skip generating %s\n", path.c_str());
  if (writeOnSave && status == 0) writeFile(path);
}

int BamIndex::queryChunks(int32_t tid, int32_t start, int32_t end, BamChunkList* holder) const {
  return query(tid, start, end, holder->chunks);
}

// Collects the chunks of all bins that can hold overlapping reads, drops those the linear table
// shows to end too early, then merges the rest. The result may still cover reads outside the
// range, so the caller has to filter them. Returns 1 for a bad range, otherwise 0, also when
// nothing was found.
int BamIndex::query(int32_t tid, int32_t start, int32_t end, std::vector<BamIndexChunk>& out) const {
  uint32_t b = static_cast<uint32_t>(start), e = static_cast<uint32_t>(end);
  // A negative start with a non-negative end becomes a huge unsigned value and is refused here
  // too.
  if (tid < 0 || e < b) return 1;
  if (tid >= n_ref || b >= e) return 0;
  e = std::min(e, kBaiMaxContigLength);
  if (b >= e) return 0;
  // Large enough for the whole tree: 1 + 8 + 64 + 512 + 4096 + 32768 = 37449 bins.
  uint16_t list[37456];
  const int nList = reg2bins(b, e, list);

  const BamIndexLinear& lin = linear[tid];
  uint64_t minOff = 0;
  if (!lin.empty()) {
    // Start 40000 falls in window 2. A start beyond the table uses the last window, whose offset
    // is a valid lower limit for anything after it.
    size_t w = std::min<size_t>(b >> 14, lin.size() - 1);
    minOff = lin[w];
    // 0 means that no offset is known for this window. The nearest earlier one that has an offset
    // can only be lower or equal in a sorted file, so using it drops no chunk that is needed.
    if (minOff == 0) {
      for (size_t k = w; k-- > 0;)
        if (lin[k] != 0) {
          minOff = lin[k];
          break;
        }
    }
  }
  // out may already hold chunks from earlier calls; the sorting and merging below then covers
  // those as well.
  const size_t before = out.size();
  const BamIndexBinMap& map = bins[tid];
  for (int k = 0; k < nList; ++k) {
    auto it = map.find(list[k]);
    if (it == map.end()) continue;
    for (const BamIndexChunk& c : it->second)
      if (c.end >= minOff) out.push_back(c);
  }
  if (out.size() == before) return 0;
  std::sort(out.begin(), out.end(), [](const BamIndexChunk& x, const BamIndexChunk& y) {
    return x.begin != y.begin ? x.begin < y.begin : x.end < y.end;
  });
  std::vector<BamIndexChunk> kept;
  kept.reserve(out.size());
  // Chunks are in order of their begin, so comparing with the last kept one is enough. [10, 50),
  // [20, 30) and [40, 80) become [10, 80): the second lies inside the first, the third extends it.
  for (const BamIndexChunk& c : out) {
    if (!kept.empty() && c.end <= kept.back().end) continue;
    if (!kept.empty() && c.begin <= kept.back().end)
      kept.back().end = c.end;
    else
      kept.push_back(c);
  }
  out.swap(kept);
  return 0;
}

// Looks at the last contig that has any bins. Mode 0 asks where its reads end, other modes where
// its last chunk begins. The flag tells whether the offset is exact; {-1, true} means that no
// contig has reads.
std::pair<int64_t, bool> BamIndex::lastOffset(int mode) const {
  for (int32_t i = n_ref - 1; i >= 0; --i) {
    const BamIndexBinMap& map = bins[i];
    if (map.empty()) continue;
    if (mode == 0) {
      // The first pair of the pseudo-bin spans all reads of the contig, so its end is exact.
      auto pseudo = map.find(kBaiPseudoBin);
      if (pseudo != map.end() && !pseudo->second.empty())
        return {static_cast<int64_t>(pseudo->second[0].end), true};
      // Without the pseudo-bin, take the furthest chunk end. Chunks within a bin are in file
      // order, so the last of each is enough. The flag is false, and BAMImpl::seekNoCoor then
      // reads on to find the real end.
      uint64_t best = 0;
      for (const auto& [bin, chunks] : map)
        if (!chunks.empty()) best = std::max(best, chunks.back().end);
      return {static_cast<int64_t>(best), false};
    }
    uint64_t best = 0;
    for (const auto& [bin, chunks] : map)
      if (bin != kBaiPseudoBin && !chunks.empty()) best = std::max(best, chunks.back().begin);
    return {static_cast<int64_t>(best), false};
  }
  return {-1, true};
}

// The highest offset any chunk reaches, 0 for an index without chunks. A file that ends before it
// lacks data the index describes.
uint64_t BamIndex::dataEnd() const {
  uint64_t end = 0;
  for (int32_t i = 0; i < n_ref; ++i) {
    for (const auto& [bin, chunks] : bins[i]) {
      if (chunks.empty()) continue;
      // The pseudo-bin's second pair holds read counts, not offsets.
      end = std::max(end, bin == kBaiPseudoBin ? chunks[0].end : chunks.back().end);
    }
  }
  return end;
}

int64_t BamIndex::totalReads() const {
  uint64_t total = n_no_coor;
  for (int32_t i = 0; i < n_ref; ++i) {
    auto it = bins[i].find(kBaiPseudoBin);
    // The second pair holds the mapped and unmapped counts. With 90 and 10 here and 5 unplaced
    // reads the total is 105. A contig without the pseudo-bin adds nothing, so an index built with
    // it disabled reports too few.
    if (it != bins[i].end() && it->second.size() >= 2) total += it->second[1].begin + it->second[1].end;
  }
  return static_cast<int64_t>(total);
}

void BamIndex::print(FILE* out) const {
  if (!envSet("bam_index_print") || !out) return;
  std::fprintf(out, "n = %d\n", n_ref);
  for (int32_t i = 0; i < n_ref; ++i) {
    std::fprintf(out, "i = %d\n", i);
    std::fprintf(out, "%simap[%d].size = %d\n", "    ", i, static_cast<int>(bins[i].size()));
    for (const auto& [bin, chunks] : bins[i]) {
      std::fprintf(out, "%skey = %d value = \n", "        ", bin);
      for (const BamIndexChunk& c : chunks) {
        if (cramIndexPrint())
          std::fprintf(out, "%s%lld/%d %lld/%d\n", "        ", static_cast<long long>(c.begin >> 16),
                       static_cast<int>(c.begin & 0xffff), static_cast<long long>(c.end >> 16),
                       static_cast<int>(c.end & 0xffff));
        else
          std::fprintf(out, "%s%lld %lld\n", "        ", static_cast<long long>(c.begin),
                       static_cast<long long>(c.end));
      }
    }
    std::fprintf(out, "%slmap[%d].size() = %d\n", "    ", i, static_cast<int>(linear[i].size()));
    for (uint64_t v : linear[i]) printOffset(out, "    ", v);
  }
}

// Layout: magic, number of contigs, then for each contig its bins with their chunks and its linear
// table, and last the number of unplaced reads. parse reads the same order, so change both
// together.
int BamIndex::writeFile(const std::string& baiPath) const {
  FILE* f = std::fopen(baiPath.c_str(), "w");
  if (!f)
    throw InvalidArgument(formatErrorMessage("Failed to create index file %s, %s", baiPath.c_str(), std::strerror(errno)));
  // The error number is passed in because fclose may overwrite errno. EIO stands in when the
  // failed write left none.
  auto fail = [&](int err) {
    std::fclose(f);
    throw RuntimeError(formatErrorMessage("Failed to write to index file %s, %s", baiPath.c_str(),
                                          std::strerror(err ? err : EIO)));
  };
  // Write results are not checked one by one: the stream's error flag stays set and is tested
  // after each contig and at the end.
  auto put32 = [f](uint32_t v) { std::fwrite(&v, 4, 1, f); };
  auto put64 = [f](uint64_t v) { std::fwrite(&v, 8, 1, f); };
  std::fwrite("BAI\1", 1, 4, f);
  put32(static_cast<uint32_t>(n_ref));
  for (int32_t i = 0; i < n_ref; ++i) {
    put32(static_cast<uint32_t>(bins[i].size()));
    for (const auto& [bin, chunks] : bins[i]) {
      put32(static_cast<uint32_t>(bin));
      put32(static_cast<uint32_t>(chunks.size()));
      for (const BamIndexChunk& c : chunks) {
        put64(c.begin);
        put64(c.end);
      }
    }
    put32(static_cast<uint32_t>(linear[i].size()));
    for (uint64_t v : linear[i]) put64(v);
    if (std::ferror(f)) fail(errno);
  }
  put64(n_no_coor);
  if (std::ferror(f)) fail(errno);
  // Buffered bytes may reach the disk only now, so a full disk can show up here first.
  if (std::fclose(f) != 0)
    throw RuntimeError(formatErrorMessage("Failed to write to index file %s, %s", baiPath.c_str(), std::strerror(errno)));
  return 0;
}

// Fills this index from any byte source. read returns how many bytes it delivered, and a negative
// fileSize means the size is unknown. Previous content is dropped once the contig count has been
// accepted; if a later field is bad, the exception leaves the tables partly filled.
void BamIndex::parse(const std::function<int64_t(void*, int64_t)>& read, const std::string& fileName,
                     int64_t fileSize) {
  int64_t at = 0;
  auto truncated = [&]() {
    throw RuntimeError(formatErrorMessage("Failed to read index file %s, corrupted/truncated file at offset %ld\n",
                                          fileName.c_str(), static_cast<long>(at)));
  };
  auto get = [&](void* dst, int64_t n) {
    int64_t r = read(dst, n);
    // Counts the bytes of a short read as well, so the error names the offset where the data
    // really stopped.
    if (r > 0) at += r;
    if (r != n) truncated();
  };
  auto get32 = [&]() {
    int32_t v;
    get(&v, 4);
    return v;
  };
  char magic[4];
  int64_t r = read(magic, 4);
  if (r > 0) at += r;
  if (r != 4) truncated();
  if (std::memcmp(magic, "BAI\1", 4) != 0)
    throw InvalidArgument(formatErrorMessage("Incorrect bam index file format for file %s\n", fileName.c_str()));
  // Counts come from the file: anything that cannot be real is a corrupt file,
  // never an allocation request. A contig has at most 37451 bins and 32768
  // windows, and every entry a count promises takes bytes the file must still
  // hold (a contig at least its two counts), so what is allocated stays in
  // proportion to the file's size.
  auto fits = [&](int32_t count, int64_t bytesEach) {
    // In a 1000-byte file the contig count is read up to offset 8, so at most (1000 - 8) / 8 = 124
    // contigs are accepted. Dividing the rest rather than multiplying the count avoids overflow.
    return fileSize < 0 || count == 0 || count <= (fileSize - at) / bytesEach;
  };
  int32_t nRef = get32();
  if (nRef < 0 || nRef > (1 << 24) || !fits(nRef, 8)) truncated();
  allocateTables(nRef);
  for (int32_t i = 0; i < nRef; ++i) {
    int32_t nBin = get32();
    if (nBin < 0 || nBin > kBaiPseudoBin + 1 || !fits(nBin, 8)) truncated();
    for (int32_t k = 0; k < nBin; ++k) {
      int32_t bin = get32();
      int32_t nChunk = get32();
      if (nChunk < 0 || nChunk > (1 << 26) || !fits(nChunk, 16)) truncated();
      std::vector<BamIndexChunk> chunks(static_cast<size_t>(nChunk));
      for (BamIndexChunk& c : chunks) {
        get(&c.begin, 8);
        get(&c.end, 8);
      }
      bins[i][bin] = std::move(chunks);  // a bin read twice keeps the last
    }
    int32_t nIntv = get32();
    if (nIntv < 0 || nIntv > (1 << 15) + 1 || !fits(nIntv, 8)) truncated();
    linear[i].resize(static_cast<size_t>(nIntv));
    if (nIntv) get(linear[i].data(), 8 * int64_t{nIntv});
  }
  // This last field may be absent; a short read then means 0 unplaced reads, not a corrupt file.
  uint64_t noCoor = 0;
  n_no_coor = read(&noCoor, 8) == 8 ? noCoor : 0;
}

// Tells whether two indexes describe the same reads, allowing all offsets to differ by one
// constant, as when only the size of the data before the reads differs. Stops at the first
// difference unless all are to be printed. With a null out it compares silently.
bool compareBamIndex(const BamIndex& a, const BamIndex& b, FILE* out) {
  const bool all = cmpPrintAll();
  auto say = [out](auto... args) {
    if (out) std::fprintf(out, args...);
  };
  if (a.n_ref != b.n_ref) {
    say("< contigs size %d\n", a.n_ref);
    say("> contigs size %d\n", b.n_ref);
    return false;
  }
  bool equal = true;
  bool haveShift = false;
  uint64_t shift = 0;
  // The first pair compared sets the shift and later ones must match it: after 1000 and 900, the
  // pair 1500 and 1400 fits but 1500 and 1450 does not. Unsigned wrap-around makes this work in
  // either direction.
  auto fits = [&](uint64_t x, uint64_t y) {
    if (!haveShift) {
      shift = x - y;
      haveShift = true;
    }
    return x - y == shift;
  };
  for (int32_t i = 0; i < a.n_ref; ++i) {
    const BamIndexBinMap &ma = a.bins[i], &mb = b.bins[i];
    if (ma.size() != mb.size()) {
      say("< imap[%d] size %lu\n", i, static_cast<unsigned long>(ma.size()));
      say("> imap[%d] size %lu\n", i, static_cast<unsigned long>(mb.size()));
      equal = false;
      if (!all) return false;
    }
    // Walks both maps side by side. After a differing key both sides still advance, so with full
    // printing one extra bin can cause a run of differences.
    for (auto ia = ma.begin(), ib = mb.begin(); ia != ma.end() && ib != mb.end(); ++ia, ++ib) {
      if (ia->first != ib->first) {
        say("< imap[%d] key %d\n", i, ia->first);
        say("> imap[%d] key %d\n", i, ib->first);
        equal = false;
        if (!all) return false;
        continue;
      }
      // Its second pair holds read counts, to which the offset shift does not apply.
      if (ia->first == kBaiPseudoBin) continue;
      const auto &ca = ia->second, &cb = ib->second;
      if (ca.size() != cb.size()) {
        say("< imap[%d][%d] size %lu\n", i, ia->first, static_cast<unsigned long>(ca.size()));
        say("> imap[%d][%d] size %lu\n", i, ib->first, static_cast<unsigned long>(cb.size()));
        equal = false;
        if (!all) return false;
        continue;
      }
      for (size_t k = 0; k < ca.size(); ++k) {
        // Both ends are tested before the condition, so the begin offset of the first chunk is the
        // one that fixes the shift.
        const bool okBegin = fits(ca[k].begin, cb[k].begin);
        const bool okEnd = fits(ca[k].end, cb[k].end);
        if (!okBegin || !okEnd) {
          say("< imap[%d][%d][%zu] %lu %lu\n", i, ia->first, k, static_cast<unsigned long>(ca[k].begin),
              static_cast<unsigned long>(ca[k].end));
          say("> imap[%d][%d][%zu] %lu %lu\n", i, ib->first, k, static_cast<unsigned long>(cb[k].begin),
              static_cast<unsigned long>(cb[k].end));
          equal = false;
          if (!all) return false;
        }
      }
    }
    const BamIndexLinear &la = a.linear[i], &lb = b.linear[i];
    if (la.size() != lb.size()) {
      say("< lmap[%d] size %lu\n", i, static_cast<unsigned long>(la.size()));
      say("> lmap[%d] size %lu\n", i, static_cast<unsigned long>(lb.size()));
      equal = false;
      if (!all) return false;
    }
    for (size_t k = 0; k < std::min(la.size(), lb.size()); ++k) {
      // Windows that are 0 on both sides have no offset and would contradict any nonzero shift, so
      // they are passed over.
      if ((la[k] || lb[k]) && !fits(la[k], lb[k])) {
        say("< lmap[%d][%zu] %lu\n", i, k, static_cast<unsigned long>(la[k]));
        say("> lmap[%d][%zu] %lu\n", i, k, static_cast<unsigned long>(lb[k]));
        equal = false;
        if (!all) return false;
      }
    }
  }
  if (a.n_no_coor != b.n_no_coor) {
    say("< no_coor %lu\n", static_cast<unsigned long>(a.n_no_coor));
    say("> no_coor %lu\n", static_cast<unsigned long>(b.n_no_coor));
    return false;
  }
  return equal;
}

// --- BamIndexHelper -----------------------------------------------------------

BamIndexHelper::~BamIndexHelper() {
  // Only tables made for a part are deleted; those of an index belong to the index.
  if (ownsTables) {
    delete[] bins;
    delete[] linear;
  }
  // The count reaches its target only when the helper goes away, so the target must outlive the
  // helper and is out of date until then.
  if (noCoorOut) *noCoorOut = noCoorCount;
}

// Builds straight into the index's tables, which must stay in place while the helper is used.
// firstOffset is where the first record starts. A non-null out makes the count continue from the
// index's present value and receives the total from the destructor.
void BamIndexHelper::initForIndex(BamIndex& index, uint64_t firstOffset, uint64_t* out) {
  baseTid = 0;
  contigCount = index.n_ref;
  bins = index.bins;
  linear = index.linear;
  ownsTables = 0;
  linearBase = 0;
  // -1 stands for "nothing yet" in each of these, so the first record opens a chunk without
  // closing one.
  currentBin = openBin = firstBin = lastPos = currentTid = openTid = -1;
  openChunkBegin = lastRecordOffset = contigBegin = contigEnd = firstOffset;
  mappedCount = unmappedCount = 0;
  noCoorCount = out ? index.n_no_coor : 0;
  firstNoCoorOffset = kBaiUnset;
  noCoorOut = out;
}

// Builds tables of its own for a single contig. Offsets count from the start of the part;
// merge_one adds the part's place in the output later.
void BamIndexHelper::initForPart(int32_t tid, int32_t firstPos) {
  baseTid = tid;
  contigCount = 1;
  bins = new BamIndexBinMap[1];
  linear = new BamIndexLinear[1];
  ownsTables = 1;
  // Rounds down to a window boundary, so the part's windows line up with the contig's: a first
  // position of 40000 gives 32768, which is window 2. The part's table then needs no entries for
  // the windows before it.
  linearBase = firstPos & ~((1 << 14) - 1);
  currentBin = openBin = firstBin = lastPos = currentTid = openTid = -1;
  openChunkBegin = lastRecordOffset = contigBegin = contigEnd = 0;
  mappedCount = unmappedCount = noCoorCount = 0;
  firstNoCoorOffset = kBaiUnset;
  noCoorOut = nullptr;
}

// Adds one record covering [b, e) that starts at offset o. Records must come in sorted order, or
// RuntimeError is thrown. Returns 0 for a placed read, -1 for an unplaced one and -2 for a read
// the index cannot address. A chunk is written to its bin only when a record of another bin or
// contig arrives.
int BamIndexHelper::bi_add(int32_t t, uint32_t b, uint32_t e, uint32_t f, uint64_t o, const char* name) {
  const char* n = name ? name : "";
  if (indexDump())
    std::fprintf(stderr, "bi_add: %d %d %d %d %lld\n", t, static_cast<int>(b), static_cast<int>(e),
                 static_cast<int>(f), static_cast<long long>(o));
  if (t < 0) {
    ++noCoorCount;
    // Kept because the placed data ends here; finishContig uses it as the end of the last chunk.
    if (firstNoCoorOffset == kBaiUnset) firstNoCoorOffset = o;
  }
  const int32_t bin = static_cast<int32_t>(bamReg2bin(b, e) & 0xffff);
  // A placed record must also fall inside the builder's tables.
  const bool outsideTables = t >= 0 && (t < baseTid || t - baseTid >= contigCount);
  if (bin >= kBaiPseudoBin || outsideTables) {
    std::fprintf(stderr, "Read %s with refID %d alignments (%u, %u) are out of range for bam index\n", n, t, b + 1, e);
    return -2;
  }
  const int32_t c = currentTid;
  // Moving on to a later contig or to the unplaced reads is allowed. currentBin -1 is the sign for
  // the code below that the contig has changed.
  if (c < t || (t < 0 && c >= 0)) {
    currentTid = t;
    currentBin = -1;
    firstBin = -1;
  } else if (static_cast<uint32_t>(c) > static_cast<uint32_t>(t)) {
    throw RuntimeError(formatErrorMessage("Read %s is not sorted: refID %d > refID %d\n", n, c, t));
  } else if (t >= 0 && lastPos > static_cast<int32_t>(b)) {
    throw RuntimeError(formatErrorMessage("Read %s is not sorted: %u > %u on refID %d\n", n,
                                          static_cast<uint32_t>(lastPos), b, t));
  }
  // The bin a part starts with; merge_one needs it to join the part's first chunk to the one
  // before it.
  if (firstBin == -1) firstBin = bin;

  if (t >= 0) {
    BamIndexLinear& lin = linear[t - baseTid];
    // Windows are counted from linearBase, which is 0 for a whole index. With base 32768, a read
    // on [40000, 50000) touches windows 0 and 1 of the part.
    int64_t w0 = std::max<int64_t>(0, (int64_t{b} - linearBase) >> 14);
    int64_t w1 = (int64_t{e} - 1 - linearBase) >> 14;
    if (w1 >= 0) {
      // New windows get the unset mark and not 0, because 0 is a real offset at the start of a
      // part. As records are sorted, the first to touch a window has its lowest offset and later
      // ones leave it alone.
      if (static_cast<int64_t>(lin.size()) < w1 + 1) lin.resize(static_cast<size_t>(w1 + 1), kBaiUnset);
      for (int64_t w = w0; w <= w1; ++w)
        if (lin[static_cast<size_t>(w)] == kBaiUnset) lin[static_cast<size_t>(w)] = o;
    }
  }

  if (bin != currentBin) {
    // When this record has the same offset as the previous one, ending the chunk at o could leave
    // it empty, so the end is moved one further.
    const uint64_t d = lastRecordOffset == o ? 1 : 0;
    if (openBin != -1) bins[openTid - baseTid][openBin].push_back({openChunkBegin, o + d});
    // The contig has just changed, so the one before it gets its pseudo-bin: first its offset
    // span, then its mapped and unmapped counts. lastOffset, dataEnd and totalReads rely on this
    // order of the two pairs.
    if (currentBin == -1 && openTid != -1) {
      contigEnd = o;
      if (!maxBinDisabled()) {
        auto& pseudo = bins[openTid - baseTid][kBaiPseudoBin];
        pseudo.push_back({contigBegin, o + d});
        pseudo.push_back({mappedCount, unmappedCount});
      }
      mappedCount = unmappedCount = 0;
      contigBegin = o;
    }
    // openBin and openTid remember where the open chunk belongs, even after currentBin has been
    // reset by a contig change.
    openChunkBegin = lastRecordOffset = o;
    currentBin = openBin = bin;
    openTid = t;
  }
  // Unplaced reads close the last contig above but must not change its counts or last position.
  if (t < 0) return -1;
  if (f & 0x4)
    ++unmappedCount;
  else
    ++mappedCount;
  lastPos = static_cast<int32_t>(b);
  lastRecordOffset = o;
  return 0;
}

// Closes what is open at offset x. With partial set it stops there, so that a part can still be
// merged; otherwise it also compacts chunks and fills the linear tables. kBaiUnset without partial
// skips the closing and does only the tidying.
void BamIndexHelper::finishContig(uint64_t x, bool partial) {
  if (!(x == kBaiUnset && !partial)) {
    // The placed reads end where the unplaced ones begin, so that offset, when known, is used
    // rather than x.
    const uint64_t closing = firstNoCoorOffset != kBaiUnset ? firstNoCoorOffset : x;
    if (openTid >= 0) {
      bins[openTid - baseTid][openBin].push_back({openChunkBegin, closing});
      if (!maxBinDisabled()) {
        auto& pseudo = bins[openTid - baseTid][kBaiPseudoBin];
        pseudo.push_back({contigBegin, closing});
        pseudo.push_back({mappedCount, unmappedCount});
      }
    } else if (currentTid >= 0 && !maxBinDisabled() && currentTid - baseTid < contigCount) {
      // No chunk is open here although a contig is current, as after merging parts. The ends
      // already stored for the last contig and its last bin are moved up to the closing offset
      // instead.
      BamIndexBinMap& map = bins[currentTid - baseTid];
      auto pseudo = map.find(kBaiPseudoBin);
      if (pseudo != map.end() && !pseudo->second.empty()) pseudo->second[0].end = closing;
      auto cur = map.find(currentBin);
      if (cur != map.end() && !cur->second.empty()) cur->second.back().end = closing;
    }
    if (partial) return;
  }
  for (int32_t i = 0; i < contigCount; ++i) {
    for (auto& [bin, chunks] : bins[i]) {
      if (bin == kBaiPseudoBin || chunks.empty()) continue;
      // Joins a chunk to the one before when it begins in the BGZF block where that one ends,
      // since the block has to be unpacked anyway. The list is compacted in place, with kept as
      // the last chunk that stays.
      size_t kept = 0;
      for (size_t k = 1; k < chunks.size(); ++k) {
        if (chunks[k].begin >> 16 == chunks[kept].end >> 16)
          chunks[kept].end = chunks[k].end;
        else
          chunks[++kept] = chunks[k];
      }
      chunks.resize(kept + 1);
    }
    BamIndexLinear& lin = linear[i];
    // Windows without reads take the offset of the window before: {unset, 500, unset, 900} becomes
    // {0, 500, 500, 900}. Running from left to right lets a value carry over several gaps.
    for (size_t k = 0; k < lin.size(); ++k)
      if (lin[k] == kBaiUnset) lin[k] = k == 0 ? 0 : lin[k - 1];
  }
}

// Joins a part's tables for contig t to ours, adding s, the part's place in the output, to its
// offsets. Parts must arrive in genome order. A negative t takes over only the unplaced reads. raw
// says that empty windows in the part still carry the unset mark; otherwise 0 marks them.
void BamIndexHelper::merge_one(BamIndexBaseHelper& otherBase, int32_t t, uint64_t s, bool raw) {
  auto& p = static_cast<BamIndexHelper&>(otherBase);
  noCoorCount += p.noCoorCount;
  if (t < 0) {
    if (firstNoCoorOffset == kBaiUnset && p.firstNoCoorOffset != kBaiUnset) firstNoCoorOffset = p.firstNoCoorOffset + s;
    return;
  }
  if (currentTid < t) {
    currentTid = t;
    currentBin = -1;
  } else if (static_cast<uint32_t>(currentTid) > static_cast<uint32_t>(t)) {
    throw RuntimeError(formatErrorMessage("Reads are not sorted: refID %d > refID %d\n", currentTid, t));
  } else if (lastPos > p.lastPos) {
    throw RuntimeError(formatErrorMessage("Reads are not sorted: %u > %u on refID %d\n",
                                          static_cast<uint32_t>(lastPos), static_cast<uint32_t>(p.lastPos), t));
  }
  if (t < baseTid || t - baseTid >= contigCount) return;  // nothing of ours to merge into

  BamIndexLinear& lin = linear[t - baseTid];
  const BamIndexLinear& plin = p.linear[0];
  // Finds the contig's window where the part's table begins: a linearBase of 32768 gives 2.
  const size_t offset = static_cast<size_t>(p.linearBase >> 14);
  if (lin.size() < offset + plin.size()) lin.resize(offset + plin.size(), kBaiUnset);
  for (size_t k = 0; k < plin.size(); ++k) {
    const bool set = raw ? plin[k] != kBaiUnset : plin[k] != 0;
    // A window shared by two parts keeps the offset from the earlier one, which is the lower.
    if (lin[offset + k] == kBaiUnset && set) lin[offset + k] = plin[k] + s;
  }

  BamIndexBinMap& map = bins[t - baseTid];
  for (const auto& [bin, pchunksIn] : p.bins[0]) {
    // Works on a copy, so that the shift by s does not alter the part.
    std::vector<BamIndexChunk> pchunks = pchunksIn;
    if (bin == kBaiPseudoBin) {
      if (!pchunks.empty()) {
        pchunks[0].begin += s;
        pchunks[0].end += s;
      }
      auto it = map.find(bin);
      // The contig already has reads from an earlier part: its span is extended to the new end and
      // the counts are added up. The counts must not be shifted by s, so only the first pair was.
      if (it != map.end() && it->second.size() >= 2 && pchunks.size() >= 2) {
        it->second[0].end = pchunks[0].end;
        it->second[1].begin += pchunks[1].begin;
        it->second[1].end += pchunks[1].end;
      } else {
        auto& dst = map[bin];
        dst.insert(dst.end(), pchunks.begin(), pchunks.end());
      }
      continue;
    }
    for (BamIndexChunk& c : pchunks) {
      c.begin += s;
      c.end += s;
    }
    auto& dst = map[bin];
    size_t from = 0;
    // The earlier part stopped in the bin this one starts with, so the two chunks are one run.
    // With ours at [100, 200), s = 200 and the part's first chunk [0, 50), the result is [100,
    // 250).
    if (bin == currentBin && bin == p.firstBin && !dst.empty() && !pchunks.empty()) {
      dst.back().end = pchunks[0].end;
      from = 1;
    }
    dst.insert(dst.end(), pchunks.begin() + static_cast<std::ptrdiff_t>(from), pchunks.end());
  }
  // The next part is checked and joined against the state this one ended in.
  currentBin = p.currentBin;
  lastPos = p.lastPos;
}

// Merges a helper that spans several contigs by passing its tables on to merge_one one contig at a
// time. Its linear tables must count from position 0, and 0 marks a window without an offset.
void BamIndexHelper::merge(BamIndexBaseHelper& otherBase, uint64_t s) {
  auto& q = static_cast<BamIndexHelper&>(otherBase);
  for (int32_t i = 0; i < q.contigCount; ++i) {
    if (q.bins[i].empty()) continue;
    BamIndexHelper tmp;
    tmp.baseTid = q.baseTid + i;
    tmp.contigCount = 1;
    // tmp gets copies because it deletes its tables at the end of each round, while q keeps its
    // own.
    tmp.bins = new BamIndexBinMap[1]{q.bins[i]};
    tmp.linear = new BamIndexLinear[1]{q.linear[i]};
    tmp.ownsTables = 1;
    tmp.linearBase = 0;
    tmp.lastPos = q.lastPos;
    merge_one(tmp, q.baseTid + i, s, false);
  }
  // Done after the contigs, as unplaced reads come last; this adds their count and, if none is
  // known yet, their first offset.
  if (q.noCoorCount) merge_one(q, -1, s, false);
}
