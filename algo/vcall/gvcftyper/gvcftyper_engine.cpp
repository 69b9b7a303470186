// GVCFtyper::Engine: site assembly, allele and genotype merge, calling and
// output of the joint sites of one shard.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "algo/annotator/raw_data.h"
#include "algo/assembler/cigar_utils.h"
#include "algo/vcalgo/allele_count.h"
#include "algo/vcall/gvcftyper/gvcftyper.h"
#include "base/cigar_text.h"
#include "base/exception.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_record.h"

namespace {

// These four tests check the length before they read a base, so an allele dropped by setting its
// length to 0 matches none of them. Symbolic alleles are a single byte below 32, which no sequence
// letter can be; a lone "." is no breakend because that needs a length above 1.
bool isNonRef(const Allele& a) { return a.length == 1 && a.bases[0] == kSymbolicNonRef; }
bool isSymbolic(const Allele& a) { return a.length == 1 && static_cast<unsigned char>(a.bases[0]) < 32; }
bool isStar(const Allele& a) { return a.length == 1 && a.bases[0] == '*'; }
bool isBreakend(const Allele& a) { return a.length > 1 && (a.bases[0] == '.' || a.bases[a.length - 1] == '.'); }

// Comma-separated integers; "." alone gives none. False on a bad number.
bool parseIntList(const char* text, int len, std::vector<int>& out) {
  out.clear();
  if (len == 1 && text[0] == '.') return true;
  // strtol needs a terminated string, and the value is a slice of a longer field, so it is copied
  // first.
  std::string s(text, static_cast<size_t>(len));
  const char* p = s.c_str();
  while (true) {
    char* end = nullptr;
    const long v = strtol(p, &end, 10);
    // No digits were read, which catches an empty item: "1,,2" fails at its second item and "1,"
    // fails after the comma.
    if (end == p) return false;
    out.push_back(static_cast<int>(v));
    if (*end == '\0') return true;
    if (*end != ',') return false;
    p = end + 1;
  }
}

std::string siteName(const VCFCache::Event* e) {
  // Positions are 0-based in memory and 1-based in messages, so pos 999 is reported as 1000.
  return std::string(e->line) + ":" + std::to_string(e->pos + 1);
}

[[noreturn]] void badList(const std::string& path, const VCFCache::Event* e, const char* key, size_t got,
                          size_t want) {
  throw RuntimeError(path + ": " + siteName(e) + ": " + key + " has " + std::to_string(got) + " values where " +
                     std::to_string(want) + " are expected");
}

}  // namespace

// --- Input sites ------------------------------------------------------------------

void GVCFInputSite::parse(const VCFCache::Event* e, bool startsHere) {
  // The alleles are views into the event's line or constant symbols, not copies, so the site is
  // usable just as long as the event is. With a null event the lists are emptied but ref keeps its
  // old value; callers test event first.
  event = e;
  starts = startsHere;
  alts.clear();
  index.clear();
  bndhap.clear();
  if (e == nullptr) return;
  ref.bases = e->column(VCFCache::Event::kRef);
  // The length comes from the column offsets less the separator: REF at offset 10 and ALT at 13
  // give 2 bases.
  ref.length = static_cast<int32_t>(e->columnOffset[VCFCache::Event::kAlt] - e->columnOffset[VCFCache::Event::kRef]) - 1;
  ref.isRef = 1;
  const char* alt = e->column(VCFCache::Event::kAlt);
  const int altLen = static_cast<int>(strlen(alt));
  if (altLen == 1 && alt[0] == '.') return;
  // The bound is <= so that the item after the last comma is handled too; that item sets from to
  // altLen + 1, which ends the loop.
  for (int from = 0; from <= altLen;) {
    const char* comma = static_cast<const char*>(memchr(alt + from, ',', static_cast<size_t>(altLen - from)));
    const int to = comma != nullptr ? static_cast<int>(comma - alt) : altLen;
    Allele a;
    a.bases = alt + from;
    a.length = to - from;
    // Symbolic alleles shrink to their one-byte code. A symbolic deletion becomes "*", so the
    // merge counts it as a spanning deletion instead of dropping it with the other symbolic
    // alleles.
    if (a.length > 2 && a.bases[0] == '<' && a.bases[a.length - 1] == '>') {
      a.bases = lookupSymbolicAllele(a.bases, a.length);
      a.length = 1;
      if (a.bases[0] == kSymbolicDeletion) a = SPANNING_DELETION_ALLELE;
    }
    alts.push_back(a);
    index.push_back(-1);
    from = to + 1;
  }
  bool anyBnd = false;
  for (const Allele& a : alts) anyBnd |= isBreakend(a);
  if (!anyBnd) return;
  // Sized to the ALT list so that both share an index; an ALT without a value keeps an empty
  // string. Values beyond the number of ALTs are ignored by the loop bound.
  bndhap.assign(alts.size(), std::string());
  for (VCFFieldIterator it(e, -1); it.state >= 0; it.next()) {
    if (it.keyLength != 6 || memcmp(it.key, "BNDHAP", 6) != 0 || it.value == nullptr) continue;
    size_t k = 0;
    for (int i = 0; i < it.valueLength && k < alts.size(); ++i) {
      if (it.value[i] == ',')
        ++k;
      else
        bndhap[k] += it.value[i];
    }
    break;
  }
}

int GVCFInputSite::nonRefNumber() const {
  // Allele numbers count REF as 0, so the ALT list "G,<NON_REF>" gives 2. The 0 for a record
  // without the symbol makes buildAlleleTable fall back on REF.
  for (size_t k = 0; k < alts.size(); ++k)
    if (isNonRef(alts[k])) return static_cast<int>(k) + 1;
  return 0;
}

// --- Engine -----------------------------------------------------------------------

GVCFtyper::Engine::Engine(AlgoContext* context, GVCFtyper* algo)
    : VariantCallAlgo::Engine(context, algo),
      owner_(algo),
      sampleIndexes_(algo->sampleIndexes()),
      ploidies_(&algo->ploidies()) {
  // Each engine works on its own copies, since setContig, load and query on a reader depend on the
  // shard being walked. The destructor deletes these copies, and the algo deletes the originals.
  for (VCFCache* r : algo->readers()) readers_.push_back(new VCFCache(*r));
  const size_t n = readers_.size();
  records_.resize(n);
  cursor_.resize(n);
  sites_.resize(n);
  tables_.resize(n);
  samples_.resize(sampleNames_->size());
  data_.resize(sampleNames_->size());
}

