/*
 * Turns the shard ranges of a sharded run into spans over a contig list and back into text, and
 * checks that parts to be merged fit together. Spans are 0-based and half-open and refer to
 * contigs by index; the text is 1-based with inclusive ends. Unplaced reads count as a contig of
 * length 1 whose index is one past the last, so they sort and join like any other span. The
 * readers sort and join their spans before setting known, and checkPartRanges and uncoveredText
 * build on that order. HeldByName compares by contig name instead, for ranges whose contig lists
 * may differ.
 */
#include "readdata/part_ranges.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "base/exception.h"
#include "base/string_util.h"
#include "base/text_parse.h"

namespace {

using ContigLength = PartRanges::ContigLength;
using Span = PartRanges::Span;

// NO_COOR is one unit past the last contig.
uint32_t lengthOf(const PartRanges& r, uint32_t contig) {
  return contig < r.contigs.size() ? r.contigs[contig].length : 1;
}

// Sorts and joins touching or overlapping spans.
void normalise(PartRanges& r) {
  std::sort(r.spans.begin(), r.spans.end(), [](const Span& a, const Span& b) {
    return a.contig != b.contig ? a.contig < b.contig : a.start != b.start ? a.start < b.start : a.end < b.end;
  });
  std::vector<Span> joined;
  for (const Span& s : r.spans) {
    // Since ends are exclusive, an equal start and end means the spans touch: 0-100 and 100-250
    // become 0-250. The max keeps a span that lies inside the former one from shortening it.
    if (!joined.empty() && joined.back().contig == s.contig && s.start <= joined.back().end)
      joined.back().end = std::max(joined.back().end, s.end);
    else
      joined.push_back(s);
  }
  r.spans = std::move(joined);
}

// A number of the text written by text() or contigsText(): digits only.
bool readNumber(const std::string& text, uint32_t& value) {
  // The limit passed to parseDigits is what makes the cast below lossless; value is left alone on
  // failure.
  uint64_t v = 0;
  if (parseDigits(text, UINT32_MAX, v) != 0) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// The first contig after c that can hold a span (NO_COOR last).
uint32_t nextContig(const PartRanges& r, uint32_t c) {
  // A contig of length 0 has no position a span could cover, so it must not count as a gap. After
  // the last contig the result is contigs.size(), the index of NO_COOR.
  uint32_t n = c + 1;
  while (n < r.contigs.size() && r.contigs[n].length == 0) ++n;
  return n;
}

// Whether b starts where a ends, counting a contig's end as the next one's start.
bool adjacent(const PartRanges& r, const Span& a, const Span& b) {
  // Across contigs, a has to reach its contig's end and b has to start at 0 of the next one: with
  // a first contig of length 1000, 500-1000 is followed by 0-300 on the second.
  if (a.contig == b.contig) return b.start == a.end;
  return a.end >= lengthOf(r, a.contig) && b.start == 0 && b.contig == nextContig(r, a.contig);
}

// The positions between the end of a and the start of b, as region text.
std::string gapText(const PartRanges& r, const Span& a, const Span& b) {
  // Across contigs the gap is the rest of a's contig, each whole contig between, and the head of
  // b's. Empty pieces are dropped. On one contig, a ending at 100 and b starting at 150 give
  // "chr1:101-150".
  std::vector<std::string> spans;
  auto add = [&](uint32_t contig, uint32_t start, uint32_t end) {
    Span s{contig, start, end};
    if (end > start) spans.push_back(r.spanText(s));
  };
  if (a.contig == b.contig) {
    add(a.contig, a.end, b.start);
  } else {
    add(a.contig, a.end, lengthOf(r, a.contig));
    for (uint32_t c = a.contig + 1; c < b.contig; ++c) add(c, 0, lengthOf(r, c));
    add(b.contig, 0, b.start);
  }
  return joinShown(spans, "contigs");
}

}  // namespace

// Keeps messages short: six spans show as the first four and " and 2 more " with the given noun.
std::string joinShown(const std::vector<std::string>& spans, const char* more) {
  constexpr size_t kShown = 4;
  std::string text;
  for (size_t i = 0; i < spans.size() && i < kShown; ++i) text += (i ? "," : "") + spans[i];
  if (spans.size() > kShown) text += " and " + std::to_string(spans.size() - kShown) + " more " + more;
  return text;
}

// Only the start shifts: a 0-based exclusive end is the same number as a 1-based inclusive one, so
// 0-100 prints as 1-100.
std::string PartRanges::spanText(const Span& s) const {
  if (s.contig >= contigs.size()) return kNoCoorContig;
  return contigs[s.contig].name + ":" + std::to_string(s.start + 1) + "-" + std::to_string(s.end);
}

std::string PartRanges::text() const {
  std::string out;
  for (const Span& s : spans) out += (out.empty() ? "" : ",") + spanText(s);
  return out;
}

// Each contig is written as name:length in list order, because the spans' indexes count by that
// order; parseContigLengths reads it back.
std::string PartRanges::contigsText() const {
  std::string out;
  for (const ContigLength& c : contigs) out += (out.empty() ? "" : ",") + c.name + ":" + std::to_string(c.length);
  return out;
}

std::vector<std::string> shardOptionsOf(const std::string& commandLine) {
  std::istringstream in(commandLine);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    // Words from the first --algo on are not searched, so a --shard that appears later is not
    // taken as a range of the run.
    if (w == "--algo") break;
    words.push_back(w);
  }
  std::vector<std::string> shards;
  for (size_t i = 0; i < words.size(); ++i) {
    // Both "--shard X" and "--shard=X" count, and the repeats are returned in order. A --shard
    // that is the last word has no value and is skipped; ++i steps over the value so that it is
    // not read as an option.
    if (words[i] == "--shard" && i + 1 < words.size())
      shards.push_back(unescapeLineEnds(words[++i]));
    else if (words[i].starts_with("--shard="))
      shards.push_back(unescapeLineEnds(words[i].substr(8)));
  }
  return shards;
}

