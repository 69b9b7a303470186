/*
 * Turns the walks of a path graph, together with the isolated k-mers, into haplotypes with a CIGAR
 * against the reference. addPathHaplotypes gathers the walks, may cut them to the best covered
 * ones, and passes them to one of two routines. computeCigar places every walk on the reference
 * itself. computeCigarIterative aligns to the most recently added haplotype, so a walk can build
 * on an earlier one, and translates the result back to reference coordinates.
 */
#include "algo/assembler/path_haplotypes.h"

#include <cassert>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "algo/assembler/cigar_utils.h"
#include "algo/assembler/hap_coverage.h"
#include "algo/assembler/kmer_path_enumeration.h"
#include "algo/assembler/seq_base_graph_util.h"
#include "base/cigar_text.h"

using SMITHWATERMAN::SW_MODE_LEADING_GAP;
using SMITHWATERMAN::SW_MODE_LOCAL;
using SMITHWATERMAN::SWPairwiseAlignment;
using SMITHWATERMAN::SWResult;

const SMITHWATERMAN::SWParameters danglingSwParameters = {1, -4, -6, -1, nullptr, nullptr, nullptr, 0};

namespace {

// Above this many (sequence, walk) cells the coverage ranking is skipped.
constexpr uint64_t kMaxRankingCells = 99999999;
// Shortest reference span of a usable haplotype CIGAR.
constexpr int64_t kMinRefSpan = 30;

bool debugOn(const PathHaplotypeSettings& s) { return (s.debugFlags & 4) != 0; }

// Any other walk is dangling: it misses the reference start, the reference end or both, and so has
// to be placed by a local alignment first.
bool isComplete(const CandidatePath& p) { return p.startsAtRefSource && p.endsAtRefSink; }

struct Alignment {
  Cigar cigar;
  int32_t score = 0;
  int32_t offset = -1;
  int32_t refEnd = -1;
  int32_t altEnd = -1;
  uint8_t flags[4] = {0, 0, 0, 0};
};

Alignment alignTo(int32_t mode, const char* ref, int32_t refLen, const std::string_view alt,
                  const SMITHWATERMAN::SWParameters& params) {
  Alignment a;
  SWResult r;
  r.cigar = &a.cigar;
  SWPairwiseAlignment(mode).align(r, ref, refLen, alt.data(), static_cast<int32_t>(alt.size()), params);
  a.score = r.score;
  a.offset = r.alignment_offset;
  a.refEnd = r.ref_end;
  a.altEnd = r.alt_end;
  a.flags[0] = r.reserved;
  a.flags[1] = r.ambiguous_gap;
  a.flags[2] = r.ambiguous_path;
  a.flags[3] = r.ambiguous_indel;
  return a;
}

int leadingClip(const Cigar& c) {
  return !c.empty() && cigarOp(c.front()) == kCigarS ? static_cast<int>(cigarLen(c.front())) : 0;
}
int trailingClip(const Cigar& c) {
  // A lone soft clip counts as leading only; counted at both ends it would be subtracted twice
  // from the walk's length when the callers cut out the core.
  return c.size() > 1 && cigarOp(c.back()) == kCigarS ? static_cast<int>(cigarLen(c.back())) : 0;
}

bool hasOp(const Cigar& c, uint32_t op) {
  for (uint32_t e : c)
    if (cigarOp(e) == op) return true;
  return false;
}

void appendElement(Cigar& c, uint32_t op, int64_t len) {
  if (len > 0) mergeCigarElement(c, cigarElement(op, static_cast<uint32_t>(len)));
}

// The alignment's CIGAR without its soft clips.
Cigar withoutClips(const Cigar& c) {
  Cigar out;
  for (uint32_t e : c)
    if (cigarOp(e) != kCigarS) mergeCigarElement(out, e);
  return out;
}

// A haplotype over borrowed bases, for AssemblyResultSet::add to copy.
void addHaplotype(AssemblyResultSet& set, const std::string& bases, bool isRef, double score, const GenomeLoc& loc,
                  Cigar cigar) {
  Haplotype h;
  h.bases = bases.c_str();
  h.len = bases.size();
  h.isRef = isRef;
  h.score = score;
  h.genomeLoc = loc;
  h.cigar = std::move(cigar);
  set.add(&h);
}

// Bases and CIGAR of a walk placed on host at offset o: the host's bases
// before it unless the walk's start was clipped, the whole walk, then the
// host's bases after the aligned span unless its end was clipped.
void placeOn(const char* host, int64_t hostLen, int64_t o, int64_t span, const std::string& walk, int sc_s, int sc_e,
             const Cigar& aligned, std::string& bases, Cigar& cigar) {
  bases.clear();
  cigar.clear();
  // With a host of 100 bases, o = 10, span = 20 and no clips, the result is 10 host bases, the
  // walk and the last 70 host bases, with 10M before and 70M after the aligned part. A clipped
  // start leaves out the 10 host bases and opens the CIGAR with the clip, so aligned must not
  // contain clips itself.
  if (sc_s == 0) bases.append(host, static_cast<size_t>(o));
  bases += walk;
  if (sc_e == 0) bases.append(host + o + span, static_cast<size_t>(hostLen - o - span));
  if (sc_s > 0) {
    appendElement(cigar, kCigarS, sc_s);
  } else {
    appendElement(cigar, kCigarM, o);
  }
  for (uint32_t e : aligned) mergeCigarElement(cigar, e);
  if (sc_e > 0) {
    appendElement(cigar, kCigarS, sc_e);
  } else {
    appendElement(cigar, kCigarM, hostLen - o - span);
  }
}

}  // namespace

