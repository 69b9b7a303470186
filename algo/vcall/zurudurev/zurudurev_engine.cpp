/*
 * Calls variants over one step of a contig at a time. process fetches the reference and the reads,
 * adds up log-likelihoods of every four-base genotype per sample and position in acc_, and then
 * walks the positions to call SNPs and indels. prepareBuffers must run before the pileup methods,
 * and these before callSnp, which picks the alternate alleles and reduces the four-base rows to
 * the genotypes of the site. With given alleles, loadGivenAlleles first fills the site maps and
 * resets the step to the span they cover. The buffers and samples_ are reused between steps and
 * sites, so each user clears or refills them first.
 */
#include "algo/vcall/zurudurev/zurudurev_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "algo/annotator/read_support.h"
#include "algo/vcalgo/allele_count.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/vcf_record.h"

namespace {

constexpr uint8_t kNoBase = 255;  // mate scratch: position not aligned

// The op numbers are those of BAM: 0 M, 1 I, 2 D, 3 N, 4 S, 7 = and 8 X.
bool isMatchOp(uint32_t op) { return op == 0 || op == 7 || op == 8; }
bool usesRef(uint32_t op) { return op == 0 || op == 2 || op == 3 || op == 7 || op == 8; }
bool usesQuery(uint32_t op) { return op == 0 || op == 1 || op == 4 || op == 7 || op == 8; }

// Rejects empty text and symbolic alleles such as <DEL>, because their characters are not all
// bases.
bool isBaseText(const char* s) {
  if (*s == '\0') return false;
  for (; *s; ++s)
    if (!strchr("ACGTNacgtn", *s)) return false;
  return true;
}

}  // namespace

Zurudurev::Engine::Engine(AlgoContext* context, Zurudurev* algo)
    : VariantCallAlgo::Engine(context, algo), Zurudurev::Param(algo->param()) {
  // Only this engine's copy of Param gets the pointer; the table itself stays with the algo and is
  // shared.
  table = &algo->table();
  stride_ = table->stride;
  nSamples_ = static_cast<int>(algo->sampleNames().size());
  samples_.resize(static_cast<size_t>(nSamples_));
  // Ploidy is set once, since the per-site code clears only the likelihoods.
  for (SampleLikelihoods& s : samples_) s.ploidy = ploidy;
  if (ploidy > 2) {
    // Four-base genotypes in table order, for the mapping of site genotypes.
    int c[4] = {ploidy, 0, 0, 0};
    // Each turn moves one copy from the first base to the second; when the first is used up, the
    // carry below moves one copy further along. For ploidy 3 the counts run 3000, 2100, 1200,
    // 0300, 2010, 1110 and so on. The index g has to match the column order of the table rows.
    for (int g = 0;; ++g) {
      gtIndex_.emplace(std::vector<int>(c, c + 4), g);
      if (c[0] >= 1) {
        --c[0];
        ++c[1];
        continue;
      }
      int k = 1;
      while (k < 4 && c[k] == 0) ++k;
      // All copies sit on the last base, so this was the final genotype.
      if (k + 1 >= 4) break;
      c[0] = c[k] - 1;
      c[k] = 0;
      ++c[k + 1];
    }
    // The reverse of gtIndex_: four counts for each genotype index, used by callSnp to see which
    // bases the best genotype holds.
    gtCounts_.resize(gtIndex_.size() * 4);
    for (const auto& [counts, g] : gtIndex_) std::copy(counts.begin(), counts.end(), &gtCounts_[g * 4]);
  }
}

// acc_ comes from posix_memalign, so it is released with free; a null pointer is fine.
Zurudurev::Engine::~Engine() { free(acc_); }

// Gives -1 both for a read without a known sample and for a sample that was not selected. process
// removes those reads before any pileup.
int Zurudurev::Engine::outputColumn(const Read& read) const {
  const int s = readSampleNumber(read);
  if (s < 0 || static_cast<size_t>(s) >= sampleOutputIndex_->size()) return -1;
  return (*sampleOutputIndex_)[static_cast<size_t>(s)];
}