namespace {

// Adds a region (a --shard item) to out as a span over contigs, clipped to its
// contig; false for a contig outside the list.
bool addRegionSpan(const Contig& region, const std::vector<ContigLength>& contigs, PartRanges& out) {
  if (std::strcmp(region.name, kNoCoorContig) == 0) {
    out.spans.push_back({static_cast<uint32_t>(contigs.size()), 0, 1});
    return true;
  }
  auto it = std::find_if(contigs.begin(), contigs.end(), [&](const ContigLength& c) { return c.name == region.name; });
  if (it == contigs.end()) return false;
  // The end is cut to the contig's length. A region that starts at or past that length ends up
  // empty and adds nothing, yet it is no error, as its contig is known.
  const Span s{static_cast<uint32_t>(it - contigs.begin()), region.start, std::min(region.end, it->length)};
  if (s.end > s.start) out.spans.push_back(s);
  return true;
}

// Joins the spans; false (out unknown) when there are none.
bool finishSpans(PartRanges& out) {
  // The assignment binds before the comma, so out is reset and the result is false. Ranges marked
  // known therefore hold at least one span.
  if (out.spans.empty()) return out = PartRanges(), false;
  normalise(out);
  out.known = true;
  return true;
}

}  // namespace

bool rangesOfShards(const std::vector<std::string>& shards, const std::vector<ContigLength>& contigs,
                    PartRanges& out) {
  out = PartRanges();
  out.contigs = contigs;
  // Read as the driver read them: a contig's whole name is that contig.
  const ContigNameTest isContig = [&](std::string_view name) {
    return std::any_of(contigs.begin(), contigs.end(), [&](const ContigLength& c) { return c.name == name; });
  };
  for (const std::string& text : shards) {
    // Each item is taken as a copy because the parsers are given its writable buffer.
    for (std::string item : splitByChar(text, ',')) {
      Contig region;
      std::string cause;
      // Parts of earlier versions may record text the driver now refuses.
      if (!parseRegionText(region, item.data(), isContig, cause) && !parseRegion(region, item.data()))
        return out = PartRanges(), false;
      // An item that parses to no contig name adds no span and is passed over; if all items are
      // like that, finishSpans returns false.
      if (*region.name == '\0') continue;
      if (!addRegionSpan(region, contigs, out)) return out = PartRanges(), false;
    }
  }
  return finishSpans(out);
}

