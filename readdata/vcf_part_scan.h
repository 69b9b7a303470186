// The reader of a partial output before a merge copies it: reads its text
// whole, line by line, and refuses, naming the file and the line, what the
// byte-for-byte merges would copy into a broken output or trip over (a NUL
// byte, CR LF line ends, a cut last line, a record whose columns differ from
// the header's, a header or "#FGQB" line among the records, records out of
// order or on a contig without a contig line, POS 0, a record repeated in
// place, a QUAL that is no number). Returns where each contig's lines lie, so
// that the merge reads the open blocks and copies the records where the text
// has them rather than where an index says; and puts partial outputs in
// reference order (orderVcfParts).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "readdata/iohandle/genome_index.h"
#include "readdata/part_ranges.h"

class IOHandle;

// A --shard job's VCF part (a caller's, a GVCF, evidence) names the ranges
// its job read in a header line of its own, and announces there that its last
// line counts its records and holds the CRC-32 of every line between the
// "#CHROM" line and that one (its records and "#FGQB" lines):
//   ##QuorvaleCommandLine.ShardJob=<ID=ShardJob,Shards="chr1:1-5000">
//   ...
//   #JOBEND	records=7	crc32=1c291ca3
// The header digest leaves command-line lines out, so the line cannot make
// one job's header differ from another's; readers skip "#" lines among the
// records, as tabix does. A merge reads both and copies neither: what it
// writes, like a run without --shard, carries none.
// The start of every command-line header line.
inline constexpr char kCommandLineLinePrefix[] = "##QuorvaleCommandLine.";
inline constexpr char kShardJobId[] = "ShardJob";
inline constexpr char kShardJobLinePrefix[] = "##QuorvaleCommandLine.ShardJob=";
inline constexpr char kJobEndMark[] = "#JOBEND\t";

// The last line of a job's part, with its line end.
std::string jobEndLine(uint64_t records, uint32_t crc);

struct VcfPartRules {
  // "#FGQB" block lines of a partial GVCF are allowed where the merge reads
  // them (a contig's head before its records, the file's open block last);
  // without, every "#" line after the "#CHROM" line is refused.
  bool blockLines = true;
  // The contigs and their order. Null: the header's contig lines, in their
  // order.
  const std::map<std::string, uint32_t>* contigNumbers = nullptr;
  // Records on a contig outside that list: refused (false) or counted in
  // skipped (true: the evidence merge drops them).
  bool skipUnlistedContigs = false;
  // Lines of the structural-variant evidence files: QUAL may be "*", and as
  // every line has REF and ALT "*", only a line equal to the one before it
  // repeats it.
  bool evidence = false;
  // When set, each contig's records are indexed as they are read, in a
  // per-contig index of this kind (VcfPartContig::index): the merge copies
  // and indexes what the text holds, wherever the part's compressed blocks
  // fall and whatever its own index counts.
  const GenomeIndex* indexKind = nullptr;
  // Stops after the "#CHROM" line: the layout's header fields only.
  bool headerOnly = false;
};

// One contig's lines, in file order.
struct VcfPartContig {
  std::string name;
  int32_t number = -1;         // in rules.contigNumbers, or the header's contig lines
  int64_t headLine = -1;       // offset of its "#FGQB" head line; -1: none
  int64_t headLineNumber = 0;
  int32_t headStart = 0;       // 1-based start of the head block and its length (below 0: a marker, no positions)
  int32_t headLength = 0;
  int64_t tailLine = -1;       // offset of the file's last "#FGQB" line when it is this contig's open block
  int64_t tailLineNumber = 0;
  int32_t tailStart = 0;
  int32_t tailLength = 0;
  uint64_t records = 0;
  int64_t firstLineNumber = 0;  // of its first record; 0 without records
  int32_t firstPos = 0;         // 1-based POS of its first and last record
  int32_t lastPos = 0;
  int32_t recordsEnd = 0;       // 0-based end of the furthest-reaching record (END, or POS + REF length)
  std::string firstRecord;      // the first record's text, without its newline
  // What tells the first and the last record from another record at their
  // place: POS, REF and ALT, or the whole line (evidence).
  std::string firstKey;
  std::string lastKey;
  // Its records as the text has them (rules.indexKind; null without records).
  std::unique_ptr<GenomeIndex::ContigIndex> index;
};