// Counts must add up to ploidy. For ploidy above 2 the lookup throws if they do not.
int Zurudurev::Engine::tableIndex(const int* c) const {
  if (ploidy == 1) {
    for (int b = 0; b < 4; ++b)
      if (c[b]) return b;
    return 0;
  }
  if (ploidy == 2) {
    int lo = -1, hi = -1;
    // The first copy found goes to lo and the second to hi, so lo <= hi. Counts 1,0,1,0 give lo 0
    // and hi 2, hence index 3; counts 0,2,0,0 give 1 and 1, hence index 2.
    for (int b = 0; b < 4; ++b)
      for (int k = 0; k < c[b]; ++k) (lo < 0 ? lo : hi) = b;
    return hi * (hi + 1) / 2 + lo;
  }
  return gtIndex_.at(std::vector<int>(c, c + 4));
}

void Zurudurev::Engine::clippedSpan(const Read& read, uint32_t& start, uint32_t& end) {
  start = read.pos;
  end = read.end;
  const int32_t isize = read.isize;
  const uint16_t f = read.flag;
  // Clipping needs a mapped pair on opposite strands, as only then do the mate position and isize
  // describe the ends of the fragment.
  if (isize != 0 && isize <= 100 && (f & 0x1) && !(f & 0x4) && !(f & 0x8) && !(f & 0x10) != !(f & 0x20)) {
    const int64_t mate = read.mpos;
    if (f & 0x10) {
      // A reverse read cannot belong to the fragment left of where its forward mate starts. With
      // start 90, end 190 and mate 100, the span becomes 100 to 190.
      if (int64_t{read.end} > mate + 1 && mate > int64_t{start}) start = static_cast<uint32_t>(mate);
    } else if (mate + isize >= int64_t{read.pos}) {
      // A forward read is cut at the fragment end: position 100 with isize 60 and end 200 gives
      // end 160.
      const int64_t cut = int64_t{read.pos} + std::abs(int64_t{isize});
      if (cut < int64_t{end}) end = static_cast<uint32_t>(cut);
    }
  }
  if (end < start) end = start;
}

void Zurudurev::Engine::prepareBuffers(uint32_t n) {
  // The buffer only grows. capacity_, not n, is the distance between samples in row(), so the two
  // must change together.
  if (n > capacity_) {
    free(acc_);
    // Cleared before allocating, so that a failed allocation leaves a null pointer and zero
    // capacity instead of a freed buffer.
    acc_ = nullptr;
    capacity_ = 0;
    void* mem = nullptr;
    const size_t bytes = (static_cast<size_t>(nSamples_) * stride_ * sizeof(double) + 8) * n;
    if (posix_memalign(&mem, 16, std::max<size_t>(bytes, 16)) != 0) throw std::bad_alloc();
    acc_ = static_cast<double*>(mem);
    capacity_ = n;
  }
  // Samples lie capacity_ rows apart, so the first n rows are cleared for each sample separately.
  // The zeros matter: callSnp takes an all-zero row to mean no data.
  for (int s = 0; s < nSamples_; ++s) memset(row(s, 0), 0, sizeof(double) * stride_ * n);
  aligned_.assign(n, 0);
  deleted_.assign(n, 0);
}

