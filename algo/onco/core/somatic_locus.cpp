/*
 * Turns a region's haplotypes into event entries by reference position, and the entries of one
 * position into distinct alleles with a log10 likelihood row per read. Events are collected first;
 * the text buffer is then measured, which has to happen before any position is built, because
 * building pads the entries in place. Building a locus groups haplotypes by allele and gives a
 * usable read the best haplotype value of each group. Alleles are pointers into haplotype bases,
 * reference bases or the text buffer, so these must outlive the map and the locus.
 */
#include "algo/onco/core/somatic_locus.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "algo/annotator/read_support.h"
#include "algo/assembler/haplotype.h"
#include "base/string_util.h"
#include "readdata/read/read_clip.h"

namespace {

// A padding count is never negative, so the mark cannot be taken for one. The later tests ask just
// for non-zero.
constexpr int32_t kUnpaddedIndel = INT32_MIN;  // the sign bit: indel or clip event not yet padded
const char kEmptyBases[1] = {'\0'};

// A length of 0 passes, so the empty side of an event does not get it rejected; lower-case bases
// and N fail.
bool onlyACGT(const char* s, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (s[i] != 'A' && s[i] != 'C' && s[i] != 'G' && s[i] != 'T') return false;
  return true;
}

bool sameUpper(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (asciiUpper(a[i]) != asciiUpper(b[i])) return false;
  return true;
}

// Compares by exact text and ignores isRef, so entries with different padding still count as one
// allele.
bool sameAllele(const Allele& a, const Allele& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.bases, b.bases, static_cast<size_t>(a.length)) == 0);
}

// The empty-alternate entries of the positions an accepted event covers.
void addCoveredPositions(HaplotypeEventMap& events, int hap, int32_t start, int32_t type, int32_t refLength,
                         int32_t altLength, const char* windowAtStart, const std::vector<int32_t>& insertions) {
  // With reference length 4 and alternate length 1 at position 100, from is 1 and last is 3, so
  // 101, 102 and 103 get an empty alternate. A mismatch of lengths 2 and 2 gets one at its second
  // base.
  int32_t from = 0;
  if (type == HaplotypeEvent::Mismatch && refLength >= 2) {
    from = altLength >= refLength ? 1 : altLength;
  } else {
    if (refLength <= altLength) return;
    from = altLength;
  }
  const int32_t last = refLength - 1;
  // Where the same haplotype has an insertion starting on the last covered base, that position
  // keeps the insertion's own entry instead of an empty one.
  const bool insertionAtLast =
      std::find(insertions.begin(), insertions.end(), start + last) != insertions.end();
  for (int32_t k = from; k <= last; ++k) {
    if (k == last && insertionAtLast) continue;
    LocusEvent e;
    e.hap = hap;
    e.ref = Allele{windowAtStart + k, 1, 0};
    e.alt = Allele{kEmptyBases, 0, 0};
    events[start + k].push_back(e);
  }
}

// The fill of one read-by-allele row: per allele the best haplotype value of its list.
void fillAlleleRow(const double* hapRow, const std::vector<std::vector<int>>& haps, double* out) {
  // Takes the maximum, not a sum, so an allele gains nothing from being on many haplotypes. Values
  // {-5, -3, -9} with lists {0, 2} and {1} give -5 and -3. An allele without haplotypes gets -inf.
  for (size_t k = 0; k < haps.size(); ++k) {
    double v = -std::numeric_limits<double>::infinity();
    for (int h : haps[k]) v = std::max(v, hapRow[h]);
    out[k] = v;
  }
}

void printAlleleText(FILE* out, const Allele& a) { fwrite(a.bases, 1, static_cast<size_t>(a.length), out); }

}  // namespace

