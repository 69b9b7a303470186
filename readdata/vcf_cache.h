// VCFCache: the cached, index-driven reader of every VCF input.
//
// One primary cache per input; each worker thread reads through its own copy,
// which shares the primary's index but has its own handle and window. For one
// contig at a time the cache holds the data lines of a window that moves
// forward: each line is read once, parsed in place inside large text blocks
// and handed out as a pointer. Blocks are recycled through a per-thread free
// list. Positions are 0-based, ends exclusive.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/vcf_field_iterator.h"

class FAHandle;
class IOHandle;
class VCFHeader;

class VCFCache {
 public:
  using Event = VCFCacheEvent;

  // One heap allocation: this header, then capacity bytes of text.
  struct Block {
    Block* next;
    int32_t used;
    int32_t capacity;
    uint32_t minPos;  // all bits set while empty
    int32_t maxEnd;   // 0 while empty
    char* text() { return reinterpret_cast<char*>(this + 1); }
  };

  // Opens and checks the file (its header holds no NUL byte) and loads its
  // index. Throws RuntimeError.
  VCFCache(const std::string& path, const GenomeIndex::Param& param);
  // A per-thread copy: same file and index, its own handle and window. The
  // primary must outlive its copies. Throws RuntimeError.
  VCFCache(const VCFCache& primary);
  VCFCache& operator=(const VCFCache&) = delete;
  ~VCFCache();

  // Selects the contig the window holds; null or unknown: none.
  void setContig(const char* name);
  // Makes the window hold every record of the contig overlapping [start, end)
  // and drops what lies before start. Ranges are expected to move forward; an
  // earlier start reloads. Throws RuntimeError on read and format errors.
  void load(int32_t start, int32_t end);
  // Appends the cached records with pos < end and end > start, in file order.
  // Valid until the next load, setContig or destruction.
  void query(int32_t start, int32_t end, std::vector<Event*>& out);

  // The file's header; the handle is put back where it was.
  void readHeader(VCFHeader& header);
  // Reads the header and the first data line; the event sits at the start of
  // buffer with its text behind it. Null when there is no data line. The
  // handle is put back where it was. Throws RuntimeError.
  Event* readFirstRecord(VCFHeader& header, std::vector<char>& buffer);
  // The index's contig list, with lengths from the header when the index has
  // none (amended by the primary cache only).
  const std::vector<Contig>& contigs();
  // Compare the header's contig lines with the reference's contigs; false when
  // a mismatch was reported on standard error.
  bool checkContigs(const std::vector<Contig>& refContigs, const std::map<std::string, uint32_t>& refIndex,
                    bool strict);
  bool checkHeaderContigs(const VCFHeader& header, const std::vector<Contig>& refContigs,
                          const std::map<std::string, uint32_t>& refIndex, bool strict);
  // A record that starts at or past its contig's end lies in no region, so
  // a walk over the reference would pass over it without a word: throws
  // RuntimeError naming the file and the first such record. Finds them
  // through the index (one seek per contig of the file); contigs the
  // reference lacks are the caller's to refuse.
  void checkRecordsWithinContigs(const std::vector<Contig>& refContigs,
                                 const std::map<std::string, uint32_t>& refIndex);
  // Blocks of the smallest power of two above size, or the process-wide size
  // when that is not larger. Only while no blocks are held.
  void setCacheBlockSize(int32_t size);

 private:
  struct Stats {
    uint64_t fills = 0, seeks = 0, records = 0, skipped = 0, dropped = 0, fetched = 0;
    uint64_t cbn = 0, cbs = 0;
  };
  using Chunks = std::vector<GenomeIndex::Chunk>;

  void fill(int32_t from, int32_t to, int32_t loaded);
  void releaseAll();
  void seekTo(int64_t offset);
  // parseCheckedVcfRecord on the cache's file.
  void parseRecord(Event& ev, char* line, size_t textLength) const;
  Block* newBlock();
  void recycle(Block* b);
  void appendBlock(Block* b);
  int32_t blockSize() const;
  void growBlockSize(int32_t textSpace);
  const std::vector<Contig>* chooseAssembly(const std::map<std::string, std::vector<Contig>>& groups) const;

  std::string path_;
  GenomeIndex* index_ = nullptr;
  std::unique_ptr<IOHandle> handle_;
  bool isCopy_ = false;
  GenomeIndex::ContigIndex* contigIndex_ = nullptr;
  int32_t loadedFrom_ = 0;
  int32_t loadedTo_ = 0;
  std::deque<Event> events_;
  bool positioned_ = false;
  Stats stats_;
  Stats* statsSink_ = nullptr;
  Block* blocksHead_ = nullptr;
  Block* blocksTail_ = nullptr;
  int32_t blocksHeld_ = 0;
  int32_t blockSizeOverride_ = 0;
};

// The checks every VCF reader applies to a data line: splits the
// NUL-terminated line of textLength bytes in place into ev (a CR that ends it,
// from a CRLF line end, is cut off); a line holding a NUL byte, a malformed
// line, a bad or empty POS (which would place the record nowhere) or an END
// that would hide the record throws RuntimeError naming path and the record.
void parseCheckedVcfRecord(VCFCacheEvent& ev, char* line, size_t textLength, const std::string& path);
// Every reader of VCF lines takes them as C strings, which a NUL byte would
// cut short, losing the columns after it: throws RuntimeError naming path,
// the line (its number when lineNumber is not 0; its text always) and the
// byte when the length bytes of text hold one.
void refuseVcfLineWithNul(const char* text, size_t length, const std::string& path, int64_t lineNumber);
// The cause those refusals give: the line's start quoted (tabs as blanks, a
// NUL as <NUL>), then that it holds a NUL byte and at which byte; "" when
// the length bytes of text hold none.
std::string vcfLineNulCause(const char* text, size_t length);
// The END part of that check, on a line already split.
void checkVcfRecordEnd(const VCFCacheEvent& ev, const std::string& path);

// Checks a VCF file's contig lines against the reference; true at once
// without a reference. Throws RuntimeError when the file cannot be opened.
bool checkVcfContigs(FAHandle* reference, const char* path, bool strict);
