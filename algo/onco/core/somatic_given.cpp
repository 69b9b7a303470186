// The given alleles of a somatic caller, normalised once.
#include "algo/onco/core/somatic_given.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/vcf_cache.h"

namespace {

// Changes ASCII letters alone, whatever the locale, so commas, dots and angle brackets in an ALT
// column survive.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// An empty string, a symbolic allele or a star is not plain, and such records are kept without
// trimming or shifting.
bool plainBases(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (strchr("ACGTN", c) == nullptr) return false;
  return true;
}

// The reference bases of one contig, fetched in growing chunks around what is
// asked for.
class ReferenceWindow {
 public:
  ReferenceWindow(FAHandle& reference, const char* contig) : reference_(reference), contig_(contig) {}
  char at(int64_t p) {
    // Zero is the answer for outside the contig, and the left shift relies on it to stop at the
    // contig's start.
    if (p < 0) return 0;
    if (p < start_ || p >= start_ + static_cast<int64_t>(bases_.size())) {
      // A miss replaces the whole buffer with up to 8192 bases, half of them before p, since
      // shifting walks left. Asking for 10000 loads 5904 to 14095, so thousands of further steps
      // need no new fetch.
      const int64_t from = std::max<int64_t>(0, p - 4096);
      bases_.resize(8192);
      const int got = reference_.getSequence(contig_, static_cast<uint32_t>(from), static_cast<uint32_t>(from + 8192),
                                             bases_.data());
      // A short result cuts the buffer to what was read, and a failed one empties it, so stale
      // bytes are never returned.
      bases_.resize(got > 0 ? static_cast<size_t>(got) : 0);
      start_ = from;
      if (p >= start_ + static_cast<int64_t>(bases_.size())) return 0;
    }
    return bases_[static_cast<size_t>(p - start_)];
  }

 private:
  FAHandle& reference_;
  const char* contig_;
  std::vector<char> bases_;
  int64_t start_ = 0;
};

}  // namespace

