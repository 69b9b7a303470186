// Packed CIGARs of haplotypes, paths and alignments, and the operations the
// assemblers and the read realignment share on them: parsing, left-aligning,
// trimming to a query range, aligning to a reference window and composing a
// read-to-haplotype CIGAR with a haplotype-to-reference CIGAR.
//
// An element is length << 4 | op with the BAM operation codes 0-9
// ("MIDNSHP=XB"); lengths use the upper 28 bits. Positions are 0-based, ends
// exclusive. Internal invariants are fatal assertions.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "algo/assembler/sw/sw_engine.h"
#include "readdata/bam_record.h"

class Cigar : public std::vector<uint32_t> {
 public:
  Cigar() = default;
  Cigar(std::initializer_list<uint32_t> elements) : std::vector<uint32_t>(elements) {}
  // Parses CIGAR text such as 10M2I5M, merging neighbours of one operation.
  // Malformed text (no digits, a count below 1 or of 2^28 and more, a letter
  // outside "MIDNSHP=XB", a count without a letter) gives an empty Cigar.
  explicit Cigar(const char* text);
  explicit Cigar(const std::string& text) : Cigar(text.c_str()) {}

  // Sum of the M, D, N, = and X lengths.
  int64_t getReferenceLength() const;
  // Sum of the M, I, S, = and X lengths.
  int64_t getReadLength() const;
};

inline uint32_t cigarOp(uint32_t element) { return element & 0xfu; }
inline uint32_t cigarLen(uint32_t element) { return element >> 4; }
inline uint32_t cigarElement(uint32_t op, uint32_t len) { return len << 4 | op; }

// Adds the element to the last one when both have the same operation, else
// appends it.
void mergeCigarElement(Cigar& cigar, uint32_t element);

// The score block of every alignment here: match 200, mismatch -150, open
// -260, extend -11, no matrix.
extern const SMITHWATERMAN::SWParameters haplotypeSwParameters;
// Ten N put on both sides of the sequences aligned here.
extern const char swPadding[11];

// Writes into result (which may be cigar itself) the CIGAR with every indel
// that directly follows an M run of its pending part moved as far left as the
// flanking bases allow. refIndex and readIndex are the positions in ref and
// read of the first bases the CIGAR covers; the CIGAR must lie inside both.
// requireReferenceMatch also asks an insertion's read bases to match the
// reference they move over.
void leftAlignCigarSequentially(const Cigar& cigar, const char* ref, const char* read,
                                int32_t refIndex, int32_t readIndex, Cigar& result,
                                bool requireReferenceMatch);

// Replaces cigar by the part covering query positions [start, end); a
// deletion at start, or at end before the next query element, is kept.
// N, H, P and B elements stop the program.
void trimCigar(Cigar& cigar, int32_t start, int32_t end);

// The CIGAR of alt against ref on the calling thread's engine. Returns false
// when the alignment is unusable (it does not start at the reference's first
// base, or needed a soft clip); cigar then means nothing. An empty alt gives
// the single deletion of the reference length.
bool alignToReference(const char* ref, int32_t refLen, const char* alt, int32_t altLen,
                      Cigar& cigar);

// One CIGAR per sequence, in the order of seqs; an unusable alignment yields
// an empty Cigar. From 16 sequences on the reference is prepared once and the
// sequences are aligned in text order. The views are the caller's.
std::vector<Cigar> alignAllToReference(const char* ref, int32_t refLen,
                                       const std::vector<std::string_view>& seqs);

// readCigar aligns a read to a haplotype from haplotype position hapOffset;
// hapCigar aligns the haplotype to the reference. Writes the read's CIGAR
// against the reference into out (expected empty) and returns the reference
// offset, from the haplotype's first reference base, at which it starts.
int32_t composeCigars(const Cigar& readCigar, const Cigar& hapCigar, Cigar& out, int32_t hapOffset);
