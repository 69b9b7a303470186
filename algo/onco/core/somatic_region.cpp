/*
 * Prepares regions for somatic assembly: cuts active regions into pieces of at most 300 bases that
 * the shard owns, pads them to a window, thins out chimeric reads and picks the assemblers. It
 * also brings given alleles into a region: readGivenAlleles turns records into trimmed events
 * keyed by position, and addGivenAlleleHaplotypes splices the ones no assembled haplotype shows
 * into existing haplotypes. The assembled haplotypes must therefore be in the result set before
 * that step. The events point into the record text, which has to outlive the event map.
 */
#include "algo/onco/core/somatic_region.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "algo/algo.h"
#include "algo/annotator/read_support.h"
#include "algo/assembler/assembly_result_set.h"
#include "algo/vcalgo/active_region_finder.h"
#include "algo/vcalgo/annotation_context.h"
#include "base/string_util.h"
#include "readdata/read/read.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"

namespace {

constexpr int64_t kChimericInsert = 1000000;

bool sameBase(char a, char b) { return asciiUpper(a) == asciiUpper(b); }

bool sameBases(const char* a, const char* b, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!sameBase(a[i], b[i])) return false;
  return true;
}

// Unpaired reads and reads with an unmapped mate never count. A missing contig name counts as a
// different contig.
bool isChimeric(const Read& r) {
  if ((r.flag & 0x1) == 0 || (r.flag & 0x8) != 0) return false;
  const char* contig = r.contigName();
  const char* mate = r.mateContigName();
  if (contig == nullptr || mate == nullptr || strcmp(contig, mate) != 0) return true;
  return std::llabs(static_cast<long long>(r.isize)) >= kChimericInsert;
}

// A <...> text of three characters or more becomes its one-byte code.
Allele mapSymbolic(const char* text, int32_t len) {
  if (len >= 3 && text[0] == '<' && text[len - 1] == '>') return Allele{lookupSymbolicAllele(text, len), 1, 0};
  return Allele{text, len, 0};
}

bool usableAlt(const Allele& a) {
  if (a.length <= 0 || a.bases == nullptr) return false;
  if (a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 0x20) return false;
  if (a.length == 1 && a.bases[0] == '*') return false;
  // strchr also finds the terminating zero of its string, so a zero byte needs its own test.
  for (int32_t i = 0; i < a.length; ++i)
    if (strchr("ACGTNacgtn", a.bases[i]) == nullptr || a.bases[i] == '\0') return false;
  return true;
}

// Operation codes as in BAM: 0 M, 1 I, 2 D, 4 S, 7 =, 8 X. A deletion uses up no haplotype bases.
bool isAlignment(uint32_t op) { return op == 0 || op == 7 || op == 8; }
bool consumesHaplotype(uint32_t op) { return op == 0 || op == 1 || op == 4 || op == 7 || op == 8; }

// The CIGAR of source with an indel after the anchor base at haplotype
// offset; false when the anchor's alignment element has no base left after
// the change.
bool graftIndelCigar(const Cigar& source, int64_t offset, int32_t refLen, int32_t altLen, Cigar& out) {
  out.clear();
  int64_t q = 0;
  size_t i = 0;
  // Stops at the element that holds the anchor, with q the haplotype bases before it.
  for (; i < source.size(); ++i) {
    const uint32_t op = cigarOp(source[i]), len = cigarLen(source[i]);
    if (consumesHaplotype(op) && offset < q + len) break;
    if (consumesHaplotype(op)) q += len;
  }
  if (i == source.size() || !isAlignment(cigarOp(source[i]))) return false;
  const uint32_t op = cigarOp(source[i]);
  const int64_t pre = offset - q + 1;  // through the anchor
  const int64_t rest = static_cast<int64_t>(cigarLen(source[i])) - pre;
  const int64_t removed = refLen - 1;  // haplotype bases after the anchor that the allele replaces
  // At least one base of the same element must follow the indel. For 50M and offset 19, pre is 20
  // and rest 30: a 3-base REF with a 1-base ALT gives 20M2D28M, a 1-base REF with a 3-base ALT
  // 20M2I30M.
  if (rest <= removed) return false;
  for (size_t k = 0; k < i; ++k) mergeCigarElement(out, source[k]);
  mergeCigarElement(out, cigarElement(op, static_cast<uint32_t>(pre)));
  if (altLen > refLen) mergeCigarElement(out, cigarElement(1, static_cast<uint32_t>(altLen - refLen)));
  else mergeCigarElement(out, cigarElement(2, static_cast<uint32_t>(refLen - altLen)));
  mergeCigarElement(out, cigarElement(op, static_cast<uint32_t>(rest - removed)));
  for (size_t k = i + 1; k < source.size(); ++k) mergeCigarElement(out, source[k]);
  return true;
}

}  // namespace

