// The flat interface through which the CRAM writers reach the codec for
// containers of their own: the open container, its encoding (possibly on
// another thread), writing, index entries and copying a part's containers.
//
// Nothing here throws or prints; failures come back as -1 with the reason in
// the fd's error state (cram_if.h). Encoding a detached container touches
// only the fd's options, reference source and running totals, so containers
// of one fd may be encoded on several threads while the fd's own thread adds
// records and writes finished containers.
#pragma once

#include <cstdint>

#include "readdata/bam_record.h"
#include "readdata/cram/cram_if.h"

// The container collecting records, or null.
CramContainer* cram_if_current_container(CramFd* fd);
// Non-zero when adding a record of reference refId would make the codec cut
// the open container itself; the writer closes it first instead.
int cram_if_container_full(CramFd* fd, int32_t refId);
// Counts the container's open slice as started and loads the reference
// bases of its first run of records: 0, or -1 (the bases cannot be fetched).
int cram_if_prepare_container(CramFd* fd, CramContainer* c);
// Takes the open container from the fd, so the next record opens a new one;
// the caller owns it.
CramContainer* cram_if_detach_container(CramFd* fd);
// 0 or -1; on failure the fd is marked as having lost a container (no
// end-of-file container will be written).
int cram_if_encode_container(CramFd* fd, CramContainer* c);
// Writes an encoded container complete and flushes: 0 or -1.
int cram_if_write_container(CramFd* fd, CramContainer* c);
void cram_if_free_container(CramContainer* c);
// A container was lost: the file must not get its end-of-file container;
// encodeFailed also counts it as an encoding failure (cram_if_encode_failed).
void cram_if_mark_lost(CramFd* fd, int encodeFailed);
// The block-compression choices carried from container to container: a
// container starts from the fd's (load); an encoded container that settled
// them hands its own back (store: 0, or -1 when it holds at most one slice
// of fewer than half the records a slice may take, or the quality-score
// block is still trying methods); copy_metrics_back hands them back always.
void cram_if_load_metrics(CramFd* fd, CramContainer* c);
int cram_if_store_metrics(CramFd* fd, CramContainer* c);
void cram_if_copy_metrics_back(CramFd* fd, CramContainer* c);
int32_t cram_if_container_slices(const CramContainer* c);
// The index data of slice n of an encoded or copied container: reference id,
// 0-based start, span, slice offset and size. -1 (no entry), 0 (the slice is
// done) or 1 (more runs of the slice follow from *cursor).
int cram_if_slice_entry(const CramContainer* c, int32_t n, int32_t* refId, int32_t* start, int32_t* span,
                        int32_t* sliceOffset, int32_t* sliceSize, int32_t* cursor);
// Copies the next container of the part in to out with continued record
// counters: 1 with the renumbered container (free it) and its offsets in
// both files, 0 at the part's end, -1.
int cram_if_copy_container(CramFd* out, CramFd* in, CramContainer** copied, int64_t* inOffset, int64_t* outOffset);
