/*
 * Finds where in a CRAM file the reads of a region lie. The constructor can first rebuild both
 * index files, then settles on one format: a .crai kept as a tree of slices, or a .bai kept in
 * bai_. A query goes to whichever was loaded and returns chunks whose offsets are container offset
 * * 65536 + slice number. convertCraiToBai numbers slices by the same rule, so both formats give
 * positions of one kind.
 */
#include "readdata/fun4cram/cram_index.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <unistd.h>

#include "base/exception.h"
#include "readdata/cram/cram_if_read.h"
#include "readdata/fun4cram/cram_impl.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/iohandle/ioh.h"

namespace {

// The fallback serves only when the variable is unset: atoi turns text that is not a number into
// 0.
int envInt(const char* name, int fallback) {
  const char* v = getenv(name);
  return v != nullptr ? atoi(v) : fallback;
}

int craiFirst() {
  static const int value = envInt("cram_index_crai_first", 1);
  return value;
}

int baiQueryMerge() {
  static const int value = envInt("cram_bai_query_merge", 0);
  return value;
}

// Calling both functions here fills their static values during program start, so a later change to
// the environment has no effect.
[[maybe_unused]] const bool kReadAtStart = (craiFirst(), baiQueryMerge(), true);

// A path that access cannot see may still be one openIOHandle can open, so it counts as existing
// if the open succeeds.
bool fileExists(const std::string& path) {
  if (access(path.c_str(), F_OK) == 0) return true;
  IOHandle* io = openIOHandle(path.c_str(), "r");
  if (io == nullptr) return false;
  io->close();
  delete io;
  return true;
}

// Container offset 1000 and slice 2 give 1000 * 65536 + 2 = 65536002. Slice numbers must stay
// below 65536, or they would spill into the container part.
uint64_t chunkBegin(const CraiNode* node) {
  int64_t offset;
  int32_t slice;
  cram_if_node_fields(node, nullptr, nullptr, nullptr, &offset, nullptr, nullptr, &slice);
  return static_cast<uint64_t>(offset) * 65536 + static_cast<uint64_t>(slice);
}

// Adds the chunks of the children of node from index i on that overlap
// [first, end] (1-based first, 0-based exclusive end) of reference r; false
// when the walk must stop.
bool walk(CraiNode* node, int32_t i, int32_t r, int32_t first, int32_t end, std::vector<BamIndexChunk>& out) {
  const int32_t n = cram_if_node_children(node);
  for (; i < n; ++i) {
    CraiNode* child = cram_if_node_child(node, i);
    int32_t ref, a, b;
    cram_if_node_fields(child, &ref, &a, &b, nullptr, nullptr, nullptr, nullptr);
    // Children are taken to be ordered by reference and then by start, so the first one past the
    // region ends the whole walk, not just this level: false travels up through the recursive
    // calls.
    if (ref > r) return false;
    // Skipping a child also skips everything nested below it, which relies on nested slices lying
    // within their parent's range.
    if (ref < r || b < first) continue;
    if (a > end) return false;
    const uint64_t begin = chunkBegin(child);
    // A chunk one position long names exactly one slice; mergeChunks joins neighbours afterwards.
    out.push_back({begin, begin + 1});
    if (!walk(child, 0, r, first, end, out)) return false;
  }
  return true;
}

// Sorts, drops chunks that add nothing, then joins those that touch. For example {10,11}, {11,12},
// {11,12}, {20,21} loses the duplicate and becomes {10,12}, {20,21}.
void mergeChunks(std::vector<BamIndexChunk>& chunks) {
  if (chunks.size() < 2) return;
  std::sort(chunks.begin(), chunks.end(),
            [](const BamIndexChunk& x, const BamIndexChunk& y) { return x.begin != y.begin ? x.begin < y.begin : x.end < y.end; });
  // Only chunks that reach further than the last one kept survive. Ends therefore strictly
  // increase, which lets the joining loop take c.end without comparing.
  std::vector<BamIndexChunk> kept;
  for (const BamIndexChunk& c : chunks)
    if (kept.empty() || c.end > kept.back().end) kept.push_back(c);
  std::vector<BamIndexChunk> merged;
  for (const BamIndexChunk& c : kept) {
    if (!merged.empty() && merged.back().end >= c.begin)
      merged.back().end = c.end;
    else
      merged.push_back(c);
  }
  chunks.swap(merged);
}

}  // namespace

CramIndex::CramIndex(const std::string& path) : BamIndexBase(path, 1, 0) {}

