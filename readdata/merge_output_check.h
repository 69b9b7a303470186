// The check of a merge's output name before anything is written: whether an
// existing file under that name is a job's part or a merged group of a
// sharded run, of any kind, that the merge would write over. A shell glob
// (part*) puts the first job's part where the output belongs; a part of
// another layout or of another algo is as easily named by mistake.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "readdata/part_ranges.h"

// The trailer that ends a binary partial count file (QualCal's): these eight
// bytes, the ranges' and the contigs' text (each a uint32 length and its
// bytes, as text() and contigsText() write them), then a CRC-32.
inline constexpr char kBinaryPartTrailer[8] = {'Q', 'V', 'S', 'H', 'A', 'R', 'D', 'S'};

// What an existing file records of a sharded run.
struct RecordedRanges {
  // The file is a job's part or a merged group of parts.
  bool part = false;
  // Its ranges; unknown when it says it is a part but not which ranges it
  // holds (a BAM part, range lines that do not parse).
  PartRanges ranges;
  // For a part without ranges: what shows it is one, for a message.
  std::string sign;
  // A job's own VCF-kind part (its header's ShardJob line), never a group:
  // no merge writes one, whatever ranges it holds.
  bool job = false;
};

// The ranges the file at path records, whatever its kind and whatever its
// checksum says: a VCF-kind part or group (its command-line line of algo,
// else that of any other algo: vcfFileRanges); a BAM or CRAM part (its @PG
// command line ends in the word a --shard run writes in place of the output
// name, and names no ranges); a text or table part (a "#SHARDS" line among
// its first lines, with the "#CONTIGS" line after it); a binary partial count
// file (its trailer). Only a regular file is read, as stat tells by its name:
// opening a FIFO would wait for a writer, and a device or a pipe would lose
// what it holds. Anything else, and a file that cannot be read, records none.
RecordedRanges recordedRanges(const std::string& path, const std::string& algo);

// What a merge writes, which tells its own earlier output from other files.
struct MergeOutputKind {
  // A VCF-kind merge (its output records the parts' ranges): one of its
  // parts, whose algos' command-line lines the output has too.
  std::string vcfPart;
  // A merge of text parts (its output records none): the line its output
  // begins with (kCallStatsTitle, kCoverageTrackLine).
  std::string textStart;
  // Where headers do not tell kinds apart (Somavix's data and mate
  // evidence): the kind a VCF's records are of, or empty when they do not
  // say; a file of another kind than vcfPart's is no output of this merge.
  std::function<std::string(const std::string& path)> recordKind;
};

// Refuses a merge whose output names an existing file that records the
// ranges of a sharded run (recordedRanges): a job's part of any kind or
// layout, or a group, which the merge would write over. Only a VCF-kind
// merge goes on over a file that records the union of the parts' ranges
// and the command lines of own.vcfPart's algos and is no job's part: its own
// earlier output (in another mode too: a GVCF where a VCF was). Dedup's,
// QualCal's and the text merges' outputs record no ranges, so every file that
// does is refused there. A new name or a file that records no ranges is written over; but a
// call-statistics table or a coverage track (a merged group carries no
// ranges) is refused unless the merge writes texts that begin as it does
// and no row names a place that no part holds. Throws RuntimeError naming
// the file and how to go on; glob is the kind's example of a glob that puts
// a part first ("part*.vcf.gz"). Call it before anything is opened for
// writing: the file and its companions stay as they are.
void refuseOutputThatIsAPart(const std::string& name, const std::string& outputPath,
                             const std::vector<RangedPart>& parts, const std::string& glob,
                             const MergeOutputKind& own = MergeOutputKind());
