// Readers of the contamination table and the tumor segmentation table that
// the contamination model writes and the contamination and germline filters
// read. Both are local tab-separated text files, read whole and closed
// before the reader returns.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

// One segment of the tumor's minor-allele fraction: the 0-based half-open
// range [start, end) on contig.
struct AlleleFractionSegment {
  std::string contig;
  int32_t start = 0;
  int32_t end = 0;
  double minorAlleleFraction = 0;
};

// One data line of a contamination table.
struct ContaminationRow {
  double fraction = 0;
  double error = 0;  // NaN when the third column is missing or not a number
};
// The error the contamination model writes when it could use no site: the
// table then holds no estimate.
constexpr double kNoContaminationEstimate = 1;

// Sample name -> its row, read as readContaminationTable reads fractions.
std::map<std::string, ContaminationRow> readContaminationRows(const std::string& path);

// Sample name -> contamination fraction. The first line (the header) is
// skipped; a line without two tabs is skipped; the first line of a sample
// wins; the third column on is read past. Throws InvalidArgument when the
// file cannot be opened or a kept fraction is not a number in [0, 1), and
// RuntimeError when the file has no line at all or cannot be read or closed.
std::map<std::string, double> readContaminationTable(const std::string& path);

// The segments in file order. A "#" line naming "SAMPLE=" must name
// tumorSample; the heading line (first field "contig") is skipped. Throws
// InvalidArgument when the file cannot be opened, names another sample, or
// holds a segment line with fewer than four fields or a field that is not a
// number; RuntimeError when it has no "#" line (also when empty) or cannot
// be read or closed.
std::vector<AlleleFractionSegment> readSegmentationTable(const std::string& path, const std::string& tumorSample);