CramIndex::CramIndex(const std::string& path, FAHandle* reference, const char* mode, int32_t refCount)
    : BamIndexBase(path, 0, mode != nullptr ? atoi(mode) : 0) {
  if (loadMode >= 2) {
    // The caller's count is replaced by the one in the file's own header, and the inner block
    // closes the CRAM handle before its new .crai is converted.
    refCount = 0;
    {
      CRAMImpl cram(path);
      cram.open("r");
      cram.setReference(reference);
      if (cram.readHeader() != 0)
        throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", path.c_str(), cram.errorString().c_str()));
      refCount = cram.header()->n_targets;
      cram.buildIndex();
    }
    convertCraiToBai(path + ".crai", path + ".bai", refCount);
  }
  const bool crai = fileExists(indexPathFor(path, ".crai"));
  if (craiFirst() != 0 && crai) {
    loadCrai(reference, refCount);
    return;
  }
  if (fileExists(indexPathFor(path, ".bai"))) {
    bai_ = new BamIndex(path, "0");
    return;
  }
  if (crai) {
    loadCrai(reference, refCount);
    return;
  }
  throw InvalidArgument(formatErrorMessage(
      "Failed to find index file for %s, either .crai or .bai (make one with: samtools index %s)\n", path.c_str(),
      path.c_str()));
}

// Loads the tree and, when it holds no slice, reads the CRAM itself to tell a file without records
// from an index that lost its content.
void CramIndex::loadCrai(FAHandle* reference, int32_t refCount) {
  if (cram_if_load_index(&roots_, &rootCount_, path.c_str(), refCount) != 0)
    throw InvalidArgument(formatErrorMessage("Failed to load index file %s.crai\n", path.c_str()));
  if (cram_if_index_has_slices(roots_, rootCount_)) return;
  // An index without a slice serves no read: fine for a file without records, a silent loss
  // of every read otherwise (an emptied or truncated .crai).
  CRAMImpl cram(path);
  cram.open("r");
  cram.setReference(reference);
  if (cram.readHeader() < 0) return;  // the reader itself reports the damage
  bool records = false;
  // A single entry proves that there are records, so the callback asks for no more.
  cram_if_index_entries(cram.fd(), path.c_str(), [&](const CraiEntry&) {
    records = true;
    return false;
  });
  if (records)
    throw InvalidArgument(formatErrorMessage(
        "Index file %s.crai lists no slice of %s, which holds records: rebuild it with samtools index\n",
        path.c_str(), path.c_str()));
}

CramIndex::~CramIndex() {
  cram_if_free_index(roots_, rootCount_);
  roots_ = nullptr;
  save();
}

// Also gives up the .bai. An index loaded from one answers later queries with no chunks, because
// bai_ is null and rootCount_ is 0; a second call does nothing.
void CramIndex::save() {
  if (bai_ == nullptr) return;
  bai_->save();
  delete bai_;
  bai_ = nullptr;
}

// The tree stays owned by this object, whose destructor frees it.
void CramIndex::bindCodec(CramFd* fd) const { cram_if_set_index(fd, roots_, rootCount_); }

int CramIndex::queryChunks(int32_t tid, int32_t start, int32_t end, BamChunkList* holder) const {
  return query(tid, start, end, holder->chunks);
}

int CramIndex::query(int32_t r, int32_t s, int32_t e, std::vector<BamIndexChunk>& out) const {
  out.clear();
  if (bai_ != nullptr) {
    if (r >= 0) {
      const int n = bai_->query(r, s, e, out);
      // Keeps only where the first chunk begins and leaves its end open, so one run replaces
      // several separate chunks.
      if (baiQueryMerge() != 0 && !out.empty()) {
        out.resize(1);
        out[0].end = kBaiUnset;
      }
      return n;
    }
    // A negative reference asks for the reads after the placed ones: the answer starts at the last
    // offset the .bai knows, or at 0 when that is negative, and has no end.
    const auto [offset, exact] = bai_->lastOffset(0);
    (void)exact;
    out.push_back({static_cast<uint64_t>(std::max<int64_t>(offset, 0)), kBaiUnset});
    return static_cast<int>(out.size());
  }
  // References from -1 to rootCount_ - 2 are accepted: with 26 roots, -1 to 24.
  if (r < -1 || r + 1 >= rootCount_) return 0;
  CraiNode* root = cram_if_index_root(roots_, rootCount_, r);
  CraiNode* from = cram_if_query_index(roots_, rootCount_, r, s);
  if (root == nullptr || from == nullptr) return 0;
  if (r < 0) {
    const uint64_t begin = chunkBegin(from);
    out.push_back({begin, kBaiUnset});
    return 1;
  }
  // The walk begins at the root's child that the codec's own lookup picked for s, so earlier
  // children are not visited.
  const int32_t n = cram_if_node_children(root);
  int32_t i = 0;
  while (i < n && cram_if_node_child(root, i) != from) ++i;
  // Only the start needs shifting, since an exclusive 0-based end equals the last 1-based
  // position. The region 100 to 200 is walked as first 101, end 200: a slice starting at 200 is
  // kept, one at 201 ends the walk.
  walk(root, i, r, s + 1, e, out);
  mergeChunks(out);
  return static_cast<int>(out.size());
}

