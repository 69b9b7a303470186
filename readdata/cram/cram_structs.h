// Plain structures of the CRAM codec: the open-file state, blocks with their
// adaptive compression state, containers, slices and their headers.
//
// Structures are owned through the cram_* functions that create and free
// them (cram_io.h); fields are read and written directly by the codec only.
#pragma once

#include <atomic>
#include <cstdint>

#include "readdata/cram/sam_header.h"

class IOHandle;
struct CramRecord;
struct CramFeature;

// Block compression methods. RANS1 and GZIP_RLE exist only in memory: they
// are stored as RANS0 (the stream carries its order) and GZIP.
enum CramMethod : int32_t {
  kCramRaw = 0,
  kCramGzip = 1,
  kCramBzip2 = 2,
  kCramLzma = 3,
  kCramRans0 = 4,
  kCramRans1 = 10,
  kCramGzipRle = 11,
};

enum CramContentType : int32_t {
  kCramFileHeader = 0,
  kCramCompressionHeader = 1,
  kCramMappedSlice = 2,
  kCramUnmappedSlice = 3,
  kCramExternal = 4,
  kCramCore = 5,
};

// Error flags of a CramFd.
enum CramError : int32_t {
  kCramErrLib = 1,        // a compression library failed
  kCramErrFormat = 2,     // bad file definition (magic or version)
  kCramErrIo = 4,         // I/O failure or corrupt data
  kCramErrUsage = 8,
  kCramErrMemory = 16,
  kCramErrReference = 32,  // missing reference
  kCramErrOther = 64,
};

// Versions as major * 256 + minor.
inline constexpr int32_t kCramV1 = 0x100;
inline constexpr int32_t kCramV2 = 0x200;
inline constexpr int32_t kCramV21 = 0x201;
inline constexpr int32_t kCramV3 = 0x300;

// Content ids 0..46 (data-series ids): one metrics record and block slot each.
inline constexpr int kCramContentIds = 47;
// Per-slice block slots 1..14.
inline constexpr int kCramSliceSlots = 14;

struct CramBlock {
  int32_t method;
  int32_t contentType;
  int32_t contentId;
  int32_t compressedSize;
  int32_t uncompressedSize;
  uint32_t crc32;     // 3.0: as read, or as computed when written
  uint8_t* data;      // owned; may be null when empty
  int64_t capacity;   // bytes allocated
  int64_t byte;       // bytes appended so far, or the read offset
  int32_t bit;        // 7 (most significant) to 0 inside data[byte]
};

// Candidate order of the adaptive choice.
enum CramCandidate { kCandGzipRle, kCandGzip, kCandRans0, kCandRans1, kCandBzip2, kCandLzma, kCandidates };

// Adaptive choice of method for one content id.
struct CramBlockMetrics {
  int32_t trial;      // trial blocks left in this cycle
  int32_t nextTrial;  // blocks until the next cycle
  // Accumulated compressed sizes per candidate, 64-bit so that failed
  // candidates of huge blocks (2 * size + 1000) cannot overflow.
  int64_t sizes[kCandidates];
  int32_t method;    // used between trials
  int32_t strategy;  // zlib strategy with it: 1 filtered, 3 run-length
  int32_t losses[kCandidates];
  int32_t revisedMethods;  // mask of 1 << method still tried; 0 = not yet set
  double excess[kCandidates];
};

struct CramFileDef {
  char magic[4];
  uint8_t major;  // 0: not written yet
  uint8_t minor;
  char fileId[20];
};

struct CramRefEntry {
  char* name;  // owned
  int64_t length;
};

// The reference sequences of the header, in @SQ order, and the opaque
// source handed to the reference callbacks.
struct CramRefList {
  void* source;
  CramRefEntry** entries;
  int32_t count;
};

