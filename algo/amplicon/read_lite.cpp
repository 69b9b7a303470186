/*
 * Gives the primer matcher one way to ask for a read's names, coordinates, bases and soft clips,
 * whichever of two forms the read is held in. The view over a Read forwards each question to that
 * object. The view over a raw record fixes the end when it is built, looks contig numbers up in
 * the caller's list and decodes the bases on first request. Both hold bare pointers, so the read,
 * the list and the base buffer must outlive the view.
 */
#include "algo/amplicon/read_lite.h"

#include "readdata/read/read.h"

const char* ReadLiteOnRead::name() const { return read_->name; }
const char* ReadLiteOnRead::contigName() const { return read_->contigName(); }
const char* ReadLiteOnRead::mateContigName() const { return read_->mateContigName(); }
int ReadLiteOnRead::queryLength() const { return read_->seqLen; }
uint16_t ReadLiteOnRead::flag() const { return read_->flag; }
const char* ReadLiteOnRead::sequence() { return read_->getSeq(); }
int64_t ReadLiteOnRead::position() const { return read_->pos; }
int64_t ReadLiteOnRead::end() const { return read_->end; }
int64_t ReadLiteOnRead::matePosition() const { return static_cast<int32_t>(read_->mpos); }
int32_t ReadLiteOnRead::templateLength() const { return read_->isize; }
void ReadLiteOnRead::softClips(int& leading, int& trailing) const { read_->getSoftClips(leading, trailing); }

// A nonzero cached end wins over the CIGAR. Without one, a record with no CIGAR spans one base, so
// position 100 gives end 101. The value is not refreshed if the record is trimmed later.
ReadLiteOnBam::ReadLiteOnBam(const BamRecord* record, const std::vector<Contig>* contigs, std::string* bases)
    : record_(record), contigs_(contigs), bases_(bases) {
  if (record->end != 0) end_ = record->end;
  else if (record->n_cigar == 0) end_ = int64_t{record->pos} + 1;
  else end_ = bam1_ref_end(record, bam1_cigar(record));
}

// Null for a negative or too large number, or without a contig list; the matcher then finds no
// amplicon.
const char* ReadLiteOnBam::nameOf(int32_t tid) const {
  if (tid < 0 || !contigs_ || static_cast<size_t>(tid) >= contigs_->size()) return nullptr;
  return (*contigs_)[static_cast<size_t>(tid)].name;
}

const char* ReadLiteOnBam::name() const { return bam1_qname(record_); }
const char* ReadLiteOnBam::contigName() const { return nameOf(record_->tid); }
const char* ReadLiteOnBam::mateContigName() const { return nameOf(record_->mtid); }
int ReadLiteOnBam::queryLength() const { return record_->l_qseq; }
uint16_t ReadLiteOnBam::flag() const { return static_cast<uint16_t>(record_->flag); }
int64_t ReadLiteOnBam::position() const { return record_->pos; }
int64_t ReadLiteOnBam::matePosition() const { return record_->mpos; }
int32_t ReadLiteOnBam::templateLength() const { return record_->isize; }

const char* ReadLiteOnBam::sequence() {
  if (!decoded_) {
    bases_->resize(static_cast<size_t>(record_->l_qseq));
    bam1_get_seq(record_, bases_->data(), false);
    decoded_ = true;
  }
  return bases_->data();
}

// Each scan works inwards from its own end and stops at the first operation that is neither H nor
// S: 5H10S80M3S gives 10 and 3.
void ReadLiteOnBam::softClips(int& leading, int& trailing) const {
  leading = trailing = 0;
  const uint32_t* cigar = bam1_cigar(record_);
  const int n = static_cast<int>(record_->n_cigar);
  for (int i = 0; i < n; ++i) {
    const uint32_t op = bam1_cigar_op(cigar, i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    leading += static_cast<int>(bam1_cigar_len(cigar, i));
  }
  for (int i = n - 1; i >= 0; --i) {
    const uint32_t op = bam1_cigar_op(cigar, i);
    if (op == kCigarH) continue;
    if (op != kCigarS) break;
    trailing += static_cast<int>(bam1_cigar_len(cigar, i));
  }
}