bool rangesOfRegions(const RegionMap& regions, const std::vector<ContigLength>& contigs, PartRanges& out) {
  out = PartRanges();
  out.contigs = contigs;
  for (const auto& [name, list] : regions)
    for (Contig region : list) {
      // The map's key is the name that counts, so the copied region is pointed at it before the
      // lookup.
      region.name = name.c_str();
      if (!addRegionSpan(region, contigs, out)) return out = PartRanges(), false;
    }
  return finishSpans(out);
}

bool parseContigLengths(const std::string& text, std::vector<ContigLength>& out) {
  out.clear();
  // Empty text is a valid empty list, not a failure. On false, out may still hold the items read
  // before the bad one.
  if (text.empty()) return true;
  for (const std::string& item : splitByChar(text, ',')) {
    // The last colon is the one that parts name and length, since contig names may hold colons
    // themselves: "HLA-A*01:01:3503" is a contig "HLA-A*01:01" of length 3503.
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos || colon == 0) return false;
    ContigLength c{item.substr(0, colon), 0};
    if (!readNumber(item.substr(colon + 1), c.length)) return false;
    out.push_back(std::move(c));
  }
  return true;
}

bool parseRanges(const std::string& spans, const std::string& contigs, PartRanges& out) {
  out = PartRanges();
  std::vector<ContigLength> list;
  return parseContigLengths(contigs, list) && parseRanges(spans, list, out);
}

bool parseRanges(const std::string& spans, const std::vector<ContigLength>& list, PartRanges& out) {
  out = PartRanges();
  // The text is written by text(): exact "name:S-E" items only.
  for (const std::string& item : splitByChar(spans, ',')) {
    if (item == kNoCoorContig) {
      out.spans.push_back({static_cast<uint32_t>(list.size()), 0, 1});
      continue;
    }
    const size_t colon = item.rfind(':');
    if (colon == std::string::npos) return out = PartRanges(), false;
    const std::string name = item.substr(0, colon);
    auto it = std::find_if(list.begin(), list.end(), [&](const ContigLength& c) { return c.name == name; });
    // The dash is looked for after the colon, because a name may contain dashes. The numbers must
    // satisfy 1 <= first <= last <= length; "chr1:101-200" becomes the span 100-200. One bad item
    // makes the whole text unknown.
    const size_t dash = item.find('-', colon + 1);
    uint32_t first = 0, last = 0;
    if (it == list.end() || dash == std::string::npos || !readNumber(item.substr(colon + 1, dash - colon - 1), first) ||
        !readNumber(item.substr(dash + 1), last) || first == 0 || last < first || last > it->length)
      return out = PartRanges(), false;
    out.spans.push_back({static_cast<uint32_t>(it - list.begin()), first - 1, last});
  }
  // The spans' indexes refer to this list, so it is stored with them, once every item has passed.
  out.contigs = list;
  normalise(out);
  out.known = !out.spans.empty();
  return out.known;
}

namespace {

std::string spanContigName(const PartRanges& r, uint32_t c) {
  return c < r.contigs.size() ? r.contigs[c].name : std::string(kNoCoorContig);
}

}  // namespace

void HeldByName::add(const PartRanges& r) {
  if (!r.known) return;
  // Spans gather by name over repeated calls, so parts that number their contigs differently can
  // be added to one object. Unknown ranges add nothing.
  for (const Span& s : r.spans) spans_[spanContigName(r, s.contig)].emplace_back(s.start, s.end);
  // Joining after each add keeps the lists sorted and disjoint, which lets both lookups below stop
  // at the first span that starts too late.
  for (auto& [name, list] : spans_) {
    std::sort(list.begin(), list.end());
    std::vector<std::pair<uint32_t, uint32_t>> joined;
    for (const auto& s : list) {
      if (!joined.empty() && s.first <= joined.back().second)
        joined.back().second = std::max(joined.back().second, s.second);
      else
        joined.push_back(s);
    }
    list = std::move(joined);
  }
}

uint32_t HeldByName::firstNotHeld(const std::string& contig, uint32_t start, uint32_t end) const {
  const auto found = spans_.find(contig);
  if (found == spans_.end()) return start;
  // at moves to the end of each held span that reaches it. With 0-100 and 150-200 held, a query
  // for 50-180 moves to 100, stops at the gap before 150 and returns 100. A result equal to end
  // means all of it is held.
  uint32_t at = start;
  for (const auto& [from, to] : found->second) {
    if (from > at) break;
    at = std::max(at, to);
    if (at >= end) return end;
  }
  return std::min(at, end);
}