void Zurudurev::Engine::process(uint32_t start, uint32_t end) {
  // Taken before loadGivenAlleles resets end or the contig end cuts it.
  windowStart_ = end;
  if (given_ != nullptr && !loadGivenAlleles(start, end)) return;
  if (end <= start) return;
  prepareBuffers(end - start);

  const char* contig = context_->shard.contig;
  const uint32_t pad = (var_type & kTypeIndel) ? 200 : 0;
  // Guards the unsigned subtraction: with start 50 and a pad of 200 the window begins at 0.
  const uint32_t winStart = start > pad ? start - pad : 0;
  uint32_t winEnd = end + pad;
  refBases_.assign(winEnd - winStart, 0);
  const int got = context_->reference->getSequence(contig, winStart, winEnd, refBases_.data());
  if (got < 0)
    throw RuntimeError(formatErrorMessage("%s: failed to read contig %s from reference %s", algo_->name().c_str(),
                                          contig, context_->reference->path().c_str()));
  if (got == 0) return;
  // The window ran past the contig end. For a contig of 1000 bases, a step of 900 to 1100 and a
  // pad of 200, 300 of 600 bases arrive, and both winEnd and end become 1000.
  if (static_cast<uint32_t>(got) < winEnd - winStart) {
    refBases_.resize(static_cast<size_t>(got));
    winEnd = winStart + static_cast<uint32_t>(got);
    end = std::min(end, winEnd);
    if (end <= start) return;
  }
  refStart_ = static_cast<int32_t>(winStart);
  refEnd_ = static_cast<int32_t>(winEnd);
  stepStart_ = start;
  // Points into refBases_ and is indexed by position minus start, so it holds only until the next
  // step refills that buffer.
  stepRef_ = refBases_.data() + (start - winStart);

  knownSites_.clear();
  if (dbsnp_ != nullptr) {
    dbsnp_->load(static_cast<int32_t>(start), static_cast<int32_t>(end));
    dbsnpEvents_.clear();
    dbsnp_->query(static_cast<int32_t>(start), static_cast<int32_t>(end), dbsnpEvents_);
    knownSites_.assign(dbsnpEvents_.begin(), dbsnpEvents_.end());
  }

  reads_.clear();
  context_->readCache->getReads(start, end, read_flag_mask, reads_);
  reads_.remove_if([this](Read* r) { return outputColumn(*r) < 0; });
  // Without reads there is nothing to call, and only emit-all mode still writes records.
  if (reads_.empty() && emitMode_ != kEmitAll) return;

  // In given mode indels_ was already filled by loadGivenAlleles.
  if ((var_type & kTypeIndel) && given_ == nullptr) findIndelCandidates(reads_, start, end);
  if ((var_type & kTypeSnp) && (given_ == nullptr || !givenSnps_.empty())) {
    if (ploidy == 2) {
      // Only the diploid path joins overlapping mates. It splits a copy, because the calls below
      // still need reads_ whole.
      std::list<Read*> singles(reads_), pairs;
      extractOverlappingMates(singles, pairs);
      pileupReads(singles, start, end);
      pileupMatePairs(pairs, start, end);
    } else {
      pileupReads(reads_, start, end);
    }
  }

  const std::vector<Allele> none;
  for (uint32_t i = start; i < end; ++i) {
    // Given positions without a usable alternate allele get a record only in emit-all mode, and
    // never a call.
    if (given_ != nullptr && givenNone_.count(i)) {
      if (emitMode_ == kEmitAll) emitWithoutData(i, none, reads_);
      continue;
    }
    const char refBase = stepRef_[i - start];
    if ((var_type & kTypeSnp) && gPileupBaseCode[static_cast<uint8_t>(refBase)] < 4) {
      auto given = givenSnps_.find(i);
      if (given_ == nullptr || given != givenSnps_.end()) {
        const int a = aligned_[i - start], d = deleted_[i - start];
        // Skips sites without aligned reads or with more than 5 percent deletions. With 40 aligned
        // and 1 deleted the limit is 2.05 and the site passes; with 10 and 1 it is 0.55 and it
        // fails. Emit-all without given alleles bypasses the test.
        if ((given_ == nullptr && emitMode_ == kEmitAll) || (a > 0 && d <= 0.05 * (a + d))) {
          callSnp(i, start, reads_);
        } else if (given_ != nullptr && emitMode_ == kEmitAll) {
          std::vector<Allele> alts;
          // The alleles borrow the strings held in givenSnps_, which stay unchanged until the next
          // step.
          for (const auto& [r, alt] : given->second) alts.push_back(Allele{alt.data(), 1, 0});
          emitWithoutData(i, alts, reads_);
        }
      }
    }
    if ((var_type & kTypeIndel) && indels_.count(i)) callIndel(i, start, reads_);
  }
}

