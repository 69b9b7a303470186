#include "algo/onco/core/somatic_tables.h"

#include <cmath>

#include "base/log10_math.h"

double qualTable[257][7];
const double H = -0.30102999566398120;

namespace {

DebugLocations gDebugLocations;

}  // namespace

void setUpTNnovoTables() {
  for (int q = 0; q <= 256; ++q) {
    const double e = std::pow(10.0, -q / 10.0);
    const double c = 1.0 - e;
    double* row = qualTable[q];
    row[0] = std::log10(c);
    row[1] = approxLog10SumLog10(std::log10(c) + std::log10(0.5), std::log10(e / 3) + std::log10(0.5));
    row[2] = -q / 10.0 - 0.47712125471966244;
    row[3] = c;
    row[4] = c / 3;
    row[5] = e / 3;
    row[6] = std::log10(2 * c / 3);
  }
  gDebugLocations.parseEnvironment(DebugLocationRules());
}

const DebugLocations& tnNovoDebugLocations() { return gDebugLocations; }