void addPathHaplotypes(const PathHaplotypeSettings& settings, const GRAPH::KmerPathGraph& pathGraph,
                       const std::vector<CandidatePath>* isolatedKmers, const Haplotype& refHaplotype,
                       AssemblyResultSet& assemblyResultSet, const ReadSequenceSet& readSequenceSet) {
  if (refHaplotype.len == 0) {
    hcAssemblerLogger.log(kLogWarn, "Warning in Smith-Waterman: zero ref length");
    return;
  }
  std::vector<CandidatePath> paths;
  enumerateCandidatePaths(pathGraph, paths, debugOn(settings));
  if (isolatedKmers) paths.insert(paths.end(), isolatedKmers->begin(), isolatedKmers->end());

  const size_t P = paths.size();
  if (settings.maxHaplotypes >= 0 && P > static_cast<size_t>(settings.maxHaplotypes)) {
    const uint64_t S = readSequenceSet.sequences.size();
    // All walks are then kept, even above maxHaplotypes: 2,000,000 sequences and 50 walks make
    // 100,000,000 cells, one over the bound.
    if (S * P > kMaxRankingCells) {
      char message[2048];
      std::snprintf(message, sizeof message, "skip selectHaplotype %s due to big read number %lu and big hap number %lu\n",
                    refHaplotype.genomeLoc.toString().c_str(), static_cast<unsigned long>(S),
                    static_cast<unsigned long>(P));
      hcAssemblerLogger.log(kLogWarn, message);
    } else {
      std::vector<const char*> bases;
      bases.reserve(P);
      for (const CandidatePath& p : paths) bases.push_back(p.bases.c_str());
      std::vector<HapCoverInfo> ranking;
      evaluateHaps(readSequenceSet, bases, ranking);
      std::vector<CandidatePath> kept;
      kept.reserve(static_cast<size_t>(settings.maxHaplotypes));
      for (size_t i = 0; i < static_cast<size_t>(settings.maxHaplotypes); ++i)
        kept.push_back(paths[static_cast<size_t>(ranking[i].hapIndex)]);
      paths.swap(kept);
    }
  }
  if (settings.iterativeCigars) {
    computeCigarIterative(settings, paths, refHaplotype, assemblyResultSet);
  } else {
    computeCigar(settings, paths, refHaplotype, assemblyResultSet);
  }
}