std::vector<std::string> HeldByName::notHeld(const PartRanges& r, bool withNoCoor) const {
  std::vector<std::string> out;
  for (const Span& s : r.spans) {
    if (!withNoCoor && s.contig >= r.contigs.size()) continue;
    const auto found = spans_.find(spanContigName(r, s.contig));
    // at is the first position not yet accounted for. For a wanted 50-250 with 0-100 and 150-200
    // held, it moves to 100, reports 101-150, moves to 200, and the rest is reported as 201-250
    // after the loop.
    uint32_t at = s.start;
    if (found != spans_.end()) {
      for (const auto& [from, to] : found->second) {
        if (from >= s.end) break;
        if (from > at) out.push_back(r.spanText(Span{s.contig, at, from}));
        at = std::max(at, to);
      }
    }
    if (at < s.end) out.push_back(r.spanText(Span{s.contig, at, s.end}));
  }
  return out;
}

// Unknown held ranges count as holding nothing, so all wanted spans except NO_COOR come back.
std::vector<std::string> spansNotHeld(const PartRanges& wanted, const PartRanges& held) {
  HeldByName byName;
  byName.add(held);
  return byName.notHeld(wanted, false);
}

// contig is an index into the ranges' own list, and NO_COOR is held at index contigs.size(),
// position 0.
bool rangesHold(const PartRanges& ranges, uint32_t contig, uint32_t pos) {
  return std::any_of(ranges.spans.begin(), ranges.spans.end(),
                     [&](const Span& s) { return s.contig == contig && pos >= s.start && pos < s.end; });
}

