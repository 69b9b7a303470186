// The genome ranges a partial output holds: the --shard list of the cluster
// job that wrote it, or the union of a merged group's parts, over the contigs
// of that job's reference. A merge checks them so that a part left out
// (a failed job's, a glob that missed one) or given twice (a copy) is refused
// by name instead of merged into a smaller or doubled result.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "readdata/contig.h"

struct PartRanges {
  struct ContigLength {
    std::string name;
    uint32_t length = 0;
    bool operator==(const ContigLength&) const = default;
  };
  // 0-based, end exclusive. contig indexes contigs; contigs.size() is NO_COOR,
  // whose one span is [0, 1).
  struct Span {
    uint32_t contig = 0;
    uint32_t start = 0;
    uint32_t end = 0;
  };

  // False for a part that carries no ranges (written before they were kept,
  // by a run without --shard, or a merge of such parts).
  bool known = false;
  std::vector<ContigLength> contigs;
  // In reference order, touching spans joined.
  std::vector<Span> spans;

  // "chr1:1-8000,chr2:1-120000,NO_COOR" (1-based, inclusive).
  std::string text() const;
  // "chr1:300000,chr2:120000".
  std::string contigsText() const;
  // One span as text.
  std::string spanText(const Span& s) const;
};

// The --shard values among a command line's driver options (before the first
// "--algo"): "--shard X" and "--shard=X", in order.
std::vector<std::string> shardOptionsOf(const std::string& commandLine);

// The ranges of --shard texts (comma-separated region lists, read as the
// driver reads them) over contigs. False, with out unknown, when a text does
// not parse, names a contig outside the list or nothing at all.
bool rangesOfShards(const std::vector<std::string>& shards, const std::vector<PartRanges::ContigLength>& contigs,
                    PartRanges& out);
// The same of the driver's parsed --shard selection, which keeps the ranges
// however the texts were spaced.
bool rangesOfRegions(const RegionMap& regions, const std::vector<PartRanges::ContigLength>& contigs, PartRanges& out);

// Reads text() over contigs (or the contigs of contigsText()). False when
// either does not parse or a span lies outside its contig.
bool parseRanges(const std::string& spans, const std::vector<PartRanges::ContigLength>& contigs, PartRanges& out);
bool parseRanges(const std::string& spans, const std::string& contigs, PartRanges& out);
bool parseContigLengths(const std::string& text, std::vector<PartRanges::ContigLength>& out);

// The spans of parts, by contig name (NO_COOR under its own), sorted and
// joined: what parts of other contig lists hold together.
class HeldByName {
 public:
  void add(const PartRanges& r);
  // The first 0-based position in [start, end) of contig that no span
  // holds; end when all are held.
  uint32_t firstNotHeld(const std::string& contig, uint32_t start, uint32_t end) const;
  // The spans of r, as text() writes them, that these do not hold.
  std::vector<std::string> notHeld(const PartRanges& r, bool withNoCoor = true) const;

 private:
  std::map<std::string, std::vector<std::pair<uint32_t, uint32_t>>> spans_;
};

// The spans of wanted on its contigs (NO_COOR left out) that held does not
// hold, as text() writes them, contigs matched by name; empty when held
// holds them all.
std::vector<std::string> spansNotHeld(const PartRanges& wanted, const PartRanges& held);

// Whether 0-based position pos of contig (an index into ranges.contigs) lies
// in a span.
bool rangesHold(const PartRanges& ranges, uint32_t contig, uint32_t pos);

// A partial output as a merge sees it before reading its data.
struct RangedPart {
  std::string path;
  PartRanges ranges;
  // Parts without ranges: a digest of what the part counts and whether it
  // counts anything, so that an equal copy can be warned about.
  std::string digest;
  bool holdsData = false;
};

// What a merge writes, which the warning about ranges no part holds says.
enum class MergedOutput {
  // A VCF, evidence or text that can itself be a part of a later merge.
  kPart,
  // Dedup's metrics or QualCal's table: final, it counts only its parts.
  kFinalTable,
};

// The one check of a merge's part list, before anything is written. Parts
// that all carry ranges must be made over the same contigs and their ranges
// must join into one run without a gap or an overlap: otherwise throws
// RuntimeError naming two parts and the range missing or held twice. When a
// part carries none, prints one warning naming those parts (their ranges
// could not be checked) and one for each pair of equal parts that hold data,
// one of them without ranges. When all carry ranges, warns in one line
// naming the ranges of the reference (and NO_COOR) that no part holds (the
// first or last job left out, or a group); NO_COOR only where unplacedReads
// says the merged output counts the unplaced reads (Dedup's metrics): the
// callers' and QualCal's outputs take nothing from them. Returns the union
// (unknown when a part carries none), which a merged part carries on.
PartRanges checkPartRanges(const std::string& name, const std::vector<RangedPart>& parts,
                           MergedOutput output = MergedOutput::kPart, bool unplacedReads = false);

// The spans of the reference (contigs of a length, then NO_COOR unless
// withNoCoor is false) that ranges do not hold, as text() writes them; empty
// when it holds all or is unknown.
std::string uncoveredText(const PartRanges& ranges, bool withNoCoor = true);

// The first few of a list of spans, comma-separated, then how many more
// there are ("and 3 more <more>").
std::string joinShown(const std::vector<std::string>& spans, const char* more);

// Why a final table (a merge's output or a run without --shard) given to a
// merge as a part is refused; table names its kind ("metrics table").
std::string finalTableGivenAsPart(const std::string& table);