void collectHaplotypeEvents(const Haplotype& refHaplotype, const std::vector<Haplotype*>& haplotypes,
                            const HaplotypeEventRules& rules, HaplotypeEventMap& events,
                            std::vector<Allele>& hapAlleles) {
  // Only the haplotype list is cleared. Entries already in events stay, and the new ones are added
  // behind them.
  hapAlleles.clear();
  EventMap found;
  std::vector<int32_t> insertions;
  const int64_t refStart = refHaplotype.genomeLoc.start;
  const int64_t windowEnd = refStart + static_cast<int64_t>(refHaplotype.len);
  for (size_t h = 0; h < haplotypes.size(); ++h) {
    const Haplotype& hap = *haplotypes[h];
    const int hapIndex = static_cast<int>(h);
    found.clear();
    // The reference haplotype adds no events, yet it still gets its place in hapAlleles below, so
    // that haplotype indices agree between the two outputs.
    if (!hap.isRef) hap.getEvents(refHaplotype, found, rules.maxMnpDistance);
    insertions.clear();
    for (const HaplotypeEvent& ev : found)
      if (ev.type == HaplotypeEvent::Insertion) insertions.push_back(ev.loc.start);
    // The previous accepted event: its position, its slot there and its kind.
    bool havePrev = false;
    int32_t prevStart = 0, prevType = 0;
    // Kept as an index because a push_back at the same position may move the entries and leave a
    // pointer dangling.
    size_t prevSlot = 0;
    // Covering waits until the next start or the end of the haplotype, because a further event at
    // the same start can still widen the lengths it depends on.
    auto coverPrev = [&] {
      if (!rules.coverPositions) return;
      const LocusEvent& p = events[prevStart][prevSlot];
      addCoveredPositions(events, hapIndex, prevStart, prevType, p.ref.length, p.alt.length,
                          refHaplotype.bases + (prevStart - refStart), insertions);
    };
    for (const HaplotypeEvent& ev : found) {
      const int32_t refLength = ev.loc.stop - ev.loc.start;
      // Anything reaching outside the reference window or the haplotype is dropped, since the
      // alleles below point straight into those two base strings.
      if (ev.loc.start < refStart || ev.loc.stop > windowEnd || refLength < 0 || ev.offset < 0 || ev.length < 0 ||
          static_cast<size_t>(ev.offset) + ev.length > hap.len)
        continue;
      // Looked up with find because operator[] would create the very position being tested for.
      if (rules.givenOnly && events.find(ev.loc.start) == events.end()) continue;
      const char* refBases = refHaplotype.bases + (ev.loc.start - refStart);
      const char* altBases = hap.bases + ev.offset;
      if (!onlyACGT(refBases, refLength) || !onlyACGT(altBases, ev.length)) continue;
      // The bases pointers stay those of the first event and just the lengths grow: reference
      // lengths 1 and 3 with alternate lengths 2 and 1 become 3 and 2.
      if (havePrev && ev.loc.start == prevStart) {
        LocusEvent& p = events[prevStart][prevSlot];
        p.ref.length = std::max(p.ref.length, refLength);
        p.alt.length = std::max(p.alt.length, ev.length);
        continue;
      }
      if (havePrev) coverPrev();
      const bool indel = ev.type == HaplotypeEvent::Insertion || ev.type == HaplotypeEvent::Deletion;
      LocusEvent e;
      e.hap = hapIndex;
      e.ref = Allele{refBases, refLength, 0};
      e.alt = Allele{altBases, ev.length, rules.markInAlt && ev.type != HaplotypeEvent::Mismatch ? kUnpaddedIndel : 0};
      if (!rules.markInAlt && indel) e.pad = kUnpaddedIndel;
      std::vector<LocusEvent>& at = events[ev.loc.start];
      at.push_back(e);
      havePrev = true;
      prevStart = ev.loc.start;
      prevType = ev.type;
      prevSlot = at.size() - 1;
    }
    if (havePrev) coverPrev();
    hapAlleles.push_back(Allele{hap.bases, static_cast<int32_t>(hap.len), hap.isRef ? 1 : 0});
  }
}