GVCFtyper::Engine::~Engine() {
  for (VCFCache* r : readers_) delete r;
}

void GVCFtyper::Engine::start() {
  VariantCallAlgo::Engine::start();
  // Must come before process, which loads by position alone. Setting firstStep_ makes the first
  // process call of the shard rebuild the deletions that reach into it.
  for (VCFCache* r : readers_) r->setContig(context_->shard.contig);
  extents_.clear();
  firstStep_ = true;
}

Algo::Result* GVCFtyper::Engine::end() {
  // Positions past the shard belong to the next shard, which rebuilds the
  // deletions reaching into it itself.
  extents_.clear();
  rawData_.clear();
  return VariantCallAlgo::Engine::end();
}

uint32_t GVCFtyper::Engine::replayStart(uint32_t s) {
  // Records that start before s and reach it may be deletions called there;
  // the ones reaching their starts in turn decide their "*" alleles.
  uint32_t from = s;
  std::vector<VCFCache::Event*> found;
  // Steps back until no deletion record crosses the current start. For s = 100, a deletion at 90
  // reaching past 100 moves from to 90, and one at 80 reaching past 90 moves it to 80. The loop
  // ends because from falls on every further turn.
  for (;;) {
    uint32_t lowest = from;
    for (VCFCache* r : readers_) {
      found.clear();
      r->load(static_cast<int32_t>(from), static_cast<int32_t>(from) + 1);
      r->query(static_cast<int32_t>(from), static_cast<int32_t>(from) + 1, found);
      for (const VCFCache::Event* e : found) {
        if (e->pos < 0 || static_cast<uint32_t>(e->pos) >= from) continue;
        GVCFInputSite site;
        // The record is parsed for its alleles alone. A sequence ALT shorter than REF marks a
        // possible deletion; whether it is really called is settled by the replay.
        site.parse(e, true);
        bool deletion = false;
        for (const Allele& a : site.alts)
          deletion |= !isSymbolic(a) && !isStar(a) && !isBreakend(a) && a.length < site.ref.length;
        if (deletion) lowest = std::min(lowest, static_cast<uint32_t>(e->pos));
      }
    }
    if (lowest >= from) return from;
    from = lowest;
  }
}

void GVCFtyper::Engine::process(uint32_t start, uint32_t end) {
  if (firstStep_) {
    firstStep_ = false;
    const uint32_t from = start > 0 ? replayStart(start) : start;
    // The replay runs the same calling code as the shard so that extents_ ends up as the previous
    // shard would have left it. silent_ suppresses output there, and it is reset on an exception
    // too, or later ranges would write nothing.
    if (from < start) {
      silent_ = true;
      try {
        processRange(from, start);
      } catch (...) {
        silent_ = false;
        throw;
      }
      silent_ = false;
    }
  }
  processRange(start, end);
}

void GVCFtyper::Engine::processRange(uint32_t start, uint32_t end) {
  const char* contig = context_->shard.contig;
  // Ten extra reference bases are fetched on both sides, cut off at 0 on the left: start 5 gives
  // ws 0.
  const uint32_t ws = start > 10 ? start - 10 : 0;
  const uint32_t we = end + 10;
  refBases_.resize(we - ws);
  const int got = context_->reference->getSequence(contig, ws, we, refBases_.data());
  if (got < 1) return;
  refBases_.resize(static_cast<size_t>(got));
  refStart_ = static_cast<int32_t>(ws);
  refEnd_ = static_cast<int32_t>(ws) + got;
  // Near the contig end fewer bases come back than were asked for, and the walk stops at the last
  // base that was read.
  const int32_t e = std::min(refEnd_, static_cast<int32_t>(end));
  const int32_t s = static_cast<int32_t>(start);
  if (e <= s) return;
  // A replay writes nothing, so it does not need the known sites.
  if (dbsnp_ != nullptr && !silent_) {
    std::vector<VCFCache::Event*> known;
    dbsnp_->load(s, e);
    dbsnp_->query(s, e, known);
    knownSites_.assign(known.begin(), known.end());
  }
  const size_t n = readers_.size();
  for (size_t i = 0; i < n; ++i) {
    records_[i].clear();
    readers_[i]->load(s, e);
    readers_[i]->query(s, e, records_[i]);
    cursor_[i] = 0;
    // A short line would silently lose its site from the joint calls.
    static const char* const kColumns[] = {"ID", "REF", "ALT", "QUAL", "FILTER", "INFO", "FORMAT", "sample"};
    for (const VCFCache::Event* ev : records_[i]) {
      // columnCount counts from ID, so it is also the index of the first missing column: a record
      // with 5 columns lacks INFO.
      if (ev->columnCount < 8)
        throw RuntimeError(owner_->inputPaths()[i] + ": " + siteName(ev) + ": record without its " +
                           kColumns[ev->columnCount] + " column");
      // So would an empty one (two adjacent tabs): its alleles cannot be read.
      for (int c : {VCFCacheEvent::kRef, VCFCacheEvent::kAlt})
        if (*ev->column(c) == '\0')
          throw RuntimeError(owner_->inputPaths()[i] + ": " + siteName(ev) + ": record with an empty " +
                             kColumns[c] + " column");
    }
  }
  std::vector<const VCFCache::Event*> slot(n);
  std::vector<char> starting(n);
  for (int32_t p = s; p < e; ++p) {
    // S counts the inputs with a record starting at p, and C those with any record covering p.
    int S = 0, C = 0;
    for (size_t i = 0; i < n; ++i) {
      const std::vector<VCFCache::Event*>& recs = records_[i];
      size_t& c = cursor_[i];
      while (c < recs.size() && recs[c]->end <= p) ++c;
      const VCFCache::Event* first = nullptr;
      const VCFCache::Event* cover = nullptr;
      // A record that starts at p wins over an earlier one that reaches across it, and without
      // such a start the first covering record is used. If a deletion spans 98 to 103 and a SNP
      // sits at 100, position 100 uses the SNP. The break relies on the records being sorted by
      // start.
      for (size_t j = c; j < recs.size(); ++j) {
        const VCFCache::Event* r = recs[j];
        if (r->pos > p) break;
        if (r->end <= p) continue;
        if (r->pos == p) {
          first = r;
          break;
        }
        if (cover == nullptr) cover = r;
      }
      slot[i] = first != nullptr ? first : cover;
      starting[i] = first != nullptr;
      S += first != nullptr;
      C += slot[i] != nullptr;
    }
    // In variant mode a position where no record starts is skipped, so covering records matter
    // there just as company for a record that starts.
    if (C == 0 || (S == 0 && emitMode_ == kEmitVariant)) continue;
    for (size_t i = 0; i < n; ++i) sites_[i].parse(slot[i], starting[i] != 0);
    processSite(p);
  }
  rawData_.clear();
}

