// The trainer's labels: a call's INFO LABEL, or the count of ALT copies that
// the sample really carries according to a comparison VCF (its first sample
// the truth genotype, its second the decision BD "TP" or "FP").
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "algo/vmodel/dna_model_train.h"

namespace DNAModelTraining {

namespace {

enum GenotypeStatus { kGenotypeOk = 0, kNotANumber = 1, kOutsideAlleles = 2 };

// A diploid call carries at most two ALT copies.
constexpr int kPloidy = 2;

}  // namespace

// Adds to counts without clearing it; index 0 is the reference. With three entries, "1/2" adds {0,
// 1, 1}. An index beyond the alleles is remembered while the rest is still counted, but text
// without a number, such as "./.", stops at once. Empty text adds nothing and is fine.
int addGenotypeCounts(const std::string& gt, std::vector<int>& counts) {
  int status = kGenotypeOk;
  size_t at = 0;
  while (at < gt.size()) {
    const char* s = gt.c_str() + at;
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(s, &end, 10);
    if (end == s || errno == ERANGE || v < INT_MIN || v > INT_MAX) return kNotANumber;
    if (v < 0 || static_cast<size_t>(v) >= counts.size())
      status = kOutsideAlleles;
    else
      ++counts[static_cast<size_t>(v)];
    // Past the number and one separator.
    at = static_cast<size_t>(end - gt.c_str()) + 1;
  }
  return status;
}

// Both records must start at the same position. Truth CAA>CA and call CA>C are the same deletion:
// both shorten by one, the ALTs share "C", and the extra "A" of the truth ALT equals the truth REF
// base after the call's REF.
bool equivalentAlleles(const std::string& truthRef, const std::string& truthAlt, const std::string& callRef,
                       const std::string& callAlt) {
  const size_t rT = truthRef.size(), aT = truthAlt.size(), rC = callRef.size(), aC = callAlt.size();
  // The change in length must agree. It is compared as sums because the differences of unsigned
  // sizes could wrap.
  if (aT + rC != aC + rT) return false;
  const size_t common = std::min(aT, aC);
  if (truthAlt.compare(0, common, callAlt, 0, common) != 0) return false;
  // The longer ALT goes on with the reference bases the other REF lacks.
  if (aC < aT) {
    const size_t n = aT - aC;
    return rT >= rC + n && truthAlt.compare(aC, n, truthRef, rC, n) == 0;
  }
  if (aC > aT) {
    const size_t n = aC - aT;
    return rC >= rT + n && callAlt.compare(aT, n, callRef, rT, n) == 0;
  }
  return true;
}

CallLabels labelAgainstTruth(const std::string& ref, const std::vector<std::string>& alts, const std::string& gt,
                             const std::vector<TruthView>& truths, bool rpa) {
  CallLabels out;
  const size_t n = alts.size();
  std::vector<int> counts(n + 1, 0);
  int matched = 0, unmatched = 0;
  bool tp = false;
  std::vector<int> truthCounts;
  for (const TruthView& t : truths) {
    if (t.decision == "TP") {
      tp = true;
      break;
    }
    // Records with a decision other than TP or FP play no part in the label.
    if (t.decision != "FP") continue;
    truthCounts.assign(t.alts.size() + 1, 0);
    if (t.gt != ".") {
      const int status = addGenotypeCounts(t.gt, truthCounts);
      if (status == kNotANumber) {
        out.badGenotype = out.badInTruth = true;
        out.badText = t.gt;
        return out;
      }
      if (status == kOutsideAlleles) {
        out.issue = LabelIssue::kOutsideModel;
        return out;
      }
    }
    for (size_t k = 0; k < t.alts.size(); ++k) {
      int hits = 0;
      for (size_t m = 0; m < n; ++m) {
        if (!equivalentAlleles(t.ref, t.alts[k], ref, alts[m])) continue;
        // ALT m sits at m + 1, after the reference. A truth genotype 0/1 thus adds one copy to the
        // call's ALT that equals truth ALT 1.
        counts[m + 1] += truthCounts[k + 1];
        ++hits;
      }
      if (hits > 0)
        ++matched;
      else if (truthCounts[k + 1] != 0)
        ++unmatched;
    }
  }
  if (tp) {
    const int status = addGenotypeCounts(gt, counts);
    if (status == kNotANumber) {
      out.badGenotype = true;
      out.badText = gt;
      return out;
    }
    if (status == kOutsideAlleles || n == 0) {
      out.issue = LabelIssue::kOutsideModel;
      return out;
    }
    matched = 1;
    unmatched = 0;
  }
  // When the sample carries an allele the call does not have, or nothing matched, the labels keep
  // their defaults.
  if (unmatched > 0 || matched == 0) return out;
  int copies = 0;
  for (size_t m = 1; m <= n; ++m) copies += counts[m];
  if (n > 2 || copies > kPloidy) {
    out.issue = LabelIssue::kOutsideModel;
    return out;
  }
  if (n == 1) {
    out.own = counts[1];
  } else if (n == 2) {
    out.twoAlts = true;
    const int c1 = counts[1], c2 = counts[2];
    // Label 3 means one copy of each ALT, as in 1/2. Otherwise, with rpa set, each ALT gets its
    // own count, so 1/1 gives own 2 and mirrored 0; without it the counts are summed.
    if (c1 == 1 && c2 == 1) {
      out.own = out.mirrored = 3;
    } else if (rpa) {
      out.own = c1;
      out.mirrored = c2;
    } else {
      out.own = c1 + c2;
    }
  }
  return out;
}

// A missing sample, key or value gives ".", the VCF mark for missing; several values are joined by
// commas.
std::string sampleValue(const VCFRecord& record, const VCFHeader& header, size_t k, const char* key) {
  if (k >= header.samples.size()) return ".";
  auto sample = record.format.find(header.samples[k]);
  if (sample == record.format.end()) return ".";
  auto values = sample->second.find(key);
  if (values == sample->second.end() || values->second.empty()) return ".";
  std::string text;
  for (size_t i = 0; i < values->second.size(); ++i) {
    if (i) text += ',';
    text += values->second[i];
  }
  return text;
}

// An absent or "." label returns true with -1, and the engine then writes no row. On false, text
// holds the rejected value for the error message.
bool parseLabel(const VCFRecord& record, int& label, std::string& text) {
  label = -1;
  auto it = record.info.find("LABEL");
  if (it == record.info.end() || it->second.empty() || it->second[0] == ".") return true;
  text = it->second[0];
  const char* s = text.c_str();
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(s, &end, 10);
  // What follows the number is ignored; -1 is the label of no row.
  if (end == s || errno == ERANGE || v < -1 || v > 3) return false;
  label = static_cast<int>(v);
  return true;
}

}  // namespace DNAModelTraining
