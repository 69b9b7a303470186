// The reference FASTA with its .fai index: contig list and random access to
// upper-cased bases. The index must exist; it is never built here.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/contig.h"

class IOHandle;

// One line of a .fai file.
struct FaiEntry {
  uint32_t contigNumber = 0;  // 0-based line of the entry in the .fai
  uint32_t length = 0;
  uint32_t lineBases = 0;
  uint32_t lineBytes = 0;  // lineBases plus the line end
  uint64_t offset = 0;     // file offset of the first base
};

// The loaded index; read-only once loaded, shared by every copy of a handle.
struct FaiIndex {
  std::string path;                         // the .fai file
  std::vector<std::string> names;           // in .fai line order
  std::map<std::string, FaiEntry, std::less<>> entries;  // the same names
  // By contig number, whether the entry was found to match the FASTA (an
  // index older than its FASTA points at other bytes); set at the contig's
  // first fetch. The one state the copies of a handle share.
  std::unique_ptr<std::atomic<bool>[]> matched;

  // 0, or -1 after printing the reason. Entries whose line lengths cannot be
  // fetched (no bases per line, or fewer bytes than bases) are refused here.
  [[nodiscard]] int load(const char* path);
  // Writes the entries sorted by name: 0, or -1 after printing the reason.
  [[nodiscard]] int save(const char* path) const;
};

class FAHandle {
 public:
  // Opens the FASTA (local or remote), checks that it starts like a FASTA and
  // loads its index (path + ".fai", or the last extension replaced by ".fai").
  // Throws InvalidArgument naming the file on any failure.
  explicit FAHandle(const char* path);
  // A handle for another thread: shares the index, reads through its own
  // duplicate of the file. Must be destroyed before the handle it came from.
  FAHandle(const FAHandle& other);
  FAHandle& operator=(const FAHandle&) = delete;
  ~FAHandle();

  // Writes the bases [start, end) of contig into buffer (at least end - start
  // bytes, not terminated), a-z upper-cased. end is clamped to the contig's
  // length. Returns the number of bases, 0 for an empty or out-of-range
  // request, -1 for an unknown contig (silently) or a read failure (printed).
  // The first fetch of a contig checks its index entry against the FASTA
  // (the line before its first base is its header, its first line of bases
  // ends where the entry says) and throws RuntimeError naming both files
  // when it does not match: every later fetch would read other bases.
  int getSequence(const char* contig, uint32_t start, uint32_t end, char* buffer);

  // Appends {name, 0, length} for each contig not yet in positions, in index
  // order; the names point into the index and live as long as this handle's
  // origin.
  void getContigs(std::vector<Contig>& contigs, std::map<std::string, uint32_t>& positions) const;

  // The contig's entry, or null.
  const FaiEntry* findContig(const char* name) const;

  const std::string& path() const { return path_; }

 private:
  void checkStart();
  std::string findIndex() const;
  // Throws when the entry of contig does not match the FASTA; marks it
  // matched when it does. A read failure is left to the fetch to report.
  void checkEntry(const char* contig, const FaiEntry& entry);
  // Why the entry does not match the FASTA, or "" (also when the bytes
  // could not be read: readable is then false).
  std::string entryMismatch(const char* contig, const FaiEntry& entry, bool& readable);
  // Reads up to count bytes at offset: the number read, or -1.
  int64_t readAt(uint64_t offset, char* buffer, int64_t count);

  std::string path_;
  std::unique_ptr<FaiIndex> ownedIndex_;  // null in copies
  const FaiIndex* index_ = nullptr;
  IOHandle* file_ = nullptr;
  bool isCopy_ = false;
};