// --- Allele merge -----------------------------------------------------------------

bool GVCFtyper::Engine::mergeAlleles(std::vector<GVCFInputSite>& sites, const char* refBase, Allele& ref,
                                     std::vector<Allele>& merged, std::string& extension, int emitMode,
                                     bool& refSite, bool& isSnp, int bndMargin, std::vector<std::string>* bndTexts,
                                     std::vector<char>* missingBndhap) {
  merged.clear();
  refSite = false;
  std::vector<std::string> localTexts;
  std::vector<std::string>& texts = bndTexts != nullptr ? *bndTexts : localTexts;
  texts.clear();
  // Breakends go first and take the lowest merged numbers. From here on texts must grow with
  // merged, one entry per allele, which is why an empty text is added for every other allele.
  mergeBndHap(sites, merged, texts, bndMargin, missingBndhap);
  // One reference base is the default when no record starts here. Otherwise the longest REF among
  // the starting records becomes the common one, and shorter records are extended to it.
  ref.bases = refBase;
  ref.length = 1;
  ref.isRef = 1;
  bool haveRef = false;
  for (const GVCFInputSite& site : sites)
    if (site.event != nullptr && site.starts && (!haveRef || site.ref.length > ref.length)) {
      ref = site.ref;
      haveRef = true;
    }
  const int R = ref.length;
  // One buffer for every lengthened ALT, sized first so the views stay valid.
  size_t total = 0;
  // Counts the full length of every ALT that may need lengthening. A reallocation during the
  // appends would leave earlier alleles pointing at freed memory, so the reserve must never be too
  // small.
  for (const GVCFInputSite& site : sites)
    if (site.event != nullptr && site.starts && site.ref.length < R)
      for (const Allele& a : site.alts) total += static_cast<size_t>(a.length + R - site.ref.length);
  extension.clear();
  extension.reserve(total);
  int spanning = 0;
  for (GVCFInputSite& site : sites) {
    if (site.event == nullptr) continue;
    for (size_t k = 0; k < site.alts.size(); ++k) {
      Allele& a = site.alts[k];
      int& index = site.index[k];
      if (isNonRef(a)) {
        index = 0;
        continue;
      }
      if (site.starts && (a.length == 0 || isBreakend(a))) continue;  // set by the breakend merge
      index = -1;
      // A covering record started earlier, so its alleles are not new here. An allele shorter than
      // its REF counts as a spanning deletion and keeps its length with index -1; the rest get
      // length 0. That length is how later steps tell the two kinds of -1 apart.
      if (!site.starts) {
        if (!isSymbolic(a) && a.length < site.ref.length)
          ++spanning;
        else
          a.length = 0;
        continue;
      }
      if (isStar(a)) {
        ++spanning;
        continue;
      }
      if (isSymbolic(a)) {
        a.length = 0;
        continue;
      }
      // Appends the part of the common REF that this record's REF lacks. With a common REF "AT", a
      // record with REF "A" and ALT "G" yields "GT", which then compares equal to the same change
      // written against "AT".
      if (site.ref.length < R) {
        const size_t at = extension.size();
        extension.append(a.bases, static_cast<size_t>(a.length));
        extension.append(ref.bases + site.ref.length, static_cast<size_t>(R - site.ref.length));
        a.bases = extension.data() + at;
        a.length += R - site.ref.length;
      }
      // Equal bases mean the same allele, so samples from different inputs share one number.
      // Numbers start at 1 because 0 stands for "<NON_REF>" in this index.
      int found = -1;
      for (size_t m = 0; m < merged.size() && found < 0; ++m)
        if (merged[m].length == a.length && memcmp(merged[m].bases, a.bases, static_cast<size_t>(a.length)) == 0)
          found = static_cast<int>(m);
      if (found < 0) {
        merged.push_back(a);
        merged.back().isRef = 0;
        texts.emplace_back();
        found = static_cast<int>(merged.size()) - 1;
      }
      index = found + 1;
    }
  }
  if (spanning > 0) {
    // All spanning deletions share one "*" in the last place. buildAlleleTable and pruneAlleles
    // rely on that position.
    merged.push_back(SPANNING_DELETION_ALLELE);
    texts.emplace_back();
  }
  // Nothing but reference blocks: variant mode drops the site, and the other modes go on with
  // "<NON_REF>" as a placeholder and refSite set.
  if (merged.empty()) {
    if (emitMode == kEmitVariant) return false;
    merged.push_back(NON_REF_ALLELE);
    texts.emplace_back();
    refSite = true;
  }
  // One sequence ALT as long as REF is enough to make the site a SNP. If "*" is the sole allele, a
  // one-base REF decides.
  isSnp = false;
  bool onlyStar = true;
  for (const Allele& a : merged) {
    if (isStar(a)) continue;
    onlyStar = false;
    if (!isSymbolic(a) && !isBreakend(a) && a.length == R) isSnp = true;
  }
  if (onlyStar && R == 1) isSnp = true;
  return true;
}

void GVCFtyper::Engine::clipCigarToRange(std::vector<uint32_t>& cigar, int from, int to) {
  // M I S = X consume query bases; D N H P B do not.
  static const bool kConsumesQuery[16] = {true, true, false, false, true, false, false, true, true, false};
  std::vector<uint32_t> out;
  int q = 0;
  auto keep = [&](uint32_t op, uint32_t len) {
    if (!out.empty() && cigarOp(out.back()) == op)
      out.back() = cigarElement(op, cigarLen(out.back()) + len);
    else
      out.push_back(cigarElement(op, len));
  };
  for (uint32_t e : cigar) {
    if (q >= to) break;
    const uint32_t op = cigarOp(e);
    const int len = static_cast<int>(cigarLen(e));
    // An operation without query bases is kept when it lies strictly inside the range, so the
    // result neither starts nor ends with a cut-off deletion. Clipping 5M2D5M to [3, 8) gives
    // 2M2D3M: two bases from the first match, the deletion, then three bases.
    if (!kConsumesQuery[op]) {
      if (from < q) keep(op, static_cast<uint32_t>(len));
      continue;
    }
    if (q + len > from) keep(op, static_cast<uint32_t>(std::min(to, q + len) - std::max(q, from)));
    q += len;
  }
  cigar.swap(out);
}

