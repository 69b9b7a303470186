#include "algo/realigner/aligned_read.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/realigner/realign_mate_fixer.h"
#include "base/cigar_text.h"
#include "readdata/read/read.h"

namespace {

bool isClipOp(uint32_t op) { return op == kCigarS || op == kCigarH || op == kCigarP; }

bool isMatchOp(uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; }

int32_t refLength(const std::vector<uint32_t>& cigar) {
  int32_t n = 0;
  for (uint32_t w : cigar)
    if (cigarConsumesRef(w & 0xf)) n += static_cast<int32_t>(w >> 4);
  return n;
}

int32_t recordEnd(const BamRecord* b) {
  if (b->n_cigar == 0) return b->pos + 1;
  return bam1_ref_end(b, bam1_cigar(b));
}

// Replaces the CIGAR of b by cigar, keeping name, bases, qualities and tags.
bool replaceCigar(BamRecord* b, const std::vector<uint32_t>& cigar) {
  const int64_t oldCigarBytes = 4 * int64_t{b->n_cigar};
  const int64_t newCigarBytes = 4 * static_cast<int64_t>(cigar.size());
  const int64_t tail = b->data_len - b->l_qname - oldCigarBytes;
  const int64_t size = b->l_qname + newCigarBytes + tail;
  if (cigar.size() > 0xffff || size > INT32_MAX) return false;
  auto* data = static_cast<uint8_t*>(malloc(static_cast<size_t>(size > 0 ? size : 1)));
  if (!data) return false;
  memcpy(data, b->data, b->l_qname);
  if (newCigarBytes) memcpy(data + b->l_qname, cigar.data(), static_cast<size_t>(newCigarBytes));
  memcpy(data + b->l_qname + newCigarBytes, b->data + b->l_qname + oldCigarBytes, static_cast<size_t>(tail));
  free(b->data);
  b->data = data;
  b->data_len = static_cast<int32_t>(size);
  b->m_data = static_cast<int32_t>(size);
  b->n_cigar = static_cast<uint32_t>(cigar.size());
  return true;
}

bool deleteTag(BamRecord* b, const char tag[2]) {
  uint8_t* p = bam1_aux_get(b, tag);
  if (!p) return false;
  bam1_aux_del(b, p);
  return true;
}

}  // namespace

AlignedRead::AlignedRead(Read* read, int32_t leading, int32_t trailing)
    : leadingClip(leading), trailingClip(trailing), realignedMappingQual(read->mapq), read_(read) {}

AlignedRead::~AlignedRead() { dropCachedRecord(); }

void AlignedRead::dropCachedRecord() {
  freeBamRecord(record_);
  record_ = nullptr;
}

int32_t AlignedRead::start() const { return newStart != -1 ? newStart : static_cast<int32_t>(read_->pos); }

void AlignedRead::initCoreCigar() {
  dropCachedRecord();
  newCigar.clear();
  int i = 0;
  while (i < read_->nCigar && isClipOp(read_->cigarOp(i))) ++i;
  for (; i < read_->nCigar && !isClipOp(read_->cigarOp(i)); ++i) newCigar.push_back(read_->cigar[i]);
}

void AlignedRead::setCigar(const std::vector<uint32_t>& ops) {
  dropCachedRecord();
  // Without soft clips only hard clips come back: they stand for bases the
  // record does not hold, and supplementary alignments rely on them.
  const bool all = leadingClip + trailingClip != 0;
  auto keep = [all](uint32_t op) { return all || op == kCigarH; };
  newCigar.clear();
  const int n = read_->nCigar;
  int i = 0;
  for (; i < n && isClipOp(read_->cigarOp(i)); ++i)
    if (keep(read_->cigarOp(i))) newCigar.push_back(read_->cigar[i]);
  newCigar.insert(newCigar.end(), ops.begin(), ops.end());
  while (i < n && !isClipOp(read_->cigarOp(i))) ++i;
  for (; i < n && isClipOp(read_->cigarOp(i)); ++i)
    if (keep(read_->cigarOp(i))) newCigar.push_back(read_->cigar[i]);
}

bool AlignedRead::confirmRealignment(int32_t maxMove) {
  dropCachedRecord();
  if (newCigar.empty()) return false;
  if (newCigar.size() == static_cast<size_t>(read_->nCigar) &&
      memcmp(newCigar.data(), read_->cigar, 4 * newCigar.size()) == 0)
    return false;
  if (newStart == -1) {
    newStart = static_cast<int32_t>(read_->pos);
    return true;
  }
  return std::llabs(int64_t{newStart} - int64_t{read_->pos}) <= maxMove;
}

