/*
 * Parses two kinds of tab-separated table into memory: contamination fractions by sample, and the
 * tumor's minor-allele fractions by segment. Each reader takes lines one at a time from a
 * TableFile, cuts them at tabs, checks the numbers it keeps and throws at the first bad one, so a
 * caller gets a whole result or none. Lines with too few columns are passed over in the
 * contamination table but refused in the segmentation table. The map of plain fractions is derived
 * from the full rows, so both views keep the same lines and throw the same errors.
 */
#include "algo/onco/tnfilter/tn_filter_tables.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "algo/onco/core/table_file.h"
#include "base/exception.h"
#include "base/text_parse.h"

namespace {

// These two names only open the messages of exceptions, to tell which filter's input is at fault.
const char* const kContamination = "ContaminationTNFilter";
const char* const kGermline = "GermlineTNFilter";
const char* const kSegmentationHeading = "contig\tstart\tend\t";
// The first columns of ContaminationAssessment's table, another algo's estimate.
const char* const kAssessmentHeading = "name\tpopulation\t";

}  // namespace

std::map<std::string, ContaminationRow> readContaminationRows(const std::string& path) {
  TableFile file(path, std::string(kContamination) + ": cannot open contamination file " + path,
                 std::string(kContamination) + ": cannot read contamination file " + path);
  std::string line;
  if (!file.next(line))
    throw RuntimeError(std::string(kContamination) + ": Empty input contamination file " + path);
  // ContaminationModel writes the two tables in one run: the other one is
  // the likely mix-up, which its first line gives away.
  const bool segments = (line.starts_with("#") && line.find("SAMPLE=") != std::string::npos) ||
                        line.starts_with(kSegmentationHeading);
  // Neither flag rejects the file by itself: they only choose the explanation appended when a
  // fraction below turns out bad.
  const bool assessment = line.starts_with(kAssessmentHeading);
  std::map<std::string, ContaminationRow> out;
  while (file.next(line)) {
    const size_t first = line.find('\t');
    if (first == std::string::npos) continue;
    const size_t second = line.find('\t', first + 1);
    if (second == std::string::npos) continue;
    std::string sample = line.substr(0, first);
    // Tested before the fraction is parsed, so a repeated sample's later lines are not validated
    // either.
    if (out.count(sample)) continue;  // the first line of a sample wins
    // For "s1\t0.02\t0.001" the tabs are at 2 and 7, so the text is the 4 characters from 3 on,
    // "0.02".
    const std::string text = line.substr(first + 1, second - first - 1);
    char* end = nullptr;
    // strtod also accepts "nan"; the range test below is written as a negation so that NaN, which
    // fails both comparisons, is refused too.
    const double fraction = std::strtod(text.c_str(), &end);
    // atof would read "abc" as 0; a negative fraction or one of 1 and more
    // makes every contamination probability meaningless.
    if (end == text.c_str() || !(fraction >= 0 && fraction < 1))
      throw InvalidArgument(std::string(kContamination) + ": contamination " + text + " of sample " + sample +
                            " in contamination file " + path + " is not a number in [0, 1)" +
                            (segments ? ": " + path +
                                            " is the segmentation table (columns contig, start, end, "
                                            "minor_allele_fraction), which --tumor_segments takes, not the "
                                            "contamination table (columns sample, contamination, error) that "
                                            "ContaminationModel writes to its output path"
                            : assessment ? ": " + path +
                                               " is ContaminationAssessment's table (columns name, population, "
                                               "population_fit, contamination, ...), another algo's estimate: "
                                               "--contamination takes the contamination table (columns sample, "
                                               "contamination, error) that ContaminationModel writes to its output "
                                               "path"
                                         : ""));
    // The third column ends at a tab, a line break or the end of the line. With none found the
    // length comes out huge, and substr cuts it to what is left.
    const std::string errorText = line.substr(second + 1, line.find_first_of("\t\r\n", second + 1) - second - 1);
    double error = std::strtod(errorText.c_str(), &end);
    // A missing error does not cost the sample its row: the fraction is still usable without it.
    if (end == errorText.c_str()) error = std::nan("");
    out.emplace(std::move(sample), ContaminationRow{fraction, error});
  }
  file.close();
  return out;
}