GivenNormalisation normaliseGivenRecord(GivenRecord& r, const std::function<char(int64_t)>& refBase) {
  for (char& c : r.ref) c = upper(c);
  for (char& c : r.alt) c = upper(c);
  if (plainBases(r.ref))
    for (size_t i = 0; i < r.ref.size(); ++i) {
      const char b = refBase(r.pos + static_cast<int64_t>(i));
      // N on either side matches anything, while a REF that runs past the contig's end meets a
      // zero and is refused.
      if (b == 0 || (b != r.ref[i] && b != 'N' && r.ref[i] != 'N')) return GivenNormalisation::kRefMismatch;
    }
  if (r.alt == ".") return GivenNormalisation::kKept;
  // Alternates equal to REF say nothing.
  std::vector<std::string> alts;
  // Splits ALT at its commas; with REF A, the list G,A leaves G alone.
  for (size_t at = 0;;) {
    const size_t comma = r.alt.find(',', at);
    std::string a = r.alt.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    if (a != r.ref) alts.push_back(std::move(a));
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  if (alts.empty()) return GivenNormalisation::kNoVariant;
  // Several alternates share one REF and one position, so trimming for one of them would alter the
  // others; the list is just rebuilt without those equal to REF.
  if (alts.size() > 1 || !plainBases(r.ref) || !plainBases(alts[0])) {
    r.alt.clear();
    for (const std::string& a : alts) r.alt += (r.alt.empty() ? "" : ",") + a;
    return GivenNormalisation::kKept;
  }
  std::string& ref = r.ref;
  std::string alt = alts[0];
  // Drop the common last base; where an allele runs out, extend both by the
  // reference base before them. This walks an indel left through its repeat.
  for (bool changed = true; changed;) {
    changed = false;
    // On the reference GCACAT, ACA to A at position 2 loses its last A and takes the C before it,
    // giving CAC to C at 1. The next round gives GCA to G at 0, where the last bases differ and
    // the loop ends.
    if (!ref.empty() && !alt.empty() && ref.back() == alt.back()) {
      ref.pop_back();
      alt.pop_back();
      changed = true;
    }
    if (ref.empty() || alt.empty()) {
      const char b = refBase(r.pos - 1);
      if (b == 0) {  // at the contig's start: anchor on the base after instead
        const char next = refBase(r.pos + static_cast<int64_t>(ref.size()));
        if (next == 0) return GivenNormalisation::kNoVariant;
        ref.push_back(next);
        alt.push_back(next);
        // Without this break the next round would drop the base just added as a common last base
        // and add it again, without end.
        break;
      }
      ref.insert(ref.begin(), b);
      alt.insert(alt.begin(), b);
      --r.pos;
      changed = true;
    }
  }
  // Runs after the suffix loop so that an indel has already moved left. Each allele keeps at least
  // one base, which preserves the indel's anchor, and pos moves along with each base removed.
  while (ref.size() > 1 && alt.size() > 1 && ref[0] == alt[0]) {
    ref.erase(0, 1);
    alt.erase(0, 1);
    ++r.pos;
  }
  if (ref == alt) return GivenNormalisation::kNoVariant;
  r.alt = alt;
  return GivenNormalisation::kKept;
}

SomaticGivenAlleles::SomaticGivenAlleles(const std::string& path, FAHandle& reference) : path_(path) {
  VCFCache cache(path, GenomeIndex::Param());
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  reference.getContigs(contigs, positions);
  std::vector<VCFCache::Event*> events;
  // Contigs come from the reference, so records on a contig it lacks are neither read nor counted
  // as left out.
  for (const Contig& c : contigs) {
    cache.setContig(c.name);
    cache.load(0, INT32_MAX);
    events.clear();
    cache.query(0, INT32_MAX, events);
    // A contig without records gets no map entry, and query then finds nothing for it.
    if (events.empty()) continue;
    ReferenceWindow window(reference, c.name);
    const auto refBase = [&window](int64_t p) { return window.at(p); };
    std::vector<GivenRecord>& list = records_[c.name];
    for (const VCFCache::Event* ev : events) {
      GivenRecord r;
      r.pos = ev->pos;
      // The texts are copied into strings, because the cache lives no longer than this
      // constructor.
      r.ref = ev->column(VCFCache::Event::kRef);
      r.alt = ev->column(VCFCache::Event::kAlt);
      const char* filter = ev->column(VCFCache::Event::kFilter);
      r.pass = strcmp(filter, ".") == 0 || strcmp(filter, "PASS") == 0;
      switch (normaliseGivenRecord(r, refBase)) {
        case GivenNormalisation::kKept:
          // The length is taken before the record is moved into the list, as the move may empty
          // its REF.
          maxRefLength_ = std::max<int64_t>(maxRefLength_, static_cast<int64_t>(r.ref.size()));
          list.push_back(std::move(r));
          break;
        case GivenNormalisation::kRefMismatch:
          ++refMismatches_;
          break;
        case GivenNormalisation::kNoVariant:
          ++noVariants_;
          break;
      }
    }
    // Shifting left may pass an earlier record.
    std::stable_sort(list.begin(), list.end(),
                     [](const GivenRecord& a, const GivenRecord& b) { return a.pos < b.pos; });
  }
}

void SomaticGivenAlleles::query(const char* contig, int64_t start, int64_t end,
                                std::vector<const GivenRecord*>& out) const {
  if (contig == nullptr) return;
  const auto it = records_.find(contig);
  if (it == records_.end()) return;
  const std::vector<GivenRecord>& list = it->second;
  // The binary search relies on the constructor's sort by position. A record that starts before
  // start is not returned even if its REF reaches into the range.
  auto from = std::lower_bound(list.begin(), list.end(), start,
                               [](const GivenRecord& r, int64_t p) { return r.pos < p; });
  // Results are added to out without clearing it. The pointers stay valid as long as this object,
  // whose lists do not change after construction.
  for (; from != list.end() && from->pos < end; ++from) out.push_back(&*from);
}

std::string SomaticGivenAlleles::skippedWarning(const std::string& algoName) const {
  if (refMismatches_ + noVariants_ == 0) return "";
  return algoName + ": warning: " + std::to_string(refMismatches_ + noVariants_) + " records of " + path_ +
         " left out: " + std::to_string(refMismatches_) + " whose REF is not the reference at POS, " +
         std::to_string(noVariants_) + " whose ALT is REF once trimmed";
}