// Works in two passes. The first settles reference walks and realigned dangling ones at once and
// collects full-length texts for the rest; the second aligns those texts in one batch.
void computeCigar(const PathHaplotypeSettings& settings, std::vector<CandidatePath>& paths,
                  const Haplotype& refHaplotype, AssemblyResultSet& assemblyResultSet) {
  const bool debug = debugOn(settings);
  const char* R = refHaplotype.bases;
  const int32_t L = static_cast<int32_t>(refHaplotype.len);
  std::vector<std::string> altBases;  // owned texts of the batch
  std::string bases;
  Cigar cigar;
  for (CandidatePath& hi : paths) {
    // A k-mer without paths carries no sequence of its own.
    if (hi.bases.empty()) continue;
    if (hi.isRef) {
      assert(refHaplotype.len == hi.bases.size());
      addHaplotype(assemblyResultSet, hi.bases, true, hi.score, refHaplotype.genomeLoc,
                   Cigar{cigarElement(kCigarM, static_cast<uint32_t>(L))});
      continue;
    }
    if (isComplete(hi)) {
      altBases.push_back(hi.bases);
      continue;
    }
    const Alignment a = alignTo(SW_MODE_LOCAL, R, L, hi.bases, danglingSwParameters);
    if (debug)
      std::fprintf(stderr, "DanglingHap %s align to ref at %d, cigar %s, matching score (%d)\n", hi.bases.c_str(),
                   a.offset, cigarToString(a.cigar).c_str(), a.score);
    if (a.offset < 0) {
      if (debug)
        std::fprintf(stderr, "DanglingHap %s failed to aligned to ref has negtive start (%d)\n", hi.bases.c_str(),
                     a.offset);
      // Empty bases mark a walk as finished. The second pass skips it, which keeps the walks in
      // step with the batch's CIGARs.
      hi.bases.clear();
      continue;
    }
    const int start = a.offset;
    const int Q = static_cast<int>(a.cigar.getReferenceLength());
    const int stop = start + Q;
    assert(stop <= (int)refHaplotype.len);
    const int sc_s = leadingClip(a.cigar);
    const int sc_e = trailingClip(a.cigar);
    // A clip matters only where reference lies beyond it: bases clipped at start = 0 hang over the
    // reference end and are cut off below.
    const bool needsRealign = (sc_s > 0 && start > 0) || (sc_e > 0 && stop < L);
    // A view into hi.bases, so hi.bases may change only after the last use of core.
    const std::string_view core(hi.bases.data() + sc_s, hi.bases.size() - static_cast<size_t>(sc_s + sc_e));
    if (needsRealign && settings.realignDangling) {
      const Alignment b = alignTo(SW_MODE_LEADING_GAP, R + start, Q, core, haplotypeSwParameters);
      const int span = static_cast<int>(b.cigar.getReferenceLength());
      // placeOn needs the core to cover exactly start to stop. An alignment that begins later or
      // spans fewer bases would leave host bases unaccounted for, so the walk is dropped.
      if (b.offset == 0 && span == Q) {
        if (debug)
          std::fprintf(stderr, "DanglingHap %s realign to ref at range (%d, %d) and got %s\n", hi.bases.c_str(), start,
                       stop, cigarToString(b.cigar).c_str());
        placeOn(R, L, start, Q, hi.bases, sc_s, sc_e, b.cigar, bases, cigar);
        // No reference bases are added beyond a clip, so the location shrinks on that side: with a
        // reference start of 1000, start = 40 and stop = 100, a clipped start gives 1040 and a
        // clipped end 1100.
        GenomeLoc loc = refHaplotype.genomeLoc;
        if (sc_s > 0) loc.start = refHaplotype.genomeLoc.start + start;
        if (sc_e > 0) loc.stop = refHaplotype.genomeLoc.start + stop;
        addHaplotype(assemblyResultSet, bases, false, hi.score, loc, cigar);
      } else if (debug) {
        std::fprintf(stderr, "DanglingHap %s failed to re-align to ref expected range(%d,%d), got range (%d,%d)\n",
                     hi.bases.c_str(), start, stop, start + b.offset, start + b.offset + span);
      }
      hi.bases.clear();
      continue;
    }
    // Clipped bases are dropped and the flanks filled from the reference: with L = 100, start = 40
    // and stop = 70 that is 40 reference bases, the core and the last 30.
    std::string completed(R, static_cast<size_t>(start));
    completed.append(core);
    completed.append(R + stop, static_cast<size_t>(L - stop));
    hi.bases = std::move(completed);
    altBases.push_back(hi.bases);
  }
  if (altBases.empty()) return;

  // Taken only now, since growing altBases could move the strings and leave the views dangling.
  std::vector<std::string_view> altSeqs(altBases.begin(), altBases.end());
  std::vector<Cigar> cigars = alignAllToReference(R, L, altSeqs);
  assert(altSeqs.size() == cigars.size());
  size_t next = 0;
  for (CandidatePath& hi : paths) {
    if (hi.isRef || hi.bases.empty()) continue;
    // One CIGAR is used up per collected text, before any check can skip the walk; otherwise later
    // walks would get the wrong one.
    Cigar& c = cigars[next++];
    if (c.empty() || hasOp(c, kCigarN)) continue;
    const int64_t span = c.getReferenceLength();
    // Partial alignments are dropped, and so is everything in this pass when the reference has
    // fewer than 30 bases.
    if (span < kMinRefSpan || span != L) continue;
    const std::string text = cigarToString(c);
    addHaplotype(assemblyResultSet, hi.bases, false, hi.score, refHaplotype.genomeLoc, std::move(c));
    if (debug) {
      char message[2048];
      std::snprintf(message, sizeof message, "Adding haplotype %s from graph with kmer %d", text.c_str(),
                    settings.minKmerSize);
      hcAssemblerLogger.log(kLogInfo, message);
    }
  }
}

