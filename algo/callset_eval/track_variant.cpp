/*
 * Turns a VCF record into alleles and a type mask, compares the alleles of two records, and sorts
 * eval/comp pairs into strata. Non-symbolic alleles are views into the record's text, so the
 * record must outlive them. The genotype and allele helpers parse that text again on each call and
 * refill the caller's vector. Each stratify() sets one flag per state, and
 * StateCombinationIterator walks the combinations of set flags, giving the flat cell index for
 * each.
 */
#include "algo/callset_eval/track_variant.h"

#include <cstdio>
#include <cstring>

#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_record.h"

namespace {

bool isSymbolicText(const char* p, int len) { return len > 2 && p[0] == '<' && p[len - 1] == '>'; }

// A symbolic allele gets length 1, whatever its text, so sameAllele() compares just one byte of
// what the lookup returned.
Allele view(const char* p, int len) {
  Allele a;
  if (isSymbolicText(p, len)) {
    a.bases = lookupSymbolicAllele(p, len);
    a.length = 1;
  } else {
    a.bases = p;
    a.length = len;
  }
  return a;
}

const std::vector<std::string> kNone{"none"};
const std::vector<std::string> kNovelty{"all", "known", "novel"};
const std::string kCompRod = "CompRod", kEvalRod = "EvalRod", kJexl = "JexlExpression", kNoveltyName = "Novelty";

}  // namespace

TrackVariant::TrackVariant(const VCFCacheEvent* e, int t) : record(e), track(t) {
  const char* refText = e->column(VCFCacheEvent::kRef);
  // The distance between the two column starts includes the separator, hence the -1: offsets 10
  // and 14 give length 3. If that isn't positive, the terminated text is measured instead.
  int refLen = static_cast<int>(e->columnOffset[VCFCacheEvent::kAlt] - e->columnOffset[VCFCacheEvent::kRef]) - 1;
  if (refLen <= 0) refLen = static_cast<int>(std::strlen(refText));
  ref = view(refText, refLen);
  const char* alt = e->column(VCFCacheEvent::kAlt);
  bool first = true;
  for (const char* piece = alt;;) {
    const char* comma = std::strchr(piece, ',');
    int len = comma ? static_cast<int>(comma - piece) : static_cast<int>(std::strlen(piece));
    bool dot = len == 1 && piece[0] == '.';
    if (first) {
      // With an empty or dot piece first, firstAlt takes the whole ALT text, so it always points
      // at something.
      firstAlt = (len == 0 || dot) ? Allele{alt, static_cast<int32_t>(std::strlen(alt))} : view(piece, len);
      first = false;
    }
    // A dot is no allele: ALT "." leaves altCount and typeMask at 0.
    if (!dot) {
      ++altCount;
      Allele a = view(piece, len);
      // An ALT equal to the reference is counted but sets no type bit. The bits add up over the
      // alleles, so reference A with G and AT becomes SNP plus indel.
      if (!sameAllele(a, ref)) {
        if (isSymbolicText(piece, len)) {
          typeMask |= kTypeSymbolic;
        } else if (len == ref.length) {
          typeMask |= ref.length == 1 ? kTypeSnp : kTypeMnp;
        } else {
          typeMask |= kTypeIndel;
        }
      }
    }
    if (!comma) break;
    piece = comma + 1;
  }
}

bool sameAllele(const Allele& a, const Allele& b) {
  return a.length == b.length && (a.length == 0 || std::memcmp(a.bases, b.bases, a.length) == 0);
}

// Holds in both directions; any other pair, equal bases included, is false.
bool isTransition(char r, char a) {
  return (r == 'A' && a == 'G') || (r == 'G' && a == 'A') || (r == 'C' && a == 'T') || (r == 'T' && a == 'C');
}

// Gives one class per sample column, in column order. A record without samples gives a single
// kUnparsed, so the result is never empty.
void parseGenotypeClasses(const TrackVariant& v, std::vector<int>& out) {
  out.clear();
  const VCFCacheEvent* e = v.record;
  if (!e || e->columnCount <= VCFCacheEvent::kSamples) {
    out.push_back(kUnparsed);
    return;
  }
  const char* p = e->column(VCFCacheEvent::kSamples);
  for (;;) {
    const char* tab = std::strchr(p, '\t');
    size_t len = tab ? static_cast<size_t>(tab - p) : std::strlen(p);
    int cls = kUnparsed;
    if (len >= 3 && p[0] == '.' && (p[1] == '/' || p[1] == '|') && p[2] == '.') {
      cls = kNoCall;
    } else {
      // The copy ends at this sample's tab. %d skips white space, so on the full text a short "0/"
      // would read on into the next sample.
      char field[32];
      size_t n = std::min(len, sizeof field - 1);
      std::memcpy(field, p, n);
      field[n] = '\0';
      int a, b;
      char sep;
      // The separator test rejects text such as "1:30", where the second number isn't an allele.
      if (sscanf(field, "%d%c%d", &a, &sep, &b) == 3 && (sep == '|' || sep == '/')) {
        // Any two different numbers are het, so 0/1 and 1/2 both are; 1/1 is homozygous variant
        // and 0/0 homozygous reference.
        cls = a != b ? kHet : a != 0 ? kHomVar : kHomRef;
      }
    }
    out.push_back(cls);
    if (!tab) break;
    p = tab + 1;
  }
}