void GVCFtyper::Engine::mergeBndHap(std::vector<GVCFInputSite>& sites, std::vector<Allele>& merged,
                                    std::vector<std::string>& texts, int margin, std::vector<char>* missing) {
  struct Candidate {
    int input, alt, length;
  };
  std::vector<Candidate> list;
  for (size_t i = 0; i < sites.size(); ++i) {
    const GVCFInputSite& site = sites[i];
    if (site.event == nullptr || !site.starts) continue;
    for (size_t k = 0; k < site.alts.size(); ++k)
      if (isBreakend(site.alts[k])) list.push_back({static_cast<int>(i), static_cast<int>(k), site.alts[k].length});
  }
  // Longest first; equal lengths in the reverse of input and ALT order.
  std::sort(list.begin(), list.end(), [](const Candidate& x, const Candidate& y) {
    // Later comparisons need this order: a merged breakend is at least as long as the current one,
    // so reading a.length - 1 bases from it stays inside its text.
    if (x.length != y.length) return x.length > y.length;
    if (x.input != y.input) return x.input > y.input;
    return x.alt > y.alt;
  });
  for (const Candidate& c : list) {
    GVCFInputSite& site = sites[static_cast<size_t>(c.input)];
    Allele& a = site.alts[static_cast<size_t>(c.alt)];
    int& index = site.index[static_cast<size_t>(c.alt)];
    const std::string& hapA = site.bndhap.empty() ? std::string() : site.bndhap[static_cast<size_t>(c.alt)];
    const size_t barA = hapA.find('|');
    // Without a haplotype there is nothing to compare, so the ALT is dropped by its length and its
    // input is marked for the one-time warning.
    if (hapA.empty() || barA == std::string::npos) {
      index = -1;
      a.length = 0;
      if (missing != nullptr) (*missing)[static_cast<size_t>(c.input)] = 1;
      continue;
    }
    // The dot tells which side is open. Two breakends can be joined just when they are open on the
    // same side and the bases of the shorter agree with the longer: from the left for a trailing
    // dot, from the right for a leading one.
    const bool aEnd = a.bases[a.length - 1] == '.';
    const bool aStart = a.bases[0] == '.';
    index = -1;
    for (size_t m = 0; m < merged.size() && index < 0; ++m) {
      Allele& b = merged[m];
      std::string& hapB = texts[m];
      const size_t barB = hapB.find('|');
      const int la = static_cast<int>(barA), lb = static_cast<int>(barB);
      int common = 0;
      int offset = 0;
      if (aEnd && b.bases[b.length - 1] == '.') {
        if (memcmp(a.bases, b.bases, static_cast<size_t>(a.length - 1)) != 0) continue;
        while (common < la && common < lb && hapA[la - 1 - common] == hapB[lb - 1 - common]) ++common;
        offset = lb - common;
      } else if (aStart && b.bases[0] == '.') {
        if (memcmp(a.bases + 1, b.bases + b.length - (a.length - 1), static_cast<size_t>(a.length - 1)) != 0) continue;
        while (common < la && common < lb && hapA[common] == hapB[common]) ++common;
      } else {
        continue;
      }
      // Haplotypes that share fewer than margin bases stay separate alleles, even if the ALT texts
      // agree.
      if (common < margin) continue;
      // The stored haplotype shrinks to the shared part and its CIGAR is clipped along with it.
      // Candidates that follow are therefore compared with what all members of the group have in
      // common.
      if (common < lb) {
        Cigar cigar(hapB.substr(barB + 1));
        if (aEnd)
          clipCigarToRange(cigar, offset, b.length + lb - 2);
        else
          clipCigarToRange(cigar, 0, common + b.length - 2);
        hapB = hapB.substr(static_cast<size_t>(offset), static_cast<size_t>(common)) + "|" + cigarToString(cigar);
      }
      // The candidate takes over the merged allele's bases and number, and the loop stops at this
      // first match.
      a.bases = b.bases;
      a.length = b.length;
      index = static_cast<int>(m) + 1;
    }
    if (index < 0) {
      merged.push_back(a);
      merged.back().isRef = 0;
      texts.push_back(hapA);
      index = static_cast<int>(merged.size());
    }
  }
}

void GVCFtyper::Engine::buildAlleleTable(const GVCFInputSite& site, size_t mergedCount, std::vector<int>& table) {
  // Merged alleles that the record does not name read the values of "<NON_REF>", or of REF if that
  // is absent. With record ALTs "G,<NON_REF>" and merged alleles T and G, the table is 0, 2, 1.
  table.assign(mergedCount + 1, site.nonRefNumber());
  table[0] = 0;
  bool spanSet = false;
  for (size_t k = 0; k < site.alts.size(); ++k) {
    const int m = site.index[k];
    if (m >= 1 && static_cast<size_t>(m) <= mergedCount) {
      table[static_cast<size_t>(m)] = static_cast<int>(k) + 1;
    } else if (m == -1 && site.alts[k].length > 0 && !spanSet && mergedCount > 0) {
      table[mergedCount] = static_cast<int>(k) + 1;
      spanSet = true;
    }
  }
}

