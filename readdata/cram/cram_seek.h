// Seeking in a reading CRAM file: byte seeks with a streaming fallback, the
// cache of container summaries behind region scans, seeking to one slice,
// restarting a decoded slice, and appending one file's containers to another.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readdata/cram/cram_structs.h"

struct CramContainerSummary {
  int64_t offset;
  int32_t refId;
  int32_t start;
  int32_t end;  // start + span - 1
  int64_t size;  // header length + container length
  int32_t length;
};

struct CramContainerCache;

// 0, or -1. A forward relative seek the handle refuses is done by reading.
[[nodiscard]] int cram_seek_bytes(CramFd* fd, int64_t offset, int whence);
CramContainerCache* cram_cache_new();
void cram_cache_free(CramContainerCache* cache);
void cram_cache_put(CramContainerCache* cache, const CramContainerSummary& summary);
// The summary at offset, or null.
const CramContainerSummary* cram_cache_get(CramContainerCache* cache, int64_t offset);
int64_t cram_cache_size(const CramContainerCache* cache);
CramContainerSummary cram_container_summary(const CramContainer* c);
// The container at *offset when it may hold records of the region, else
// null with verdict -1 (before it or empty; *offset moved past it), +1 (after
// it) or 0 (end of file or error).
CramContainer* cram_container_read_at(CramFd* fd, int64_t* offset, int* verdict);
// The next container that may hold records of the region, or null; *done
// is 1 when nothing was found because the file ended (or failed).
CramContainer* cram_container_next_in_range(CramFd* fd, int* done);
void cram_keep_container(CramFd* fd, CramContainer* c);
// flags bit 0: slice is a landmark value, else a 0-based slice number.
[[nodiscard]] int cram_seek_to_slice(CramFd* fd, int64_t containerOffset, int32_t slice, int flags);
// 1 when the loaded slice covers (reference, position) and was restarted.
int cram_rewind_slice_at(CramFd* fd, int32_t refId, int32_t position);
void cram_cursor_reset(CramContainer* c, CramSlice* s);
int cram_resume_first_slice(CramFd* fd, CramContainer* c);
// Copies the input's next container to the output with continued record
// counters. 1 with *copied (renumbered: landmarks and length as written; the
// caller frees it) and its offsets in both files, 0 at the input's end, -1.
[[nodiscard]] int cram_copy_container(CramFd* out, CramFd* in, CramContainer** copied, int64_t* inOffset,
                                      int64_t* outOffset);
// Appends the input's containers to the output with continued record
// counters; index lines go to index when given. 0 or -1.
[[nodiscard]] int cram_merge_file(CramFd* out, CramFd* in, FILE* index);