size_t locusTextSize(const HaplotypeEventMap& events, int32_t start, int32_t end, bool anchorInPad) {
  size_t total = 0;
  for (auto it = events.lower_bound(start); it != events.end() && it->first < end; ++it) {
    // Empty alternates count here but not in buildLocusAlleles, so this length is never below the
    // L used there and the total is an upper bound on the bytes written.
    int32_t longest = 0;
    for (const LocusEvent& e : it->second) longest = std::max(longest, e.ref.length);
    // An entry that is neither short nor marked keeps its own bases and needs no room. With a
    // longest reference of 3, an entry of lengths 1 and 1 needs 3 + 1 - 1 = 3 bytes.
    for (const LocusEvent& e : it->second)
      if (e.alt.length > 0 && (e.ref.length < longest || (anchorInPad ? e.pad : e.alt.isRef) != 0))
        total += static_cast<size_t>(longest + e.alt.length - e.ref.length);
  }
  return total;
}

HaplotypeLocusSetup haplotypeLocusSetup(const std::vector<ReadClip>& clips, const std::vector<double>& hapLikelihoods,
                                        size_t nHap, int32_t debugLevel, int32_t tumorSample, int32_t normalSample,
                                        const std::string& tumorName, const std::string& normalName,
                                        double tumorFraction, double normalFraction, int32_t contaminationMode) {
  // Both vectors are held by address, so they have to outlive the result just as the names do.
  // Fields not listed keep their defaults: given mode is off and refAtPos is null until the caller
  // sets them.
  return {LocusInputs{.clips = &clips,
                      .hapLikelihoods = &hapLikelihoods,
                      .nHap = nHap,
                      .independentMates = true,
                      .debugLevel = debugLevel,
                      .tumorSample = tumorSample,
                      .anchorInPad = true,
                      .skipEmptyAlts = true,
                      .somavixDump = true,
                      .normalSample = normalSample},
          ContaminationSettings{.tumorFraction = tumorFraction,
                                .normalFraction = normalFraction,
                                .mode = contaminationMode,
                                .tumorSample = tumorSample,
                                .tumorName = tumorName.c_str(),
                                .normalName = normalName.c_str()}};
}