void Zurudurev::Engine::emitWithoutData(uint32_t pos, const std::vector<Allele>& alts,
                                        const std::list<Read*>& pileup) {
  // Empty likelihoods mark each sample as having no data, and the NaN stands in for a quality that
  // was never computed. pos must lie inside the reference window.
  for (SampleLikelihoods& s : samples_) s.likelihoods.clear();
  const Allele ref{&refBases_[pos - static_cast<uint32_t>(refStart_)], 1, 1};
  emitVariant(static_cast<int32_t>(pos), ref, alts, samples_, &pileup, std::numeric_limits<double>::quiet_NaN(),
              nullptr, nullptr);
}

// Sorts the given records into givenSnps_, indels_ and givenNone_, then sets start and end to the
// span of the accepted positions. Returns false if there are none, and process then skips the
// step.
bool Zurudurev::Engine::loadGivenAlleles(uint32_t& start, uint32_t& end) {
  indels_.clear();
  givenSnps_.clear();
  givenNone_.clear();
  given_->load(static_cast<int32_t>(start), static_cast<int32_t>(end));
  givenEvents_.clear();
  given_->query(static_cast<int32_t>(start), static_cast<int32_t>(end), givenEvents_);
  // Starts as an inverted range, so the first widen call sets both ends.
  uint32_t lo = end, hi = start;
  // The first record to claim a position wins, whichever map it went into; later ones at the same
  // position add no alleles.
  auto known = [&](uint32_t p) { return givenSnps_.count(p) || givenNone_.count(p) || indels_.count(p); };
  auto widen = [&](uint32_t p) {
    lo = std::min(lo, p);
    hi = std::max(hi, p + 1);
  };
  for (const VCFCache::Event* ev : givenEvents_) {
    if (ev->pos < 0 || static_cast<uint32_t>(ev->pos) < start || static_cast<uint32_t>(ev->pos) >= end) continue;
    const char* filter = ev->column(VCFCacheEvent::kFilter);
    if (strcmp(filter, ".") != 0 && strcmp(filter, "PASS") != 0) continue;
    uint32_t p = static_cast<uint32_t>(ev->pos);
    std::string ref = ev->column(VCFCacheEvent::kRef);
    const bool refSymbolic = ref.size() >= 3 && ref.front() == '<' && ref.back() == '>';
    if (refSymbolic) ref = std::string(lookupSymbolicAllele(ref.data(), static_cast<int>(ref.size())), 1);
    std::vector<std::string> alts;
    const char* altText = ev->column(VCFCacheEvent::kAlt);
    if (strcmp(altText, ".") != 0) {
      std::vector<std::string> items(1);
      for (const char* c = altText; *c; ++c) {
        if (*c == ',')
          items.emplace_back();
        else
          items.back() += *c;
      }
      // Filters allele by allele: a record with ALT "A,<DEL>" keeps A.
      for (const std::string& a : items)
        if (a != "*" && isBaseText(a.c_str())) alts.push_back(a);
    }
    if (alts.empty() || refSymbolic || ref.empty()) {
      // The entry stays empty; givenNone_ serves as a set of positions.
      if (!known(p)) givenNone_[p];
      widen(p);
      continue;
    }
    // Trim the common suffix, then the common prefix, keeping a base in every allele.
    for (;;) {
      bool same = ref.size() > 1;
      for (const std::string& a : alts) same = same && a.size() > 1 && a.back() == ref.back();
      if (!same) break;
      ref.pop_back();
      for (std::string& a : alts) a.pop_back();
    }
    size_t prefix = 0;
    for (;;) {
      bool same = ref.size() > prefix + 1;
      for (const std::string& a : alts) same = same && a.size() > prefix + 1 && a[prefix] == ref[prefix];
      if (!same) break;
      ++prefix;
    }
    if (prefix > 0) {
      ref.erase(0, prefix);
      for (std::string& a : alts) a.erase(0, prefix);
      // The position follows the removed prefix. REF CAG with ALT CTG at 100 first loses the G,
      // then the C, and becomes A to T at 101.
      p += static_cast<uint32_t>(prefix);
    }
    const Allele refAllele{ref.data(), static_cast<int32_t>(ref.size()), 1};
    std::vector<Allele> altAlleles;
    for (const std::string& a : alts) altAlleles.push_back(Allele{a.data(), static_cast<int32_t>(a.size()), 0});
    const int type = getVariantType(refAllele, altAlleles);
    if (type == 0) {
      if (!known(p)) givenNone_[p];
    } else if (type == kVariantSnp) {
      // A record of a type that is not being called is dropped before widen, so it does not
      // stretch the step.
      if (!(var_type & kTypeSnp)) continue;
      if (!known(p)) {
        AllelePairs& list = givenSnps_[p];
        for (const std::string& a : alts) list.emplace_back(ref, a);
      }
    } else if (type & kVariantIndel) {
      if (!(var_type & kTypeIndel)) continue;
      if (!known(p)) {
        std::vector<IndelCandidate>& list = indels_[p];
        // The 0 marks a given allele, as opposed to the INT32_MIN of discovered ones.
        for (const std::string& a : alts) list.push_back(IndelCandidate{ref, a, 0});
      }
    } else {
      continue;
    }
    widen(p);
  }
  start = lo;
  end = hi;
  return !givenSnps_.empty() || !givenNone_.empty() || !indels_.empty();
}

