// The flat interface through which the CRAM classes reach the codec for
// reading: opening, options, positions, records, headers, the .crai tree and
// the reference source. The classes never touch a codec structure's field.
//
// Nothing here throws or prints; failures come back as -1 or null with the
// reason in the fd's error state (cram_if.h). Positions are CramPosition
// values: container byte offset * 65536 + slice number.
#pragma once

#include <cstdint>
#include <cstdio>

#include "readdata/bam_record.h"
#include "readdata/cram/crai_entry.h"
#include "readdata/cram/cram_if.h"

struct CraiNode;
class IOHandle;

using CramPosition = int64_t;

// A mode's first digit, if any, is the compression level. A seekable 2.1 or
// 3.0 file opened for reading must end with its end-of-file container.
CramFd* cram_if_open(const char* path, const char* mode);
CramFd* cram_if_dopen(IOHandle* io, const char* path, const char* mode);
int cram_if_close(CramFd* fd);
// A second reader of the same file sharing the .crai tree, the read options
// and (on close) the statistics of fd.
CramFd* cram_if_dup(CramFd* fd, const char* path);
// By name (verbose, decode_md, ...); -1 for a name that is not an option.
int cram_if_set_option(CramFd* fd, const char* name, ...);
// Region filter {refId, start + 1, end}; refId -1 clears it.
int cram_if_set_range(CramFd* fd, int32_t refId, int32_t start, int32_t end);
int cram_if_rewind_slice(CramFd* fd, int32_t refId, int32_t position);
int cram_if_flush(CramFd* fd);
void cram_if_set_index(CramFd* fd, CraiNode* roots, int32_t count);
int cram_if_load_index(CraiNode** roots, int32_t* count, const char* path, int32_t refCount);
int cram_if_build_index(CramFd* fd, const char* path);
// The entries of that pass, handed to sink instead of a .crai: 0, 1 or -1.
int cram_if_index_entries(CramFd* fd, const char* path, const CraiSink& sink);
void cram_if_free_index(CraiNode* roots, int32_t count);
CraiNode* cram_if_query_index(CraiNode* roots, int32_t count, int32_t refId, int32_t position);
int cram_if_compare_index(const CraiNode* a, const CraiNode* b, int32_t count, FILE* out);
// The fields of a node: reference id, 1-based first and last, container
// offset, slice offset and size, slice number; children.
void cram_if_node_fields(const CraiNode* node, int32_t* refId, int32_t* first, int32_t* last, int64_t* containerOffset,
                         int32_t* sliceOffset, int32_t* sliceSize, int32_t* sliceNumber);
int32_t cram_if_node_children(const CraiNode* node);
// Whether any reference of the tree has a slice.
bool cram_if_index_has_slices(const CraiNode* roots, int32_t count);
CraiNode* cram_if_node_child(CraiNode* node, int32_t i);
// The root of reference refId (-1 for the reads without coordinates), or null.
CraiNode* cram_if_index_root(CraiNode* roots, int32_t count, int32_t refId);

int cram_if_seek(CramFd* fd, CramPosition position);
int cram_if_seek_slice(CramFd* fd, int64_t containerOffset, int32_t slice, int byOffset);
int cram_if_seek_entry(CramFd* fd, const CraiNode* node, int byOffset);
int64_t cram_if_file_offset(CramFd* fd);
CramPosition cram_if_tell(CramFd* fd);
int cram_if_read_record(CramFd* fd, BamRecord** rec);
int cram_if_skip_to_unmapped(CramFd* fd);

CramSamHeader* cram_if_header(CramFd* fd);
CramSamHeader* cram_if_read_header(CramFd* fd);
int cram_if_write_header(CramFd* fd, CramSamHeader* hdr);
int cram_if_set_header(CramFd* fd, CramSamHeader* hdr);
void cram_if_free_header(CramSamHeader* hdr);
BamHeader* cram_if_header_to_bam(CramSamHeader* hdr);
CramSamHeader* cram_if_header_from_bam(const BamHeader* header);
// The CramRef the fd's reference callbacks read from.
void cram_if_set_ref_source(CramFd* fd, void* cramRef);

int64_t cram_if_container_memory(const CramContainer* c);
int cram_if_merge_file(CramFd* out, CramFd* in, FILE* index);
const char* cram_if_find(const char* text, const char* pattern, int** cache);
const char* cram_if_find_n(const char* text, const char* pattern, size_t length, int** cache);
