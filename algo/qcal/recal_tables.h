// Start-up tables of base-quality recalibration: base codes and complements,
// event and base letters, the platform classes, and the prior and
// log-probability tables of the empirical-quality estimate. Filled once by
// initRecalTables before main; read-only afterwards and safe to read from any
// thread.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline constexpr int kBaseIndexInvalid = 4;  // N, IUPAC codes, '='
inline constexpr int kPriorTableMax = 40;
inline constexpr int kLogTableMaxQual = 60;

// The builders of the tables; the start-up tables hold exactly what they give.
std::vector<int32_t> makeBaseIndexTable();  // 256 entries
std::vector<uint8_t> makeComplementTable();  // 256 entries
std::string makeEventLetters();              // "MID"
std::string makeBaseLetters();               // "ACGT"
// (maxIndex + 1) * round(resolution) entries; entry i is for the value
// i / resolution. Infinite priors are stored as the most negative double.
std::vector<double> makePriorTable(int maxIndex, double resolution);
std::vector<double> makeErrorLogTable(int maxQual, double resolution);
std::vector<double> makeCorrectLogTable(int maxQual, double resolution);
// Platform name (upper case) to platform class.
void initPlatformTable(std::map<std::string, int>& table);

namespace recal_detail {
extern int32_t baseIndex[256];
extern uint8_t complement[256];
extern double prior[kPriorTableMax + 1];
extern double errorLog[kLogTableMaxQual + 1];
extern double correctLog[kLogTableMaxQual + 1];
extern std::map<std::string, int> platforms;
}  // namespace recal_detail

inline constexpr char kEventLetters[] = "MID";
inline constexpr char kCalBaseLetters[] = "ACGT";  // base index to letter

// Byte to base index 0-3 (A, C, G, T; '*' is 0), or kBaseIndexInvalid.
inline constexpr const int32_t (&baseIndexTable)[256] = recal_detail::baseIndex;
// Byte to its complement; lower-case letters give upper-case complements.
inline constexpr const uint8_t (&complementTable)[256] = recal_detail::complement;
// Entry d: log10(0.9 e^(-2 d^2)), the prior of a quality d away from the reported one.
inline constexpr const double (&priorTable)[kPriorTableMax + 1] = recal_detail::prior;
// Entry q: log10 of the error and of the correct probability of quality q.
inline constexpr const double (&errorLogTable)[kLogTableMaxQual + 1] = recal_detail::errorLog;
inline constexpr const double (&correctLogTable)[kLogTableMaxQual + 1] = recal_detail::correctLog;
inline constexpr const std::map<std::string, int>& platformTable = recal_detail::platforms;

// Platform classes: 0-3 discrete cycles (one per base), 5-9 flow cycles.
inline constexpr int kPlatformPacbio = 2;
inline constexpr int kPlatformSolid = 1;
inline bool isDiscretePlatform(int platformClass) { return platformClass >= 0 && platformClass <= 3; }
inline bool isFlowPlatform(int platformClass) { return platformClass >= 5 && platformClass <= 9; }

// The class of the first platformTable key (in key order) that occurs in the
// upper-cased name; -1 when none does.
int matchPlatform(const std::string& upperName);
// matchPlatform of the name upper-cased.
int platformIndexOf(const char* name);