struct CramSliceHeader {
  int32_t contentType;  // kCramMappedSlice or kCramUnmappedSlice
  int32_t refId;
  int32_t refStart;
  int32_t refSpan;
  int32_t records;
  int64_t recordCounter;
  int32_t blockCount;
  int32_t contentIdCount;
  int32_t* contentIds;  // owned
  int32_t embeddedRefId;
  uint8_t md5[16];
};

// The descriptor of one data-series or tag encoding: its codec id, the
// block an encoder writes to and its release. The codec layer derives its
// decoding and encoding descriptors from this head.
struct CramCodec {
  int32_t codecId;
  CramBlock* out;  // not owned
  void (*free)(CramCodec* codec);
};

// One data-series or tag encoding of a compression header.
struct CramEncodingMapEntry {
  int32_t key;
  int32_t codecId;
  int32_t offset;  // of the parameters in the header block's data
  int32_t size;
  CramCodec* codec;  // owned
  CramEncodingMapEntry* next;
};

struct CramCompressionHeader {
  // Version 1.x keeps the container fields here.
  int32_t refId, refStart, refSpan, records, landmarkCount;
  int32_t* landmarks;
  int32_t mappedQsIncluded, unmappedQsIncluded, unmappedPlaced;  // MI, UI, PI
  int32_t readNamesIncluded;  // RN
  int32_t positionDeltas;     // AP
  int32_t referenceRequired;  // RR: 0 when the container's bases need no reference
  char substitution[5][4];
  CramBlock* tagDictionary;
  int32_t tagLineCount;
  char** tagLines;
  CramEncodingMapEntry* seriesMap[32];
  CramEncodingMapEntry* tagMap[32];
  CramCodec* codecs[kCramContentIds];  // per data series
  uint64_t seriesMask;
  CramBlock* core;      // writing: the CORE block being built
  StringPool* namePool;
};

struct CramSlice {
  CramSliceHeader* header;
  CramBlock* headerBlock;
  CramBlock** blocks;     // header->blockCount data blocks
  CramBlock** blockById;  // 1024 entries by external content id, or null
  int64_t headerSize;     // bytes on disk of the header block
  int64_t dataSize;       // bytes on disk of the data blocks
  int32_t lastPosition;
  CramRecord* records;
  int32_t recordCapacity;
  uint32_t* cigar;
  int64_t cigarCapacity, cigarUsed;
  CramFeature* features;
  int64_t featureCapacity, featureUsed;
  uint8_t* aux;
  int64_t auxCapacity, auxUsed;
  CramBlock* slots[kCramSliceSlots + 1];  // 1..14 used
  StringPool* names;
  int32_t recordIndex;
  // Decoding: the reference bases of the slice, covering 1-based refFirst
  // to refLast (base refFirst at refBases[0]), and whether they came from
  // the reference source (and go back to it).
  const char* refBases;
  int32_t refFirst, refLast;
  int32_t refFetched;
  int32_t decodeFailed;
  // Writing: the runs of one reference each of a multi-reference slice, in
  // record order (owned), for its index entries.
  struct CramSliceRun* runs;
  int32_t runCount;
};

// Records of one reference in a row: 1-based first start, largest end.
struct CramSliceRun {
  int32_t refId;
  int32_t start;
  int32_t end;
};

struct CramContainer {
  int32_t length;  // bytes of blocks after the header
  int32_t refId;   // -1 unmapped, -2 several references
  int32_t refStart, refSpan;
  int64_t recordCounter;
  int64_t bases;
  int32_t records;
  int32_t blocks;
  int32_t landmarkCount;
  int32_t* landmarks;
  int64_t offset;        // of the header in the file, when read
  int64_t headerLength;  // bytes of the header on disk, when read
  CramCompressionHeader* compHeader;
  CramBlock* compHeaderBlock;
  int64_t compHeaderBlockSize;
  int32_t sliceCapacity;
  int32_t slicesUsed;
  int32_t sliceRecords;
  int32_t recordCursor;
  int32_t recordCapacity;
  CramSlice** slices;
  CramSlice* slice;
  int32_t positionSorted;
  int32_t multiRef;
  int32_t currentRefId;
  CramBlockMetrics* metrics[kCramContentIds];
  uint32_t crc32;
  struct CramEncodeState* encodeState;  // writing: queued records and statistics (owned)
};

