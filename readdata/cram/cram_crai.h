// The CRAM index (.crai) inside the codec: the in-memory tree of slices,
// its loader and query, seeking to a region start through it, and the build
// of a .crai by a pass over a file's containers.
//
// C-style like the rest of the codec: 0 / -1 (or a node / null); nothing
// throws. A loaded tree is only read afterwards and may be shared by the
// readers of one file.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readdata/cram/crai_entry.h"
#include "readdata/cram/cram_structs.h"

// One .crai line in the tree; a root (one per reference id + 1, root 0 the
// reads without coordinates) spans every position and holds the slices.
struct CraiNode {
  int32_t count;
  int32_t capacity;
  CraiNode* children;
  int32_t refId;
  int32_t first;  // 1-based
  int32_t last;   // 1-based, inclusive
  int32_t sliceOffset;
  int32_t sliceSize;
  int64_t containerOffset;
  int32_t sliceNumber;
};

// Loads "<path>.crai" into *roots / *count (nothing when roots are already
// there): 0, or -1 after printing why (malformed lines) or with errno set.
// refCount, the file's number of references (-1 unknown), bounds the
// reference ids the lines may name: the roots are one per id up to the largest.
[[nodiscard]] int cram_index_load(CraiNode** roots, int32_t* count, const char* path, int32_t refCount);
// The first node of reference refId at or around the 1-based position pos,
// searched among the children of from (null: the reference's root).
CraiNode* cram_index_query(CraiNode* roots, int32_t count, int32_t refId, int32_t pos, CraiNode* from);
void cram_index_free(CraiNode* roots, int32_t count);
// Seeks the file to the container of the slice holding the range's start:
// 0, or -1 when the index has no such slice or the seeks fail.
[[nodiscard]] int cram_seek_to_refpos(CramFd* fd, const struct CramRange* range);
// Writes "<path>.crai" for a file opened for reading whose header is read:
// 0, 1 (a container without a readable compression header block), or -1 with
// error flags set. The partial .crai is removed on every failure.
[[nodiscard]] int cram_index_build(CramFd* fd, const char* path);
// The same pass handing every entry to sink instead: 0, 1 or -1 like
// cram_index_build (path only names the file in messages).
[[nodiscard]] int cram_index_entries(CramFd* fd, const char* path, const CraiSink& sink);
// One entry per slice of c, handed to sink; the multi-reference slices
// decoded for their runs. 0 or -1.
[[nodiscard]] int cram_index_container(CramFd* fd, CramContainer* c, int64_t offset, const CraiSink& sink);
// The index data of slice n of an encoded container about to be written
// (or renumbered): reference id, 1-based start and span, the slice's offset
// from the start of the container's data and its size. A slice of one
// reference (or of reads without coordinates) answers from its header with
// 0; a multi-reference slice answers one run of one reference per call from
// *cursor on, 1 while runs remain, 0 for the last. -1: no such slice or no
// run left.
int cram_index_slice_entry(const CramContainer* c, int32_t n, int32_t* refId, int32_t* start, int32_t* span,
                           int32_t* sliceOffset, int32_t* sliceSize, int32_t* cursor);
// Top-level comparison of two trees of equal root count (diagnostic): 0 when
// they agree up to one constant shift of container offsets, else -1 after
// printing the differences to out.
int cram_index_compare(const CraiNode* a, const CraiNode* b, int32_t count, FILE* out);
