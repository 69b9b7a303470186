// What the pair-HMM reads of the reads and candidate sequences it scores.
//
// The kernels sit below the read and VCF layers, so the callers adapt their
// clipped reads and alleles to these two types: a plain PairHMMAllele per
// candidate sequence, and one PairHMMReads object over the reads of a call.
#pragma once

#include <cstddef>
#include <cstdint>

// One candidate sequence (a haplotype or an allele). The bases are not owned
// and must stay valid for the whole call.
struct PairHMMAllele {
  const char* bases = nullptr;
  int length = 0;
  int isRef = 0;  // non-zero: the reference haplotype
};

// One clipped read: the read's data from the clip's query start on, `length`
// (query end - query start) entries each. Pointers are not owned.
struct PairHMMRead {
  const char* name = "";
  const char* bases = nullptr;        // the read's bases
  const uint8_t* quals = nullptr;     // the read's own base qualities (plain values)
  const char* bi = nullptr;           // BI characters (quality + 33); null when none
  const char* bd = nullptr;           // BD characters (quality + 33); null when none
  int length = 0;
  uint32_t refStart = 0;  // the clip's reference span, 0-based half-open
  uint32_t refEnd = 0;
  uint8_t mapQual = 0;
  int sampleIndex = -1;  // the read group's sample index
};

// The reads of one likelihood call, indexed 0 .. size() - 1. A clip linked
// to an overlapping mate overrides the three quality hooks to apply its mate
// caps; the defaults serve a clip without a mate.
class PairHMMReads {
 public:
  virtual size_t size() const = 0;
  virtual PairHMMRead read(size_t j) const = 0;

  // Base qualities of read j (plain values, length bytes). May write them
  // into `buffer` (length bytes) and return it. Default: the read's own.
  virtual const uint8_t* clipQuals(size_t j, uint8_t* buffer) const;
  // Insertion / deletion characters of read j (quality + 33, length bytes),
  // never null. May write into `buffer`. Default: BI / BD, or "N" everywhere
  // (written into the buffer) when the read has none.
  virtual const char* clipInsQuals(size_t j, char* buffer) const;
  virtual const char* clipDelQuals(size_t j, char* buffer) const;

 protected:
  ~PairHMMReads() = default;
};

// Reads held as plain records; no mate caps.
class PairHMMReadList final : public PairHMMReads {
 public:
  PairHMMReadList() = default;
  explicit PairHMMReadList(const PairHMMRead* reads, size_t count) : reads_(reads), count_(count) {}
  size_t size() const override { return count_; }
  PairHMMRead read(size_t j) const override { return reads_[j]; }

 private:
  const PairHMMRead* reads_ = nullptr;
  size_t count_ = 0;
};
