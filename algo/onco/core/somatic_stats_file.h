// The statistics file beside a somatic caller's VCF (".stats"), which the
// filter reads back: its path and its "callable" statistic.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The statistics file of an output path: its ".stats" sibling.
std::string somaticStatsPath(const std::string& outputPath);
// What became of the "callable" statistic of a statistics file.
enum class CallableStatus { kRead, kCannotOpen, kMissing, kInvalid };
// The text after "callable" and its tab, line end dropped, of the first such
// line after the header line; lines are read whole. kCannotOpen (errno set)
// when the file cannot be opened or read.
CallableStatus readCallableText(const std::string& statsPath, std::string& text);
// The same as a whole unsigned decimal count; kInvalid for any other text.
CallableStatus readCallableCount(const std::string& statsPath, uint64_t& count);
// Refuses a merge whose parts (output paths) have statistics files but one:
// throws RuntimeError naming the first part without one, whose callable count
// the merged file would leave out. Parts of which none has one pass.
void refuseMissingStats(const std::string& name, const std::vector<std::string>& parts);