// Sizes that pre-size slice buffers; several encodings add to them at once.
struct CramTotals {
  std::atomic<int64_t> records;
  std::atomic<int64_t> cigarOps;
  std::atomic<int64_t> features;
  std::atomic<int64_t> slotBytes[kCramSliceSlots];
};

enum CramStat { kStatReads, kStatSkipped, kStatDropped, kStatContainers, kStatSlices, kStatRewindSlices, kStats };

struct CramStatCounters {
  std::atomic<int64_t> counts[kStats];
};

struct CramFd {
  // I/O and identity.
  IOHandle* io;  // owned
  char mode;     // 'r' or 'w'
  int32_t version;
  CramFileDef* fileDef;
  CramSamHeader* header;
  char* prefix;
  char* path;

  int64_t recordCounter;
  // Atomic: containers encoded on pool threads may fail at the same time.
  std::atomic<int32_t> errorFlags;
  std::atomic<int32_t> savedErrno;
  char refError[2048];  // why the last reference fetch failed (flag 32): may name two paths

  CramContainer* ctr;
  CramContainer* savedCtr;

  // Reference.
  CramRefList* refs;
  int32_t refsShared;
  const char* keptBases;  // owned by the reference source
  int32_t keptIndex;      // -2 for none
  int64_t keptLength;

  // Compression.
  int32_t level;
  CramBlockMetrics* metrics[kCramContentIds];  // write mode only

  // Options.
  int32_t decodeMd;
  int32_t verbose;
  int32_t readsPerSlice;
  int32_t slicesPerContainer;
  int32_t embedRef;
  int32_t ignoreMd5;
  int32_t noRef;
  int32_t useBzip2;
  int32_t useLzma;
  int32_t useRans;
  int32_t requiredFields;
  int32_t ignoreCrc32;
  int32_t rangeRefId;  // -2: no region filter
  int32_t rangeStart;
  int32_t rangeEnd;

  // Lookup tables.
  uint16_t flagDecode[4096];
  uint16_t flagEncode[4096];
  uint8_t baseCodeL1[256];
  uint8_t baseCodeL2[256];
  uint8_t substitution[32][32];

  // Bytes before the first container.
  int64_t firstContainerOffset;

  // End of file.
  int32_t eofState;  // 0 not at end, 1 clean end, 2 end without EOF container
  int32_t lastContainerEof;
  int32_t atEnd;
  int32_t multiRefMode;  // -1 undecided, 0 off, 1 on
  int32_t lastSliceRecords;  // writing: records between the last two slice cuts
  int32_t sinceCut;          // writing: records since the last slice cut
  int32_t encodeFailed;      // writing: a container's encoding failed
  int32_t skipSqMd5;         // writing: the header goes out without computing @SQ M5

  // Summaries of containers seen during region scans, by file offset (owned).
  struct CramContainerCache* cache;

  CramTotals totals;
  double headroom;
  CramStatCounters stats;
  CramStatCounters* parentStats;

  // The .crai tree of the "range" seeks; not owned.
  struct CraiNode* crai;
  int32_t craiCount;

  // Reading: the container (byte offset, -1 none) and slice (-1 none) being
  // read, and the last failure's cause in words (static text or the handle's
  // error text, to be copied at once; or null).
  int64_t readContainer;
  int32_t readSlice;
  const char* failCause;
  // Reading a region: the reference and start of the last record the slices
  // held, given or filtered out (-1: none since the last seek), and the start
  // of a record found before it on that reference (0: none).
  int32_t orderRefId;
  int32_t orderStart;
  int32_t disorderStart;
};
