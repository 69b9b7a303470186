// Process-wide tables of the Somavix small-variant caller: the base codes
// (the shared table), and the base-quality likelihood rows and the dbgloc
// debug locations, filled on the main thread when a RErovivududaNovoBase is
// built and only read afterwards. Ranges are 0-based with exclusive ends.
#pragma once

#include <array>
#include <cstdint>

#include "algo/vcalgo/debug_locations.h"
#include "base/nucleotide_codes.h"

// A 0, C 1, G 2, T 3, any other character (lower case too) 4.
inline constexpr const std::array<uint8_t, 256>& baseCode = kNucleotideCodes;
// Per base quality q = 0..256, with e = 10^(-q/10) and c = 1 - e:
// log10(c), log10(c/2 + e/6), log10(e/3), c, c/3, e/3, log10(2c/3).
extern double qualTable[257][7];
// log10(0.5).
extern const double H;

// Fills qualTable and reads the environment variable dbgloc
// (regions skipped when they do not parse; the level after "#" read with
// atoi; 1 without one).
void setUpTNnovoTables();
// The debug locations read by the last setUpTNnovoTables.
const DebugLocations& tnNovoDebugLocations();
// The debug level when a debug location matches [start, end) of contig, else 0.
inline int32_t debugLevelAt(const char* contig, uint32_t start, uint32_t end) {
  return tnNovoDebugLocations().levelAt(contig, start, end);
}
