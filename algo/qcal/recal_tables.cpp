/*
 * Fills the lookup tables for base codes, complements, priors, log probabilities and platform
 * classes during static initialisation. The builders return fresh vectors, which initRecalTables
 * copies into fixed global arrays, while the platform map is filled in place. The init priorities
 * order the work: the map at 1019 is constructed before the Init object at 1020 fills it.
 */
#include "algo/qcal/recal_tables.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstring>

#include "base/log10_math.h"

namespace recal_detail {
int32_t baseIndex[256];
uint8_t complement[256];
double prior[kPriorTableMax + 1];
double errorLog[kLogTableMaxQual + 1];
double correctLog[kLogTableMaxQual + 1];
__attribute__((init_priority(1019))) std::map<std::string, int> platforms;
}  // namespace recal_detail

std::vector<int32_t> makeBaseIndexTable() {
  std::vector<int32_t> t(256, kBaseIndexInvalid);
  const char* upper = "ACGT";
  for (int i = 0; i < 4; ++i) {
    t[static_cast<uint8_t>(upper[i])] = i;
    t[static_cast<uint8_t>(tolower(upper[i]))] = i;
  }
  t['*'] = 0;
  return t;
}

std::vector<uint8_t> makeComplementTable() {
  std::vector<uint8_t> t(256);
  // Starting from the identity leaves N and other bytes unchanged.
  for (int i = 0; i < 256; ++i) t[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  const char* from = "ACGTacgt";
  const char* to = "TGCATGCA";
  for (int i = 0; i < 8; ++i) t[static_cast<uint8_t>(from[i])] = static_cast<uint8_t>(to[i]);
  return t;
}

std::string makeEventLetters() { return "MID"; }
std::string makeBaseLetters() { return "ACGT"; }

namespace {

// The range includes maxIndex, hence the + 1: maxIndex 40 at resolution 1 gives 41 entries, the
// size of the array prior.
size_t binCount(int maxIndex, double resolution) {
  return static_cast<size_t>(maxIndex + 1) * static_cast<size_t>(std::lround(resolution));
}

}  // namespace

std::vector<double> makePriorTable(int maxIndex, double resolution) {
  std::vector<double> t(binCount(maxIndex, resolution));
  for (size_t i = 0; i < t.size(); ++i) {
    const double d = static_cast<double>(i) / resolution;
    const double v = std::log10(0.9 * std::exp(-2.0 * d * d));
    // At resolution 1 this applies from d = 20 on, where exp(-800) underflows to 0 and its
    // logarithm is infinite.
    t[i] = std::isinf(v) ? -DBL_MAX : v;
  }
  return t;
}

std::vector<double> makeErrorLogTable(int maxQual, double resolution) {
  std::vector<double> t(binCount(maxQual, resolution));
  // At resolution 1, entry 30 is -3, an error probability of 0.001.
  for (size_t i = 0; i < t.size(); ++i) t[i] = -(static_cast<double>(i) / resolution) / 10.0;
  return t;
}

std::vector<double> makeCorrectLogTable(int maxQual, double resolution) {
  std::vector<double> t(binCount(maxQual, resolution));
  for (size_t i = 0; i < t.size(); ++i)
    t[i] = std::log10(1.0 - powerOfTen(-(static_cast<double>(i) / resolution) / 10.0));
  return t;
}

void initPlatformTable(std::map<std::string, int>& table) {
  table = {{"454", 5},     {"CAPILLARY", 8},  {"COMPLETE", 3}, {"DNBSEQ", 3}, {"HELICOS", 9}, {"ILLUMINA", 0},
           {"IONTORRENT", 6}, {"LS454", 5}, {"PACBIO", 2},   {"SLX", 0},    {"SOLEXA", 0},  {"SOLID", 1}};
}

int matchPlatform(const std::string& upperName) {
  // A name holding "LS454" already matches the key "454", which sorts first; both have class 5, so
  // the result is the same.
  for (const auto& [key, platformClass] : platformTable)
    if (upperName.find(key) != std::string::npos) return platformClass;
  return -1;
}

int platformIndexOf(const char* name) {
  std::string upper(name);
  // The cast matters: toupper is undefined for a negative char other than EOF.
  for (char& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  return matchPlatform(upper);
}

namespace {

void initRecalTables() {
  using namespace recal_detail;
  const std::vector<int32_t> b = makeBaseIndexTable();
  // Each memcpy takes the array's size, not the vector's, so a builder must return at least that
  // many entries.
  std::memcpy(baseIndex, b.data(), sizeof baseIndex);
  const std::vector<uint8_t> c = makeComplementTable();
  std::memcpy(complement, c.data(), sizeof complement);
  const std::vector<double> p = makePriorTable(kPriorTableMax, 1);
  std::memcpy(prior, p.data(), sizeof prior);
  const std::vector<double> e = makeErrorLogTable(kLogTableMaxQual, 1);
  std::memcpy(errorLog, e.data(), sizeof errorLog);
  const std::vector<double> k = makeCorrectLogTable(kLogTableMaxQual, 1);
  std::memcpy(correctLog, k.data(), sizeof correctLog);
  initPlatformTable(platforms);
}

struct Init {
  Init() { initRecalTables(); }
};
// Before other start-up code of the unit's users.
__attribute__((init_priority(1020))) Init init;

}  // namespace
