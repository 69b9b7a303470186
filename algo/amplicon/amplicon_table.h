// The amplicon table: BED8 rows whose range is a PCR product and whose thick
// range is its insert (the part between the two primers), and the position
// index the primer trimming engine searches.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct Amplicon {
  std::string contig;
  uint32_t pcrStart = 0;  // 0-based
  uint32_t pcrEnd = 0;    // exclusive
  std::string name;       // BED name, score and strand: kept, not interpreted
  std::string score;
  std::string strand;
  uint32_t insertStart = 0;
  uint32_t insertEnd = 0;
  std::string refBases;  // reference of [pcrStart, pcrEnd), filled by the engine
  int32_t id = 0;        // 0-based among the accepted rows
};

// Per contig, every amplicon under its PCR start and under its PCR end; equal
// positions keep table order (an amplicon's start entry before its end entry).
using AmpliconPositions = std::multimap<uint32_t, const Amplicon*>;
using AmpliconIndex = std::map<std::string, AmpliconPositions>;

// Appends the rows of the table at path (plain, or BGZF when the name ends in
// "gz") to amplicons and, when every row is good, indexes them in index. The
// pointers lead into amplicons, which must not change afterwards. Every
// problem is printed to standard error with its line number; false when any
// occurred (reading stops once ten have).
bool loadAmpliconTable(const char* path, std::vector<Amplicon>& amplicons, AmpliconIndex& index);