// Entries are rewritten in place, and locus.firstEvent points into them, so the vector must not
// grow while the locus is in use. A position should be built once: on a second call the stored
// padding count would pass for an anchor mark. The caller's buffer needs the room locusTextSize
// reports, as nothing is checked here.
bool buildLocusAlleles(int32_t pos, std::vector<LocusEvent>& entries, const std::vector<LocusEvent>* given,
                       const LocusInputs& in, char*& text, std::vector<int32_t>& clipstatus, SomaticLocus& locus) {
  // 1. The longest reference among entries with a non-empty alternate.
  int32_t L = 0;
  // Stays in force when all alternates are empty, so that the locus still has a reference allele.
  locus.ref = entries.empty() ? Allele{} : entries.front().ref;
  for (const LocusEvent& e : entries) {
    if (e.alt.length > 0 && e.ref.length > L) {
      L = e.ref.length;
      locus.ref = e.ref;
    }
  }
  locus.ref.length = L > 0 ? L : locus.ref.length;
  locus.ref.isRef = 0;
  locus.refLength = L;

  // 2. Distinct alternates and the haplotypes carrying each.
  locus.alts.clear();
  locus.firstEvent.clear();
  locus.given.clear();
  locus.names.clear();
  locus.haps.assign(1, std::vector<int>());
  std::vector<char> seen(in.nHap, 0);
  for (LocusEvent& e : entries) {
    // Skipped before the haplotype is marked as seen, so a haplotype with nothing but an empty
    // alternate here counts as supporting the reference. Without this option it goes to the empty
    // allele instead.
    if (in.skipEmptyAlts && e.alt.length <= 0) continue;
    if (e.hap >= 0 && static_cast<size_t>(e.hap) < seen.size()) seen[static_cast<size_t>(e.hap)] = 1;
    // The padding below reads reference bases up to L, which may be more than a given allele's own
    // text holds.
    if (e.hap < 0 && in.refAtPos != nullptr) e.ref.bases = in.refAtPos;
    const int32_t r = e.ref.length, a = e.alt.length;
    const bool anchored = in.anchorInPad ? e.pad != 0 : e.alt.isRef != 0;
    // Brings all alternates to the same reference span by appending the reference bases they lack.
    // With reference ACG, L = 3 and an entry A to T, r and a are 1, the text becomes TCG and the
    // pad is 2.
    if (a > 0 && (r < L || anchored)) {
      char* out = text;
      // Taking an anchor base from the reference keeps one indel from splitting into several
      // alleles when haplotypes differ at that base.
      out[0] = anchored ? e.ref.bases[0] : e.alt.bases[0];
      if (a > 1) std::memcpy(out + 1, e.alt.bases + 1, static_cast<size_t>(a - 1));
      // Every entry of a position points into the same reference window.
      if (L > r) std::memcpy(out + a, e.ref.bases + r, static_cast<size_t>(L - r));
      e.alt = Allele{out, a + L - r, L - r};
      e.pad = L - r;
      e.ref.length = L;
      text += a + L - r;
    }
    size_t k = 0;
    while (k < locus.alts.size() && !sameAllele(locus.alts[k], e.alt)) ++k;
    if (k < locus.alts.size()) {
      // Offset by one because haps[0] belongs to the reference.
      if (e.hap >= 0) locus.haps[k + 1].push_back(e.hap);
      continue;
    }
    // Only given alleles open new alleles in given mode.
    if (in.givenOpensOnly && e.hap >= 0) continue;
    // A given allele matches when its length difference is the same and its bases, ignoring case,
    // begin the padded ones. Given A to T matches ACG to TCG: both differences are 0, and what
    // follows the first base is padding.
    int isGiven = 0;
    if (given != nullptr && e.alt.length > 0) {
      for (const LocusEvent& g : *given) {
        const int32_t ga = g.alt.length, gr = g.ref.length;
        if (ga <= 0 || e.alt.length < ga || gr - ga != e.ref.length - e.alt.length || gr > e.ref.length) continue;
        if (sameUpper(g.alt.bases, e.alt.bases, ga) && sameUpper(g.ref.bases, e.ref.bases, gr)) {
          isGiven = 1;
          break;
        }
      }
    }
    locus.alts.push_back(e.alt);
    locus.firstEvent.push_back(&e);
    locus.given.push_back(isGiven);
    locus.haps.push_back(e.hap >= 0 ? std::vector<int>{e.hap} : std::vector<int>());
  }
  // 3. Haplotypes with no entry here support the reference.
  for (size_t h = 0; h < seen.size(); ++h)
    if (seen[h] == 0) locus.haps[0].push_back(static_cast<int>(h));

  // 4. Nothing to genotype.
  if (locus.alts.empty() || (locus.alts.size() == 1 && locus.alts[0].length == 0)) return false;

  // 5. Allele names: the reference, then the alternates by text.
  locus.names.push_back(AlleleName{std::string(locus.ref.bases, static_cast<size_t>(locus.ref.length)), 0});
  // The number stored with each text is its allele column, which still leads back to the right
  // likelihoods once the names are sorted.
  for (size_t k = 0; k < locus.alts.size(); ++k)
    locus.names.push_back(
        AlleleName{std::string(locus.alts[k].bases, static_cast<size_t>(locus.alts[k].length)), static_cast<int>(k + 1)});
  // Starts after the reference to keep it first. The order of alts, haps and the matrix columns is
  // not touched.
  std::sort(locus.names.begin() + 1, locus.names.end(),
            [](const AlleleName& a, const AlleleName& b) { return a.text < b.text; });

  FILE* debug = (in.debugLevel & 0x100) != 0 ? (in.debug != nullptr ? in.debug : stderr) : nullptr;
  if (debug != nullptr) {
    fprintf(debug, "Events at loc %d\n", pos + 1);
    fprintf(debug, "[");
    printAlleleText(debug, locus.ref);
    fprintf(debug, "*");
    for (const Allele& a : locus.alts) {
      if (a.length == 0) continue;
      fprintf(debug, ", ");
      printAlleleText(debug, a);
    }
    fprintf(debug, "]\n");
    for (size_t k = 0; k < locus.haps.size(); ++k) {
      if (k > 0 && locus.alts[k - 1].length == 0) continue;
      const std::vector<int>& list = locus.haps[k];
      if (list.empty()) {
        if (in.somavixDump) fprintf(debug, "\n");
        continue;
      }
      fprintf(debug, "%d", list[0]);
      for (size_t j = 1; j < list.size(); ++j) fprintf(debug, " %d", list[j]);
      fprintf(debug, "\n");
    }
  }

  // 7. Rows per read (and per fragment with mates merged).
  const size_t nAllele = locus.alts.size() + 1;
  const size_t nRead = in.clips != nullptr ? in.clips->size() : 0;
  // Marks column 0 alone; the other columns of an unused row stay at 0.0 and look like real
  // values, so test column 0 before reading a row.
  const double unused = -std::numeric_limits<double>::quiet_NaN();
  locus.readLikelihoods.assign(nRead * nAllele, 0.0);
  const bool mates = !in.independentMates && in.fragments != nullptr;
  if (mates)
    locus.fragLikelihoods.assign(nRead * nAllele, 0.0);
  else
    locus.fragLikelihoods.clear();
  // Entries added here start at 0, without the filter bits, so such reads fail the status test
  // below.
  if (clipstatus.size() < nRead) clipstatus.resize(nRead, 0);

  // 8. Overlap and the rows; spans are signed so reads near a contig start count.
  bool any = false;
  const int64_t locusStart = pos, locusEnd = int64_t{pos} + L;
  for (size_t i = 0; i < nRead; ++i) {
    const ReadClip& c = (*in.clips)[i];
    // Extends the aligned part by the unaligned read ends and 2 bases. With refStart 100 and
    // queryStart 5 the span starts at 93; with refEnd 200 and 5 bases after queryEnd it ends at
    // 207, so a locus at 206 overlaps and one at 207 does not.
    const int64_t spanStart = int64_t{c.refStart} - c.queryStart - 2;
    const int64_t spanEnd = int64_t{c.refEnd} + (c.read->seqLen - c.queryEnd) + 2;
    const bool overlaps = spanStart < locusEnd && spanEnd > locusStart;
    // The status array is carried from position to position, so the overlap bit of the previous
    // locus has to go while the two filter results stay.
    clipstatus[i] &= CLIP_PASS_BASE_FILTER | CLIP_PASS_LIKELIHOOD;
    // Needs a full row inside the matrix, and a NaN in the first haplotype column means the read
    // was not scored.
    const bool hasRow = in.hapLikelihoods != nullptr && in.nHap > 0 &&
                        (i + 1) * in.nHap <= in.hapLikelihoods->size() &&
                        !std::isnan((*in.hapLikelihoods)[i * in.nHap]);
    const double* hapRow = hasRow ? &(*in.hapLikelihoods)[i * in.nHap] : nullptr;
    double* row = &locus.readLikelihoods[i * nAllele];
    if (!mates) {
      if (overlaps) clipstatus[i] |= CLIP_OVERLAP_LOCUS;
      if (hasRow && (clipstatus[i] & 7) == 7) {
        fillAlleleRow(hapRow, locus.haps, row);
        any = true;
      } else {
        row[0] = unused;
      }
      continue;
    }
    // With mates merged the filter bits are not asked for, and the overlap bit is set only when
    // the read also has a row.
    if (hasRow && overlaps) {
      clipstatus[i] |= CLIP_OVERLAP_LOCUS;
      fillAlleleRow(hapRow, locus.haps, row);
      any = true;
    } else {
      row[0] = unused;
    }
    double* frag = &locus.fragLikelihoods[i * nAllele];
    // Fragment rows use the fragment's own span, so a read that does not reach the locus itself
    // can still get one. They do not affect the return value.
    const double* fragRow = i < in.fragments->rows.size() ? in.fragments->rows[i] : nullptr;
    if (fragRow != nullptr && in.fragments->spans[i].first < locusEnd && in.fragments->spans[i].second > locusStart)
      fillAlleleRow(fragRow, locus.haps, frag);
    else
      frag[0] = unused;
  }

  // 9. The rows of the reads per sample.
  if (debug != nullptr && in.somavixDump) {
    fprintf(debug, "org read likelihoods per allele\n");
    for (const bool tumor : {true, false})
      for (size_t i = 0; i < nRead; ++i) {
        if ((clipstatus[i] & 7) != 7) continue;
        const ReadClip& c = (*in.clips)[i];
        const int32_t sample = readSampleNumber(*c.read);
        if ((sample == in.tumorSample) != tumor) continue;
        fprintf(debug, "R%zu %s\t%u\t%d\t%s\t%c\n", i, c.read->name, c.refStart + 1, c.length(),
                c.read->cigarString().c_str(), sample == in.normalSample ? 'N' : 'T');
        for (size_t k = 0; k < nAllele; ++k) fprintf(debug, "\t%f", locus.readLikelihoods[i * nAllele + k]);
        fprintf(debug, "\n");
      }
  } else if (debug != nullptr) {
    fprintf(debug, "org read likelihoods per allele\n");
    const std::vector<double>& m = mates ? locus.fragLikelihoods : locus.readLikelihoods;
    int tumorReads = 0, normalReads = 0;
    for (const bool tumor : {true, false}) {
      int rank = 0;
      for (size_t i = 0; i < nRead; ++i) {
        if ((clipstatus[i] & CLIP_PASS_BASE_FILTER) == 0) continue;
        // Counted before the sample and NaN tests, so a read keeps the same number in both passes
        // even though some numbers are never printed.
        const int thisRank = rank++;
        const ReadClip& c = (*in.clips)[i];
        if ((readSampleNumber(*c.read) == in.tumorSample) != tumor || std::isnan(m[i * nAllele])) continue;
        fprintf(debug, "R%d %s\t%u\t%d\t%s\t%c\n", thisRank, c.read->name, c.refStart + 1, c.length(),
                c.read->cigarString().c_str(), tumor ? 'T' : 'N');
        for (size_t k = 0; k < nAllele; ++k) fprintf(debug, "%s%.4f", k == 0 ? "" : "\t", m[i * nAllele + k]);
        fprintf(debug, "\n");
        ++(tumor ? tumorReads : normalReads);
      }
    }
    fprintf(debug, "Tumor reads: %d, normal reads: %d\n", tumorReads, normalReads);
  }
  return any;
}

LocusReads siteLocusReads(const SomaticLocus& locus, const std::vector<ReadClip>& clips,
                          const std::vector<int32_t>& samples, const std::vector<uint8_t>& mapq,
                          const std::vector<int32_t>& clipstatus, int32_t tumorSample, int32_t normalSample) {
  // The result is a view of raw pointers. Rebuilding the locus or resizing one of the vectors can
  // leave them dangling, so make a new view after each buildLocusAlleles. The per-read vectors
  // must follow the order of clips.
  LocusReads lr;
  lr.nRead = clips.size();
  lr.nAllele = locus.alts.size() + 1;
  lr.L = locus.readLikelihoods.data();
  lr.sample = samples.data();
  lr.mapq = mapq.data();
  lr.clipstatus = clipstatus.data();
  lr.tumorIndex = tumorSample;
  lr.normalIndex = normalSample;
  lr.clips = &clips;
  return lr;
}
