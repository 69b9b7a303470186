// The algo frame the haplotype-based somatic callers share (RErovivududa and
// the Somavix small-variant caller; VEverazerava2 for its samples): input
// checks, tumor/normal samples, header lines, the read window of a shard,
// and the area-info table with its per-shard parts.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo.h"

class PendingOutput;
class SamHeader;
class VCFHeader;

// "<algo>: Missing reference and bam input", "... Missing reference" or
// "... Missing bam input" (InvalidArgument) unless the run has both.
void requireReferenceAndReads(const std::string& algo, const AlgoContext& context);

// The allele-count priors of one and of two diploid samples (2 and 4
// chromosomes) at heterozygosity h (computeAlleleCountPriors).
std::vector<std::vector<double>> somaticPriors(double h);

// The eleven FILTER lines and the eight INFO lines of the callers' header.
void addSomaticFilterLines(VCFHeader& header);
void addSomaticInfoLines(VCFHeader& header);
// The annotations the callers switch on (FORMAT, INFO) and the standard INFO
// ones they switch off, each list ended by null.
extern const char* const kSomaticFormatAnnotations[];
extern const char* const kSomaticInfoAnnotations[];
extern const char* const kSomaticInfoOff[];

// The read window of a shard: margin = max(finderExtent, 100) before the
// shard (not below 0), margin + 600 after it (not past the contig end).
void somaticReadWindow(const AlgoContext& context, int finderExtent, uint32_t& windowStart, uint32_t& windowEnd);
// The first position a later shard's haplotype-BAM record can have, for the
// shard that ends at end: its read window, the activity kernel's reach and
// the region padding before it, with room to spare.
int32_t somaticHapBamLaterStart(uint32_t end);

// Characters of a side output's name kept after a part's "_<shard index>":
// its extension with the dot ("ai.tsv": 4), none when the file name has none.
int sidePartSuffixLength(const std::string& path);

// The area-info table of the callers: its header line, written when the table
// is created; one block of rows per shard, appended in genome order.
extern const char kAreaInfoHeader[];
// Creates the table at path under a PendingOutput (pending) and writes the
// header. Throws RuntimeError "<algo>: failed to create area info file. "
// with the path and the system error.
FILE* createAreaInfoTable(const std::string& algo, const std::string& path, std::unique_ptr<PendingOutput>& pending);
// Appends a shard's part to table (the file at tablePath) and removes the
// part. Throws RuntimeError: the part cannot be opened (after a perror line)
// "<algo>: failed to open temp file"; a short write "%s: Failed to write to
// file %s: %s\n" naming tablePath; a read error naming the part.
void appendAreaInfoPart(const std::string& algo, FILE* table, const std::string& tablePath, const std::string& part);
// Flushes and closes the table (table becomes null). Throws RuntimeError
// "%s: Failed to close file %s: %s\n" naming path when anything written
// failed. The caller commits the PendingOutput once its other outputs are done.
void closeAreaInfoTable(const std::string& algo, FILE*& table, const std::string& path);
// A shard's part of the table at tablePath, made by engine in the job's
// temporary directory (its name in part). Throws RuntimeError "Failed to open
// areainfo file" with the part's name and the system error.
FILE* openAreaInfoPart(const Algo::Engine& engine, const std::string& tablePath, std::string& part);
// Closes a part (set to null; nothing when null). Throws RuntimeError "%s:
// Failed to close file %s: %s\n" naming the part when a write failed.
void closeAreaInfoPart(const std::string& algo, FILE*& file, const std::string& part);
