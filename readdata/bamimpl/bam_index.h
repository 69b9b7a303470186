// The .bai index: bins of chunks and a linear index per contig, the metadata
// pseudo-bin, the unplaced-read count; loading, building, saving, querying,
// and the incremental builder that writers drive (also to merge part indexes).
//
// Offsets are BGZF virtual offsets (block address << 16 | in-block offset).
// Loaders and savers throw RuntimeError/InvalidArgument naming the file;
// query operations never throw.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct BamIndexChunk {
  uint64_t begin;
  uint64_t end;
  bool operator==(const BamIndexChunk&) const = default;
};

// A contig's bins, ascending, so the pseudo-bin comes last.
using BamIndexBinMap = std::map<int32_t, std::vector<BamIndexChunk>>;
using BamIndexLinear = std::vector<uint64_t>;

inline constexpr int32_t kBaiPseudoBin = 37450;
inline constexpr uint64_t kBaiUnset = ~uint64_t{0};
inline constexpr uint32_t kBaiMaxContigLength = 1u << 29;

// Prints "Contig %s length %u is out of range for bam index" for every contig
// a BAI index cannot address; returns the first such contig's name, or null.
const char* reportBaiContigLengths(const struct BamHeader* h);
// The same, then RuntimeError naming file, that contig and the cause.
void checkBaiContigLengths(const struct BamHeader* h, const std::string& file);

// Whatever holds the chunk vector a query fills (a fetch state).
struct BamChunkList {
  std::vector<BamIndexChunk> chunks;
};

class BamIndexBase {
 public:
  BamIndexBase(std::string path, int writeOnSave, int loadMode)
      : path(std::move(path)), writeOnSave(writeOnSave), loadMode(loadMode) {}
  virtual void save() = 0;
  virtual ~BamIndexBase() = default;
  // Both append the merged chunks for [start, end) of contig tid: 0, or 1
  // for a negative contig or end < start.
  virtual int queryChunks(int32_t tid, int32_t start, int32_t end, BamChunkList* holder) const = 0;
  virtual int query(int32_t tid, int32_t start, int32_t end, std::vector<BamIndexChunk>& out) const = 0;

  std::string path;  // the alignment file; for a writer the .bai to write
  int writeOnSave;
  int loadMode;
  int status = 0;  // -2: a writer met a record the index cannot hold
};

class BamIndex : public BamIndexBase {
 public:
  // Loads the index of an alignment file (building it as loadMode says).
  BamIndex(const std::string& alignmentPath, const char* loadModeText);
  // An empty index for a writer that saves it to baiPath.
  BamIndex(const std::string& baiPath, int32_t nRef);
  ~BamIndex() override;
  BamIndex(const BamIndex&) = delete;
  BamIndex& operator=(const BamIndex&) = delete;

  void save() override;
  int queryChunks(int32_t tid, int32_t start, int32_t end, BamChunkList* holder) const override;
  int query(int32_t tid, int32_t start, int32_t end, std::vector<BamIndexChunk>& out) const override;

  // Where the unplaced reads start, and whether that is exact (mode 0), or
  // the largest last-chunk begin of the last contig (mode 1).
  std::pair<int64_t, bool> lastOffset(int mode) const;
  // The largest virtual offset the index says holds data (the end of its
  // last chunk): a file that ends before it, or ends there although
  // n_no_coor unplaced reads should follow, was cut short.
  uint64_t dataEnd() const;
  int64_t totalReads() const;
  void print(FILE* out) const;
  void freeTables();
  // Reads a whole sorted BAM file into the tables.
  void build(const std::string& alignmentPath);
  int load(const std::string& alignmentPath);
  int writeFile(const std::string& baiPath) const;
  // Fills the tables from .bai bytes; read(dst, n) returns the bytes read.
  // Throws on a short or impossible file, naming fileName. fileSize (-1 when
  // unknown) bounds the counts the file may claim.
  void parse(const std::function<int64_t(void*, int64_t)>& read, const std::string& fileName, int64_t fileSize);
  // n_ref empty tables.
  void allocateTables(int32_t nRef);

  int32_t n_ref = 0;
  uint64_t n_no_coor = 0;
  BamIndexBinMap* bins = nullptr;
  BamIndexLinear* linear = nullptr;
  // The .bai file a loaded index was read from (empty for one built here),
  // and its modification time in seconds (-1 unknown): read errors of its BAM
  // say when the index is older than the file it should describe.
  std::string file;
  int64_t fileTime = -1;
};

// True when a and b agree up to one constant shift of every offset; the
// differences go to out when it is not null.
bool compareBamIndex(const BamIndex& a, const BamIndex& b, FILE* out);

class BamIndexBaseHelper {
 public:
  virtual ~BamIndexBaseHelper() = default;
  virtual void merge_one(BamIndexBaseHelper& other, int32_t tid, uint64_t shift, bool raw) = 0;
  virtual void merge(BamIndexBaseHelper& other, uint64_t shift) = 0;
  virtual void save() = 0;
};

// The incremental builder. Users set its fields directly, over a whole index
// (initForIndex) or as a single-contig part builder (initForPart).
class BamIndexHelper : public BamIndexBaseHelper {
 public:
  BamIndexHelper() = default;
  ~BamIndexHelper() override;
  BamIndexHelper(const BamIndexHelper&) = delete;
  BamIndexHelper& operator=(const BamIndexHelper&) = delete;

  // The two standard set-ups. noCoorOut may be null.
  void initForIndex(BamIndex& index, uint64_t firstOffset, uint64_t* noCoorOut);
  void initForPart(int32_t tid, int32_t firstPos);

  // 0; -1 for a record without contig; -2 when the index cannot hold it.
  // Throws RuntimeError when records are out of order.
  int bi_add(int32_t tid, uint32_t start, uint32_t end, uint32_t flag, uint64_t offset, const char* name);
  void finishContig(uint64_t offset, bool partial);
  void merge_one(BamIndexBaseHelper& other, int32_t tid, uint64_t shift, bool raw) override;
  void merge(BamIndexBaseHelper& other, uint64_t shift) override;
  void save() override {}

  int32_t baseTid = 0;
  int32_t contigCount = 0;
  int32_t currentBin = -1;
  int32_t openBin = -1;
  int32_t firstBin = -1;
  int32_t lastPos = -1;
  int32_t currentTid = -1;
  int32_t openTid = -1;
  uint64_t openChunkBegin = 0;
  uint64_t lastRecordOffset = 0;
  uint64_t mappedCount = 0;
  uint64_t unmappedCount = 0;
  uint64_t contigBegin = 0;
  uint64_t contigEnd = 0;
  uint64_t noCoorCount = 0;
  uint64_t firstNoCoorOffset = kBaiUnset;
  int32_t linearBase = 0;
  uint64_t* noCoorOut = nullptr;
  BamIndexBinMap* bins = nullptr;
  BamIndexLinear* linear = nullptr;
  int ownsTables = 0;
};

// Whether builders make pseudo-bins (disable_bam_max_bin, read at start-up).
bool bamIndexMaxBinDisabled();
void setBamIndexMaxBinDisabledForTest(bool disabled);