void AlignedRead::computeEditDistance(const char* ref, int32_t refLen, int32_t refStart) {
  dropCachedRecord();
  editDistance = 0;
  if (newCigar.empty()) return;
  const char* bases = read_->getSeq();
  int64_t readOff = 0;
  int64_t refOff = int64_t{start()} - refStart;
  int32_t mismatches = 0;
  int32_t indels = 0;
  const size_t last = newCigar.size() - 1;
  for (size_t k = 0; k < newCigar.size(); ++k) {
    const uint32_t op = newCigar[k] & 0xf;
    const int64_t len = newCigar[k] >> 4;
    if (isMatchOp(op)) {
      for (int64_t i = 0; i < len; ++i) {
        const int64_t r = refOff + i;
        // Positions outside the text stand for N and never count.
        if (r < 0 || r >= refLen || readOff + i >= read_->seqLen) continue;
        if (bases[readOff + i] != ref[r]) ++mismatches;
      }
      readOff += len;
      refOff += len;
    } else if (op == kCigarI) {
      readOff += len;
      indels += static_cast<int32_t>(len);
    } else if (op == kCigarD) {
      if (k != 0 && k != last) indels += static_cast<int32_t>(len);
      refOff += len;
    } else if (op == kCigarN) {
      refOff += len;
    } else if (op == kCigarS) {
      readOff += len;
    }
  }
  editDistance = mismatches + indels;
}

BamRecord* AlignedRead::toRecord(bool release) {
  if (!record_) {
    BamRecord* b = newBamRecord();
    if (!b) return nullptr;
    if (read_->toRecord(b) != 0) {
      freeBamRecord(b);
      return nullptr;
    }
    if (!newCigar.empty()) {
      const std::string inputCigar = read_->cigarString();
      if (!replaceCigar(b, newCigar)) {
        freeBamRecord(b);
        return nullptr;
      }
      if (newStart != -1) {
        b->pos = newStart;
        const int32_t len = refLength(newCigar);
        b->bin = bamReg2bin(static_cast<uint32_t>(newStart), static_cast<uint32_t>(newStart + (len ? len : 1))) &
                 0xffff;
      }
      if (realignedMappingQual != -1) b->mapq = static_cast<uint32_t>(realignedMappingQual) & 0xff;
      bool ok = true;
      deleteTag(b, "OC");
      ok &= bam1_aux_append(b, "OC", 'Z', static_cast<int>(inputCigar.size() + 1), inputCigar.c_str()) == 0;
      if (b->pos != static_cast<int32_t>(read_->pos)) {
        deleteTag(b, "OP");
        const int32_t op = static_cast<int32_t>(read_->pos) + 1;
        ok &= bam1_aux_append(b, "OP", 'i', 4, &op) == 0;
      }
      deleteTag(b, "MD");
      if (deleteTag(b, "NM")) {
        if (editDistance <= 255) {
          const uint8_t nm = static_cast<uint8_t>(editDistance);
          ok &= bam1_aux_append(b, "NM", 'C', 1, &nm) == 0;
        } else {
          ok &= bam1_aux_append(b, "NM", 'i', 4, &editDistance) == 0;
        }
      }
      if (!ok) {
        freeBamRecord(b);
        return nullptr;
      }
    }
    b->end = recordEnd(b);
    record_ = b;
  }
  BamRecord* out = record_;
  if (release) record_ = nullptr;
  return out;
}

void printCigarOps(FILE* out, int count, const uint32_t* ops) {
  if (count == 0) {
    fputc('*', out);
    return;
  }
  for (int i = 0; i < count; ++i) {
    const uint32_t w = bam1_cigar_word(ops, i);
    fprintf(out, "%d%c", static_cast<int>(w >> 4), cigarOpLetter(w & 0xf));
  }
}

namespace {

void dumpLine(FILE* out, const BamRecord* b, int32_t pos, int32_t mpos, int32_t isize) {
  fprintf(out, "%s\t%d\t%d\t%d\t%d\t", bam1_qname(b), static_cast<int>(b->flag), b->tid, pos + 1,
          static_cast<int>(b->mapq));
  printCigarOps(out, static_cast<int>(b->n_cigar), bam1_cigar(b));
  fputc('\t', out);
  if (b->mtid == b->tid) {
    fputc('=', out);
  } else {
    fprintf(out, "%d", b->mtid);
  }
  fprintf(out, "\t%d\t%d\t", mpos + 1, isize);
  std::string text(static_cast<size_t>(b->l_qseq), ' ');
  bam1_get_seq(b, text.data(), false);
  fputs(text.c_str(), out);
  fputc('\t', out);
  const uint8_t* q = bam1_qual(b);
  for (int32_t i = 0; i < b->l_qseq; ++i) text[static_cast<size_t>(i)] = static_cast<char>(q[i] + 33);
  fputs(text.c_str(), out);
}

}  // namespace

void dumpRecord(FILE* out, const BamRecord* b) { dumpLine(out, b, b->pos, b->mpos, b->isize); }

void dumpMateFixRead(FILE* out, const MateFixRead& read) {
  dumpLine(out, read.record, read.pos, read.matePos, read.isize);
}
