// Calibration table texts made by hand for the recalibration tests.
#pragma once

#include <string>
#include <vector>

#include "algo/qcal/qcal_args.h"

// Builds the text of a calibration table from lists of rows, so that a test fills in only the rows
// it cares about. The defaults are the standard arguments and a quantization map that leaves
// qualities as they are. Rows are given without a line end, which str() adds, except argumentRows,
// which holds its own.
struct TableText {
  std::string argumentRows = QCalArgs().tableRows();
  std::vector<std::string> quantized = identityRows();
  std::vector<std::string> readGroups;  // RecalTable0 rows
  std::vector<std::string> qualities;   // RecalTable1 rows
  std::vector<std::string> covariates;  // RecalTable2 rows
  int tableCount = 5;

  static std::vector<std::string> identityRows() {
    std::vector<std::string> rows;
    for (int q = 0; q <= 93; ++q) rows.push_back(std::to_string(q) + "\t0\t" + std::to_string(q));
    return rows;
  }
  // Replaces one Arguments row by key.
  TableText& set(const std::string& key, const std::string& value) {
    // The key must be present, or replace throws std::out_of_range. Searching with the tab keeps a
    // key from matching a longer one that merely starts with it.
    const size_t at = argumentRows.find(key + "\t");
    const size_t end = argumentRows.find('\n', at);
    // The line end stays in place, so the row count is unchanged.
    argumentRows.replace(at, end - at, key + "\t" + value);
    return *this;
  }
  std::string str() const {
    auto rows = [](const std::vector<std::string>& r) {
      std::string s;
      for (const std::string& line : r) s += line + "\n";
      return s;
    };
    const std::string p = "#:QUORVALE_QCAL_TABLE:";
    size_t argCount = 0;
    // The row count is the number of line ends, so the last argument row needs one too.
    for (char c : argumentRows) argCount += c == '\n';
    // tableCount is only printed here. The five tables below are written whatever it says, so a
    // test can declare another number.
    std::string s = "#:QUORVALE_QCAL_TABLE.V1:" + std::to_string(tableCount) + "\n";
    s += p + "2:" + std::to_string(argCount) + ";\n" + p +
         "Arguments:Recalibration argument collection values used in this run\nArgument\tValue\n" + argumentRows + "\n";
    // The first number of each table heading is its column count, the second its row count, taken
    // from the list so that they agree.
    s += p + "3:" + std::to_string(quantized.size()) + "\n" + p +
         "Quantized:Quality quantization map\nQualityScore\tCount\tQuantizedScore\n" + rows(quantized) + "\n";
    s += p + "6:" + std::to_string(readGroups.size()) + "\n" + p +
         "RecalTable0:\nReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors\n" +
         rows(readGroups) + "\n";
    s += p + "6:" + std::to_string(qualities.size()) + "\n" + p +
         "RecalTable1:\nReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors\n" + rows(qualities) +
         "\n";
    s += p + "8:" + std::to_string(covariates.size()) + "\n" + p +
         "RecalTable2:\nReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\t"
         "Observations\tErrors\n" +
         rows(covariates) + "\n";
    return s;
  }
};
