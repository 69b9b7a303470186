// Decoding side of the CRAM codec: the compression and slice headers, slice
// records rebuilt against the reference, and records handed out as BAM.
#pragma once

#include <cstdint>

#include "readdata/bam_record.h"
#include "readdata/cram/cram_codecs.h"
#include "readdata/cram/cram_structs.h"

// CRAM flags of a record.
enum CramRecordFlag : int32_t {
  kCramFlagQualsStored = 1,
  kCramFlagDetached = 2,
  kCramFlagMateDownstream = 4,
  kCramFlagNoSeq = 8,
};

// One decoded record of a slice; offsets point into the slice's working
// blocks and CIGAR array.
struct CramRecord {
  int32_t refId;
  int32_t bamFlags;
  int32_t cramFlags;
  int32_t length;
  int32_t start;  // 1-based
  int32_t readGroup;  // -1 none
  int32_t nameOffset, nameLength;
  int32_t mateLine;  // -1 none
  int32_t mateRefId;
  int32_t matePos;  // 1-based
  int32_t templateLength;
  int32_t tagCount, tagOffset, tagSize;
  int32_t seqOffset, qualOffset;
  int32_t cigarOffset, cigarCount;
  int32_t end;  // 1-based inclusive
  int32_t mapq;
  int32_t firstFeature, featureCount;  // encoder
  int32_t mateFlags;  // 1 mate reverse, 2 mate unmapped
};

// Slot numbers of the slice's working blocks while decoding.
enum CramDecodeSlot { kSlotNames = 1, kSlotQuals = 3, kSlotTags = 6, kSlotBases = 7 };

// Parses a compression header block, or null with error flag 4 or 16.
CramCompressionHeader* cram_read_compression_header(CramFd* fd, CramBlock* block);
// Splits the tag dictionary at bytes (of which end - bytes are available):
// bytes consumed, or -1.
int cram_read_tag_dictionary(const uint8_t* bytes, const uint8_t* end, CramCompressionHeader* h);
// Parses a slice header block (decompressing it first when needed), or null
// with error flag 4 (not a slice header, malformed) or 16 (no memory).
CramSliceHeader* cram_read_slice_header(CramFd* fd, CramBlock* block);
// Decompresses every block of the slice: 0 or -1.
[[nodiscard]] int cram_slice_prepare_blocks(CramFd* fd, CramCompressionHeader* h, CramSlice* slice);
// Writes n in decimal (no terminator); returns the position after it.
char* cram_append_decimal(char* buffer, uint32_t n);
// 32 lower-case hex digits and a NUL into out (33 bytes); returns out.
char* cram_md5_hex(const uint8_t md5[16], char* out);
// The descriptor of a data series (id 0..46), or null.
inline CramFullCodec* cram_series_codec(const CramCompressionHeader* h, int id) {
  return static_cast<CramFullCodec*>(h->codecs[id]);
}
// The tag map entry of a 3-byte key, or null.
CramEncodingMapEntry* cram_tag_entry(const CramCompressionHeader* h, int32_t key);

// Decodes every record of the slice: 0, or -1 with error flags set.
[[nodiscard]] int cram_decode_slice_records(CramFd* fd, CramContainer* c, CramSlice* s, CramSamHeader* header);
// The next record, or null at the end, at the end of the region or on failure.
CramRecord* cram_next_record(CramFd* fd);
// Fills *bam with the next record: tag bytes appended (>= 0), or -1 at the
// end or on failure (error flags tell which).
int cram_record_to_bam(CramFd* fd, BamRecord** bam);
// Fills a BAM record from decoded fields (1-based positions, inclusive end);
// tagBytes are reserved behind the qualities. 0, or -1 when it cannot grow.
[[nodiscard]] int cram_build_bam_record(BamRecord* b, int32_t tagBytes, const char* name, int32_t nameLength,
                                        uint32_t flag, int32_t refId, int32_t pos, int32_t end, int32_t mapq,
                                        int32_t cigarCount, const uint32_t* cigar, int32_t mateRefId,
                                        int32_t matePos, int32_t templateLen, int32_t length, const char* bases,
                                        const uint8_t* quals);
// A CIGAR of more than 65,535 operations into a CG:B,I tag appended to the
// record cram_build_bam_record made (nothing for a shorter one); 0, or -1
// when the record cannot grow.
[[nodiscard]] int cram_append_long_cigar(BamRecord* b, int32_t cigarCount, const uint32_t* cigar);