std::map<std::string, double> readContaminationTable(const std::string& path) {
  std::map<std::string, double> out;
  for (const auto& [sample, row] : readContaminationRows(path)) out.emplace(sample, row.fraction);
  return out;
}

std::vector<AlleleFractionSegment> readSegmentationTable(const std::string& path, const std::string& tumorSample) {
  TableFile file(path, std::string(kGermline) + ": cannot open segmentation table file " + path,
                 std::string(kGermline) + ": cannot read segmentation table file " + path);
  std::vector<AlleleFractionSegment> segments;
  // Set by any "#" line, with or without a sample name.
  bool metadata = false;
  std::string line;
  // Counts comment and heading lines too, so that the number in a message is the line's place
  // among all those read.
  for (int number = 1; file.next(line); ++number) {
    if (line[0] == '#') {
      metadata = true;
      // The whole rest of the line after the 7 characters of "SAMPLE=" must equal the name: in
      // "#<METADATA>SAMPLE=T1" the tag is at 11 and the name is compared from 18.
      const size_t at = line.find("SAMPLE=");
      if (at != std::string::npos && line.compare(at + 7, std::string::npos, tumorSample) != 0)
        throw InvalidArgument(std::string(kGermline) + ": sample name in segmentation table file " + path +
                              " does not match tumor sample name. ");
      continue;
    }
    std::vector<std::string> fields;
    // The piece after the last tab is a field too, even when empty, so an empty line gives one
    // empty field and fails the count check below.
    for (size_t from = 0;;) {
      const size_t tab = line.find('\t', from);
      fields.push_back(line.substr(from, tab == std::string::npos ? std::string::npos : tab - from));
      if (tab == std::string::npos) break;
      from = tab + 1;
    }
    // Only the heading line: a contig may well be named "contig_12".
    if (fields[0] == "contig") continue;
    if (fields.size() < 4)
      throw InvalidArgument(std::string(kGermline) + ": Incomplete line in segmentation table file " + path + ": " +
                            line);
    AlleleFractionSegment segment;
    segment.contig = fields[0];
    // Whole fields only: "1e308" or "12abc" is no position, and a fraction of
    // NaN or outside [0, 1] would make every germline probability meaningless.
    uint64_t start = 0, end = 0;
    const char* cause = nullptr;
    // The first test that fails names the cause and the later fields are left unparsed. The
    // INT32_MAX limits make the casts to int32_t below lossless.
    if (parseDigits(fields[1], INT32_MAX, start) != 0 || start < 1)
      cause = "the start must be a whole number from 1 to 2147483647";
    else if (parseDigits(fields[2], INT32_MAX, end) != 0)
      cause = "the end must be a whole number from 0 to 2147483647";
    else if (parseDecimal(fields[3], 0, 1, segment.minorAlleleFraction) != 0)
      cause = "the minor-allele fraction must be a number from 0 to 1";
    if (cause != nullptr)
      throw InvalidArgument(std::string(kGermline) + ": Invalid segment in segmentation table file " + path +
                            " line " + std::to_string(number) + ": " + line + " (" + cause + ")");
    // The file counts from 1 with the end included: 1 to 100 becomes [0, 100), so only the start
    // moves. The check for a start of at least 1 keeps it from going negative.
    segment.start = static_cast<int32_t>(start - 1);
    segment.end = static_cast<int32_t>(end);
    segments.push_back(std::move(segment));
  }
  if (!metadata) throw RuntimeError(std::string(kGermline) + ": Empty segmentation table file " + path);
  file.close();
  return segments;
}
