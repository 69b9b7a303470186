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
// The callable count of a merge of parts (output paths): the sum of their
// statistics files' counts. Parts of which none has a statistics file give 0
// with a warning; a part that does not exist gives 0 without a word (the
// merge then fails naming it).
// Throws RuntimeError naming the first part whose statistics file is missing
// where others have one, holds no count or cannot be read; or a count that is
// not one, or a sum past 2^64.
uint64_t mergedCallableCount(const std::string& name, const std::vector<std::string>& parts);
