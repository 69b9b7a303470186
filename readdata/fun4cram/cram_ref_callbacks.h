// The codec's only way to reference bases: callbacks over an opaque CramRef
// handle, and the @SQ checksum step of the CRAM header writer.
//
// The callbacks throw nothing: a failure (no handle, unknown contig, a read
// that fails) gives null, and its text stays readable through
// cram_ref_error() on the same thread until its next failure.
#pragma once

#include <cstdint>
#include <vector>

struct CramFd;
struct CramSamHeader;

// A pointer to the base at 1-based start with the bases up to end (1-based,
// inclusive) behind it, or null. whole: the contig is loaded in full in the
// background and *lengthOut (when given) receives the length loaded so far.
const char* get_ref(void* handle, const char* name, int64_t start, int64_t end, int whole, int64_t* lengthOut);
void free_ref(void* handle, const char* bases);
// The contig's length, or -1 (unknown contig, no handle).
int64_t get_ref_length(void* handle, const char* name);
// The text of the calling thread's last callback failure ("" when none).
const char* cram_ref_error();

// Entry points for codec use that the codec of this system does not call: a
// clone of a handle (null for null or on failure), its release (which also
// drops a registry entry of the clone's reference handle), a process-wide
// lock, and an empty hook.
void* cram_ref_clone(void* handle);
void cram_ref_release_clone(void* clone);
void cram_ref_lock();
void cram_ref_unlock();
void cram_ref_hook();

// Compresses the text file at path into a gzip file (output null: path
// followed by ".gz"; the same name as path: the input is replaced once the
// output is complete and closed). 0, or -1 after printing why.
int cram_gzip_file(const char* path, const char* output);

// Fills every missing @SQ M5 of header from the file's reference list and
// reference source, on 16 threads: 0, or -1 (a contig missing from the list,
// a checksum that could not be computed), with error flag 32 set and the
// reason kept for the file's error text.
[[nodiscard]] int cram_fill_sq_md5(CramFd* fd, CramSamHeader* header);

// The checksum step's split of contigs (by length, in order) into at most 16
// groups of consecutive contigs of about equal total length; contigs after
// the 16th group belong to none.
std::vector<std::vector<int32_t>> cram_md5_groups(const std::vector<int64_t>& lengths);
