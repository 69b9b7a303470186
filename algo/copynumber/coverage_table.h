// The coverage table: read counts per capture target (rows) and sample
// (columns) as tab-separated text, two "##" lines, a header "contig start
// stop name <samples...>" and one line per target with "%g" values. The
// same reader takes the tangent-normalized tables (no "##" lines, 1-based
// starts).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "algo/copynumber/matrix.h"

class TextOutput;

// Writes the whole table under a temporary name and renames it into place.
// Throws RuntimeError "CNV: Failed to open file <path>: <error>" or
// "CNV: Failed to close file <path>: <error>" (nothing left at path).
void writeCoverageTable(const TargetWeightMatrix& m, const std::string& path);
// The same, left complete and closed under its temporary name in out: the
// caller commits it together with the outputs it belongs to.
void writeCoverageTable(const TargetWeightMatrix& m, const std::string& path, TextOutput& out);

// What a table's values are: read counts (from 0 to 2^53, where a double
// still counts one by one), or tangent-normalized log2 ratios (from -1022 to
// 1023, whose power of 2 is a normal double). Anything else would turn into
// NaN downstream.
enum class CoverageValues { kReadCounts, kLog2Ratios };

// The table at path; with oneBased every start is decreased by one. The
// matrix owns its rows and, through its labels, the target records and
// sample names. Throws RuntimeError "Incomplete header in the input file."
// (a header of fewer than five fields), "Ill-constructed input data file."
// (a data line before any header, or a header after data lines) or
// "Incorrect input target weights file." (no data line: also an empty or
// unreadable file; or, followed by the file, line and sample, a value that is
// no decimal number or lies outside the range of its kind). Data lines short
// of values are skipped.
std::unique_ptr<TargetWeightMatrix> readCoverageTable(const std::string& path, bool oneBased,
                                                      CoverageValues values = CoverageValues::kReadCounts);

// The first two columns (0-based) that name one sample, or {npos, npos}
// when the names all differ. A coverage table holds one column per sample:
// one counted twice would pass for two people in a panel of normals.
std::pair<size_t, size_t> repeatedSample(const std::vector<const char*>& names);

// True when list holds exactly the matrix's targets: in row order when
// ordered (contig, start, end and name), else each entry found by name with
// the same contig, start and end. Explains a mismatch on standard error at a
// non-zero debug level.
bool checkTargetList(const TargetWeightMatrix& m, const std::vector<const IntervalRecord*>& list, bool ordered);