void Zurudurev::Engine::addSingle(const Read& read, double* accRow, uint32_t q) {
  Read& r = const_cast<Read&>(read);  // sequence and qualities may decode lazily
  const uint8_t code = gPileupBaseCode[static_cast<uint8_t>(r.getSeq()[q])];
  if (code > 3) return;
  // A base is no more reliable than the placement of its read: base quality 35 in a read with
  // mapping quality 20 counts as 20.
  const int qual = std::min<int>(read.mapq, r.getQual()[q]);
  // A base of quality 0 says nothing (as in the mate-pair rows); its table row
  // would rule out the very base it shows.
  if (qual < min_base_qual || qual == 0) return;
  const double* t = table->singleRows[qual][code];
  // Adds two columns per turn, so stride_ must be even.
  for (int g = 0; g < stride_; g += 2) {
    accRow[g] += t[g];
    accRow[g + 1] += t[g + 1];
  }
}

// Walks each CIGAR with a reference and a query position. For a read at 100 with 5S10M2D5M,
// positions 100 to 109 use query bases 5 to 14, 110 and 111 count as deleted, and 112 to 116 use
// bases 15 to 19.
void Zurudurev::Engine::pileupReads(const std::list<Read*>& reads, uint32_t start, uint32_t end) {
  for (Read* read : reads) {
    const int s = outputColumn(*read);
    if (s < 0) continue;
    uint32_t spanStart, spanEnd;
    clippedSpan(*read, spanStart, spanEnd);
    const uint32_t lo = std::max(start, spanStart), hi = std::min(end, spanEnd);
    if (lo >= hi) continue;
    uint32_t ref = read->pos, query = 0;
    for (int i = 0; i < read->nCigar && ref < hi; ++i) {
      const uint32_t op = read->cigarOp(i), len = read->cigarLen(i);
      if (isMatchOp(op)) {
        for (uint32_t p = std::max(ref, lo); p < std::min(ref + len, hi); ++p) {
          if (gPileupBaseCode[static_cast<uint8_t>(stepRef_[p - start])] > 3) continue;
          if (query + (p - ref) < static_cast<uint32_t>(read->seqLen))
            addSingle(*read, row(s, p - start), query + (p - ref));
          // Counts depth even if addSingle rejected the base for its quality; the deletion test in
          // process relies on this.
          ++aligned_[p - start];
        }
      } else if (op == 2) {
        // Skipped regions (op 3) are not counted, so a spliced read does not look like a deletion.
        for (uint32_t p = std::max(ref, lo); p < std::min(ref + len, hi); ++p)
          if (gPileupBaseCode[static_cast<uint8_t>(stepRef_[p - start])] < 4) ++deleted_[p - start];
      }
      if (usesRef(op)) ref += len;
      if (usesQuery(op)) query += len;
    }
  }
}

