// Read surgery for RNA alignments: a read is cut at its N operations into one
// piece per aligned segment (hard clips standing for the rest of the read),
// and the ends of pieces that reach a few bases into an intron seen in nearby
// reads are hard-clipped when those bases disagree with the reference.
//
// A piece is not a new record but a window onto the read it was cut from (its
// CIGAR in the step's CigarStore, its bases a range of the read's bases); the
// record is built only when the piece is written. Positions are 0-based
// reference coordinates, ends exclusive, in 64 bits so that soft clips before
// position 0 give negative unclipped starts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/read/read.h"

// The CIGARs of the pieces made in one step, cleared at every step.
class CigarStore {
 public:
  uint32_t add(const uint32_t* words, int count) {
    const auto at = static_cast<uint32_t>(words_.size());
    words_.insert(words_.end(), words, words + count);
    return at;
  }
  const uint32_t* at(uint32_t offset) const { return words_.data() + offset; }
  void clear() { words_.clear(); }
  // A work buffer for one CIGAR being built.
  std::vector<uint32_t>& scratch() { return scratch_; }

 private:
  std::vector<uint32_t> words_;
  std::vector<uint32_t> scratch_;
};

// The read of a piece: the whole source read, or operations, bases and a
// position made here.
struct PieceRead {
  Read* source = nullptr;
  bool madeHere = false;  // false: the source read itself, written unchanged
  uint32_t cigarAt = 0;   // into the CigarStore when madeHere
  int32_t nCigar = 0;
  int64_t pos = 0;
  int64_t end = 0;
  int32_t baseOffset = 0;  // first base of the source read
  int32_t baseCount = 0;
};

const uint32_t* pieceCigar(const PieceRead& piece, const CigarStore& store);

// One piece on its way to the output.
struct PieceEntry {
  PieceRead read;
  int64_t unclippedStart = 0;
  int64_t unclippedEnd = 0;
  int64_t keepStart = 0;
  int64_t keepEnd = 0;
  bool owned = false;  // the read was made here (split or clipped)
  int32_t readLength = 0;
  uint32_t seen = 0;  // junction registrations before the entry was queued
};

struct Junction {
  int64_t start;
  int64_t end;
};

// The step's junctions and pending pieces. Pieces and junctions are recorded
// as they come; each pair of a piece and a junction is examined once, in the
// order of their arrival (the junctions known when a piece arrives first, in
// ascending order, then each later one as it is registered), when the pieces
// are taken. Nothing here allocates in steady state.
class SpliceContext {
 public:
  // Empties the context; ref holds the bases [refStart, refEnd) and must
  // outlive the step; store receives the CIGARs of clipped pieces.
  void reset(int32_t maxBases, int32_t maxMismatches, const char* ref, int64_t refStart, int64_t refEnd,
             CigarStore* store);
  // The reference view, when it is known only after the pieces were queued
  // (overhangs are decided when the pieces are taken).
  void setReference(const char* ref, int64_t refStart, int64_t refEnd) {
    ref_ = ref;
    refStart_ = refStart;
    refEnd_ = refEnd;
  }
  void addPiece(const PieceEntry& entry);
  // Pieces that cannot overlap [from, to) after clipping are only counted,
  // not made: nothing the step writes depends on them.
  void setKeepRange(int64_t from, int64_t to) {
    keepFrom_ = from;
    keepTo_ = to;
  }
  // Whether a piece of the alignment span [start, end) is made.
  bool keeps(int64_t start, int64_t end) const {
    return start < keepTo_ && (end == start ? end + 1 : end) > keepFrom_;
  }
  void countPiece() { ++uncounted_; }
  // A junction [start, end) of an N operation; known ones are ignored.
  void addJunction(int64_t start, int64_t end);
  // Clips the entry's overhang into the junction when its bases disagree
  // with the reference; true when it was clipped.
  bool tryClip(const Junction& junction, PieceEntry& entry);
  // Fixes the overhangs of the pending pieces and appends them, in arrival
  // order, to list; the queue is left empty. With a range, only pieces that
  // may overlap [from, to) after clipping are fixed and handed over.
  void takePieces(std::vector<PieceEntry>& list, int64_t from = INT64_MIN, int64_t to = INT64_MAX);

  // Pieces queued since the reset, made or only counted.
  size_t pieceCount() const { return pending_.size() + uncounted_; }
  // Distinct junctions registered since the reset.
  size_t junctionCount();
  // "start end" per junction, ascending.
  void printJunctions(FILE* out);

 private:
  struct Registered {
    Junction junction;
    uint32_t seq;  // first registration
  };
  void index();
  void fixOverhangs(PieceEntry& entry);

  int32_t maxBases_ = 40;
  int32_t maxMismatches_ = 1;
  const char* ref_ = nullptr;
  int64_t refStart_ = 0;
  int64_t refEnd_ = 0;
  CigarStore* store_ = nullptr;
  std::vector<PieceEntry> pending_;
  size_t uncounted_ = 0;
  int64_t keepFrom_ = INT64_MIN;
  int64_t keepTo_ = INT64_MAX;
  std::vector<Registered> registrations_;  // in arrival order until indexed
  uint32_t registrationCount_ = 0;
  bool indexed_ = true;
  // Distinct junctions by (start, end), and their indexes by end.
  std::vector<Registered> byStart_;
  std::vector<uint32_t> byEnd_;
  std::vector<uint32_t> candidates_;
};

// Adds the read's pieces to context, or to list without one. Pieces whose
// segment lies outside [windowStart, windowEnd) are not made; a read
// without N operations is one entry for the read itself. Pieces outside the
// context's keep range are counted in it, not made.
void splitRead(Read& read, int64_t windowStart, int64_t windowEnd, SpliceContext* context, CigarStore& store,
               std::vector<PieceEntry>& list);
// The piece of operations [first, end) of the read; false (nothing made) when
// they hold no M, = or X operation, which would give a record aligning no base.
bool makeSplitPiece(Read& read, int first, int end, CigarStore& store, PieceRead& out);
// Folds D and N operations next to a leading / trailing H into it; returns the
// reference positions by which the start moves.
int64_t normaliseClipCigar(uint32_t* cigar, int& count);

// An entry keeping [max(unclipped start, windowStart), min(windowEnd, unclipped end)).
void initPieceInWindow(PieceEntry& entry, const PieceRead& read, int64_t windowStart, int64_t windowEnd, bool owned,
                       const CigarStore& store);
// An entry keeping the whole read.
void initPiece(PieceEntry& entry, const PieceRead& read, bool owned, const CigarStore& store);
void narrowPiece(PieceEntry& entry, int64_t start, int64_t end, bool applyNow, CigarStore& store);
// Replaces the entry's read by its clip to the keep range, when that differs.
void finishPieceClip(PieceEntry& entry, CigarStore& store);
// The entry's read clipped to its keep range into out; false when the read
// itself is kept (nothing to cut, or the cut would leave no aligned base).
bool clipPieceToKeep(const PieceEntry& entry, CigarStore& store, PieceRead& out);

// The piece as a raw record: the source's own record when unchanged, else its
// fields with the piece's position, CIGAR and bases, BI/BD/OQ cut to them and
// NM, MD and PG left out. scratch serves sources that are not BAM reads.
// 0, or -1 when a record cannot grow.
[[nodiscard]] int buildPieceRecord(const PieceRead& piece, const CigarStore& store, BamRecord* out,
                                   BamRecord* scratch);