namespace {

// The values of one sample's GT, PL, AD, DP, MIN_DP and SAC, and the rest.
struct SampleFields {
  // Ploidy 0 means that no GT was seen. The pointers look into the record's line, so they stay
  // valid no longer than the event does.
  int ploidy = 0;
  const char* pl = nullptr;
  int plLen = 0;
  const char* ad = nullptr;
  int adLen = 0;
  const char* sac = nullptr;
  int sacLen = 0;
  const char* dp = nullptr;
  int dpLen = 0;
  const char* minDp = nullptr;
  int minDpLen = 0;
  std::vector<std::pair<std::string, std::string>> other;
};

void readSampleFields(const VCFCache::Event* e, int column, SampleFields& f, bool keepOther) {
  f = SampleFields();
  for (VCFFieldIterator it(e, column); it.state >= 0; it.next()) {
    const std::string_view key(it.key, static_cast<size_t>(it.keyLength));
    const char* v = it.value;
    const int n = it.valueLength;
    if (v == nullptr) continue;
    if (key == "GT") {
      f.ploidy = GVCFtyper::ploidyOfGT(v, static_cast<size_t>(n));
    } else if (key == "PL") {
      f.pl = v;
      f.plLen = n;
    } else if (key == "AD") {
      f.ad = v;
      f.adLen = n;
    } else if (key == "SAC") {
      f.sac = v;
      f.sacLen = n;
    } else if (key == "DP") {
      f.dp = v;
      f.dpLen = n;
    } else if (key == "GQ") {
      // recomputed
    } else {
      // MIN_DP is noted for the depth and also goes through to the copied values, unlike the keys
      // above, which are rewritten to merged alleles or recomputed.
      if (key == "MIN_DP") {
        f.minDp = v;
        f.minDpLen = n;
      }
      if (keepOther && !(n == 1 && v[0] == '.')) f.other.emplace_back(std::string(key), std::string(v, static_cast<size_t>(n)));
    }
  }
}

}  // namespace

void GVCFtyper::Engine::pruneAlleles(std::vector<GVCFInputSite>& sites,
                                     const std::vector<std::vector<int>>& sampleIndexes, std::vector<Allele>& merged,
                                     int maxAlt, const std::vector<std::string>& inputPaths,
                                     std::vector<std::string>* bndTexts) {
  const size_t M = merged.size();
  // A limit of 0 switches the cut off; a list already within the limit is left alone.
  if (maxAlt <= 0 || M <= static_cast<size_t>(maxAlt)) return;
  const bool hasStar = isStar(merged.back());
  // Scores are sums of PL differences and never positive; the lower the score, the stronger the
  // evidence for the allele.
  std::vector<double> score(M, 0);
  std::vector<int> pl;
  SampleFields f;
  for (size_t i = 0; i < sites.size(); ++i) {
    const GVCFInputSite& site = sites[i];
    if (site.event == nullptr) continue;
    const int a = static_cast<int>(site.alts.size()) + 1;
    // What each record allele stands for in the merged list (0-based), -1 none.
    std::vector<int> standsFor(static_cast<size_t>(a), -1);
    std::vector<char> named(M, 0);
    for (size_t k = 0; k < site.alts.size(); ++k)
      if (site.index[k] >= 1) named[static_cast<size_t>(site.index[k] - 1)] = 1;
    // "<NON_REF>" has one set of likelihoods for all alleles that the record does not name. Its
    // evidence is credited to the first of them, not spread over all.
    int firstUnnamed = -1;
    for (size_t m = 0; m < M && firstUnnamed < 0; ++m)
      if (!named[m]) firstUnnamed = static_cast<int>(m);
    for (size_t k = 0; k < site.alts.size(); ++k) {
      if (site.index[k] >= 1)
        standsFor[k + 1] = site.index[k] - 1;
      else if (site.index[k] == 0)
        standsFor[k + 1] = firstUnnamed;
      else if (site.alts[k].length > 0 && hasStar)
        standsFor[k + 1] = static_cast<int>(M) - 1;
    }
    for (size_t c = 0; c < sampleIndexes[i].size(); ++c) {
      if (sampleIndexes[i][c] < 0) continue;
      readSampleFields(site.event, static_cast<int>(c), f, false);
      if (f.ploidy == 0 || f.pl == nullptr) continue;
      if (!parseIntList(f.pl, f.plLen, pl) || pl.empty()) continue;
      const size_t want = static_cast<size_t>(genotypeCount(f.ploidy, a));
      // The PL list is indexed by genotype number below, so its size must match exactly: a diploid
      // sample with 3 alleles has 6 values.
      if (pl.size() != want) badList(inputPaths[i], site.event, "PL", pl.size(), want);
      int best = std::numeric_limits<int>::max();
      std::vector<int> bestCounts;
      // Looks for the best genotype that carries at least one ALT with a counterpart in the merged
      // list. The comparison is strict, so the earlier genotype wins a tie.
      for (GenotypeAlleleCounts g(a - 1, f.ploidy); g.index >= 0; g.advance()) {
        bool qualifies = false;
        for (int u = 1; u < a; ++u)
          if (g.counts[static_cast<size_t>(u)] > 0) qualifies |= standsFor[static_cast<size_t>(u)] >= 0;
        if (!qualifies) continue;
        if (pl[static_cast<size_t>(g.index)] < best) {
          best = pl[static_cast<size_t>(g.index)];
          bestCounts = g.counts;
        }
      }
      // A sample adds to the scores just when some ALT genotype beats hom-ref. With PL 50,0,80 the
      // best is 0, so each merged allele in that genotype gets 0 - 50 = -50, once per allele even
      // if it is homozygous.
      if (bestCounts.empty() || best >= pl[0]) continue;
      std::vector<char> hit(M, 0);
      for (int u = 1; u < a; ++u)
        if (bestCounts[static_cast<size_t>(u)] > 0 && standsFor[static_cast<size_t>(u)] >= 0)
          hit[static_cast<size_t>(standsFor[static_cast<size_t>(u)])] = 1;
      for (size_t m = 0; m < M; ++m)
        if (hit[m]) score[m] += best - pl[0];
    }
  }
  std::vector<double> sorted = score;
  std::sort(sorted.begin(), sorted.end());
  // t is the score of the last allele that fits. Alleles below it are kept first, then ties at t
  // in merged order until maxAlt is reached. Scores -50, 0, -30, 0 with a limit of 3 give t = 0:
  // the first and third stay, then the second, and the fourth goes.
  const double t = sorted[static_cast<size_t>(maxAlt) - 1];
  std::vector<char> keep(M, 0);
  int kept = 0;
  for (size_t m = 0; m < M; ++m)
    if (score[m] < t) keep[m] = 1, ++kept;
  for (size_t m = 0; m < M && kept < maxAlt; ++m)
    if (score[m] == t) keep[m] = 1, ++kept;
  // Indexed by the old merged number, which starts at 1; -1 marks a removed allele.
  std::vector<int> renumber(M + 1, -1);
  std::vector<Allele> compact;
  std::vector<std::string> keptTexts;
  for (size_t m = 0; m < M; ++m)
    if (keep[m]) {
      compact.push_back(merged[m]);
      if (bndTexts != nullptr && m < bndTexts->size()) keptTexts.push_back((*bndTexts)[m]);
      renumber[m + 1] = static_cast<int>(compact.size());
    }
  if (bndTexts != nullptr) bndTexts->swap(keptTexts);
  const bool starDropped = hasStar && !keep[M - 1];
  merged.swap(compact);
  // Removed alleles get length 0. Otherwise their index of -1 would look like a spanning deletion,
  // and buildAlleleTable would write them into the last slot, which after the cut may hold another
  // allele.
  for (GVCFInputSite& site : sites) {
    if (site.event == nullptr) continue;
    for (size_t k = 0; k < site.alts.size(); ++k) {
      int& idx = site.index[k];
      if (idx >= 1) {
        idx = renumber[static_cast<size_t>(idx)];
        if (idx < 0) site.alts[k].length = 0;
      } else if (idx == -1 && starDropped) {
        site.alts[k].length = 0;
      }
    }
  }
}

