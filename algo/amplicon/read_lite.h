// A narrow view of one read, over a Read or over a raw record, so that the
// primer trimming engine matches both with the same code. A view lives on
// the stack for one call and owns nothing it points to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "readdata/contig.h"
#include "readdata/bam_record.h"

class Read;

class ReadLite {
 public:
  virtual ~ReadLite() = default;
  virtual const char* name() const = 0;
  // Null when unknown.
  virtual const char* contigName() const = 0;
  virtual const char* mateContigName() const = 0;
  virtual int queryLength() const = 0;
  virtual uint16_t flag() const = 0;
  // queryLength letters, as stored (not reversed).
  virtual const char* sequence() = 0;
  virtual int64_t position() const = 0;
  virtual int64_t end() const = 0;  // exclusive
  virtual int64_t matePosition() const = 0;
  virtual int32_t templateLength() const = 0;
  // Soft clips at each end; hard clips are skipped.
  virtual void softClips(int& leading, int& trailing) const = 0;
};

class ReadLiteOnRead : public ReadLite {
 public:
  explicit ReadLiteOnRead(Read* read) : read_(read) {}
  const char* name() const override;
  const char* contigName() const override;
  const char* mateContigName() const override;
  int queryLength() const override;
  uint16_t flag() const override;
  const char* sequence() override;
  int64_t position() const override;
  int64_t end() const override;
  int64_t matePosition() const override;
  int32_t templateLength() const override;
  void softClips(int& leading, int& trailing) const override;

 private:
  Read* read_;
};

class ReadLiteOnBam : public ReadLite {
 public:
  // contigs names the record's contig numbers; bases is the caller's buffer
  // that sequence() decodes into (once per view).
  ReadLiteOnBam(const BamRecord* record, const std::vector<Contig>* contigs, std::string* bases);
  const char* name() const override;
  const char* contigName() const override;
  const char* mateContigName() const override;
  int queryLength() const override;
  uint16_t flag() const override;
  const char* sequence() override;
  int64_t position() const override;
  int64_t end() const override { return end_; }
  int64_t matePosition() const override;
  int32_t templateLength() const override;
  void softClips(int& leading, int& trailing) const override;

 private:
  const char* nameOf(int32_t tid) const;

  const BamRecord* record_;
  const std::vector<Contig>* contigs_;
  std::string* bases_;
  bool decoded_ = false;
  int64_t end_;
};
