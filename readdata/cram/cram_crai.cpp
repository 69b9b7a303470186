// The .crai tree: loading, region search, seeking through it, building a
// .crai from a file's containers, and comparing two trees.
#include "readdata/cram/cram_crai.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/exception.h"
#include "readdata/cram/cram_decode.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/cram/cram_io.h"
#include "readdata/cram/cram_seek.h"
#include "readdata/iohandle/ioh.h"

namespace {

// Appends a copy of line to the node's children; the new child or null.
CraiNode* addChild(CraiNode* parent, const CraiNode& line) {
  // Capacity goes 16, 32, 64 and so on. Growing may move the array, so a pointer to an earlier
  // child of this parent goes stale. Grandchildren stay where they are, since a moved node keeps
  // its own children pointer.
  if (parent->count == parent->capacity) {
    const int32_t capacity = parent->capacity == 0 ? 16 : parent->capacity * 2;
    auto* grown = static_cast<CraiNode*>(realloc(parent->children, sizeof(CraiNode) * static_cast<size_t>(capacity)));
    // On failure the parent still holds its old array, which the caller frees with the rest of the
    // tree.
    if (grown == nullptr) return nullptr;
    parent->children = grown;
    parent->capacity = capacity;
  }
  // The copy takes count, capacity and children from line as well, so line must come with these
  // zeroed or two nodes would share one array.
  CraiNode* child = &parent->children[parent->count++];
  *child = line;
  return child;
}

// Frees what hangs below the node, deepest first, but not the node itself, which lives inside its
// parent's array or the root array.
void freeNode(CraiNode* node) {
  for (int32_t i = 0; i < node->count; ++i) freeNode(&node->children[i]);
  free(node->children);
}

// The widest possible interval makes a root contain whatever line comes, so the search for a
// parent in cram_index_load ends there at the latest.
void initRoot(CraiNode* root, int32_t refId) {
  memset(root, 0, sizeof *root);
  root->refId = refId;
  root->first = INT_MIN;
  root->last = INT_MAX;
}

// Grows the root array to hold reference refId: 0 or -1.
int growRoots(CraiNode** roots, int32_t* count, int32_t refId) {
  // Reference refId sits at index refId + 1, so the array needs refId + 2 roots: one for -1, five
  // for reference 3.
  const int32_t need = refId + 2;
  if (need <= *count) return 0;
  // The roots may move here, so pointers to them taken earlier must be fetched again. On failure
  // *roots and *count stay as they were and can still be freed.
  auto* grown = static_cast<CraiNode*>(realloc(*roots, sizeof(CraiNode) * static_cast<size_t>(need)));
  if (grown == nullptr) return -1;
  for (int32_t i = *count; i < need; ++i) initRoot(&grown[i], i - 1);
  *roots = grown;
  *count = need;
  return 0;
}

// Both ends are inclusive and equal intervals count as contained, so a second line with the same
// range becomes a child of the first.
bool contains(const CraiNode* outer, int32_t first, int32_t last) { return outer->first <= first && last <= outer->last; }

}  // namespace

