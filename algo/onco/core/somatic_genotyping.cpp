// Somatic genotyping: the log odds, the kept alternates, their allele
// fractions, the germline frequencies and panel sites of the known-site
// readers and the record's annotations.
#include "algo/onco/core/somatic_genotyping.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/annotator/phaser.h"
#include "algo/onco/core/somatic_annotation.h"
#include "algo/onco/core/somatic_likelihood_model.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "base/log10_math.h"
#include "base/logger.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"

namespace {

// A symbolic allele is held as a single code byte, not as its text, so length and that byte
// identify it. An alternate of length 0 fails on the length before its bases are read.
bool isNonRefAllele(const Allele& a) { return a.length == 1 && a.bases[0] == kSymbolicNonRef; }

// Zero or negative lengths count as equal, so an empty tail matches and memcmp never gets a
// negative length turned into a huge one.
bool sameBytes(const char* a, const char* b, int32_t n) { return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0; }

// "%.3g" text of v, "." when v is not finite (a NaN would print "nan" or "-nan").
const char* g3(double v, char (&buffer)[32]) {
  if (!std::isfinite(v)) return ".";
  snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

}  // namespace

void splitUsableRows(const std::vector<double>& matrix, size_t nAllele, const std::vector<int32_t>& rowSample,
                     int32_t tumorSample, std::vector<double>& tumorRows, std::vector<double>& otherRows) {
  tumorRows.clear();
  otherRows.clear();
  // The smaller of the two row counts bounds the loop, so a row without a sample number, or a
  // sample number without a complete row, is ignored.
  const size_t nRow = nAllele == 0 ? 0 : std::min(matrix.size() / nAllele, rowSample.size());
  for (size_t r = 0; r < nRow; ++r) {
    const double* row = matrix.data() + r * nAllele;
    // NaN in the reference column is the mark markInformativeReads leaves on a read that must not
    // count.
    if (std::isnan(row[0])) continue;
    std::vector<double>& out = rowSample[r] == tumorSample ? tumorRows : otherRows;
    out.insert(out.end(), row, row + nAllele);
  }
}

// Each row adds its reference value minus its value under an even mix of reference and alternate.
// A read with 0 for the reference and -10 for the alternate adds about 0 - (-0.30) = 0.30, so the
// default limit of 2.2 needs eight such reads (2.41; seven give 2.11). The reverse read, -10 and
// 0, takes away about 9.7.
void normalLog10Odds(const std::vector<double>& rows, size_t nAllele, std::vector<double>& out) {
  out.assign(nAllele > 0 ? nAllele - 1 : 0, 0.0);
  if (nAllele < 2) return;
  const size_t nRow = rows.size() / nAllele;
  const double half = std::log10(0.5);
  // The reference sum does not depend on the alternate, so it is computed once and shared by all
  // of them.
  double reference = 0;
  for (size_t r = 0; r < nRow; ++r) reference += rows[r * nAllele];
  for (size_t k = 1; k < nAllele; ++k) {
    double het = 0;
    for (size_t r = 0; r < nRow; ++r) {
      const double* row = rows.data() + r * nAllele;
      het += approxLog10SumLog10(row[0], row[k]) + half;
    }
    out[k - 1] = reference - het;
  }
}

void computeSomaticLods(const std::vector<double>& tumorRows, const std::vector<double>& otherRows, size_t nAllele,
                        bool hasNormal, SomaticLods& lods) {
  const size_t nAlt = nAllele > 0 ? nAllele - 1 : 0;
  alleleLog10Odds(tumorRows.size() / nAllele, nAllele, tumorRows, lods.tumor);
  // Without a normal the vectors are still filled to one value per alternate, so indexing them by
  // alternate stays valid.
  if (!hasNormal) {
    lods.normal.assign(nAlt, 0.0);
    lods.normalArtifact.assign(nAlt, 0.0);
    return;
  }
  normalLog10Odds(otherRows, nAllele, lods.normal);
  alleleLog10Odds(otherRows.size() / nAllele, nAllele, otherRows, lods.normalArtifact);
  // After the change of sign, a strongly negative value means that the normal supports the
  // alternate too.
  for (double& v : lods.normalArtifact) v = -v;
}

// Works in two passes: the first decides whether the locus is emitted at all, the second which
// alternates it carries. With the default limits, one alternate at NLOD 5 and TLOD 4 opens the
// locus, and a second at NLOD 0 and TLOD 6 is then kept as well, because the second pass looks at
// TLOD alone.
size_t selectSomaticAlternates(std::vector<Allele>& alts, const std::vector<int>& given, const SomaticLods& lods,
                               const SomaticSelection& settings, std::vector<int>& kept) {
  kept.clear();
  // A given list that is empty or shorter than alts means not given for the alternates beyond its
  // end.
  auto isGiven = [&](size_t k) { return k < given.size() && given[k] != 0; };
  if (settings.hasNormal) {
    bool any = false;
    for (size_t k = 0; k < alts.size() && !any; ++k)
      any = alts[k].length > 0 &&
            (isGiven(k) || (lods.normal[k] >= settings.minNormalLod && lods.tumor[k] >= settings.minTumorLod));
    // This return leaves the lengths in alts as they were; the empty kept list is what tells that
    // nothing is emitted.
    if (!any) return 0;
  }
  // Dropped alternates are emptied in place, not erased, so index k still fits the odds and column
  // k + 1 of the matrix.
  for (size_t k = 0; k < alts.size(); ++k) {
    if (alts[k].length > 0 && (isGiven(k) || lods.tumor[k] >= settings.minTumorLod))
      kept.push_back(static_cast<int>(k));
    else
      alts[k].length = 0;
  }
  return kept.size();
}

int32_t trimSharedPadding(std::vector<Allele>& alts, const std::vector<int>& kept, int32_t refLength) {
  int32_t shared = INT32_MAX;
  for (int k : kept) {
    const Allele& a = alts[static_cast<size_t>(k)];
    // The symbolic allele is one code byte without padding; counting it would hold the shared trim
    // at whatever its isRef says, and shortening it would destroy it.
    if (isNonRefAllele(a)) continue;
    shared = std::min(shared, std::max(a.isRef, 0));  // an unpadded indel still holds the sign bit
  }
  // With a reference of length 4 and paddings of 2 and 3, shared is 2 and the result is 4 - 2 = 2.
  // The cap at refLength - 1 keeps one base, and also takes care of shared still being INT32_MAX
  // when no kept alternate has padding to count.
  const int32_t trim = std::max(0, std::min(refLength - 1, shared));
  for (int k : kept) {
    Allele& a = alts[static_cast<size_t>(k)];
    if (isNonRefAllele(a)) continue;
    a.length -= trim;
    a.isRef = 0;
  }
  return refLength - trim;
}

std::string somaticGenotypeText(size_t nKept) {
  std::string text = "0";
  for (size_t k = 1; k <= nKept; ++k) text += "/" + std::to_string(k);
  return text;
}

// Only the reference and the kept columns are copied, so a dropped alternate takes no share of the
// fractions. With kept = {0, 2} and four columns, columns 0, 1 and 3 are used.
bool somaticAlleleFractions(const std::vector<double>& rows, size_t nAllele, const std::vector<int>& kept,
                            std::vector<double>& af) {
  af.clear();
  const size_t nRow = nAllele == 0 ? 0 : rows.size() / nAllele;
  const size_t n = kept.size() + 1;
  std::vector<double> linear(nRow * n);
  for (size_t r = 0; r < nRow; ++r) {
    const double* row = rows.data() + r * nAllele;
    double* out = linear.data() + r * n;
    out[0] = std::pow(10.0, row[0]);
    for (size_t j = 0; j < kept.size(); ++j) out[j + 1] = std::pow(10.0, row[static_cast<size_t>(kept[j]) + 1]);
  }
  std::vector<double> posterior;
  getAlleleFractionsPosterior(nRow, n, linear, std::vector<double>(n, 1.0), posterior);
  return alleleFractionsFromPosterior(posterior, af);
}

// The reference counts in the total but gets no entry: a posterior of {7, 2, 1} gives af = {0.2,
// 0.1}.
bool alleleFractionsFromPosterior(const std::vector<double>& posterior, std::vector<double>& af) {
  af.clear();
  double total = 0;
  for (double a : posterior) total += a;
  // Written as a negation so that a NaN total is refused too.
  if (!(total > 0)) return false;
  for (size_t j = 1; j < posterior.size(); ++j) af.push_back(posterior[j] / total);
  return true;
}

void addInfoG3(VCFRecord& record, const std::string& key, double v) {
  char buffer[32];
  record.addInfof(key, "%s", g3(v, buffer));
}

void addFormatG3(VCFRecord& record, const std::string& sample, const std::string& key, double v) {
  char buffer[32];
  record.addFormatf(sample, key, "%s", g3(v, buffer));
}

// The pair with the shorter reference goes first, which makes the result independent of argument
// order. A to G equals ACT to GCT: both alleles grow by 2, the leading bases agree and both tails
// are CT.
bool sameSomaticVariant(const Allele& ref1, const Allele& alt1, const Allele& ref2, const Allele& alt2) {
  const bool firstShorter = ref1.length <= ref2.length;
  const Allele& r1 = firstShorter ? ref1 : ref2;
  const Allele& a1 = firstShorter ? alt1 : alt2;
  const Allele& r2 = firstShorter ? ref2 : ref1;
  const Allele& a2 = firstShorter ? alt2 : alt1;
  if (r1.length == r2.length && a1.length == a2.length && sameBytes(r1.bases, r2.bases, r1.length) &&
      sameBytes(a1.bases, a2.bases, a1.length))
    return true;
  const int32_t extra = r2.length - r1.length;
  if (extra != a2.length - a1.length || extra < 0) return false;
  return sameBytes(r1.bases, r2.bases, r1.length) && sameBytes(a1.bases, a2.bases, a1.length) &&
         sameBytes(r2.bases + r1.length, a2.bases + a1.length, extra);
}

bool parseGermlineFrequency(const char* text, size_t length, double& frequency) {
  // The limit of 63 leaves room for the terminator. The copy is needed because a value inside a
  // list ends at a comma, where strtod would have no string end.
  if (length == 0 || length > 63) return false;
  char buffer[64];
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  char* end = nullptr;
  const double v = std::strtod(buffer, &end);
  // Zero, NaN, infinities and text would become an infinite or NaN POPAF.
  if (end != buffer + length || !(v > 0 && v <= 1)) return false;
  frequency = v;
  return true;
}

void germlineFrequencies(const std::vector<VCFCacheEvent*>& events, int32_t pos, const Allele& ref,
                         const std::vector<Allele>& alts, double defaultFrequency, std::vector<double>& frequencies) {
  frequencies.assign(alts.size(), defaultFrequency);
  for (const VCFCacheEvent* ev : events) {
    // A record's end is exclusive, so one that ends at pos does not span it.
    if (ev->pos > pos || ev->end <= pos) continue;
    const char* afText = nullptr;
    size_t afLength = 0;
    for (VCFFieldIterator it(ev, -1); it.state >= 0; it.next()) {
      // The key is compared by length and letters, so a longer key that begins with AF is not
      // taken, and neither is an AF without a value.
      if (it.keyLength == 2 && it.key[0] == 'A' && it.key[1] == 'F' && it.value != nullptr) {
        afText = it.value;
        afLength = static_cast<size_t>(it.valueLength);
        break;
      }
    }
    if (afText == nullptr) continue;
    const char* refText = ev->column(VCFCacheEvent::kRef);
    const Allele germlineRef{refText, static_cast<int32_t>(std::strlen(refText)), 0};
    const char* alt = ev->column(VCFCacheEvent::kAlt);
    const char* af = afText;
    const char* afEnd = afText + afLength;
    // ALT and AF walked in parallel; the shorter list ends the walk.
    while (*alt != '\0' && af < afEnd) {
      const char* altEnd = std::strchr(alt, ',');
      if (altEnd == nullptr) altEnd = alt + std::strlen(alt);
      const char* valueEnd = static_cast<const char*>(std::memchr(af, ',', static_cast<size_t>(afEnd - af)));
      if (valueEnd == nullptr) valueEnd = afEnd;
      const int32_t altLength = static_cast<int32_t>(altEnd - alt);
      Allele germlineAlt{alt, altLength, 0};
      // A symbolic ALT is replaced by its one-byte code, the form in which alts holds such
      // alleles; otherwise its text could never match.
      if (altLength >= 3 && alt[0] == '<' && alt[altLength - 1] == '>')
        germlineAlt = Allele{lookupSymbolicAllele(alt, altLength), 1, 0};
      double f = 0;
      // An unusable value skips just its own allele. ALT G,T with AF .,0.02 leaves G as it was and
      // gives T 0.02.
      if (parseGermlineFrequency(af, static_cast<size_t>(valueEnd - af), f)) {
        for (size_t k = 0; k < alts.size(); ++k)
          if (alts[k].length > 0 && sameSomaticVariant(germlineRef, germlineAlt, ref, alts[k])) frequencies[k] = f;
      }
      alt = *altEnd == ',' ? altEnd + 1 : altEnd;
      af = valueEnd < afEnd ? valueEnd + 1 : afEnd;
    }
  }
}

// Here the start must be equal; a record that merely spans pos does not count, unlike in
// germlineFrequencies.
bool panelHasSite(const std::vector<VCFCacheEvent*>& events, int32_t pos) {
  for (const VCFCacheEvent* ev : events)
    if (ev->pos == pos) return true;
  return false;
}

void markInformativeReads(std::vector<int32_t>& clipstatus, std::vector<double>& matrix, size_t nAllele) {
  const double unused = std::numeric_limits<double>::quiet_NaN();
  for (size_t i = 0; i < clipstatus.size(); ++i) {
    int32_t& status = clipstatus[i];
    // The bit is set before it is tested below, and is never cleared here, so a read that arrives
    // with it stays informative.
    if ((status & CLIP_OVERLAP_LOCUS) != 0 && (status & CLIP_PASS_DOWNSAMPLE) != 0) status |= CLIP_INFORMATIVE;
    // Reads beyond the last complete matrix row are left alone, which keeps the write in bounds.
    if ((status & CLIP_INFORMATIVE) == 0 && (i + 1) * nAllele <= matrix.size()) matrix[i * nAllele] = unused;
  }
}

void setEventCount(std::vector<VCFRecord>& records) {
  for (VCFRecord& r : records) {
    // The old value is removed first, so a record that already carries a count ends up with the
    // current one.
    r.info.erase("ECNT");
    r.addInfoInt("ECNT", static_cast<int>(records.size()));
  }
}
