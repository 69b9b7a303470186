// The score-info records of far mates: the line the first duplicate-marking
// pass writes for a read, and the mate lookups the second pass reads them
// back into (from the score-info VCF, or from binary score files).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "readdata/vcf_field_iterator.h"

class Read;
class thread_coop;

// What the first pass knows of a read that the read's mate asks for.
struct MateRecord {
  int32_t unclipped = 0;  // unclipped 5' position, 0-based, may be negative
  int32_t end = 0;        // alignment end, exclusive
  int32_t score = 0;      // sum of base qualities >= 15
  int32_t flags = 0;      // 24-bit flag word
  int32_t ordinal = 0;    // 1-based place in the collecting step's read list
};

// h = h * 131 + byte over the name, bytes signed, wrapping at 32 bits.
uint32_t scoreNameHash(const char* name);

// The message of a malformed score-info line.
extern const char kScoreInfoCorrupt[];

// Appends one score-info line (newline included) to out.
void formatScoreInfoLine(std::string& out, const char* mateContig, uint32_t matePos, const MateRecord& m,
                         const char* name);

// Splits an INFO column "u;e;s;f;o;name" in one scan. False when the column
// ends before the fifth ";" or a field is not a decimal integer; name then
// points at the text after the fifth ";".
bool parseScoreInfoColumn(const char* info, MateRecord& m, const char*& name);

// One record as the reading side makes it of a line.
struct ScoreInfoRecord {
  int32_t pos = 0;   // POS - 1: the asking read's alignment start
  uint32_t key = 0;  // hash(name) << 1 | (recorded read lacks READ1)
  const char* name = nullptr;
  MateRecord mate;
};

// Name storage in 1 MiB blocks; a name never straddles two blocks.
class NameBlocks {
 public:
  static constexpr size_t kBlockSize = 1 << 20;
  // A NUL-terminated copy of len bytes of name; names longer than a block get
  // a block of their own.
  const char* copy(const char* name, size_t len);
  void clear() { blocks_.clear(); used_ = kBlockSize; }
  void take(NameBlocks& other);
  size_t blockCount() const { return blocks_.size(); }

 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t used_ = kBlockSize;
  size_t capacity_ = kBlockSize;
};

// The per-task result of parsing one chunk of score-info lines.
struct ScoreInfoTaskData {
  std::vector<ScoreInfoRecord> records;
  NameBlocks names;
  bool malformed = false;
};

// Parses events [begin, end) into data; stops at the first malformed line.
void parseScoreInfoChunk(VCFCacheEvent* const* events, size_t begin, size_t end, ScoreInfoTaskData& data);

// The key of a stored mate record: position (unsigned order), hash key
// (signed order), then the name bytes.
struct MateKey {
  uint32_t pos;
  int32_t key;
  const char* name;
};
struct MateKeyLess {
  bool operator()(const MateKey& a, const MateKey& b) const;
};
using MateMap = std::map<MateKey, MateRecord, MateKeyLess>;

class MateInfoBase {
 public:
  virtual ~MateInfoBase();
  // The mate record of read r, if any.
  virtual std::optional<MateRecord> lookup(const Read& r) const = 0;
};

// The records of the score-info lines of one span, rebuilt per step.
class MateInfoByVcf : public MateInfoBase {
 public:
  static constexpr size_t kChunkEvents = 20000;

  std::optional<MateRecord> lookup(const Read& r) const override;
  // Drops the previous records, then loads events in chunks (tasks on pool
  // when given); the first of equal keys stays. Throws RuntimeError
  // kScoreInfoCorrupt when a line is malformed.
  void build(const std::vector<VCFCacheEvent*>& events, thread_coop* pool);
  void clear();
  size_t size() const { return map_.size(); }

 private:
  MateMap map_;
  NameBlocks names_;
  bool malformed_ = false;
};

// Records of binary score files, per contig of the records' reads.
class MateInfoByMap : public MateInfoBase {
 public:
  // The records are filed by contig index of the merged header, the index
  // the read layer stores in every read.
  explicit MateInfoByMap(std::vector<std::string> files) : files_(std::move(files)) {}

  std::optional<MateRecord> lookup(const Read& r) const override;
  // Reads every file and prints the record count on standard error. Throws
  // InvalidArgument when a file cannot be opened, RuntimeError when a name is
  // longer than a read name can be.
  void load();
  size_t size() const;

 private:
  std::vector<std::string> files_;
  std::vector<MateMap> maps_;
  NameBlocks names_;
};
