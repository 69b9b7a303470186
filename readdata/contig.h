// Genomic ranges: the Contig record, region text ("chr1:1000-2000") and region maps.
//
// Ranges are 0-based with exclusive ends; region text is 1-based and inclusive.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

// An end of kContigToEnd means "to the end of the contig"; consumers clamp it
// once the contig's length is known.
inline constexpr uint32_t kContigToEnd = 0xFFFFFFFFu;

// Name of the pseudo-contig that holds reads without coordinates.
inline constexpr const char* kNoCoorContig = "NO_COOR";

// A range on one contig. The name is not owned: it points at a reference index,
// an IntervalList, a RegionMap key or the caller's text.
struct Contig {
  const char* name = nullptr;
  uint32_t start = 0;
  uint32_t end = 0;
};

// Contig name -> its ranges; used for region and shard lists.
using RegionMap = std::map<std::string, std::vector<Contig>>;

// Parses region text into region. Accepted: "name", "name:", "name:S",
// "name:S-E", "name:S+L", "name:S-", "name:S+", "NO_COOR:anything". The name runs
// to the last colon. On success the colon is overwritten with a terminator and
// region.name points at text; on failure text is unchanged. Numbers that are
// zero, signed negative or beyond 32 bits fail, as do ranges with end <= start.
bool parseRegion(Contig& region, char* text);
// parseRegion that also fails when text follows the range ("chr1:1-150k",
// "chr1:5-5-9", "chr1:100-x"), which parseRegion ignores: for region text a
// user types, where a typo must not shrink the region. Blanks, tabs and CRs
// before and after the region are no such text: they are cut off
// (" chr1:1000 " is the single base). cause then says what follows, that the
// end is before the start, or which text is no position; it is empty for the
// other failures parseRegion has too. On failure text is unchanged.
bool parseWholeRegion(Contig& region, char* text, std::string& cause);
// Whether a name is one of the contigs region text may name (the run's
// reference, a part's header).
using ContigNameTest = std::function<bool(std::string_view name)>;
// parseWholeRegion, except that text that is, blanks around it cut, the whole
// name of a contig isContig knows names that whole contig: a name may hold
// ':' ("HLA-A*01:01:01:01"), which the range reading cuts at its last ':'.
bool parseRegionText(Contig& region, char* text, const ContigNameTest& isContig, std::string& cause);
// parseRegion, or parseRegionText when whole is set, printing
// "Failed to parse interval string %s\n" (control characters shown as \r,
// \t, ...; the cause after ": " when known) on failure. The one parse of the region lists below.
bool parseRegionItem(Contig& region, char* text, bool whole, const ContigNameTest& isContig = {});

// "name:S-E" (1-based), or the bare name for NO_COOR. At most 255 characters.
std::string formatRegion(const Contig& region);

// Parses comma-separated region text (cut in place) and appends each range to
// map[name], re-pointing its name at the map's key. Items with an empty name
// are skipped. On a bad item prints "Failed to parse interval string %s\n" and
// returns false; earlier items stay in the map. whole: items are parsed with
// parseRegionText.
bool parseRegionList(char* text, RegionMap& map, bool whole = false, const ContigNameTest& isContig = {});

// Sorts and merges overlapping or touching ranges of every entry, drops empty
// ranges and erases entries that had no ranges. Returns the ranges left.
uint64_t mergeRegionMap(RegionMap& map);