// Chimeric reads of one sample that share an unclipped start and a read-of-pair side compete by
// mate contig: a contig with more than half of them keeps its first read, the others lose theirs.
// Reads leave the list but are not deleted here.
void pruneChimericReads(std::list<Read*>& reads) {
  using Key = std::pair<int32_t, int64_t>;
  std::map<Key, int32_t> perKey;
  std::map<std::pair<Key, std::string>, std::vector<std::list<Read*>::iterator>> groups;
  for (auto it = reads.begin(); it != reads.end(); ++it) {
    Read& r = **it;
    if (!isChimeric(r)) continue;
    const int64_t u = r.unclippedStart();
    // The sign separates first-of-pair reads from the rest, and the added 1 keeps the two sides
    // apart at position 0 as well.
    const Key key{readSampleNumber(r), (r.flag & 0x40) != 0 ? u + 1 : -u - 1};
    ++perKey[key];
    const char* mate = r.mateContigName();
    groups[{key, mate != nullptr ? mate : ""}].push_back(it);
  }
  for (auto& [group, members] : groups) {
    // Of 5 reads at a key, 3 with mates on one contig and 2 on another, 3 > 2 keeps one read and 2
    // > 2 fails, so both others go. A tie of 1 and 1 drops both; a lone read stays.
    const bool majority = static_cast<int32_t>(members.size()) > perKey[group.first] / 2;
    // Erasing a list node leaves the other stored iterators valid, so the groups can be processed
    // in turn.
    for (size_t k = majority ? 1 : 0; k < members.size(); ++k) reads.erase(members[k]);
  }
}

void cutOwnedPieces(const Shard& shard, uint32_t s, uint32_t e, const RegionPieceFn& piece) {
  const Contig* current = shard.interval;
  if (current == nullptr) {
    // Without intervals the region start alone decides ownership, and its pieces stay together
    // even when they run past the shard end. A region 1000-1700 gives 1000-1300, 1300-1600 and
    // 1600-1700.
    if (!shardOwnsPiece(shard.start, shard.end, s)) return;
    for (uint32_t p = s; p < e; p += 300) piece(shard.contig, p, std::min(e, p + 300));
    return;
  }
  // The intervals on this contig that end after s, from the current one back.
  if (current->end <= s) return;
  const Contig* first = current;
  // Steps back through at most shard.group neighbours in memory, so that many intervals must
  // precede the current one in the same array. Stopping at the first that ends by s relies on
  // their being sorted.
  for (int32_t k = 1; k <= shard.group; ++k) {
    const Contig* prev = current - k;
    if (prev->name != current->name || prev->end <= s) break;
    first = prev;
  }
  for (const Contig* iv = first; iv <= current; ++iv) {
    const uint32_t cs = std::max(s, iv->start), ce = std::min(e, iv->end);
    // Ownership is tested per interval on the clipped start, so one region that spans several
    // intervals can be divided between shards.
    if (!shardOwnsPiece(shard.start, shard.end, cs)) continue;
    for (uint32_t p = cs; p < ce; p += 300) piece(iv->name, p, std::min(ce, p + 300));
  }
}

uint32_t scheduleOwnedRegions(ActiveRegionFinder& finder, const Shard& shard, const RegionPieceFn& piece) {
  uint32_t s = 0, e = 0;
  while (finder.nextRegion(s, e, 50, 300)) {
    if (e <= shard.start) continue;  // replayed: a shard before owns it
    cutOwnedPieces(shard, s, e, piece);
  }
  // The end last written by the finder, also for regions that were skipped or belong to another
  // shard; 0 if it wrote none.
  return e;
}