// Builds the tree in a local variable and hands it over after the whole file has been read, so a
// failed load leaves *roots and *count untouched. The caller then owns the tree and releases it
// with cram_index_free and the same count.
int cram_index_load(CraiNode** roots, int32_t* count, const char* path, int32_t refCount) {
  if (*roots != nullptr) return 0;
  char name[1024];
  const std::string indexName = indexPathFor(path, ".crai");
  if (snprintf(name, sizeof name, "%s", indexName.c_str()) >= static_cast<int>(sizeof name)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  IOHandle* in = ioh_gzopen(name, "r");
  if (in == nullptr) return -1;
  CraiNode* tree = nullptr;
  int32_t n = 0;
  // Captures by reference, so it frees the tree as it stands at the moment of failure, not as it
  // was here.
  auto fail = [&]() {
    cram_index_free(tree, n);
    (void)ioh_close(in);
    return -1;
  };
  // Root 0 exists even when the index has no lines. A successful load therefore leaves *roots
  // non-null, which the check at the top takes as already loaded.
  if (growRoots(&tree, &n, -1) != 0) return fail();
  // The stack is the path from the current root down to the node added last; the parent of the
  // next line is looked for on it.
  std::vector<CraiNode*> stack{&tree[0]};
  int32_t lastRef = -1;
  int64_t lastContainer = -1;
  int32_t lastSliceOffset = -1, lastSliceNumber = 0;
  char line[4096];
  int64_t lineNumber = 0;
  while (ioh_gets(line, sizeof line, in) != nullptr) {
    ++lineNumber;
    int32_t refId, start, span, sliceOffset, sliceSize;
    long containerOffset;
    if (sscanf(line, "%d%d%d%ld%d%d", &refId, &start, &span, &containerOffset, &sliceOffset, &sliceSize) != 6) {
      // A line of nothing but whitespace is skipped; any other line without six numbers fails the
      // load.
      if (line[strspn(line, " \t\r\n")] == '\0') continue;
      // A skipped line would hide its slices' reads from every region query.
      fprintf(stderr, "Malformed index file %s: line %lld is not six numbers\n", name,
              static_cast<long long>(lineNumber));
      return fail();
    }
    // The id plus one is used as an index into the roots, so anything below -1 would point before
    // the array.
    if (refId < -1) {
      fprintf(stderr, "Malformed index file, refid %d\n", refId);
      return fail();
    }
    // A root is kept for every id up to this one: an id the file cannot have
    // must not become an allocation.
    if (refCount >= 0 && refId >= refCount) {
      fprintf(stderr, "Malformed index file %s: line %lld names reference %d, but the file has %d\n", name,
              static_cast<long long>(lineNumber), refId, refCount);
      return fail();
    }
    // The sum is made in 64 bits because the last position must fit an int32_t: start 2147483647
    // passes with span 1 and is refused with span 2.
    if (span < 0 || containerOffset < 0 || sliceOffset < 0 || sliceSize < 0 ||
        int64_t{start} + span - 1 > INT_MAX) {
      fprintf(stderr, "Malformed index file %s: negative offset, size or span in line %d\t%d\t%d\t%ld\t%d\t%d\n",
              name, refId, start, span, containerOffset, sliceOffset, sliceSize);
      return fail();
    }
    CraiNode node{};
    node.refId = refId;
    node.first = start;
    // The end is inclusive: start 100 with span 50 gives 149.
    node.last = start + span - 1;
    node.sliceOffset = sliceOffset;
    node.sliceSize = sliceSize;
    node.containerOffset = containerOffset;
    // Lines of one container with the same slice offset, as a multi-reference slice produces,
    // share a number. Offsets 200, 200, 900 in one container are numbered 0, 0, 1, and the next
    // container starts at 0 again.
    if (containerOffset != lastContainer)
      node.sliceNumber = 0;
    else
      node.sliceNumber = lastSliceNumber + (sliceOffset != lastSliceOffset ? 1 : 0);
    lastContainer = containerOffset;
    lastSliceOffset = sliceOffset;
    lastSliceNumber = node.sliceNumber;
    // growRoots may move the root array, so the stack has to be rebuilt from the new address
    // straight after it.
    if (refId != lastRef || stack.empty()) {
      if (growRoots(&tree, &n, refId) != 0) return fail();
      // A reference that comes back (multi-reference slices in runs 1, 2, 1)
      // continues its root: restarting it would lose the earlier slices.
      stack.assign(1, &tree[refId + 1]);
      lastRef = refId;
    }
    while (stack.size() > 1 && !contains(stack.back(), node.first, node.last)) stack.pop_back();
    // The stack top is now the innermost interval on the path that contains this one. After 1-100
    // and 20-50, the range 60-80 drops 20-50 and joins it under 1-100, while 90-150 drops both and
    // goes under the root.
    CraiNode* added = addChild(stack.back(), node);
    if (added == nullptr) return fail();
    // Only the top's children array grows, and none of them is on the stack.
    stack.push_back(added);
  }
  // A read that failed ends the lines as the file's end would: say why.
  const std::string why = in->error() != 0 ? in->errorString() : "";
  // The error text was copied before this because the handle cannot be used after the close. A
  // failed close discards the tree, since lines may be missing from it.
  if (ioh_close(in) != 0) {
    fprintf(stderr, "%s", formatErrorMessage("Failed to read file %s: %s\n", name, why.empty() ? "read error" : why.c_str()));
    cram_index_free(tree, n);
    return -1;
  }
  *roots = tree;
  *count = n;
  return 0;
}

// Scans one level of children in stored order and relies on their starts ascending. With children
// 1-100, 200-300 and 400-500, position 250 gives the second, 150 gives the first and 600 the last.
// Null means a reference outside the tree or a node without children, not a position in a gap.
CraiNode* cram_index_query(CraiNode* roots, int32_t count, int32_t refId, int32_t pos, CraiNode* from) {
  if (refId < -1 || refId + 1 >= count || roots == nullptr) return nullptr;
  CraiNode* node = from != nullptr ? from : &roots[refId + 1];
  if (node->count == 0) return nullptr;
  for (int32_t i = 0; i < node->count; ++i) {
    CraiNode* child = &node->children[i];
    if (child->refId != refId) continue;
    // The position lies in a gap or before the first child. Taking the child before the gap makes
    // a seek land ahead of the position rather than beyond it.
    if (child->first > pos) return i == 0 ? child : &node->children[i - 1];
    if (child->first <= pos && pos <= child->last) return child;
  }
  return &node->children[node->count - 1];
}

// The count must be the one belonging to these roots, since it decides how many subtrees are
// released before the array itself.
void cram_index_free(CraiNode* roots, int32_t count) {
  if (roots == nullptr) return;
  for (int32_t i = 0; i < count; ++i) freeNode(&roots[i]);
  free(roots);
}

int cram_seek_to_refpos(CramFd* fd, const CramRange* range) {
  CraiNode* node = cram_index_query(fd->crai, fd->craiCount, range->refId, range->start, nullptr);
  if (node == nullptr) return -1;
  // The fallback moves forward by the distance from the first container, so it needs the file to
  // stand there: container 5000 with the first at 1000 moves 4000 bytes. If both seeks fail, the
  // current container is kept.
  if (cram_seek_bytes(fd, node->containerOffset, SEEK_SET) != 0 &&
      cram_seek_bytes(fd, node->containerOffset - fd->firstContainerOffset, SEEK_CUR) != 0)
    return -1;
  // The container in hand belongs to the old position. Its unread records are counted as dropped
  // first: 1000 records with the cursor at 300 add 700.
  if (fd->ctr != nullptr) {
    CramContainer* c = fd->ctr;
    if (c->slice != nullptr && c->slice->header != nullptr)
      cram_count_stat(fd, kStatDropped, c->slice->header->records - c->recordCursor);
    cram_container_free(c);
    fd->ctr = nullptr;
  }
  // An end of file met before the seek must not end the reading from the new position.
  fd->atEnd = 0;
  fd->eofState = 0;
  return 0;
}

// Expects the file just behind the compression header block and reads the slices in landmark
// order, leaving the file after the last one.
int cram_index_container(CramFd* fd, CramContainer* c, int64_t offset, const CraiSink& sink) {
  for (int32_t i = 0; i < c->landmarkCount; ++i) {
    // Each slice must begin exactly where its landmark says: container at 1000, header of 20 bytes
    // and landmark 300 require position 1320. The slice's size is then the number of bytes its
    // read consumed.
    const int64_t at = ioh_tell(fd->io);
    if (at != c->offset + c->headerLength + c->landmarks[i]) return cram_fail(fd, kCramErrIo);
    CramSlice* s = cram_slice_read(fd);
    if (s == nullptr) return -1;
    const int32_t size = static_cast<int32_t>(ioh_tell(fd->io) - at);
    const CramSliceHeader* h = s->header;
    bool ok = true;
    if (h->refId >= -1) {
      // Entries carry a 0-based start, hence the minus one; cram_index_build adds it back when it
      // writes the line.
      ok = sink({h->refId, h->refStart - 1, h->refSpan, offset, c->landmarks[i], size});
    } else if (fd->refs == nullptr || fd->refs->count == 0) {
      cram_slice_free(s, 0);
      return cram_fail(fd, kCramErrReference);
    } else if (cram_decode_slice_records(fd, c, s, fd->header) == 0) {
      // One entry per run of records of one reference.
      for (int32_t r = 0; r < h->records && ok;) {
        // Records on references 1, 1, 2, 1 give three entries, all with this slice's offset and
        // size. The start comes from the run's first record but the end is the largest in the run,
        // as a later record may end earlier.
        const int32_t ref = s->records[r].refId;
        const int32_t start = s->records[r].start;
        int32_t end = s->records[r].end;
        int32_t k = r;
        while (k < h->records && s->records[k].refId == ref) end = std::max(end, s->records[k++].end);
        ok = sink({ref, start - 1, end - start + 1, offset, c->landmarks[i], size});
        r = k;
      }
    } else {
      fd->errorFlags = 0;  // a slice that cannot be decoded gets no entry
    }
    cram_slice_free(s, 0);
    if (!ok) {
      fd->savedErrno = errno;
      return cram_fail(fd, kCramErrIo);
    }
  }
  return 0;
}

int cram_index_slice_entry(const CramContainer* c, int32_t n, int32_t* refId, int32_t* start, int32_t* span,
                           int32_t* sliceOffset, int32_t* sliceSize, int32_t* cursor) {
  // A slice's size reaches to the next landmark, or to the container's end for the last one:
  // landmarks 200 and 900 with length 1500 give 700 and 600.
  if (n < 0 || n >= c->slicesUsed || n >= c->landmarkCount) return -1;
  *sliceOffset = c->landmarks[n];
  *sliceSize = (n + 1 < c->landmarkCount ? c->landmarks[n + 1] : c->length) - c->landmarks[n];
  const CramSliceHeader* h = c->slices[n]->header;
  if (h->refId >= -1) {
    *refId = h->refId;
    *start = h->refStart;
    *span = h->refSpan;
    return 0;
  }
  const CramSlice* s = c->slices[n];
  // The caller starts the cursor at 0 for each slice. Three runs answer 1, 1, 0, and a further
  // call gives -1.
  if (*cursor < 0 || *cursor >= s->runCount) return -1;
  const CramSliceRun& run = s->runs[(*cursor)++];
  *refId = run.refId;
  *start = run.start;
  *span = run.end - run.start + 1;
  return *cursor < s->runCount ? 1 : 0;
}

int cram_index_build(CramFd* fd, const char* path) {
  // 1018 characters, the five of ".crai" and the terminator fill the 1024 bytes exactly.
  if (strlen(path) > 1018) return -1;
  char name[1024];
  snprintf(name, sizeof name, "%s.crai", path);
  IOHandle* out = ioh_gzopen(name, "wb");
  if (out == nullptr) {
    fprintf(stderr, "%s", formatErrorMessage("Failed to open file %s, %s\n", name, strerror(errno)));
    return -1;
  }
  const int r = cram_index_entries(fd, path, [out](const CraiEntry& e) {
    // Five 32-bit numbers, one 64-bit number and the separators take at most 81 characters, so the
    // line is not cut and n is its true length.
    char line[160];
    const int n = snprintf(line, sizeof line, "%d\t%d\t%d\t%lld\t%d\t%d\n", e.refId, e.start + 1, e.span,
                           static_cast<long long>(e.containerOffset), e.sliceOffset, e.sliceSize);
    return ioh_write(line, 1, static_cast<size_t>(n), out) == n;
  });
  // The result is passed on unchanged, so the caller can tell 1 from -1.
  if (r != 0) {
    (void)ioh_close(out);
    unlink(name);
    return r;
  }
  // Buffered output may reach the file as late as the close, so a write error can first show up
  // here.
  if (ioh_close(out) != 0) {
    fprintf(stderr, "%s", formatErrorMessage("Failed to write to file %s, %s\n", name, strerror(errno)));
    unlink(name);
    return cram_fail(fd, kCramErrIo);
  }
  return 0;
}

// Expects the file at its first container. Each round reads the container header, its compression
// header block and, through cram_index_container, its slices, then checks that the container was
// consumed to its end.
int cram_index_entries(CramFd* fd, const char* path, const CraiSink& sink) {
  const bool checkCounter = getenv("cram_check_record_counter") != nullptr;
  int64_t offset = ioh_tell(fd->io);
  int64_t records = 0;
  for (;;) {
    CramContainer* c = cram_container_read(fd);
    // No container and no error flag is the normal end of the file.
    if (c == nullptr) {
      if (fd->errorFlags != 0) return -1;
      break;
    }
    auto failContainer = [&](int result) {
      cram_container_free(c);
      return result;
    };
    if (fd->errorFlags != 0) return failContainer(-1);
    CramBlock* b = cram_block_read(fd);
    if (b == nullptr) {
      if (fd->errorFlags == 0)
        fprintf(stderr, "Failed to read the compression header of the container at %lld of %s\n",
                static_cast<long long>(offset), path);
      return failContainer(1);
    }
    if (b->contentType != kCramCompressionHeader) {
      // The container does not hold the block yet, so it is freed separately; once it is attached
      // below, freeing the container is enough.
      cram_block_free(b);
      cram_fail(fd, kCramErrIo);
      return failContainer(-1);
    }
    c->compHeaderBlock = b;
    c->compHeader = cram_read_compression_header(fd, b);
    if (c->compHeader == nullptr) {
      fd->errorFlags |= kCramErrIo;
      return failContainer(-1);
    }
    const bool eof = fd->lastContainerEof;
    // A container's counter must equal the records of the containers before it: after two of 1000
    // the third must say 2000. The end-of-file container is exempt.
    if (checkCounter && !eof && c->recordCounter != records) {
      fprintf(stderr, "Record counter mismatch in the container at %lld of %s: %lld, expected %lld\n",
              static_cast<long long>(offset), path, static_cast<long long>(c->recordCounter),
              static_cast<long long>(records));
      cram_fail(fd, kCramErrIo);
      return failContainer(-1);
    }
    if (cram_index_container(fd, c, offset, sink) != 0) return failContainer(-1);
    records += c->records;
    // The next container starts here, so bytes left over or read past this point would misplace
    // its header and the offsets of later entries.
    const int64_t end = c->offset + c->headerLength + c->length;
    if (ioh_tell(fd->io) != end) {
      cram_fail(fd, kCramErrIo);
      return failContainer(-1);
    }
    cram_container_free(c);
    offset = end;
  }
  return fd->errorFlags != 0 ? -1 : 0;
}

int cram_index_compare(const CraiNode* a, const CraiNode* b, int32_t count, FILE* out) {
  const bool all = getenv("bam_index_cmp_print_all") != nullptr;
  bool differ = false, shiftSet = false;
  int64_t shift = 0;
  for (int32_t r = 0; r < count; ++r) {
    // Children are compared pairwise by index, so unequal counts end the comparison even when all
    // differences were asked for.
    if (a[r].count != b[r].count) {
      fprintf(out, "< index[%d] slice size %d\n", r, a[r].count);
      fprintf(out, "> index[%d] slice size %d\n", r, b[r].count);
      return -1;
    }
    for (int32_t i = 0; i < a[r].count; ++i) {
      const CraiNode& x = a[r].children[i];
      const CraiNode& y = b[r].children[i];
      const int64_t d = y.containerOffset - x.containerOffset;
      // The first pair sets the shift: offsets 1000 and 1040 make it 40, and a later pair that
      // differs by anything else is reported.
      if (!shiftSet) {
        shift = d;
        shiftSet = true;
      }
      if (d == shift && x.refId == y.refId && x.first == y.first && x.last == y.last &&
          x.sliceOffset == y.sliceOffset && x.sliceSize == y.sliceSize)
        continue;
      fprintf(out, "< index[%d][%d] %d\t%d\t%d\t%ld\t%d\t%d\n", r, i, x.refId, x.first, x.last - x.first + 1,
              static_cast<long>(x.containerOffset), x.sliceOffset, x.sliceSize);
      fprintf(out, "> index[%d][%d] %d\t%d\t%d\t%ld\t%d\t%d\n", r, i, y.refId, y.first, y.last - y.first + 1,
              static_cast<long>(y.containerOffset), y.sliceOffset, y.sliceSize);
      if (!all) return -1;
      differ = true;
    }
  }
  return differ ? -1 : 0;
}