namespace {

// The best alignment of one walk over the rounds so far. alignedTo is borrowed: it points to the
// reference or to a haplotype held in built.
struct PathAlignmentState {
  const Haplotype* alignedTo = nullptr;
  Alignment alignment;
  int64_t rankScore = 0;  // the score, less 1,000,000 for a dangling walk
  bool done = false;
};

// Puts dangling walks behind complete ones while scores stay below a million: a dangling score of
// 300 ranks at -999,700, whereas an accepted complete walk has at least 0.
constexpr int64_t kDanglingPenalty = 1000000;

}  // namespace

// Greedy: each round aligns the open walks to the newest haplotype, then turns the walk with the
// best stored rank into the next one. A stored alignment may come from an earlier round, so the
// walk is placed on the haplotype it fitted best, not necessarily the newest. Each round finishes
// one walk or ends the loop, which bounds the rounds by paths.size() + 1.
void computeCigarIterative(const PathHaplotypeSettings& settings, std::vector<CandidatePath>& paths,
                           const Haplotype& refHaplotype, AssemblyResultSet& assemblyResultSet) {
  const bool debug = debugOn(settings);
  assert(assemblyResultSet.haplotypes.size() == 1);
  const Haplotype* reference = assemblyResultSet.refHaplotype;
  std::vector<PathAlignmentState> state(paths.size());
  for (size_t i = 0; i < paths.size(); ++i)
    state[i].done = paths[i].isRef || paths[i].bases.empty();
  // Keeps the new haplotypes alive until the end, because alignedTo may point to any of them;
  // unique_ptr keeps their addresses fixed while the vector grows.
  std::vector<std::unique_ptr<Haplotype>> built;
  const Haplotype* H = reference;

  for (;;) {
    if (debug) {
      std::fputs("Align to hap :", stderr);
      H->dumpEvents(stderr, refHaplotype, true);
      std::fputc('\n', stderr);
    }
    int64_t best = -1;
    for (size_t u = 0; u < paths.size(); ++u) {
      PathAlignmentState& st = state[u];
      if (st.done) continue;
      const CandidatePath& p = paths[u];
      const bool complete = isComplete(p);
      const Alignment a = complete ? alignTo(SW_MODE_LEADING_GAP, H->bases, static_cast<int32_t>(H->len), p.bases,
                                             haplotypeSwParameters)
                                   : alignTo(SW_MODE_LOCAL, H->bases, static_cast<int32_t>(H->len), p.bases,
                                             danglingSwParameters);
      const std::string text = debug ? cigarToString(a.cigar) : std::string();
      if (debug)
        std::fprintf(stderr, "%s %lu %s align at %d, cigar %s, matching score (%d)\n", complete ? "Hap" : "Dangling Hap",
                     static_cast<unsigned long>(u), p.bases.c_str(), a.offset, text.c_str(), a.score);
      // A walk that fails against H sits out this round but stays open, with any earlier alignment
      // kept.
      if (a.offset < 0 || a.score < 0) {
        if (debug)
          std::fprintf(stderr, "Hap_%lu %s failed to aligned due to negtive start (%d) or bad matching score(%d)\n",
                       static_cast<unsigned long>(u), p.bases.c_str(), a.offset, a.score);
        continue;
      }
      const int64_t span = a.cigar.getReferenceLength();
      if (span < kMinRefSpan) {
        if (debug)
          std::fprintf(stderr, "Hap_%lu %s failed to align ue to cigar %s has too small aligned region %d\n",
                       static_cast<unsigned long>(u), p.bases.c_str(), text.c_str(), static_cast<int>(span));
        continue;
      }
      const int64_t rank = a.score - (complete ? 0 : kDanglingPenalty);
      if (!st.alignedTo || rank > st.rankScore) {
        st.alignedTo = H;
        st.alignment = a;
        st.rankScore = rank;
      }
      // Ranks can be negative, so best < 0 tests the index, not the rank; ties go to the lower
      // index.
      if (best < 0 || st.rankScore > state[static_cast<size_t>(best)].rankScore) best = static_cast<int64_t>(u);
    }
    if (best < 0) break;

    const size_t u = static_cast<size_t>(best);
    PathAlignmentState& st = state[u];
    const CandidatePath& p = paths[u];
    const Haplotype* V = st.alignedTo;
    const int32_t o = st.alignment.offset;
    int sc_s = 0;
    int sc_e = 0;
    Alignment used = st.alignment;
    if (!isComplete(p)) {
      sc_s = leadingClip(st.alignment.cigar);
      sc_e = trailingClip(st.alignment.cigar);
      const int32_t Q = static_cast<int32_t>(st.alignment.cigar.getReferenceLength());
      const std::string_view core(p.bases.data() + sc_s, p.bases.size() - static_cast<size_t>(sc_s + sc_e));
      // The core must fill the window of V from o to o + Q exactly, as in computeCigar, or placeOn
      // would misplace it.
      const Alignment b = alignTo(SW_MODE_LEADING_GAP, V->bases + o, Q, core, haplotypeSwParameters);
      const int32_t span = static_cast<int32_t>(b.cigar.getReferenceLength());
      const std::string vText = debug ? cigarToString(V->cigar) : std::string();
      if (b.offset != 0 || span != Q) {
        if (debug)
          std::fprintf(stderr,
                       "DanglingHap %d %s failed to realign to hap %s:%d-%d %s expected range(%d,%d), got range "
                       "(%d,%d)\n",
                       static_cast<int>(u), p.bases.c_str(), V->genomeLoc.contigName, V->genomeLoc.start,
                       V->genomeLoc.stop, vText.c_str(), o, o + Q, o + b.offset, o + b.offset + span);
        // It would win every following round with the same alignment.
        st.done = true;
        continue;
      }
      if (debug)
        std::fprintf(stderr,
                     "DanglingHap %d %s realign to hap %s:%d-%d %s at range (%d, %d) and got %s, sc_s=%d sc_e=%d\n",
                     static_cast<int>(u), p.bases.c_str(), V->genomeLoc.contigName, V->genomeLoc.start,
                     V->genomeLoc.stop, vText.c_str(), o, o + Q, cigarToString(b.cigar).c_str(), sc_s, sc_e);
      used = b;
    }
    const Cigar aligned = withoutClips(used.cigar);
    const int64_t span = aligned.getReferenceLength();
    std::string bases;
    Cigar cigar;
    placeOn(V->bases, static_cast<int64_t>(V->len), o, span, p.bases, sc_s, sc_e, aligned, bases, cigar);

    auto h = std::make_unique<Haplotype>();
    h->len = bases.size();
    // h outlives the local bases, as later rounds align against it, so it gets its own copy.
    h->bases = copyBases(bases.data(), bases.size());
    h->ownsBases = true;
    h->isRef = false;
    // The scaled alignment score, so 250 becomes 0.25; computeCigar passes on the walk's own score
    // instead.
    h->score = used.score * 0.001;
    h->genomeLoc.contigName = refHaplotype.genomeLoc.contigName;
    if (V == reference) {
      h->cigar = std::move(cigar);
      // The start moves only for a clipped start; otherwise placeOn has filled in the host from
      // its first base.
      h->genomeLoc.start = refHaplotype.genomeLoc.start + (sc_s > 0 ? o : 0);
    } else {
      Cigar composed;
      // cigar maps h onto V, so it is chained with V's CIGAR to reach the reference; the returned
      // offset is added to V's start, which can lie right of the region's start.
      const int32_t refOffset = composeCigars(cigar, V->cigar, composed, sc_s > 0 ? o : 0);
      h->cigar = std::move(composed);
      h->genomeLoc.start = refOffset + V->genomeLoc.start;
    }
    h->genomeLoc.stop = h->genomeLoc.start + static_cast<int32_t>(h->cigar.getReferenceLength());
    normalizeHapCigar(*h, refHaplotype);
    assemblyResultSet.add(h.get());
    st.done = true;
    if (debug) {
      std::fprintf(stderr, "Add haplotype %d : ", static_cast<int>(u));
      h->dumpEvents(stderr, refHaplotype, true);
      std::fputc('\n', stderr);
    }
    H = h.get();
    built.push_back(std::move(h));
  }
}