void somaticRegionWindow(uint32_t start, uint32_t end, uint32_t contigLength, uint32_t& windowStart,
                         uint32_t& windowEnd) {
  windowStart = start > kSomaticWindowPad ? start - kSomaticWindowPad : 0;
  // The sum is taken in 64 bits, so an end near 2^32 cannot wrap before it is limited to the
  // contig length.
  windowEnd = static_cast<uint32_t>(std::min<uint64_t>(contigLength, static_cast<uint64_t>(end) + kSomaticWindowPad));
}

// Returns whether an entry was stored. Unusable alternates are left out one by one; the remaining
// ones are trimmed together, so they share one position.
bool addGivenRecord(int32_t pos, const char* refText, const char* altText, int64_t windowEnd, SomaticEventMap& out,
                    const GivenAlleleRules& rules) {
  Allele ref = mapSymbolic(refText, static_cast<int32_t>(strlen(refText)));
  if (ref.length <= 0) return false;
  std::vector<Allele> alts;
  if (strcmp(altText, ".") != 0) {
    for (const char* p = altText;;) {
      const char* comma = strchr(p, ',');
      const int32_t len = comma != nullptr ? static_cast<int32_t>(comma - p) : static_cast<int32_t>(strlen(p));
      const Allele a = mapSymbolic(p, len);
      if (usableAlt(a)) alts.push_back(a);
      if (comma == nullptr) break;
      p = comma + 1;
    }
  }
  // With no usable alternate the record still marks its position, as a one-base reference entry
  // with an empty alternate. addGivenAlleleHaplotypes passes over such entries.
  if (alts.empty()) {
    ref.length = 1;
    if (pos + int64_t{1} > windowEnd) return false;
    out[pos].push_back(LocusEvent{-1, ref, Allele{}, 0});
    return true;
  }
  // Common suffix, then common prefix, of REF and every alternate, one base left in each.
  auto shortest = [&] {
    int32_t n = ref.length;
    for (const Allele& a : alts) n = std::min(n, a.length);
    return n;
  };
  // The suffix goes first so that an indel in a repeat keeps its leftmost position: CAA>CA at 10
  // becomes CA>C at 10, whereas trimming the prefix first would give AA>A at 11.
  while (shortest() > 1) {
    const char last = ref.bases[ref.length - 1];
    bool common = true;
    for (const Allele& a : alts) common = common && sameBase(a.bases[a.length - 1], last);
    if (!common) break;
    --ref.length;
    for (Allele& a : alts) --a.length;
  }
  while (shortest() > 1) {
    bool common = true;
    for (const Allele& a : alts) common = common && sameBase(a.bases[0], ref.bases[0]);
    if (!common) break;
    ++ref.bases;
    --ref.length;
    // The position follows the removed prefix: ACG>ATG at 10 is AC>AT after the suffix step and
    // C>T at 11 here.
    ++pos;
    for (Allele& a : alts) {
      ++a.bases;
      --a.length;
    }
  }
  if (getVariantType(Allele{ref.bases, ref.length, 1}, alts) == 0) return false;
  if (pos + int64_t{ref.length} > windowEnd) return false;
  bool added = false;
  if (rules.leadingRefEntry) {
    out[pos].push_back(LocusEvent{-1, ref, Allele{}, 0});
    added = true;
  }
  for (const Allele& a : alts) {
    Allele r = ref, alt = a;
    // A short alternate can block the joint trimming for the others. With REF CTT and ALT C,CTTT
    // nothing is trimmed above; here the second pair loses its common TT and becomes C>CT.
    if (rules.trimEachAlternate && r.length >= 2 && alt.length >= 2 && r.length != alt.length) {
      const int32_t tail = std::min(r.length, alt.length) - 1;
      // An alternate whose tail differs from REF cannot be reduced to a one-base anchor and is
      // dropped; the others go on.
      if (!sameBases(r.bases + r.length - tail, alt.bases + alt.length - tail, tail)) continue;
      r.length -= tail;
      alt.length -= tail;
    }
    out[pos].push_back(LocusEvent{-1, r, alt, 0});
    added = true;
  }
  return added;
}

void readGivenAlleles(const SomaticGivenAlleles& given, const char* contig, uint32_t start, uint32_t end,
                      int64_t windowEnd, bool includeAll, SomaticEventMap& out, const GivenAlleleRules& rules) {
  std::vector<const GivenRecord*> records;
  given.query(contig, start, end, records);
  for (const GivenRecord* g : records) {
    if (!includeAll && !g->pass) continue;
    addGivenRecord(g->pos, g->ref.c_str(), g->alt.c_str(), windowEnd, out, rules);
  }
}