struct VcfPartLayout {
  int64_t headerEnd = 0;  // offset after the "#CHROM" line
  int64_t end = 0;        // offset after the last line
  int columns = 0;        // of the "#CHROM" line
  // The header's contig lines in order (length UINT32_MAX when not given)
  // and its "##QuorvaleCommandLine." lines, without their line ends.
  std::vector<PartRanges::ContigLength> headerContigs;
  std::vector<std::string> commandLines;
  std::vector<VcfPartContig> contigs;
  uint64_t skipped = 0;  // records on unlisted contigs (skipUnlistedContigs)
  uint64_t blockLines = 0;  // "#FGQB" lines
  // It ends in a "#JOBEND" line whose count and checksum match its lines;
  // false for a part of an earlier version, and for a merge's output.
  bool endChecked = false;
};

// Reads in from its start to its end. name and path word the messages.
// Throws RuntimeError naming path and the line: "%s: Cannot merge file %s:
// line %lld <cause>\n"; also for a part whose "#JOBEND" line counts other
// records or holds another checksum than its lines give, has lines after
// it, or is missing where the header announces it (the part cut short).
VcfPartLayout scanVcfPart(IOHandle* in, const std::string& name, const std::string& path, const VcfPartRules& rules);

// One warning naming the parts whose records could not be checked (no
// "#JOBEND" line: an earlier version's, or a merge's output); none when
// paths is empty.
void warnUncheckedVcfParts(const std::string& name, const std::vector<std::string>& paths);

// Where a partial output's lines lie, for putting the parts in order.
struct VcfPartPlace {
  struct Point {
    int32_t contig = -1;  // VcfPartContig::number
    std::string contigName;
    int32_t pos = 0;      // 1-based
    std::string record;   // the record's key there; empty: a block line
  };
  std::string path;
  bool hasLines = false;  // a record or a block line of any kind
  Point start;            // the smallest place of its lines
  bool occupies = false;  // a record or a block line that holds positions
  Point first;            // the first and the last of those
  Point last;
};

// The ranges a partial output holds, from its header: the Shards of its
// "ShardJob" line (a job's, as it read them), else the Shards of the
// command-line line of algo (a merged group's), else the --shard list of that
// line's CommandLine (a job's of an earlier version), over the contig lines;
// without a line of algo, the only other command-line line. Unknown without such a line, and for a file
// named by its CommandLine that holds records but no "#FGQB" line, which
// every job's part has: a group merged before ranges were kept names its
// first job's shards only.
PartRanges vcfPartRanges(const VcfPartLayout& layout, const std::string& algo);

// vcfPartRanges of the file at path, read cheaply and checked no further: its
// header, and only for ranges taken from a job's --shard list its records up
// to the first "#FGQB" line. Unknown when the file cannot be opened or read
// as a VCF header (a merge's output name may be anything).
PartRanges vcfFileRanges(const std::string& path, const std::string& algo);

// The value of key in a "##key=<...>" header line (quotes removed, \" and
// \\ unescaped); false when the line has no such key.
bool structuredLineValue(std::string_view line, std::string_view key, std::string& value);

// The command-line line text with its Shards value set to shards (added
// before the closing ">" when the line has none).
std::string withShards(const std::string& line, const std::string& shards);

VcfPartPlace placeOfVcfPart(const std::string& path, const VcfPartLayout& layout);

// The order in which partial outputs are merged (indexes into places): in
// reference order by their first line (the header's contig order, then the
// position), then the parts without lines, by path; so that parts given in
// any order merge to the same bytes. Refuses two parts whose ranges overlap
// (the next part's first record or block before the previous part's last
// one, or at its place and the same record): overlapping or repeated shards.
// rangesMayOverlap (mate evidence, whose lines lie at the mates' places):
// only a part whose first line is another's is refused. Throws RuntimeError
// "%s: Partial files %s and %s overlap (...); is a part given twice?\n".
std::vector<size_t> orderVcfParts(const std::string& name, const std::vector<VcfPartPlace>& places,
                                  bool rangesMayOverlap);
