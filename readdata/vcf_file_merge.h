// Merges of sorted VCF pieces into one sorted, indexed output; every data line
// is copied byte for byte, never parsed into a record.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/contig.h"

class VCFHeader;
class thread_coop;

// Path -> byte ranges [start, end) of sorted runs in it; an end <= 0 means
// the end of the file.
using VcfRangeMap = std::map<std::string, std::vector<std::pair<int64_t, int64_t>>>;

// Merges the ranges (files in path order, then ranges in order) into outPath
// (BGZF when it ends in ".gz") with its index. header null: the first file's
// header is written. threads sets the number of reader threads (threads / 2,
// at least one); pool, when given, compresses the output's blocks. contigs
// numbers the lines; lines of other contigs are dropped. withIndex false: no
// index is saved (a device or FIFO output). indexedName: when outPath is a
// temporary name renamed afterwards, the final name, which messages name and
// an .idx index records. Throws RuntimeError, also when the inputs are not
// sorted.
void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const VcfRangeMap& ranges,
                   const char* outPath, const VCFHeader* header, int threads, thread_coop* pool,
                   bool withIndex = true, const std::string& indexedName = std::string());

// mergeVcfFiles over whole files (read in path order; a path listed twice is
// merged twice).
void mergeVcfFilesByRegion(const std::string& name, const std::vector<Contig>& contigs,
                           const std::vector<std::string>& paths, const char* outPath, const VCFHeader* header,
                           int threads, thread_coop* pool, bool withIndex = true,
                           const std::string& indexedName = std::string());
