/*
 * Counts how reads match amplicons, adds workers' blocks together and prints the totals. A block
 * is sized by reset(), filled through countMatch(), then folded into another by
 * mergeAmpliconStat() while the caller holds the shared mutex. Amplicon ids double as indexes into
 * the per-amplicon counters, and printing relies on the same correspondence with the amplicon
 * list.
 */
#include "algo/amplicon/amplicon_stat.h"

#include <string>

// The origin pointer is left as it was, so a clone's block can be reset without losing its link.
void AmpliconStatBlock::reset(size_t count) {
  perAmplicon.assign(count, AmpliconStat{});
  unmatched = skipped = 0;
  cross.clear();
}

void countMatch(AmpliconStatBlock& block, const Amplicon* first, const Amplicon* second, int sides) {
  // The read is credited to one amplicon, the first match when there is one, so total rises by at
  // most one per call.
  const Amplicon* a = first ? first : second;
  if (a && static_cast<size_t>(a->id) < block.perAmplicon.size()) {
    AmpliconStat& s = block.perAmplicon[static_cast<size_t>(a->id)];
    ++s.total;
    if (first) {
      if (sides == 1) ++s.start;
      else if (sides == 2) ++s.end;
      else if (sides == 3) ++s.both;
    } else if (sides == 1) {
      // With only a second match the columns swap: sides 1 counts as an end match and any other
      // value as a start match.
      ++s.end;
    } else {
      ++s.start;
    }
  }
  // Only ascending pairs are counted: ids 2 and 5 add to {2, 5}, while 5 and 2, or two equal ids,
  // add nothing.
  if (first && second && first->id < second->id) ++block.cross[{first->id, second->id}];
}

void mergeAmpliconStat(AmpliconStatBlock& origin, const AmpliconStatBlock& clone) {
  origin.unmatched += clone.unmatched;
  origin.skipped += clone.skipped;
  // Growing the origin first lets a block that was never sized take the clone's counters; the new
  // entries start at zero.
  if (origin.perAmplicon.size() < clone.perAmplicon.size()) origin.perAmplicon.resize(clone.perAmplicon.size());
  for (size_t i = 0; i < clone.perAmplicon.size(); ++i) {
    AmpliconStat& o = origin.perAmplicon[i];
    const AmpliconStat& c = clone.perAmplicon[i];
    o.total += c.total;
    o.start += c.start;
    o.end += c.end;
    o.both += c.both;
  }
  for (const auto& [pair, count] : clone.cross) origin.cross[pair] += count;
}

std::mutex& ampliconStatMutex() {
  // A function-local static is built on first use, and the language makes that initialisation
  // thread-safe.
  static std::mutex mutex;
  return mutex;
}

void printAmpliconStat(const AmpliconStatBlock& block, const std::vector<Amplicon>& amplicons, FILE* out,
                       bool details) {
  AmpliconStat sum;
  for (const AmpliconStat& s : block.perAmplicon) {
    sum.total += s.total;
    sum.start += s.start;
    sum.end += s.end;
    sum.both += s.both;
  }
  int64_t cross = 0;
  for (const auto& entry : block.cross) cross += entry.second;
  fprintf(out, "Amplicon stat:\n");
  fprintf(out, "%s : %ld\n", "total_matched", static_cast<long>(sum.total));
  fprintf(out, "%s : %ld\n", "match_start", static_cast<long>(sum.start));
  fprintf(out, "%s : %ld\n", "match_end", static_cast<long>(sum.end));
  fprintf(out, "%s : %ld\n", "match_both_ends", static_cast<long>(sum.both));
  fprintf(out, "%s : %ld\n", "unmatched", static_cast<long>(block.unmatched));
  fprintf(out, "%s : %ld\n", "skipped", static_cast<long>(block.skipped));
  fprintf(out, "%s : %ld\n", "cross_matched", static_cast<long>(cross));
  if (!details) return;
  const std::string rule(67, '-');
  fprintf(out, "%s\n", rule.c_str());
  fprintf(out, "id total_matches match_start match_end match_both chr pcr_start pcr_end insert_start insert_end\n");
  for (size_t i = 0; i < amplicons.size() && i < block.perAmplicon.size(); ++i) {
    const Amplicon& a = amplicons[i];
    const AmpliconStat& s = block.perAmplicon[i];
    // Starts are stored 0-based and printed 1-based; an exclusive end already equals the 1-based
    // inclusive end. A range stored as 99 and 200 prints as 100 and 200.
    fprintf(out, "%d %ld %ld %ld %ld %s %u %u %u %u\n", a.id, static_cast<long>(s.total), static_cast<long>(s.start),
            static_cast<long>(s.end), static_cast<long>(s.both), a.contig.c_str(), a.pcrStart + 1, a.pcrEnd,
            a.insertStart + 1, a.insertEnd);
  }
  fprintf(out, "%s\n", rule.c_str());
  fprintf(out, "cross matched:\n");
  fprintf(out, "amp1 amp2 matches\n");
  for (const auto& [pair, count] : block.cross)
    fprintf(out, "%d %d %ld\n", pair.first, pair.second, static_cast<long>(count));
}