// The reference is entry 0 and the ALT pieces follow in text order; callers rely on this when they
// start at 1.
void alleleList(const TrackVariant& v, std::vector<Allele>& out) {
  out.clear();
  out.push_back(v.ref);
  const char* alt = v.record->column(VCFCacheEvent::kAlt);
  for (const char* piece = alt;;) {
    const char* comma = std::strchr(piece, ',');
    int len = comma ? static_cast<int>(comma - piece) : static_cast<int>(std::strlen(piece));
    out.push_back(view(piece, len));
    if (!comma) break;
    piece = comma + 1;
  }
}

// Tests for a subset, so the arguments can't be exchanged: eval A to G is contained in comp A to
// G,T, but not the reverse. The first branch gives the same answer for single ALT alleles without
// building lists.
bool allelesContained(const TrackVariant& eval, const TrackVariant& comp) {
  if (eval.altCount == 1 && comp.altCount == 1) {
    auto in = [&comp](const Allele& a) { return sameAllele(a, comp.ref) || sameAllele(a, comp.firstAlt); };
    return in(eval.ref) && in(eval.firstAlt);
  }
  thread_local std::vector<Allele> e, c;
  alleleList(eval, e);
  alleleList(comp, c);
  for (const Allele& a : e) {
    bool found = false;
    for (const Allele& b : c) found = found || sameAllele(a, b);
    if (!found) return false;
  }
  return true;
}

// Reads the record without a check, so the caller must know there is one. An empty filter, PASS
// and a dot count as unfiltered.
bool isFiltered(const TrackVariant& v) {
  const char* f = v.record->column(VCFCacheEvent::kFilter);
  return !(f[0] == '\0' || std::strcmp(f, "PASS") == 0 || std::strcmp(f, ".") == 0);
}

// Returns 0 for different types, 2 for the same reference and first ALT, and 1 otherwise,
// including when either side has no variant type.
int compareVariants(const TrackVariant& a, const TrackVariant& b) {
  if (a.typeMask == 0 || b.typeMask == 0) return 1;
  if (a.typeMask != b.typeMask) return 0;
  return sameAllele(a.firstAlt, b.firstAlt) && sameAllele(a.ref, b.ref) ? 2 : 1;
}

const std::string& CompRod::name() const { return kCompRod; }
void CompRod::stratify(const VariantPair& pair, std::vector<bool>& flags) const {
  flags.assign(names_->size(), false);
  // The track number is the state number. A track outside the range sets no flag, so the pair
  // reaches no cell.
  if (pair.comp.track >= 0 && pair.comp.track < static_cast<int>(flags.size())) flags[pair.comp.track] = true;
}

const std::string& EvalRod::name() const { return kEvalRod; }
void EvalRod::stratify(const VariantPair& pair, std::vector<bool>& flags) const {
  flags.assign(names_->size(), false);
  if (pair.eval.track >= 0 && pair.eval.track < static_cast<int>(flags.size())) flags[pair.eval.track] = true;
}

const std::string& JexlExpression::name() const { return kJexl; }
const std::vector<std::string>& JexlExpression::states() const { return kNone; }
void JexlExpression::stratify(const VariantPair&, std::vector<bool>& flags) const { flags.assign(1, true); }

const std::string& Novelty::name() const { return kNoveltyName; }
const std::vector<std::string>& Novelty::states() const { return kNovelty; }
void Novelty::stratify(const VariantPair& pair, std::vector<bool>& flags) const {
  // Known needs both records and a comp track listed in known_. The flags follow the order of
  // kNovelty, with "all" always set.
  bool known = pair.eval.record && pair.comp.record && known_->count(pair.comp.track);
  flags.assign(3, true);
  flags[1] = known;
  flags[2] = !known;
}

// Starts at the first set flag of each stratification. If one has none, no combination exists and
// the index stays negative.
StateCombinationIterator::StateCombinationIterator(const std::vector<std::vector<bool>>& flags)
    : flags_(flags), digits_(flags.size(), -1) {
  for (size_t s = 0; s < flags.size(); ++s) {
    digits_[s] = next(s, 0);
    if (digits_[s] < 0) return;  // index stays -1
  }
  computeIndex();
}

int StateCombinationIterator::next(size_t s, int from) const {
  for (int i = from; i < static_cast<int>(flags_[s].size()); ++i) {
    if (flags_[s][i]) return i;
  }
  return -1;
}

void StateCombinationIterator::computeIndex() {
  index_ = 0;
  // Mixed-radix number with the last stratification as the lowest digit: sizes 2 and 3 with states
  // 1 and 2 give 1 * 3 + 2 = 5.
  for (size_t s = 0; s < flags_.size(); ++s) index_ = index_ * static_cast<int>(flags_[s].size()) + digits_[s];
}

// Works like an odometer: the last digit that can move on does so, and those after it return to
// their first set flag. Flags {1,1} and {1,0,1} give 0, 2, 3, 5, then -1 for the end.
void StateCombinationIterator::advance() {
  if (index_ < 0) return;
  for (size_t s = flags_.size(); s-- > 0;) {
    int d = next(s, digits_[s] + 1);
    if (d >= 0) {
      digits_[s] = d;
      computeIndex();
      return;
    }
    digits_[s] = next(s, 0);
  }
  index_ = -1;
}