// Neighbours in the list are mates. The first mate's bases go to scratch, the second mate's walk
// combines them where both cover a position, and a last walk adds what only the first covers.
// Overlapping bases come from one fragment, so they use a joint table row instead of two
// independent ones.
void Zurudurev::Engine::pileupMatePairs(const std::list<Read*>& pairs, uint32_t start, uint32_t end) {
  const uint32_t n = end - start;
  // The scratch is filled only when it grows, so each pair must leave mateCode_ at kNoBase
  // throughout.
  if (mateCode_.size() < n) {
    mateCode_.assign(n, kNoBase);
    mateQual_.assign(n, 0);
  }
  // Visits the aligned positions of read inside its clipped span and the step.
  auto walk = [&](const Read& read, auto&& onAligned, bool countDeleted) {
    uint32_t spanStart, spanEnd;
    clippedSpan(read, spanStart, spanEnd);
    const uint32_t lo = std::max(start, spanStart), hi = std::min(end, spanEnd);
    uint32_t ref = read.pos, query = 0;
    for (int i = 0; i < read.nCigar && ref < hi; ++i) {
      const uint32_t op = read.cigarOp(i), len = read.cigarLen(i);
      if (isMatchOp(op)) {
        for (uint32_t p = std::max(ref, lo); p < std::min(ref + len, hi); ++p) {
          if (gPileupBaseCode[static_cast<uint8_t>(stepRef_[p - start])] > 3) continue;
          const uint32_t q = query + (p - ref);
          if (q < static_cast<uint32_t>(read.seqLen)) onAligned(p, q);
        }
      } else if (op == 2 && countDeleted) {
        for (uint32_t p = std::max(ref, lo); p < std::min(ref + len, hi); ++p)
          if (gPileupBaseCode[static_cast<uint8_t>(stepRef_[p - start])] < 4) ++deleted_[p - start];
      }
      if (usesRef(op)) ref += len;
      if (usesQuery(op)) query += len;
    }
  };
  for (auto it = pairs.begin(); it != pairs.end();) {
    Read* a = *it++;
    // A last read without a partner is left out.
    if (it == pairs.end()) break;
    Read* b = *it++;
    const int s = outputColumn(*a);
    if (s < 0) continue;
    walk(*a, [&](uint32_t p, uint32_t q) {
      mateCode_[p - start] = gPileupBaseCode[static_cast<uint8_t>(a->getSeq()[q])];
      mateQual_[p - start] = static_cast<uint8_t>(std::min<int>(a->mapq, a->getQual()[q]));
    }, true);
    walk(*b, [&](uint32_t p, uint32_t q) {
      const uint32_t o = p - start;
      double* acc = row(s, o);
      // The first mate left nothing here, so the second counts as a single read.
      if (mateCode_[o] == kNoBase) {
        addSingle(*b, acc, q);
        ++aligned_[o];
        return;
      }
      const uint8_t c1 = mateCode_[o], c2 = gPileupBaseCode[static_cast<uint8_t>(b->getSeq()[q])];
      int q1 = mateQual_[o], q2 = std::min<int>(b->mapq, b->getQual()[q]);
      mateCode_[o] = kNoBase;
      // Both mates count towards depth although they add only one table row.
      aligned_[o] += 2;
      const double* t = nullptr;
      if (c1 < 4 && c2 < 4) {
        // Within a pair a low quality is passed as 0 instead of dropping the base: 12 and 30 with
        // a minimum of 17 look up the pair row for 0 and 30.
        if (q1 < min_base_qual) q1 = 0;
        if (q2 < min_base_qual) q2 = 0;
        t = table->pair(q1, q2, c1, c2);
      } else if (c1 < 4 && q1 >= min_base_qual && q1 > 0) {
        // Only one mate shows a usable base, so it follows the same quality rules as addSingle.
        t = table->singleRows[q1][c1];
      } else if (c2 < 4 && q2 >= min_base_qual && q2 > 0) {
        t = table->singleRows[q2][c2];
      }
      if (t != nullptr)
        for (int g = 0; g < stride_; g += 2) {
          acc[g] += t[g];
          acc[g + 1] += t[g + 1];
        }
    }, true);
    // What only the first mate covers.
    walk(*a, [&](uint32_t p, uint32_t q) {
      const uint32_t o = p - start;
      // The second mate's walk reset the positions it combined; those still set belong to the
      // first mate alone.
      if (mateCode_[o] == kNoBase) return;
      mateCode_[o] = kNoBase;
      addSingle(*a, row(s, o), q);
      ++aligned_[o];
    }, false);
  }
}

