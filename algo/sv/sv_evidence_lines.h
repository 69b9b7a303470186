// The SV core's evidence lines, read and checked: what a data or mate line
// gives the stages, and the scan that reports damaged lines before the
// stages read them.
//
// TNsv writes every key, whole decimal numbers, bases A, C, G and T only, and
// each line once. A line that differs comes from a damaged part: the readers
// skip it, and the scan counts it once per kind, naming the first line. A
// line repeated at its place (a part merged twice) and lines out of position
// order (which the windowed readers would pass over) are refused.
//
// The two kinds share one header; only their lines' keys tell them apart,
// and a file of one kind given as the other loses every call.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

struct VCFCacheEvent;

namespace sv {

enum class EvidenceFile { kData, kMate };

// Why a line is skipped.
enum EvidenceFault : int {
  kEvidenceUsable = -1,
  kEvidenceMissingKey,
  kEvidenceBadNumber,
  kEvidenceEmptyText,
  kEvidenceBadText,
  kEvidenceTooLong,
  kEvidenceFaults
};

// The keys of a data line. Texts point into the line.
struct DataEvidence {
  char side = 'L';  // type
  std::string_view ref;
  std::string_view alt;
  uint32_t support = 0;  // rct
  uint32_t mapqSum = 0;  // tmapq
  int32_t depth = 0;     // rd
};

// The keys of a mate line, and the mate's flags from the QUAL column.
struct MateEvidence {
  uint32_t flag = 0;
  int32_t kind = 0;   // AR
  int32_t tumor = 0;  // TN
  std::string_view contig;  // aprrname
  int64_t pos = 0;          // aprpos
  int64_t mapq = 0;         // aprmapq
  int64_t end = 0;          // aprend
};

// Fill out from a parsed line, or return why the line is skipped (out is
// then partly filled). A CR ending the line is not part of its last value.
[[nodiscard]] EvidenceFault readDataEvidence(const VCFCacheEvent& line, DataEvidence& out);
[[nodiscard]] EvidenceFault readMateEvidence(const VCFCacheEvent& line, MateEvidence& out);

// The kind a line is of, by its keys: data lines carry type, ref, alt and
// rct, mate lines AR, TN, aprrname and aprpos. None for a line with neither
// set whole (a damaged line, or no evidence) or with both.
[[nodiscard]] std::optional<EvidenceFile> evidenceLineKind(const VCFCacheEvent& line);

// "data" or "mate".
const char* evidenceKindName(EvidenceFile kind);

// The lines of each kind among those of a file that were looked at.
struct EvidenceKinds {
  uint64_t data = 0;
  uint64_t mate = 0;
  void add(const VCFCacheEvent& line);
  // The lines are of the other kind than expected: some of the other, none
  // of expected. A file without lines of either kind is not.
  [[nodiscard]] bool otherThan(EvidenceFile expected) const;
};

// Data lines of a scanned file, and those the readers skip.
struct EvidenceScan {
  uint64_t lines = 0;
  uint64_t skipped = 0;
};

// Reads the evidence file at path line by line, prints one warning per kind
// of skipped line (path, count, the first line's number and place) and
// returns the counts. Throws RuntimeError naming name, path and the line(s)
// for a line holding a NUL byte or too malformed to place, a line out of
// position order, and a line equal to an earlier one at its place; for a
// file whose lines are of the other kind (EvidenceKinds::otherThan: the data
// and mate files swapped); and for a file that cannot be opened or read.
EvidenceScan scanEvidenceFile(const std::string& name, const std::string& path, EvidenceFile kind);

}  // namespace sv