bool GVCFtyper::Engine::remapLikelihoods(const std::vector<int>& pl, int ploidy, int a, const std::vector<int>& table,
                                         std::vector<double>& out) {
  // This check also protects the index arithmetic below, which reads pl without a bounds test.
  // Table entries must be allele numbers below a.
  if (pl.size() != static_cast<size_t>(genotypeCount(ploidy, a))) return false;
  const int A = static_cast<int>(table.size());
  out.clear();
  if (ploidy == 2) {
    out.reserve(static_cast<size_t>(A * (A + 1) / 2));
    // Writes the genotypes in VCF order, 0/0, 0/1, 1/1, 0/2 and so on. Table entries need not be
    // ascending, so each pair is sorted before it is turned into an index. PL 0,30,300 with table
    // 0, 1, 1 gives 0, -3, -30, -3, -30, -30.
    for (int j = 0; j < A; ++j)
      for (int i = 0; i <= j; ++i) {
        const int x = std::min(table[static_cast<size_t>(i)], table[static_cast<size_t>(j)]);
        const int y = std::max(table[static_cast<size_t>(i)], table[static_cast<size_t>(j)]);
        out.push_back(-0.1 * pl[static_cast<size_t>(y * (y + 1) / 2 + x)]);
      }
    return true;
  }
  GenotypeAlleleCounts input(a - 1, ploidy);
  // For other ploidies the merged allele counts are folded into the record's alleles. Merged
  // alleles that share a table entry add up there, and recalc turns the counts into the PL index.
  for (GenotypeAlleleCounts g(A - 1, ploidy); g.index >= 0; g.advance()) {
    std::fill(input.counts.begin(), input.counts.end(), 0);
    for (int m = 0; m < A; ++m) input.counts[static_cast<size_t>(table[static_cast<size_t>(m)])] += g.counts[static_cast<size_t>(m)];
    input.recalc();
    out.push_back(-0.1 * pl[static_cast<size_t>(input.index)]);
  }
  return true;
}

void GVCFtyper::Engine::mergeGenotypes(const GVCFInputSite& site, const std::vector<int>& table,
                                       const std::vector<int>& sampleIndex, const std::string& path,
                                       std::vector<SampleLikelihoods>& samples, std::vector<MergedSampleData>& data) {
  const int a = static_cast<int>(site.alts.size()) + 1;
  const size_t A = table.size();
  SampleFields f;
  std::vector<int> values;
  for (size_t c = 0; c < sampleIndex.size(); ++c) {
    const int s = sampleIndex[c];
    if (s < 0) continue;
    readSampleFields(site.event, static_cast<int>(c), f, true);
    SampleLikelihoods& sample = samples[static_cast<size_t>(s)];
    MergedSampleData& d = data[static_cast<size_t>(s)];
    // Without GT the sample keeps its ploidy for the no-call but has no likelihoods.
    if (f.ploidy > 0) sample.ploidy = f.ploidy;
    // Empty likelihoods mark a sample without usable data, and processSite leaves its FORMAT
    // values out. This happens when GT or PL is missing and when PL is a lone ".".
    sample.likelihoods.clear();
    if (f.dp != nullptr) d.dp = (f.dpLen == 1 && f.dp[0] == '.') ? 0 : atoi(std::string(f.dp, static_cast<size_t>(f.dpLen)).c_str());
    if (f.pl != nullptr && f.ploidy > 0) {
      if (!parseIntList(f.pl, f.plLen, values)) badList(path, site.event, "PL", 0, static_cast<size_t>(genotypeCount(f.ploidy, a)));
      if (!values.empty() && !remapLikelihoods(values, f.ploidy, a, table, sample.likelihoods))
        badList(path, site.event, "PL", values.size(), static_cast<size_t>(genotypeCount(f.ploidy, a)));
    }
    if (f.ad != nullptr) {
      if (!parseIntList(f.ad, f.adLen, values)) badList(path, site.event, "AD", 0, static_cast<size_t>(a));
      // A lone "." parses to an empty list and is read as zero depth for all alleles; any other
      // wrong length is an error.
      if (values.empty()) values.assign(static_cast<size_t>(a), 0);
      if (values.size() != static_cast<size_t>(a)) badList(path, site.event, "AD", values.size(), static_cast<size_t>(a));
      d.ad.resize(A);
      // An allele the record does not name takes the depth of "<NON_REF>" through the table.
      for (size_t m = 0; m < A; ++m) d.ad[m] = values[static_cast<size_t>(table[m])];
    }
    if (f.sac != nullptr) {
      if (!parseIntList(f.sac, f.sacLen, values)) badList(path, site.event, "SAC", 0, static_cast<size_t>(2 * a));
      if (values.empty()) values.assign(static_cast<size_t>(2 * a), 0);
      if (values.size() != static_cast<size_t>(2 * a))
        badList(path, site.event, "SAC", values.size(), static_cast<size_t>(2 * a));
      // SAC holds two values per allele, so table entry 2 reads positions 4 and 5.
      d.sac.resize(2 * A);
      for (size_t m = 0; m < A; ++m) {
        d.sac[2 * m] = values[2 * static_cast<size_t>(table[m])];
        d.sac[2 * m + 1] = values[2 * static_cast<size_t>(table[m]) + 1];
      }
    }
    // Comes after DP on purpose: a block record's MIN_DP replaces the depth taken from DP.
    if (f.minDp != nullptr && !(f.minDpLen == 1 && f.minDp[0] == '.'))
      d.dp = atoi(std::string(f.minDp, static_cast<size_t>(f.minDpLen)).c_str());
    d.other = std::move(f.other);
  }
}