// Reads the .crai line by line and adds each slice to a .bai under construction. The .crai names
// slices by byte offset, so their numbers are counted here, and this needs lines in file order.
void convertCraiToBai(const std::string& craiPath, const std::string& baiPath, int32_t refCount) {
  IOHandle* in = ioh_gzopen(craiPath.c_str(), "r");
  if (in == nullptr)
    throw RuntimeError(formatErrorMessage("Failed to open file %s, %s\n", craiPath.c_str(), strerror(errno)));
  auto index = std::make_unique<BamIndex>(baiPath, refCount);
  {
    BamIndexHelper helper;
    helper.initForIndex(*index, 0, &index->n_no_coor);
    char line[4096];
    int64_t lastContainer = -1;
    int32_t lastSliceOffset = -1, slice = 0;
    uint64_t last = 0;
    try {
      while (ioh_gets(line, sizeof line, in) != nullptr) {
        int32_t refId, start, span, sliceOffset, sliceSize;
        long container;
        // Lines that do not hold six numbers are passed over.
        if (sscanf(line, "%d%d%d%ld%d%d", &refId, &start, &span, &container, &sliceOffset, &sliceSize) != 6) continue;
        // Lines of one multi-reference slice share both offsets and so one number. Container 500
        // with slice offsets 20, 20, 90 gives slices 0, 0, 1, the last at 500 * 65536 + 1 =
        // 32768001; a new container starts again at 0.
        if (container != lastContainer)
          slice = 0;
        else if (sliceOffset != lastSliceOffset)
          ++slice;
        lastContainer = container;
        lastSliceOffset = sliceOffset;
        // The .crai counts from 1, the .bai from 0: start 101 with span 50 becomes 100 to 150. A
        // start of 0 would give -1, hence the clamping below.
        const int32_t start0 = start - 1;
        last = static_cast<uint64_t>(container) * 65536 + static_cast<uint64_t>(slice);
        const int r = helper.bi_add(refId, static_cast<uint32_t>(std::max(start0, 0)),
                                    static_cast<uint32_t>(std::max(start0 + span, 0)), 0, last, nullptr);
        if (r == -2) {
          fprintf(stderr, "Read with refID %d alignments (%u, %u) are out of range for bam index\n", refId,
                  static_cast<unsigned>(start), static_cast<unsigned>(start0 + span));
          break;
        }
        // The first line without a reference is still added before the loop ends.
        if (refId < 0) break;
      }
      // The closing offset is one past the last slice added, matching the one-position chunks of a
      // query.
      helper.finishContig(last + 1, false);
    } catch (...) {
      (void)ioh_close(in);
      throw;
    }
  }
  index->save();
  if (ioh_close(in) != 0)
    throw RuntimeError(formatErrorMessage("Failed to read file %s, %s\n", craiPath.c_str(), strerror(errno)));
}

// Only indexes of the same format are compared. Root counts must agree before the trees are
// compared, because that call takes a single count for both.
bool compareCramIndex(const CramIndex& a, const CramIndex& b, FILE* out) {
  if (a.bai() != nullptr && b.bai() != nullptr) return compareBamIndex(*a.bai(), *b.bai(), out);
  if (a.craiRoots() != nullptr && b.craiRoots() != nullptr) {
    if (a.craiCount() != b.craiCount()) {
      fprintf(out, "< index size %d\n", a.craiCount());
      fprintf(out, "> index size %d\n", b.craiCount());
      return false;
    }
    return cram_if_compare_index(a.craiRoots(), b.craiRoots(), a.craiCount(), out) == 0;
  }
  fprintf(out, "different in index format\n");
  return false;
}