void Zurudurev::Engine::callSnp(uint32_t pos, uint32_t start, const std::list<Read*>& pileup) {
  const uint8_t r = gPileupBaseCode[static_cast<uint8_t>(stepRef_[pos - start])];
  if (r > 3) return;
  const Allele refAllele{&kPileupBases[r], 1, 1};
  siteAlleles_.clear();
  for (SampleLikelihoods& s : samples_) s.likelihoods.clear();
  const uint32_t o = pos - start;
  std::vector<char>& hasData = hasData_;
  std::vector<double>& best = best_;
  hasData.assign(static_cast<size_t>(nSamples_), 0);
  best.assign(static_cast<size_t>(nSamples_), 0.0);
  bool any = false;
  for (int s = 0; s < nSamples_; ++s) {
    const double* v = row(s, o);
    // Any non-zero value means that some base was added to this row; the scan stops at the first.
    for (int g = 0; g < stride_ && !hasData[s]; ++g) hasData[s] = v[g] != 0.0;
    any = any || hasData[s];
  }
  std::vector<uint8_t>& altCodes = altCodes_;
  altCodes.clear();
  // Skips the reference and duplicates. The order in which alleles are first added becomes their
  // ALT order.
  auto addAlt = [&](int code) {
    if (code != r && std::find(altCodes.begin(), altCodes.end(), code) == altCodes.end()) altCodes.push_back(code);
  };
  static const std::vector<Allele> none;
  auto it = givenSnps_.find(pos);
  if (given_ != nullptr) {
    if (it != givenSnps_.end())
      for (const auto& [ref, alt] : it->second) {
        const uint8_t c = gPileupBaseCode[static_cast<uint8_t>(alt[0])];
        // Alleles without a base code (N, lower case) have no genotype row.
        if (c < 4) addAlt(c);
      }
    if (!any) {
      if (emitMode_ == kEmitAll) {
        std::vector<Allele> alts;
        for (uint8_t c : altCodes) alts.push_back(Allele{&kPileupBases[c], 1, 0});
        emitWithoutData(pos, alts, pileup);
      }
      return;
    }
    if (altCodes.empty()) {
      if (emitMode_ == kEmitAll) emitWithoutData(pos, none, pileup);
      return;
    }
  } else {
    for (int s = 0; s < nSamples_; ++s) {
      if (!hasData[s]) continue;
      const double* v = row(s, o);
      // Limits the scans to real genotypes, as a row is stride_ wide and may be longer.
      const int count = ploidy == 1 ? 4 : ploidy == 2 ? 10 : static_cast<int>(gtIndex_.size());
      if (ploidy == 1) {
        // Starting from the reference with a strict comparison lets ties stay with the reference.
        int b = r;
        for (int x = 0; x < 4; ++x)
          if (v[x] > v[b]) b = x;
        addAlt(b);
      } else if (ploidy == 2) {
        // Index of the homozygous reference genotype; for r = 2 it is 5. Ties stay there.
        int g = r * (r + 1) / 2 + r;
        for (int x = 0; x < 10; ++x)
          if (v[x] > v[g]) g = x;
        // Inverts hi * (hi + 1) / 2 + lo. For g = 4, hi stops at 2 because 3 <= 4 < 6, and lo is
        // 1.
        int hi = 0;
        while ((hi + 1) * (hi + 2) / 2 <= g) ++hi;
        const int lo = g - hi * (hi + 1) / 2;
        addAlt(lo);
        addAlt(hi);
      } else {
        int g = 0;
        for (int x = 1; x < count; ++x)
          if (v[x] > v[g]) g = x;
        for (int b = 0; b < 4; ++b)
          if (gtCounts_[g * 4 + b] > 0) addAlt(b);
      }
      best[s] = *std::max_element(v, v + count);
    }
    if (altCodes.empty()) {
      if (emitMode_ == kEmitVariant) return;
      if (!any) {
        if (emitMode_ == kEmitAll) emitWithoutData(pos, none, pileup);
        return;
      }
      // A confident or emit-all record still needs an alternative to weigh the reference against,
      // so the first base code that differs from it is used.
      altCodes.push_back(r == 0 ? 1 : 0);
    }
  }
  for (uint8_t c : altCodes) siteAlleles_.push_back(Allele{&kPileupBases[c], 1, 0});

  // Site genotypes in VCF order, read from the four-base rows.
  std::vector<int>& codes = codes_;
  // Maps allele numbers of the site to base codes: entry 0 is the reference, then the alternates
  // in order.
  codes.assign(1, r);
  codes.insert(codes.end(), altCodes.begin(), altCodes.end());
  const int nAlts = static_cast<int>(altCodes.size());
  for (int s = 0; s < nSamples_; ++s) {
    // A sample without data keeps the empty likelihoods set above.
    if (!hasData[s]) continue;
    const double* v = row(s, o);
    std::vector<double>& out = samples_[static_cast<size_t>(s)].likelihoods;
    if (ploidy == 1) {
      for (int a = 0; a <= nAlts; ++a) out.push_back(v[codes[a]] - best[s]);
    } else if (ploidy == 2) {
      for (int k = 0; k <= nAlts; ++k)
        for (int j = 0; j <= k; ++j) {
          // Allele order and base order can differ, so the codes are sorted before the lookup.
          // With reference code 2 and alternate code 0, genotypes 0/0, 0/1 and 1/1 read columns 5,
          // 3 and 0.
          const int lo = std::min(codes[j], codes[k]), hi = std::max(codes[j], codes[k]);
          out.push_back(v[hi * (hi + 1) / 2 + lo] - best[s]);
        }
    } else {
      for (GenotypeAlleleCounts g(nAlts, ploidy); g.index >= 0; g.advance()) {
        // Folds the counts per site allele into counts per base, which is the key tableIndex
        // expects.
        int four[4] = {0, 0, 0, 0};
        for (int a = 0; a <= nAlts; ++a) four[codes[a]] += g.counts[a];
        out.push_back(v[tableIndex(four)] - best[s]);
      }
    }
    // Without given alleles, the sample's best genotype is made of site alleles, so subtracting
    // best already puts the maximum at 0. Given alleles may leave that genotype out and best stays
    // 0, so the maximum is taken over the site genotypes instead.
    const double m = given_ != nullptr ? *std::max_element(out.begin(), out.end()) : 0.0;
    // Rounds to whole phred units while staying in log10: -2.34 becomes 23 and then -2.3.
    for (double& x : out) x = -0.1 * std::round(-10.0 * (x - m));
  }
  double qual = 0;
  // Fills qual and returns 0 when the site should not be written under the emit mode and
  // confidence limits.
  if (computeAlleleCounts(refAllele, siteAlleles_, samples_, qual, emitMode_, callConf_, emitConf_, genotypeModel_,
                          true) != 0)
    emitVariant(static_cast<int32_t>(pos), refAllele, siteAlleles_, samples_, &pileup, qual, nullptr, nullptr);
}
