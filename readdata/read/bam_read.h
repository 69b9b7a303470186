// The read built from a BAM or CRAM record: owns a copy of the record, decodes
// the bases on demand and looks BI/BD up at most once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "readdata/read/read.h"

class BAMRead : public Read {
 public:
  // Copies record; with addDefaultBIBD, absent BI/BD tags are added as 'N'.
  // Throws RuntimeError when a BI/BD tag's length differs from the read's.
  BAMRead(const BamRecord* record, const ReadGroupRecord* readGroup, bool addDefaultBIBD);
  ~BAMRead() override;
  // Makes this read what the constructor would make of record, keeping the
  // buffer when it is large enough (the read cache reuses evicted reads).
  // Throws as the constructor does; the read must then be deleted.
  void reset(const BamRecord* record, const ReadGroupRecord* readGroup, bool addDefaultBIBD);
  BAMRead(const BAMRead&) = delete;
  BAMRead& operator=(const BAMRead&) = delete;

  const char* getSeq() override;
  // Throw RuntimeError on a tag whose length differs from seqLen.
  const char* getBI() override;
  const char* getBD() override;
  void addBIBD() override;
  // The record's fields; a CIGAR kept in its CG tag becomes the read's.
  void setFromRecord(const BamRecord* record) override;
  // The owned record with the read's tid, mtid and flag, without its PG tag.
  [[nodiscard]] int toRecord(BamRecord* record) override;

  const BamRecord& record() const { return record_; }

  // Of the BI / BD value text in the record data: 0 not looked up, -1 absent.
  int32_t biOffset = 0;
  int32_t bdOffset = 0;

 private:
  const char* lookupQualTag(const char tag[2], int32_t& offset);
  void appendDefaultTag(const char tag[2], int32_t& offset);
  void grow(size_t size);

  BamRecord record_{};
  // record_.data = buffer_ + pad_, so that the CIGAR words are 4-byte aligned.
  uint8_t* buffer_ = nullptr;
  size_t pad_ = 0;
  size_t capacity_ = 0;  // bytes from record_.data
  // The real operations of a record whose CIGAR is in its CG tag (more than
  // 65,535 of them); the record itself keeps the placeholder and the tag.
  std::vector<uint32_t> longCigar_;
};
