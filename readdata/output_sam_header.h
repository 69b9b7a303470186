// The header of an alignment file the system writes: the merged input header
// plus the lines that replace or extend it, the inputs' program records
// merged into one consistent chain set, the system's own @PG records, and
// the rendering into a raw BamHeader.
#pragma once

#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/contig.h"

class SamHeader;

// What a --shard run's @PG command line ends in, in place of the output's
// name, so that the parts of all jobs share one header for samtools cat; it
// tells a BAM or CRAM part.
inline constexpr char kShardedBamOutputWord[] = "QUORVALE_SHARDED_BAM_OUTPUT";

// Lines are stored without their line end. An empty list (or hdLine) means
// the base's; pgLines are always this header's own.
struct OutputSamHeader {
  explicit OutputSamHeader(const SamHeader* base) : base(base) {}

  const SamHeader* base;  // not owned, never null
  std::string hdLine;     // empty: "@HD\tVN:1.5\tSO:coordinate"
  std::vector<Contig> contigs;
  std::vector<std::string> rgLines;
  std::vector<std::string> pgLines;
  std::vector<std::string> coLines;
  std::vector<std::string> otherLines;
  std::set<std::string> programIds;  // IDs given to pgLines by the merge and addProgramRecord
  std::set<std::string> chainEnds;   // merged programs that no merged program names in PP
};

// Writes each line followed by "\n".
void writeLines(std::ostream& out, const std::vector<std::string>& lines);

// Fills pgLines, programIds and chainEnds from the base's program lines: one
// record per program run with the same ancestry over all inputs, IDs made
// unique, PP links renumbered. Throws RuntimeError naming the input for a
// @PG line without ID, a repeated ID, a PP naming no ID, or a PP cycle;
// the header is then unchanged.
void mergeProgramRecords(OutputSamHeader& header);

// Merges first when pgLines is empty, then appends one @PG line of the
// system per chain end (none when no input has a @PG line). The recorded
// command line has URL credentials masked and tabs and newlines escaped.
void addProgramRecord(OutputSamHeader& header, const std::string& idBase, const std::string& commandLine,
                      const std::string& programName);

// A new raw header (malloc'ed parts) for the writers; release it with
// freeBamHeader and then free. Never fails on content.
BamHeader* makeBamHeader(const OutputSamHeader& header);
