/*
 * Streams an alignment text file line by line and uses the mapped lines to improve, in place, the
 * caller's breakpoint hits and candidates. The read name is cut into prefix, middle and index: the
 * prefix picks the branch of the switch, and the index addresses the caller's vectors directly, so
 * they must keep the order from when the reads were named. Classes DD and ID work in two steps: L
 * lines gather possible partners in ReadBack, and R lines are matched against those gathered so
 * far. A candidate's L lines must therefore precede its R lines.
 */
#include "algo/sv/sv_realign_read.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "base/line_buffer.h"

namespace sv {

// Built once, on the first call. The transparent comparator lets find take a string_view, so
// looking up a prefix builds no temporary string.
const std::map<std::string, int, std::less<>>& realignPrefixTable() {
  static const std::map<std::string, int, std::less<>> table{{"RS", 0}, {"DS", 1}, {"IS", 2}, {"DD", 3},
                                                             {"ID", 4}, {"FS", 5}, {"FD", 6}};
  return table;
}

bool splitRealignName(std::string_view name, std::string_view& prefix, std::string_view& middle,
                      std::string_view& index) {
  // With RS_chr1_alt_7 the first '_' is at 2 and the last at 11, giving RS, chr1_alt and 7. RS_7
  // has a single '_', so both searches meet and the outputs stay untouched. The results are views
  // into name and live no longer than its text.
  const size_t first = name.find('_'), last = name.rfind('_');
  if (first == std::string_view::npos || first == last) return false;
  prefix = name.substr(0, first);
  middle = name.substr(first + 1, last - first - 1);
  index = name.substr(last + 1);
  return true;
}

namespace {

// The leading decimal number of a field, 0 without one (as the mapper's
// numeric columns are read).
template <class Int>
Int leadingNumber(const char* text) {
  // from_chars leaves v alone when it fails, so text that does not start with a number and a
  // number too large for Int both give 0.
  Int v = 0;
  const char* end = text + std::strlen(text);
  std::from_chars(text, end, v);
  return v;
}

// The whole field as an index, or false.
bool wholeIndex(std::string_view text, size_t& index) {
  // For 12x, index is already 12 when the pointer test returns false, so callers must look at the
  // result before they use index.
  const auto r = std::from_chars(text.data(), text.data() + text.size(), index);
  return r.ec == std::errc() && r.ptr == text.data() + text.size() && !text.empty();
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// The working state of one read-back.
struct ReadBack {
  ReadBack(std::vector<CoverageFileCache>& c, const std::vector<std::string>& p) : caches(c), prefixes(p) {}
  std::vector<CoverageFileCache>& caches;
  const std::vector<std::string>& prefixes;
  PartnerPositionLists positions;
  PartnerEntries partners;
  // The candidate whose L lines filled the lists; an L line with a different index clears them.
  // The start value stands for no candidate, so the first L line resets too. DD and ID share
  // positions under separate trackers, so the lines of one candidate must come together.
  size_t ddTracker = 2147483647, idTracker = 2147483647;
  float best = 0;
  bool warned = false;

  bool twoSamples() const { return prefixes.size() == 2; }
  // A name the mapper should have kept: skipped, reported once.
  void skipUnknown(const char* qname) {
    if (!warned)
      fprintf(stderr,
              "Warning: realigned read %s names no record or candidate; such "
              "lines are skipped\n",
              qname);
    warned = true;
  }
  std::vector<float> window(uint32_t q, const std::string& contig) {
    // The start is clamped before the subtraction because q is unsigned: 1000 gives 950 to 1050,
    // and 30 gives 0 to 80.
    return coverageVector(caches, prefixes, std::max<uint32_t>(q, 50) - 50, q + 50, contig, contig);
  }
};

int64_t distance(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

// Reference bases a CIGAR text covers (M, D, N, = and X); 0 for "*" or a
// text that does not parse.
int64_t referenceSpan(const char* cigar) {
  // 5S20M2I30M1D10M gives 20 + 30 + 1 + 10 = 61; clips and insertions use up no reference.
  int64_t span = 0;
  for (const char* p = cigar; *p != '\0';) {
    int64_t n = 0;
    const auto r = std::from_chars(p, p + std::strlen(p), n);
    // The end test has to come before strchr, which would also match the terminating zero, and
    // before p steps on past it.
    if (r.ec != std::errc() || *r.ptr == '\0') return 0;
    if (std::strchr("MDN=X", *r.ptr) != nullptr) span += n;
    p = r.ptr + 1;
  }
  return span;
}

}  // namespace

int readRealignedSam(const std::string& samPath, const RealignRecordMap& recordMap,
                     std::vector<CoverageFileCache>& caches, const std::vector<std::string>& prefixes,
                     ClipHitTable& hitTable, std::vector<SvCandidate>& isCandidates,
                     std::vector<SvCandidate>& idCandidates, std::vector<SvCandidate>& dsCandidates,
                     std::vector<SvCandidate>& ddCandidates, int32_t maxSvSize) {
  std::unique_ptr<FILE, FileCloser> in(std::fopen(samPath.c_str(), "re"));
  if (!in) {
    fprintf(stderr, "Warning: cannot read realigned sequences %s: %s\n", samPath.c_str(), std::strerror(errno));
    return 0;
  }
  ReadBack rb(caches, prefixes);
  const auto& table = realignPrefixTable();
  std::vector<char*> fields;
  LineBuffer line;
  for (ssize_t n; (n = line.read(in.get())) >= 0;) {
    char* raw = line.data;
    if (raw[0] == '@') continue;
    while (n > 0 && (raw[n - 1] == '\n' || raw[n - 1] == '\r')) raw[--n] = '\0';
    splitLine(raw, '\t', fields);
    if (fields.size() < 11) {
      fprintf(stderr, "Wrong line from: %s:", samPath.c_str());
      for (const char* f : fields) fprintf(stderr, " %s", f);
      fprintf(stderr, "\n");
      return -1;
    }
    const uint32_t flag = leadingNumber<uint32_t>(fields[1]);
    // Tested before the name is split, so an unmapped line with a malformed name does not end the
    // read-back.
    if ((flag & 0x4) != 0) continue;
    const char* qname = fields[0];
    std::string_view prefix, middle, indexText;
    if (!splitRealignName(qname, prefix, middle, indexText)) {
      fprintf(stderr, "Wrong Qname:");
      for (std::string_view rest = qname;;) {
        const size_t u = rest.find('_');
        fprintf(stderr, " %.*s", static_cast<int>(rest.substr(0, u).size()), rest.data());
        if (u == std::string_view::npos) break;
        rest.remove_prefix(u + 1);
      }
      fprintf(stderr, "\n");
      return -1;
    }
    const auto cls = table.find(prefix);
    if (cls == table.end()) {
      fprintf(stderr, "Unrecognized SV prefix: %.*s\n", static_cast<int>(prefix.size()), prefix.data());
      continue;
    }
    const std::string rname = fields[2];
    const bool forward = (flag & 0x10) == 0;
    // These two classes update a position but not its contig, so a hit on another contig would mix
    // coordinates.
    if ((cls->second == 1 || cls->second == 2) && (!forward || rname != middle)) continue;
    size_t index = 0;
    const bool indexed = wholeIndex(indexText, index);
    // Widened to 64 bits so that the sums and signed differences below cannot wrap.
    const int64_t p = leadingNumber<uint32_t>(fields[3]);
    const bool left = middle == "L";
    // The candidate the index names, or none (reported once).
    const auto candidateAt = [&](std::vector<SvCandidate>& list) -> SvCandidate* {
      if (indexed && index < list.size()) return &list[index];
      rb.skipUnknown(qname);
      return nullptr;
    };
    if ((cls->second == 3 || cls->second == 4) && !left && middle != "R") {
      rb.skipUnknown(qname);
      continue;
    }
    switch (cls->second) {
      case 0: {
        const auto records = recordMap.find(middle);
        const auto hits = hitTable.find(middle);
        if (!indexed || records == recordMap.end() || hits == hitTable.end() || index >= records->second.size() ||
            index >= hits->second.size()) {
          rb.skipUnknown(qname);
          break;
        }
        const int64_t r = records->second[index]->pos;
        ClipHit& hit = hits->second[index];
        const bool home = rname == middle, kept = hit.chrom == middle;
        // The first hit is taken from anywhere, a hit on the record's own contig replaces a
        // foreign one, and among own-contig hits the strictly nearer wins. For a record at
        // chr1:1000, chr5:300 gives way to chr1:5000 and that to chr1:1200, while chr1:700 is 300
        // away and loses to 200.
        if (hit.pos == ClipHit::kNoHit || (home && !kept) || (home && kept && distance(p, r) < distance(hit.pos, r))) {
          hit.chrom = rname;
          hit.pos = static_cast<int32_t>(p);
          hit.mapq = leadingNumber<int32_t>(fields[4]);
          hit.reverse = !forward;
          const int64_t span = referenceSpan(fields[5]);
          // The end is inclusive: start 100 with span 61 ends at 160. 0 marks an unknown end.
          hit.end = span > 0 ? static_cast<int32_t>(p + span - 1) : 0;
        }
        break;
      }
      case 1: {
        SvCandidate* found = candidateAt(dsCandidates);
        if (found == nullptr) break;
        SvCandidate& c = *found;
        // posB only ever moves closer to posA, on either side: with posA 1000 and posB 1500, a hit
        // at 1300 is taken.
        if (distance(p, c.posA) < distance(c.posB, c.posA)) c.posB = static_cast<uint32_t>(p);
        break;
      }
      case 2: {
        SvCandidate* found = candidateAt(isCandidates);
        if (found == nullptr) break;
        SvCandidate& c = *found;
        const int64_t q = p + c.junctionA;
        // The orientation makes the gap positive on the permitted side of posB. With posB 1000 and
        // orientation -1, q 800 gives 200 and q 1200 gives -200, which is dropped.
        const int64_t gap = (q - int64_t{c.posB}) * c.orientation;
        if (gap < 0 || gap > maxSvSize) break;
        if (rb.twoSamples()) {
          std::vector<float> v = rb.window(static_cast<uint32_t>(q), c.contig);
          // The ratio is taken before v is moved away; ratio, position and coverage then change
          // together so that they describe the same hit.
          const float ratio = coverageRatio(v);
          if (ratio < c.ratioA) {
            c.ratioA = ratio;
            c.posA = static_cast<uint32_t>(q);
            (c.orientation == -1 ? c.coverageA : c.coverageB) = std::move(v);
          }
        } else if (gap < int64_t{c.junctionA} - int64_t{c.posB} + int64_t{c.posA}) {
          c.posA = static_cast<uint32_t>(q);
        }
        break;
      }
      case 3: {
        SvCandidate* found = candidateAt(ddCandidates);
        if (found == nullptr) break;
        SvCandidate& c = *found;
        const int side = forward ? 1 : 0;
        if (left) {
          // The flank's inner edge: with start 1000 and a flank of 40, a forward hit gives 1040
          // and a reverse one 1000. The R branch mirrors this.
          const uint32_t q = static_cast<uint32_t>(p + (forward ? static_cast<int64_t>(c.flankL.size()) : 0));
          if (index != rb.ddTracker) {
            rb.positions.clear();
            rb.ddTracker = index;
          }
          rb.positions[rname][side].push_back(q);
        } else {
          const uint32_t q = static_cast<uint32_t>(p + (forward ? 0 : static_cast<int64_t>(c.flankR.size())));
          choosePartnerByDistance(c, rb.positions, q, side, caches, prefixes, rname);
        }
        break;
      }
      case 4: {
        SvCandidate* found = candidateAt(idCandidates);
        if (found == nullptr) break;
        SvCandidate& c = *found;
        const int side = forward ? 1 : 0;
        const int64_t junction = left ? c.junctionA : c.junctionB;
        const int64_t flank = static_cast<int64_t>(left ? c.flankL.size() : c.flankR.size());
        // On the reverse strand the junction counts from the other end of the flank: start 1000,
        // flank 60 and junction 25 give 1025 forward and 1035 reverse.
        const uint32_t q = static_cast<uint32_t>(p + (forward ? junction : flank - junction));
        std::vector<float> v = rb.window(q, rname);
        if (left) {
          if (index != rb.idTracker) {
            if (rb.twoSamples()) {
              rb.partners.clear();
              // Taken at the candidate's first L line, before its R lines can change the
              // candidate.
              rb.best = c.ratioA + c.ratioB;
            } else {
              rb.positions.clear();
            }
            rb.idTracker = index;
          }
          if (rb.twoSamples()) {
            auto entry = rb.partners.find(rname);
            // A contig's first hit seeds both sides with the candidate's own coverage and no
            // partner, so a hit must beat that coverage to be kept at all.
            if (entry == rb.partners.end())
              entry =
                  rb.partners
                      .emplace(rname, std::array<PartnerEntry, 2>{PartnerEntry{c.coverageA, PartnerEntry::kNoPartner},
                                                                  PartnerEntry{c.coverageA, PartnerEntry::kNoPartner}})
                      .first;
            PartnerEntry& e = entry->second[static_cast<size_t>(side)];
            // One partner is kept per contig and side, the one with the lowest ratio; on a tie the
            // earlier stays.
            if (coverageRatio(e.coverage) > coverageRatio(v)) e = PartnerEntry{std::move(v), q};
          } else {
            rb.positions[rname][side].push_back(q);
          }
        } else if (rb.twoSamples()) {
          choosePartnerByRatio(c, rb.partners, rb.best, v, q, side, rname);
        } else {
          choosePartnerByDistance(c, rb.positions, q, side, caches, prefixes, rname);
        }
        break;
      }
      // FS and FD names end here: their prefixes are known, so they pass without a warning and
      // change nothing.
      default:
        break;
    }
  }
  return 0;
}

}  // namespace sv