PartRanges checkPartRanges(const std::string& name, const std::vector<RangedPart>& parts, MergedOutput output,
                           bool unplacedReads) {
  // One part without ranges is enough to turn off the checks for all: a gap or overlap could lie
  // in it. The merge goes on with warnings, and the result is unknown ranges.
  std::vector<std::string> unknown;
  for (const RangedPart& p : parts)
    if (!p.ranges.known) unknown.push_back(p.path);
  if (!unknown.empty()) {
    fprintf(stderr,
            "Warning: %s: partial file%s %s carr%s no shard ranges (written by an earlier version, or by a run "
            "without --shard): gaps and overlaps between the parts were not checked\n",
            name.c_str(), unknown.size() > 1 ? "s" : "", joinAsList(unknown).c_str(),
            unknown.size() > 1 ? "y" : "ies");
    // A copy is told by its data only where one of the two names no ranges.
    for (size_t i = 0; i < parts.size(); ++i) {
      const RangedPart& a = parts[i];
      // Parts without data can be equal without one being a copy, and an empty digest says
      // nothing, so neither is compared.
      if (!a.holdsData || a.digest.empty()) continue;
      for (size_t j = i + 1; j < parts.size(); ++j) {
        const RangedPart& b = parts[j];
        if ((!a.ranges.known || !b.ranges.known) && b.holdsData && b.digest == a.digest)
          fprintf(stderr,
                  "Warning: %s: partial files %s and %s are equal: if one is a copy of the other, its counts are "
                  "merged twice\n",
                  name.c_str(), a.path.c_str(), b.path.c_str());
      }
    }
    return PartRanges();
  }
  if (parts.empty()) return PartRanges();
  // Span indexes can be compared between parts only if every part has the same contigs, with the
  // same lengths and in the same order.
  const PartRanges& first = parts[0].ranges;
  for (const RangedPart& p : parts)
    if (p.ranges.contigs != first.contigs)
      throw RuntimeError(formatErrorMessage(
          "%s: Partial files %s and %s were made over different contigs (%s and %s): they are no parts of one job "
          "layout\n",
          name.c_str(), parts[0].path.c_str(), p.path.c_str(), first.contigsText().substr(0, 200).c_str(),
          p.ranges.contigsText().substr(0, 200).c_str()));

  // A span with the index of its part, so that an error can name the two files after the spans of
  // all parts are sorted together.
  struct Entry {
    Span span;
    size_t part;
  };
  std::vector<Entry> entries;
  for (size_t i = 0; i < parts.size(); ++i)
    for (const Span& s : parts[i].ranges.spans) entries.push_back({s, i});
  // The stable sort leaves spans with equal starts in the order the parts were given.
  std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.span.contig != b.span.contig ? a.span.contig < b.span.contig : a.span.start < b.span.start;
  });
  auto pathOf = [&](const Entry& e) { return parts[e.part].path.c_str(); };
  // Comparing neighbours is enough: an overlap throws at once, so the span before b has the
  // furthest end so far. A part may have a hole if another fills it: chr1:1-100,chr1:201-300 fits
  // with chr1:101-200.
  for (size_t i = 1; i < entries.size(); ++i) {
    const Entry& a = entries[i - 1];
    const Entry& b = entries[i];
    if (b.span.contig == a.span.contig && b.span.start < a.span.end) {
      // The shared stretch runs from the later start to the nearer end: 0-500 and 400-900 both
      // hold 401-500.
      const Span both{b.span.contig, b.span.start, std::min(a.span.end, b.span.end)};
      throw RuntimeError(formatErrorMessage(
          "%s: Partial files %s and %s overlap (both hold %s); is a part given twice?\n", name.c_str(), pathOf(a),
          pathOf(b), first.spanText(both).c_str()));
    }
    if (!adjacent(first, a.span, b.span))
      throw RuntimeError(formatErrorMessage(
          "%s: Partial files %s and %s leave a gap: no part holds %s; a failed job's part is re-run, not left out, "
          "and a group merged on its own is a run of neighbouring jobs\n",
          name.c_str(), pathOf(a), pathOf(b), gapText(first, a.span, b.span).c_str()));
  }
  PartRanges all;
  all.known = true;
  all.contigs = first.contigs;
  for (const Entry& e : entries) all.spans.push_back(e.span);
  normalise(all);
  // Gaps between parts have thrown by now, so what is missing lies before the first span or after
  // the last. That only warns, since a group of neighbouring jobs may be merged on its own: of
  // three jobs, parts 2 and 3 pass with a warning, while 1 and 3 are refused.
  const std::string missing = uncoveredText(all, unplacedReads);
  if (!missing.empty()) {
    if (output == MergedOutput::kFinalTable)
      fprintf(stderr,
              "Warning: %s: no part holds %s: the merged table counts only the parts' ranges; if a job was left "
              "out, merge its part with the others\n",
              name.c_str(), missing.c_str());
    else
      fprintf(stderr,
              "Warning: %s: no part holds %s: the merged output holds only the parts' ranges; if a job was left "
              "out, merge its part with the others\n",
              name.c_str(), missing.c_str());
  }
  return all;
}

std::string finalTableGivenAsPart(const std::string& table) {
  return "the file is a final " + table +
         " (a merge's output or a run without --shard), not a part of a sharded run; merge the parts of all jobs in "
         "one step";
}

std::string uncoveredText(const PartRanges& ranges, bool withNoCoor) {
  // Unknown ranges give empty text too, so an empty result proves full coverage only when known is
  // set.
  if (!ranges.known) return {};
  std::vector<std::string> spans;
  auto add = [&](uint32_t contig, uint32_t start, uint32_t end) {
    if (end > start) spans.push_back(ranges.spanText(Span{contig, start, end}));
  };
  // NO_COOR is the contig one past the last.
  const uint32_t count = static_cast<uint32_t>(ranges.contigs.size()) + (withNoCoor ? 1 : 0);
  // One index walks the spans alongside the contigs, which works only on spans sorted by contig
  // and start. For a contig of length 1000 with 0-400 and 600-1000, it yields 401-600; a contig
  // without spans is listed whole.
  size_t next = 0;
  for (uint32_t c = 0; c < count; ++c) {
    uint32_t at = 0;
    for (; next < ranges.spans.size() && ranges.spans[next].contig == c; ++next) {
      add(c, at, ranges.spans[next].start);
      at = std::max(at, ranges.spans[next].end);
    }
    add(c, at, lengthOf(ranges, c));
  }
  return joinShown(spans, "ranges");
}
