// Plain-text writers of the copy-number algo: matrices as tab-separated
// tables ("%g"), value lists and target lists. Each writes its whole file
// under a temporary name and renames it into place; a file that cannot be
// written throws RuntimeError "CNV: Failed to open file <path>: <error>" or
// "CNV: Failed to close file <path>: <error>".
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "algo/copynumber/matrix.h"

class TextOutput;

// Opens out for fileName, or throws the open failure above.
FILE* openText(TextOutput& out, const std::string& fileName);
// header (when not empty) on the first line; each row starts with its label
// and a tab when labels is not empty and the label is not empty.
void writeMatrixText(const Matrix& m, const std::string& fileName, const std::string& header,
                     const std::vector<std::string>& labels);
// The same, left complete and closed under its temporary name in out: the
// caller commits it with the files it belongs to.
void writeMatrixText(const Matrix& m, const std::string& fileName, const std::string& header,
                     const std::vector<std::string>& labels, TextOutput& out);
// One "%g" value per line.
void writeValueList(const std::string& fileName, const double* values, int32_t count);
// contig, 1-based start, end and name, tab-separated, one target per line.
void writeTargetList(const std::string& fileName, const std::vector<const IntervalRecord*>& targets);