// --- Calling and output -------------------------------------------------------------

int GVCFtyper::Engine::callAlleles(int32_t pos, const Allele& ref, std::vector<Allele>& alts, double& qual,
                                   bool isSnp) {
  int n = computeAlleleCounts(ref, alts, samples_, qual, emitMode_, callConf_, emitConf_, genotypeModel_, isSnp);
  // A result above 0 is a number of called alleles, 0 means that the site is not written, and a
  // negative value means that it is written without a called ALT. processSite relies on this
  // meaning.
  if (n <= 0) return n;
  bool covered = false;
  // Forgets deletions that ended at or before pos. Those left that start before pos are what
  // justifies a "*" here; without one the "*" is removed and no longer counted.
  for (auto it = extents_.begin(); it != extents_.end();) {
    if (it->end <= pos) {
      it = extents_.erase(it);
      continue;
    }
    covered |= it->start < pos;
    ++it;
  }
  if (!covered)
    for (Allele& a : alts)
      if (a.length > 0 && isStar(a)) {
        a.length = 0;
        --n;
      }
  for (const Allele& a : alts) {
    if (a.length <= 0 || a.length >= ref.length || isSymbolic(a) || isStar(a) || isBreakend(a)) continue;
    // Bases shared at the right end are not deleted, so they do not count towards the reach. At
    // pos 100 with REF "ACTT" and ALT "AT", one T is shared and the extent ends at 100 + 4 - 1 =
    // 103.
    int c = 0;
    while (c < a.length - 1 && a.bases[a.length - 1 - c] == ref.bases[ref.length - 1 - c]) ++c;
    extents_.push_front({pos, pos + ref.length - c});
  }
  // Removing "*" can leave no allele at all. The site is then lost in variant mode and written as
  // a reference site in the others.
  if (n > 0) return n;
  return emitMode_ == kEmitConfident || emitMode_ == kEmitAll ? -1 : 0;
}

Annotator::RawData* GVCFtyper::Engine::getRawData(const std::string& key) {
  // Accumulators are created on first use and kept between sites of a range. A key without a
  // registered annotator is summarised by its median. A null from createRawData is stored as well,
  // so callers have to test the result.
  auto it = rawData_.find(key);
  if (it != rawData_.end()) return it->second.get();
  Annotator::RawData* raw = nullptr;
  AnnotatorBuilder* b = findAnnotatorBuilder(infoAnnotatorRegistry(), key, owner_);
  if (b != nullptr)
    raw = b->createRawData(key.c_str());
  else
    raw = new MedianRawData(key);
  rawData_[key].reset(raw);
  return raw;
}

