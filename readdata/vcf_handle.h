// Batch reader of sorted VCF files for the merges and sorts: data lines kept
// as raw text with their sort key, never parsed into records.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/contig.h"

class IOHandle;
class VCFHeader;

// One data line. Who owns text depends on the holder.
struct VcfLine {
  int32_t contig = 0;   // position of CHROM in the reader's contig list
  int32_t pos = 0;      // POS as written (1-based)
  int32_t len = 0;      // bytes with the newline, without the terminating NUL
  int32_t refSpan = 1;  // length of REF; 1 where not measured
  char* text = nullptr;
};

// The order of every VCF merge and sort: contig, then POS, then the whole
// line bytewise.
bool operator<(const VcfLine& a, const VcfLine& b);

// VCF_MAX_LEN: the batch block size and the line length limit (a line with
// its newline must be shorter), read from the environment once per process.
int32_t vcfMaxLen();
// The rules of that variable applied to one value (null: unset).
int32_t parseVcfMaxLen(const char* value);

class VcfHandle {
 public:
  class FetchState;
  // A fetch state ordered for a priority queue: the smallest current line on top.
  struct iterator {
    std::shared_ptr<FetchState> state;
    bool operator<(const iterator& other) const;
  };

  // Opens path (".gz" through BGZF). contigs must outlive the handle. Throws
  // RuntimeError when the file cannot be opened.
  VcfHandle(const std::string& name, const std::vector<Contig>* contigs, const char* path);
  virtual ~VcfHandle();
  VcfHandle(const VcfHandle&) = delete;
  VcfHandle& operator=(const VcfHandle&) = delete;

  // A new handle on the same file with a position of its own, owned by the
  // caller. Throws RuntimeError when the file cannot be duplicated.
  VcfHandle* clone() const;
  // Reads only lines that start in [start, end); end <= 0 reads to the end.
  void setRange(int64_t start, int64_t end);
  bool atRangeEnd() const;

  const std::string& name() const { return name_; }
  const std::string& path() const { return path_; }

 private:
  friend class FetchState;
  VcfHandle(const VcfHandle& other, IOHandle* file);

  std::string name_;
  const std::vector<Contig>* contigs_;
  std::map<std::string, int, std::less<>> contigIndex_;  // a later duplicate name wins
  IOHandle* file_ = nullptr;
  std::string path_;
  int64_t rangeStart_ = 0;
  int64_t rangeEnd_ = -1;
};

// Reads one handle in batches of lines; owns its buffers. Call fetch once,
// then advance after each use of current; ended when handle() is null.
class VcfHandle::FetchState {
 public:
  explicit FetchState(VcfHandle* handle) : handle_(handle) {}
  ~FetchState() { release(); }
  FetchState(const FetchState&) = delete;
  FetchState& operator=(const FetchState&) = delete;

  // Reads the next batch; true when it holds a line (current set to its
  // first). Throws RuntimeError on a corrupted line, an overlong line or a
  // read error.
  bool fetch();
  bool next();
  void advance() {
    if (!next()) release();
  }
  void release();

  VcfLine* current() const { return current_; }
  VcfHandle* handle() const { return handle_; }

 private:
  bool parseLine(const char* line, int32_t lenWithNul, VcfLine& out);
  [[noreturn]] void corrupted(const char* cause = nullptr) const;

  VcfHandle* handle_;
  VcfLine* current_ = nullptr;
  char* lineBuf_ = nullptr;
  char* pending_ = nullptr;
  int32_t pendingLen_ = 0;
  int64_t lineBufSize_ = 0;
  char* block_ = nullptr;
  std::deque<VcfLine> lines_;
  int32_t used_ = 0;
  int32_t nextIndex_ = 0;
};

// Reads the header of a VCF file. Throws RuntimeError when the file cannot be
// opened or reports an error.
void readVcfHeaderFile(const char* path, VCFHeader& header);