void normalizeHapCigar(Haplotype& h, const Haplotype& ref) {
  const Cigar old = h.cigar;
  Cigar out;
  int64_t hapPos = 0;
  int64_t refPos = static_cast<int64_t>(h.genomeLoc.start) - ref.genomeLoc.start;
  int64_t diffHap = -1;  // where the open difference began; -1: none
  int64_t ref_diff_off = -1;
  int64_t pending = 0;
  auto write = [&out](uint32_t op, int64_t len) { appendElement(out, op, len); };
  // Positions past either sequence compare as different.
  auto same = [&](int64_t hp, int64_t rp) {
    return hp >= 0 && hp < static_cast<int64_t>(h.len) && rp >= 0 && rp < static_cast<int64_t>(ref.len) &&
           h.bases[hp] == ref.bases[rp];
  };
  auto open = [&]() {
    // A gap or mismatch inside an open difference extends it instead of starting a new one.
    if (ref_diff_off != -1) return;
    diffHap = hapPos;
    ref_diff_off = refPos;
  };
  for (uint32_t e : old) {
    const uint32_t op = cigarOp(e);
    const int64_t n = cigarLen(e);
    switch (op) {
      case kCigarM:
      case kCigarEq:
      case kCigarX:
        for (int64_t i = 0; i < n; ++i, ++hapPos, ++refPos) {
          if (same(hapPos, refPos)) {
            if (ref_diff_off == -1) {
              ++pending;
              continue;
            }
            // A difference that starts at the first haplotype base has no anchor to its left, so
            // it becomes a soft clip and the start moves to the first match: two leading
            // mismatches at the region's start give 2S and a start 2 higher.
            if (diffHap == 0) {
              write(kCigarS, hapPos);
              h.genomeLoc.start = static_cast<int32_t>(ref.genomeLoc.start + refPos);
            } else {
              const int64_t dh = hapPos - diffHap;
              const int64_t dr = refPos - ref_diff_off;
              if (dh == dr) {
                write(kCigarM, dr);
              } else if (dr > dh) {
                write(kCigarM, dh);
                write(kCigarD, dr - dh);
              } else {
                write(kCigarM, dr);
                write(kCigarI, dh - dr);
              }
            }
            diffHap = -1;
            ref_diff_off = -1;
            pending = 1;
          } else if (ref_diff_off == -1) {
            write(kCigarM, pending);
            pending = 0;
            open();
          }
        }
        assert(pending == 0 || ref_diff_off == -1);
        // Written at the end of each aligned run, so pending is 0 whenever a gap opens a
        // difference.
        write(kCigarM, pending);
        pending = 0;
        break;
      case kCigarI:
      case kCigarS:
        // An old soft clip is handled like an insertion; at the start it comes out as a clip again
        // through the diffHap == 0 case.
        open();
        hapPos += n;
        break;
      case kCigarD:
        open();
        refPos += n;
        break;
      default:
        std::fprintf(stderr, "invalid orgCigar op %d in haplotype\n", static_cast<int>(op));
        assert(false);
        return;
    }
  }
  // A difference still open at the end has no anchor to its right. Only its haplotype bases are
  // written, as a clip, and its reference bases drop out of the span, so the stop is derived anew.
  if (ref_diff_off != -1) write(kCigarS, hapPos - diffHap);
  h.cigar = std::move(out);
  h.genomeLoc.stop = h.genomeLoc.start + static_cast<int32_t>(h.cigar.getReferenceLength());
}