void GVCFtyper::Engine::processSite(int32_t p) {
  Allele ref;
  bool refSite = false, isSnp = false;
  const char* refBase = &refBases_[static_cast<size_t>(p - refStart_)];
  missingBndhap_.assign(sites_.size(), 0);
  const bool site = mergeAlleles(sites_, refBase, ref, merged_, extension_, emitMode_, refSite, isSnp,
                                 owner_->bndMargin(), &bndTexts_, &missingBndhap_);
  // Reported before the early return, because dropping the breakends may be the very reason why no
  // allele is left to call.
  for (size_t i = 0; i < missingBndhap_.size(); ++i)
    if (missingBndhap_[i]) owner_->warnMissingBndhap(i);
  if (!site) return;
  // Must come before the allele tables are built, since it renumbers both the merged list and the
  // sites' indexes.
  pruneAlleles(sites_, sampleIndexes_, merged_, owner_->maxAltAlleles(), owner_->inputPaths(), &bndTexts_);

  const size_t nSamples = samples_.size();
  // samples_ and data_ are reused from site to site, so each sample goes back to its ploidy from
  // the header merge and to empty data. Samples with no record here must not inherit values.
  for (size_t s = 0; s < nSamples; ++s) {
    samples_[s].ploidy = (*ploidies_)[s];
    samples_[s].likelihoods.clear();
    data_[s] = MergedSampleData();
  }
  const size_t n = sites_.size();
  for (size_t i = 0; i < n; ++i) {
    if (sites_[i].event == nullptr) continue;
    buildAlleleTable(sites_[i], merged_.size(), tables_[i]);
    mergeGenotypes(sites_[i], tables_[i], sampleIndexes_[i], owner_->inputPaths()[i], samples_, data_);
  }

  double qual = 0;
  int called = callAlleles(p, ref, merged_, qual, isSnp);
  if (refSite && called > 0) {
    // "<NON_REF>" stands for no allele in particular: a block that favours
    // it is no variant, so the site stays a reference site with its
    // reference confidence.
    for (Allele& a : merged_) a.length = 0;
    qual = -10.0 * alleleCount_.log10Posteriors[1];
    // The site is dropped when its quality is below both thresholds, except in the mode that emits
    // all sites.
    called = qual < callConf_ && qual < emitConf_ && emitMode_ != kEmitAll ? 0 : -1;
  }
  // The replay stops here, after callAlleles has updated extents_, which is all it needs.
  if (called == 0 || silent_) return;
  int remaining = 0;
  for (const Allele& a : merged_) remaining += a.length > 0 && !isStar(a);
  // A site where "*" is the one allele left is not written as a variant; the upstream deletion has
  // its own record.
  if (called > 0 && remaining == 0) return;

  const int R = ref.length;
  // Finds how many trailing bases REF and the written sequence alleles share, leaving at least one
  // base in each. With REF "ATT" and ALTs "GTT" and "AT" the trim is 1, giving "AT", "GT" and "A".
  // If no allele takes part, REF is cut to one base.
  int trim = R - 1;
  auto trims = [&](size_t m) {
    const Allele& a = merged_[m];
    return a.length > 0 && !isStar(a) && !isSymbolic(a) && (m >= bndTexts_.size() || bndTexts_[m].empty());
  };
  for (size_t m = 0; m < merged_.size(); ++m) {
    if (!trims(m)) continue;
    const Allele& a = merged_[m];
    trim = std::min(trim, a.length - 1);
    int c = 0;
    while (c < trim && a.bases[a.length - 1 - c] == ref.bases[R - 1 - c]) ++c;
    trim = c;
  }

  // FORMAT values of the samples with likelihoods, in merged numbering.
  mergedValues_.clear();
  std::vector<int> dpSum(n, 0);
  for (size_t i = 0; i < n; ++i) {
    if (sites_[i].event == nullptr) continue;
    for (int s : sampleIndexes_[i]) {
      if (s < 0 || samples_[static_cast<size_t>(s)].likelihoods.empty()) continue;
      MergedSampleData& d = data_[static_cast<size_t>(s)];
      const std::string& name = (*sampleNames_)[static_cast<size_t>(s)];
      // A sample with depth but no AD, as in a reference block, has its whole depth counted for
      // REF.
      if (d.ad.empty()) {
        d.ad.assign(merged_.size() + 1, 0);
        d.ad[0] = d.dp;
      }
      for (size_t m = 0; m <= merged_.size(); ++m) {
        // Length 0 marks an allele that is not written, so the AD and SAC lists end up matching
        // the ALT column.
        if (m > 0 && merged_[m - 1].length <= 0) continue;
        mergedValues_.addFormatInt(name, "AD", d.ad[m]);
        if (!d.sac.empty()) {
          mergedValues_.addFormatInt(name, "SAC", d.sac[2 * m]);
          mergedValues_.addFormatInt(name, "SAC", d.sac[2 * m + 1]);
        }
      }
      mergedValues_.addFormatInt(name, "DP", d.dp);
      for (const auto& [key, text] : d.other) mergedValues_.format[name][key] = {text};
      dpSum[i] += d.dp;
    }
  }

  // Site INFO through the accumulators, allele-specific values renumbered
  // to the alleles written.
  std::vector<int> amap;
  for (size_t i = 0; i < n; ++i) {
    const GVCFInputSite& site = sites_[i];
    if (site.event == nullptr) continue;
    amap.clear();
    // amap is the allele table without the entries of dropped alleles. Table 0, 2, 1 with the
    // first ALT dropped becomes 0, 1.
    for (size_t m = 0; m < tables_[i].size(); ++m)
      if (m == 0 || merged_[m - 1].length > 0) amap.push_back(tables_[i][m]);
    bool sawDp = false;
    for (VCFFieldIterator it(site.event, -1); it.state >= 0; it.next()) {
      const std::string key(it.key, static_cast<size_t>(it.keyLength));
      if (it.value == nullptr) continue;
      const bool isDp = key == "DP";
      // A record that merely covers the position contributes its depth but no other INFO value,
      // since those describe the place where it starts.
      if (site.starts ? (key == "END" || key == "DB" || key == "BNDHAP") : !isDp) continue;
      sawDp |= isDp;
      Annotator::RawData* raw = getRawData(key);
      if (raw != nullptr) (void)raw->accumulate(amap, it.value, static_cast<size_t>(it.valueLength));
    }
    // A record without INFO DP supplies the sum of its samples' depths, so the site depth still
    // includes this input.
    if (!sawDp) {
      const std::string text = std::to_string(dpSum[i]);
      Annotator::RawData* raw = getRawData("DP");
      if (raw != nullptr) (void)raw->accumulate(amap, text.data(), text.size());
    }
  }
  // Resetting after the format call leaves the accumulators empty for the next site while the
  // objects stay in the map.
  for (auto& [key, raw] : rawData_) {
    if (raw == nullptr) continue;
    std::string k, value;
    if (raw->format(k, value)) mergedValues_.info[key] = {value};
    raw->reset();
  }

  if (called > 0) {
    auto dp = mergedValues_.info.find("DP");
    long total = 0;
    if (dp != mergedValues_.info.end())
      for (const std::string& v : dp->second) total += atol(v.c_str());
    // A variant without any depth over all inputs is not written.
    if (total == 0) return;
  } else if (refSite) {
    bool any = false;
    for (SampleLikelihoods& sample : samples_) {
      if (sample.likelihoods.empty()) continue;
      double sum = 0;
      for (double l : sample.likelihoods) sum += l;
      // Drops samples whose likelihoods are practically flat and so say nothing about the
      // genotype. PL 0,0,0 sums to 0 and is cleared, while PL 0,0,1 sums to -0.1 and stays.
      if (sum > -0.09)
        sample.likelihoods.clear();
      else
        any = true;
    }
    if (!any) {
      if (emitMode_ != kEmitAll) return;
      // With no informative sample there is no quality to report, so QUAL becomes NaN in the mode
      // that emits all sites.
      qual = std::numeric_limits<double>::quiet_NaN();
    }
  }

  // Breakend haplotypes of the alleles written, one value each.
  bool anyHap = false;
  for (size_t m = 0; m < merged_.size() && m < bndTexts_.size(); ++m) anyHap |= merged_[m].length > 0 && !bndTexts_[m].empty();
  if (anyHap) {
    VCFRecord::Values& v = mergedValues_.info["BNDHAP"];
    v.clear();
    // Alleles without a haplotype still add an empty value, which keeps the list in step with the
    // ALT column.
    for (size_t m = 0; m < merged_.size(); ++m)
      if (merged_[m].length > 0) v.push_back(bndTexts_[m]);
  }
  // The trim is at most the shortest taking part less one, so no length reaches 0 here, which
  // would mark the allele as dropped. Just the lengths change, as the bases are views.
  if (trim > 0) {
    for (size_t m = 0; m < merged_.size(); ++m)
      if (trims(m)) merged_[m].length -= trim;
    ref.length -= trim;
  }
  emitSite(p, ref, merged_, qual);
}

void GVCFtyper::Engine::emitSite(int32_t pos, const Allele& ref, const std::vector<Allele>& alts, double qual) {
  AnnotationContext ctx;
  fillSiteContext(ctx, pos, ref, alts, qual);
  ctx.samples = &samples_;

  record_.clear();
  fillRecordColumns(ctx);
  // The merged values first: the annotators read depths and raw values from them.
  for (const auto& [key, values] : mergedValues_.info) record_.info[key] = values;
  for (const auto& [sample, keys] : mergedValues_.format)
    for (const auto& [key, values] : keys) record_.format[sample][key] = values;
  fillGenotypes(ctx, samples_);
  // Annotators run after the genotypes are filled in, so they see the complete record. The filter
  // and known-site steps follow, and the record is written last.
  for (const Annotator* a : *annotators_) a->annotate(record_, ctx);
  if (qual < callConf_) record_.filter.insert("LowQual");  // never for NaN
  matchKnownSites(pos, ref, alts);
  writeRecord(record_);
  record_.clear();
}
