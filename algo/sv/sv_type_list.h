// SV type selection: the sv_type list ("DEL,DUP", "ALL,-FUS") as a set of type
// bits that switch the core's calling stages on and off.
#pragma once

#include <cstddef>
#include <string_view>

namespace sv {

inline constexpr int kSvTypeDel = 1;
inline constexpr int kSvTypeInv = 2;
inline constexpr int kSvTypeDup = 4;
inline constexpr int kSvTypeFus = 8;
inline constexpr int kSvTypeAll = -1;  // every bit

// The bit of one type name, compared without regard to case: kSvTypeAll for
// "ALL". An unknown name writes "Error: unrecognized SV Type: " and the
// upper-cased name to standard error and gives 0.
int svTypeBit(const char* text, size_t length);

// The types a comma-separated list selects. A name may carry a leading '-'
// to exclude it, which only matters together with "ALL": with "ALL" anywhere
// the result is every bit less the excluded ones, else the union of the named
// types. Unknown names are reported and ignored.
int parseSvTypeList(std::string_view text);

}  // namespace sv
