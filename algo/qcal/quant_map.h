// The quality quantization map of a calibration table: a byte per quality,
// the observation count per quality (the table's "Count" column), static
// quantization levels, and the quantization of a count histogram that the
// table writer computes.
#pragma once

#include <cstdint>
#include <vector>

struct QuantMap {
  std::vector<uint8_t> map;
  std::vector<int64_t> counts;

  int32_t entries() const { return static_cast<int32_t>(map.size()); }
  // n zeroed entries.
  void resize(int32_t n);
  // map[i] = i, counts zeroed.
  void setIdentity(int32_t n);
  // Remaps every entry through the levels (see quant_map.cpp); no levels
  // leave the map unchanged.
  void applyStaticLevels(const std::vector<int32_t>& levels, bool roundDown);
  // One "Quantized" row (QualityScore, Count, QuantizedScore). A level
  // outside the map is reported and skipped (true); false after its message
  // for a row that is not three fields or has a negative level.
  bool parseTableRow(const char* line);

  // The map the table writer prints: the histogram's qualities 0..size-1
  // merged into levels intervals (at least 1; as many as qualities keeps
  // each its own) by least penalty, qualities up to floor adding no penalty.
  static QuantMap quantizeHistogram(const std::vector<int64_t>& histogram, int32_t levels, int32_t floor,
                                    int32_t maxQ);
};

// The remapping of qualities 0..253 by static levels.
std::vector<uint8_t> staticLevelRemap(std::vector<int32_t> levels, bool roundDown);