// Bit 8 swaps the read-threading assembler for the multi-k-mer one wherever assembly is chosen.
AssemblerChoice chooseAssemblers(int32_t m, int32_t depth, int32_t resampleDepth, bool readThreadingOnly) {
  AssemblerChoice c;
  if (readThreadingOnly) {
    c.multiKmer = (m & 8) != 0;
    c.readThreading = !c.multiKmer;
    c.featureGraphIfFew = m == 4;
    return c;
  }
  bool assemble = false;
  // These four modes decide by depth: with m 12 and resampleDepth 100, a depth of 80 gives
  // multiKmer and a depth of 100 the feature graph.
  if (m == 1 || m == 4 || m == 9 || m == 12) {
    assemble = resampleDepth > depth;
    c.featureGraph = !assemble;
  } else {
    // Without bit 8, 0 means assembly, 2 the feature graph and 3 both; m 11 is thus multiKmer plus
    // feature graph. Other values, such as 5, select neither.
    const int32_t low = m & ~8;
    assemble = low == 0 || low == 3;
    c.featureGraph = low == 2 || low == 3;
  }
  c.multiKmer = assemble && (m & 8) != 0;
  c.readThreading = assemble && !c.multiKmer;
  c.featureGraphIfFew = m == 4;
  return c;
}

std::unique_ptr<Haplotype> givenAlleleHaplotype(const Haplotype& refHaplotype, int32_t pos, const Allele& ref,
                                                const Allele& alt) {
  const int64_t h0 = refHaplotype.genomeLoc.start, h1 = refHaplotype.genomeLoc.stop;
  const int64_t r = ref.length, a = alt.length;
  // Gives null for an empty alternate, an allele that reaches outside the haplotype, or a
  // haplotype with fewer bases than its location spans; the copies below rely on these bounds.
  if (a <= 0 || pos < h0 || pos + r > h1 || static_cast<size_t>(h1 - h0) > refHaplotype.len) return nullptr;
  std::string text(refHaplotype.bases, static_cast<size_t>(pos - h0));
  for (int64_t i = 0; i < a; ++i) text.push_back(asciiUpper(alt.bases[i]));
  text.append(refHaplotype.bases + (pos - h0 + r), static_cast<size_t>(h1 - pos - r));
  auto hap = std::make_unique<Haplotype>();
  hap->bases = copyBases(text.data(), text.size());
  hap->ownsBases = true;
  hap->len = text.size();
  hap->genomeLoc = refHaplotype.genomeLoc;
  auto add = [&](uint32_t op, int64_t n) {
    if (n > 0) mergeCigarElement(hap->cigar, cigarElement(op, static_cast<uint32_t>(n)));
  };
  // The indel follows the bases both alleles share in length. On a haplotype 100-200 at position
  // 120, a 1-base REF with a 3-base ALT gives 21M2I79M, a 3-base REF with a 1-base ALT 21M2D77M.
  if (a > r) {
    add(0, pos - h0 + r);
    add(1, a - r);
  } else if (a < r) {
    add(0, pos - h0 + a);
    add(2, r - a);
  } else {
    add(0, h1 - h0);
    return hap;
  }
  add(0, h1 - pos - r);
  return hap;
}

