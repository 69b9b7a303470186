#include "readdata/read/bam_read.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "base/exception.h"

namespace {

// Offset of a present BI/BD tag's value text in the record data, after
// checking that it is a string of exactly seqLen characters; -1 when absent.
// Throws on a length mismatch.
int32_t qualTagOffset(const BamRecord* b, const char tag[2]) {
  const uint8_t* t = bam1_aux_get(b, tag);
  if (!t) return -1;
  const uint8_t* auxEnd = b->data + b->data_len;
  const int64_t size = bamTagValueSize(t, auxEnd);
  const bool isText = *t == 'Z' || *t == 'H';
  if (!isText || size < 1 || size - 1 != b->l_qseq) {
    if (tag[1] == 'I') throw RuntimeError(formatErrorMessage("Read %s has BI length not consistent with seq length\n", bam1_qname(b)));
    throw RuntimeError(formatErrorMessage("Read %s has BD length not consistent with seq length\n", bam1_qname(b)));
  }
  return static_cast<int32_t>(t + 1 - b->data);
}

}  // namespace

BAMRead::BAMRead(const BamRecord* record, const ReadGroupRecord* group, bool addDefaultBIBD) {
  reset(record, group, addDefaultBIBD);
}

void BAMRead::reset(const BamRecord* record, const ReadGroupRecord* group, bool addDefaultBIBD) {
  readGroup = group;
  inputIndex = 0;
  biOffset = bdOffset = 0;
  longCigar_.clear();
  size_t size = static_cast<size_t>(record->data_len) + static_cast<size_t>(record->l_qseq);
  if (addDefaultBIBD) {
    biOffset = qualTagOffset(record, "BI");
    bdOffset = qualTagOffset(record, "BD");
    if (biOffset < 0) size += static_cast<size_t>(record->l_qseq) + 4;
    if (bdOffset < 0) size += static_cast<size_t>(record->l_qseq) + 4;
  }
  std::memcpy(&record_, record, kBamCoreSize);
  record_.l_aux = record->l_aux;
  record_.data_len = record->data_len;
  record_.end = record->end;
  // A fresh layout for this record's name length; nothing of the old data is kept.
  const size_t pad = (4 - record_.l_qname % 4) % 4;
  const size_t held = buffer_ ? pad_ + capacity_ + 1 : 0;
  if (held >= pad + size + 1) {
    pad_ = pad;
    capacity_ = held - pad - 1;
    record_.data = buffer_ + pad_;
    record_.m_data = static_cast<int32_t>(std::min<size_t>(capacity_, INT32_MAX));
  } else {
    std::free(buffer_);
    buffer_ = nullptr;
    capacity_ = 0;
    // Some slack, so that a reused read seldom needs a larger buffer.
    grow((size + 127) & ~size_t{127});
  }
  if (record->data_len > 0) std::memcpy(record_.data, record->data, static_cast<size_t>(record->data_len));
  if (addDefaultBIBD) {
    if (biOffset < 0) appendDefaultTag("BI", biOffset);
    if (bdOffset < 0) appendDefaultTag("BD", bdOffset);
  }
  (void)bam1_long_cigar(&record_, longCigar_);
  setFromRecord(&record_);
}

void BAMRead::setFromRecord(const BamRecord* record) {
  Read::setFromRecord(record);
  if (longCigar_.empty()) return;
  cigar = longCigar_.data();
  nCigar = static_cast<int32_t>(longCigar_.size());
}

BAMRead::~BAMRead() { std::free(buffer_); }

void BAMRead::grow(size_t size) {
  if (buffer_ && size <= capacity_) return;
  // Pad the front so that data + l_qname, the CIGAR, is 4-byte aligned.
  const size_t pad = (4 - record_.l_qname % 4) % 4;
  uint8_t* fresh = static_cast<uint8_t*>(std::malloc(pad + size + 1));
  if (!fresh) throw std::bad_alloc();
  if (buffer_) {
    std::memcpy(fresh + pad, record_.data, static_cast<size_t>(record_.data_len));
    std::free(buffer_);
  }
  buffer_ = fresh;
  pad_ = pad;
  capacity_ = size;
  record_.data = buffer_ + pad_;
  record_.m_data = static_cast<int32_t>(std::min<size_t>(size, INT32_MAX));
}

void BAMRead::appendDefaultTag(const char tag[2], int32_t& offset) {
  uint8_t* p = record_.data + record_.data_len;
  p[0] = static_cast<uint8_t>(tag[0]);
  p[1] = static_cast<uint8_t>(tag[1]);
  p[2] = 'Z';
  std::memset(p + 3, 'N', static_cast<size_t>(record_.l_qseq));
  p[3 + record_.l_qseq] = '\0';
  offset = record_.data_len + 3;
  record_.l_aux += record_.l_qseq + 4;
  record_.data_len += record_.l_qseq + 4;
}

const char* BAMRead::getSeq() {
  if (!seq) {
    char* letters = reinterpret_cast<char*>(record_.data + record_.data_len);
    bam1_get_seq(&record_, letters, false);
    seq = letters;
  }
  return seq;
}

const char* BAMRead::lookupQualTag(const char tag[2], int32_t& offset) {
  if (offset > 0) return reinterpret_cast<const char*>(record_.data + offset);
  if (offset < 0) return nullptr;
  offset = qualTagOffset(&record_, tag);  // throws before offset changes
  return offset > 0 ? reinterpret_cast<const char*>(record_.data + offset) : nullptr;
}

const char* BAMRead::getBI() { return lookupQualTag("BI", biOffset); }
const char* BAMRead::getBD() { return lookupQualTag("BD", bdOffset); }

void BAMRead::addBIBD() {
  if (biOffset > 0 && bdOffset > 0) return;
  const size_t tagSize = static_cast<size_t>(seqLen) + 4;
  size_t need = static_cast<size_t>(record_.data_len) + static_cast<size_t>(seqLen);
  if (biOffset <= 0) need += tagSize;
  if (bdOffset <= 0) need += tagSize;
  grow(need);
  if (biOffset <= 0) appendDefaultTag("BI", biOffset);
  if (bdOffset <= 0) appendDefaultTag("BD", bdOffset);
  // The record keeps the input's numbering and flag; what the read cache and
  // the filters set on the read must survive the re-read.
  const int32_t keepTid = tid, keepMtid = mtid;
  const uint16_t keepFlag = flag;
  setFromRecord(&record_);
  tid = keepTid;
  mtid = keepMtid;
  flag = keepFlag;
}

int BAMRead::toRecord(BamRecord* out) {
  if (!bam1_reserve(out, record_.data_len)) return -1;
  std::memcpy(out, &record_, kBamCoreSize);
  out->tid = tid;
  out->mtid = mtid;
  out->flag = flag;
  out->l_aux = record_.l_aux;
  out->data_len = record_.data_len;
  if (record_.data_len > 0) std::memcpy(out->data, record_.data, static_cast<size_t>(record_.data_len));
  bam1_remove_pg(out);
  return 0;
}
