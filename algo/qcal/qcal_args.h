// The recalibration argument set that travels with every calibration table
// (its "Arguments" section) and every partial count file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class LeWriter;
class LeReader;

struct QCalArgs {
  int32_t maxRecalQuality = 93;
  std::string binaryTagName;
  std::vector<std::string> covariates;
  std::string defaultPlatform;
  uint8_t deletionDefaultQuality = 45;
  std::string forcePlatform;
  int32_t indelContextSize = 3;
  uint8_t insertionDefaultQuality = 45;
  uint8_t lowQualityTail = 2;  // carried only; tailThreshold is what cuts tails
  int32_t maxCycleValue = 500;
  int32_t mismatchContextSize = 2;
  uint8_t mismatchDefaultQuality = 255;  // -1
  bool noStandardCovs = false;
  int32_t quantizingLevels = 16;
  double priorQuality = -1.0;  // read filter option prior
  bool runWithoutDbsnp = false;
  int32_t minQualToRecalibrate = 6;  // read filter option min_qual
  int32_t quantizationFlag = 0;
  uint8_t tailThreshold = 2;

  // One "Arguments" row, key and value separated by one tab. False, after
  // "Error: there should be 2 tokens in this line: <line>" on standard error,
  // for a row that is not two fields; false without a message for a boolean
  // key whose value is neither "true" nor "false". Unknown keys are accepted.
  bool parseTableRow(const char* line);
  // The 17 "Arguments" rows of a table file, each ending in a newline.
  std::string tableRows() const;
  // Fields in the order of the partial count file.
  void write(LeWriter& out) const;
  // False when the file ends first.
  bool read(LeReader& in);
  bool operator==(const QCalArgs&) const = default;
};