int addGivenAlleleHaplotypes(const Haplotype& refHaplotype, const SomaticEventMap& given, int mnpDistance,
                             AssemblyResultSet& result) {
  if (given.empty()) return 0;
  // A reference to the live list: range is sized to it and sources are read from it, so new
  // haplotypes are collected in made and added only after the loops.
  const std::vector<Haplotype*>& haps = result.haplotypes;
  // Events per haplotype ([first, last) into all); the reference has none.
  EventMap all;
  std::vector<std::pair<size_t, size_t>> range(haps.size());
  for (size_t h = 0; h < haps.size(); ++h) {
    range[h].first = all.size();
    if (!haps[h]->isRef) haps[h]->getEvents(refHaplotype, all, mnpDistance);
    range[h].second = all.size();
  }
  // Whether some assembled haplotype has the allele at this position already. Deletions are
  // compared by reference span, mismatches and insertions by their alternate bases; any other
  // event type at the position counts as a match.
  auto represented = [&](int32_t pos, const LocusEvent& e) {
    for (const HaplotypeEvent& ev : all) {
      if (ev.loc.start != pos) continue;
      if (ev.type == HaplotypeEvent::Deletion) {
        if (ev.loc.stop - ev.loc.start == e.ref.length) return true;
      } else if (ev.type == HaplotypeEvent::Mismatch || ev.type == HaplotypeEvent::Insertion) {
        if (ev.length == e.alt.length && sameBases(ev.haplotype->bases + ev.offset, e.alt.bases, e.alt.length))
          return true;
      } else {
        return true;
      }
    }
    return false;
  };
  std::vector<Haplotype*> made;
  std::map<std::string, size_t> byBases;
  // Only the first five haplotypes serve as sources, so one allele yields at most five candidates.
  const size_t sources = std::min<size_t>(5, haps.size());
  for (const auto& [pos, entries] : given) {
    for (const LocusEvent& e : entries) {
      if (e.alt.length <= 0 || represented(pos, e)) continue;
      const int32_t refLen = e.ref.length, altLen = e.alt.length;
      for (size_t h = 0; h < sources; ++h) {
        const Haplotype& src = *haps[h];
        if (src.genomeLoc.start > pos || static_cast<int64_t>(pos) + refLen > src.genomeLoc.stop) continue;
        int64_t offset = pos - src.genomeLoc.start;
        bool usable = true;
        for (size_t k = range[h].first; k < range[h].second && usable; ++k) {
          const HaplotypeEvent& ev = all[k];
          if (ev.loc.start >= pos + refLen) continue;
          // An event that overlaps the allele rules the source out, as does one ending right at
          // pos when the allele is an indel.
          if (ev.loc.stop > pos || (ev.loc.stop == pos && altLen != refLen)) usable = false;
          else if (ev.type == HaplotypeEvent::Insertion || ev.type == HaplotypeEvent::Deletion)
            offset += ev.length - (ev.loc.stop - ev.loc.start);
        }
        if (!usable || offset < 0 || offset + refLen > static_cast<int64_t>(src.len)) continue;
        Cigar cigar;
        // A same-length replacement moves no bases, so the source CIGAR still fits.
        if (altLen == refLen) cigar = src.cigar;
        else if (!graftIndelCigar(src.cigar, offset, refLen, altLen, cigar)) continue;
        std::string text(src.bases, static_cast<size_t>(offset));
        for (int32_t i = 0; i < altLen; ++i) text.push_back(asciiUpper(e.alt.bases[i]));
        text.append(src.bases + offset + refLen, src.len - static_cast<size_t>(offset + refLen));
        auto* hap = new Haplotype;
        hap->bases = copyBases(text.data(), text.size());
        hap->ownsBases = true;
        hap->len = text.size();
        hap->genomeLoc = src.genomeLoc;
        hap->score = src.score;
        hap->cigar = std::move(cigar);
        hap->givenAllele = true;
        // Different sources or alleles can give the same bases. The first candidate keeps the slot
        // unless a later one comes from the reference, whose CIGAR and score then replace it.
        auto [at, fresh] = byBases.emplace(std::move(text), made.size());
        if (fresh) {
          made.push_back(hap);
        } else if (src.isRef) {
          delete made[at->second];
          made[at->second] = hap;
        } else {
          delete hap;
        }
      }
    }
  }
  int added = 0;
  for (Haplotype* h : made) {
    // Every candidate is deleted here whether or not add accepts it, so add must not keep the
    // pointer.
    added += result.add(h) ? 1 : 0;
    delete h;
  }
  return added;
}

void dumpRegionReads(FILE* out, const std::list<Read*>& reads, int32_t normalSample) {
  int n = 0;
  for (Read* r : reads) {
    fprintf(out, "R%d\t%c\t%s\t%u\t%d\t", n++, readSampleNumber(*r) == normalSample ? 'N' : 'T', r->name,
            r->pos + 1, r->mapq);
    fwrite(r->getSeq(), 1, static_cast<size_t>(r->seqLen), out);
    fputc('\t', out);
    const uint8_t* q = r->getQual();
    // A read without qualities leaves this field empty, and the tabs keep the CIGAR in its column.
    for (int32_t i = 0; q != nullptr && i < r->seqLen; ++i) fputc(q[i] + 33, out);
    fprintf(out, "\t%s\n", r->cigarString().c_str());
  }
}
