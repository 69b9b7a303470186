/*
 * Turns scored variants into score cutoffs, one for each requested truth sensitivity, and stores
 * them as comma-separated text. selectTranches sorts the variants by ascending lod and fills the
 * metric's running values; buildTranche then finds the first position that reaches a level's
 * cutoff and counts the calls at or above its lod. The metric and buildTranche must see the same
 * sorted vector, since they share its indices. The writer orders tranches by ascending target,
 * while the loader returns them in descending order.
 */
#include "algo/vqsr/tranche.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/exception.h"

namespace {
// Indexed by the numeric model code, both when writing names and when reading them back, so the
// order must not change.
const char* const kTypeNames[] = {"NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP"};

// Characters that would break a FILTER value or a header line.
bool badFilterName(const char* name) {
  if (*name == '\0') return true;
  // The loop must stop before the terminator, because strchr would find '\0' in any set and reject
  // every name.
  for (const char* p = name; *p; ++p) {
    if (std::strchr(" \t\r\n,;\"<>=", *p)) return true;
  }
  return false;
}
}  // namespace

Tranche::Tranche(const std::string& n, double ts, double minLod, double kTiTv, double nTiTv, int nKnown, int nNovel,
                 int m, int accessible, int atTruth)
    : name(n),
      targetTruthSensitivity(ts),
      minVQSLod(minLod),
      knownTiTv(kTiTv),
      novelTiTv(nTiTv),
      numKnown(nKnown),
      numNovel(nNovel),
      model(m),
      accessibleTruthSites(accessible),
      callsAtTruthSites(atTruth) {
  // The assert vanishes in NDEBUG builds, so loadTranchesFile checks the range itself before
  // constructing.
  assert(ts >= 0.0 && ts <= 100.0);
}

std::string variantTypeName(int code) { return code >= 0 && code <= 4 ? kTypeNames[code] : ""; }

TruthSensitivityMetric::TruthSensitivityMetric(const std::vector<const VariantDatum*>& sorted)
    : SelectionMetric("TruthSensitivity", sorted) {
  for (const VariantDatum* d : sorted) numTruthSites_ += d->truth;
}

void TruthSensitivityMetric::computeRunningValues() {
  const size_t n = sorted_.size();
  runningValues_.assign(n, 0.0);
  int count = 0;
  // Walking down from the highest lod, count holds the truth sites at i or above, so the value is
  // the fraction lost by cutting at i. With 4 truth sites, 3 of them at or above i, it is 0.25.
  // With no truth sites the division gives NaN.
  for (size_t i = n; i-- > 0;) {
    if (sorted_[i]->truth) ++count;
    runningValues_[i] = 1 - static_cast<double>(count) / static_cast<double>(numTruthSites_);
  }
}

std::unique_ptr<Tranche> buildTranche(const std::vector<const VariantDatum*>& sorted, const SelectionMetric& metric,
                                      int model, double ts) {
  const double cutoff = metric.cutoffFor(ts);
  // Running values never fall as i grows, so the first match is the lowest lod that meets the
  // cutoff. The negated comparison also steps past NaN, so data without truth sites ends in a null
  // result.
  size_t i = 0;
  while (i < sorted.size() && !(cutoff <= metric.runningValue(i))) ++i;
  if (i == sorted.size()) return nullptr;
  const double minLod = sorted[i]->lod;
  int accessible = 0, atTruth = 0, numKnown = 0, numNovel = 0;
  int knownTi = 0, knownTv = 0, novelTi = 0, novelTv = 0;
  for (const VariantDatum* d : sorted) {
    // Counted ahead of the lod test, so accessible covers all truth sites while atTruth covers
    // those that pass.
    accessible += d->truth;
    // Testing the lod rather than the index includes variants that tie with minLod but sort before
    // i; a NaN lod is left out.
    if (!(d->lod >= minLod)) continue;
    atTruth += d->truth;
    if (d->known) {
      ++numKnown;
      if (d->snp) (d->ti ? knownTi : knownTv)++;
    } else {
      ++numNovel;
      (d->ti ? novelTi : novelTv)++;
    }
  }
  // Without transversions the ratio is reported as 0 instead of dividing by zero; 20 transitions
  // over 10 transversions give 2.0.
  double knownTiTv = knownTv > 0 ? static_cast<double>(knownTi) / knownTv : 0;
  double novelTiTv = novelTv > 0 ? static_cast<double>(novelTi) / novelTv : 0;
  return std::make_unique<Tranche>("anonymous", ts, minLod, knownTiTv, novelTiTv, numKnown, numNovel, model,
                                   accessible, atTruth);
}

std::vector<std::unique_ptr<Tranche>> selectTranches(const std::vector<VariantDatum*>& data,
                                                     const std::vector<double>& levels, int model) {
  // Sorts a copy of the pointers, so the caller's order is untouched. The variants themselves are
  // shared and must outlive the call.
  std::vector<const VariantDatum*> sorted(data.begin(), data.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const VariantDatum* a, const VariantDatum* b) { return a->lod < b->lod; });
  TruthSensitivityMetric metric(sorted);
  metric.computeRunningValues();
  std::vector<double> ordered = levels;
  std::stable_sort(ordered.begin(), ordered.end());
  std::vector<std::unique_ptr<Tranche>> out;
  for (double ts : ordered) {
    // A level whose cutoff is never reached adds nothing, so the result can be shorter than
    // levels.
    if (auto t = buildTranche(sorted, metric, model, ts)) out.push_back(std::move(t));
  }
  return out;
}

std::string tranchesFileText(const std::vector<const Tranche*>& tranches) {
  std::vector<const Tranche*> sorted = tranches;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Tranche* a, const Tranche* b) {
    return a->targetTruthSensitivity < b->targetTruthSensitivity;
  });
  std::string text =
      "# Variant quality score tranches file\n# Version number 5\n"
      "targetTruthSensitivity,numKnown,numNovel,knownTiTv,novelTiTv,minVQSLod,filterName,model,"
      "accessibleTruthSites,callsAtTruthSites,truthSensitivity\n";
  // Each filter name spans from the previous target to its own, which is why the rows must be
  // sorted first. SNP targets 90 and 99 give VQSRTrancheSNP0.00to90.00 and
  // VQSRTrancheSNP90.00to99.00. The tranche's own name is not written.
  double previous = 0.0;
  char line[1024];
  for (const Tranche* t : sorted) {
    std::string type = variantTypeName(t->model % 4);
    double sensitivity =
        t->accessibleTruthSites == 0 ? 0.0 : static_cast<double>(t->callsAtTruthSites) / t->accessibleTruthSites;
    snprintf(line, sizeof line, "%.2f,%d,%d,%.4f,%.4f,%.4f,VQSRTranche%s%.2fto%.2f,%s,%d,%d,%.4f\n",
             t->targetTruthSensitivity, t->numKnown, t->numNovel, t->knownTiTv, t->novelTiTv, t->minVQSLod,
             type.c_str(), previous, t->targetTruthSensitivity, type.c_str(), t->accessibleTruthSites,
             t->callsAtTruthSites, sensitivity);
    text += line;
    previous = t->targetTruthSensitivity;
  }
  return text;
}

void saveTranchesFile(const std::vector<const Tranche*>& tranches, const std::string& path) {
  FILE* f = fopen(path.c_str(), "w");
  if (!f) throw InvalidArgument(formatErrorMessage("cannot open file %s, %s", path.c_str(), strerror(errno)));
  std::string text = tranchesFileText(tranches);
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose can overwrite errno, so the write's error is kept first. Buffered data may only reach
  // the disk in fclose, so its result counts as a write failure too.
  int savedErrno = errno;
  if (fclose(f) != 0 || !ok) {
    if (ok) savedErrno = errno;
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", "VarCal", path.c_str(),
                                          strerror(savedErrno)));
  }
}

std::vector<std::unique_ptr<Tranche>> loadTranchesFile(const std::string& path) {
  FILE* f = fopen(path.c_str(), "r");
  if (!f) throw InvalidArgument(formatErrorMessage("cannot open file %s, %s", path.c_str(), strerror(errno)));
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  std::vector<std::unique_ptr<Tranche>> out;
  char* line = nullptr;
  size_t cap = 0;
  // Holds the address of line, not its value, because getline may move the buffer as it grows;
  // this frees the latest one on return or throw.
  std::unique_ptr<char*, void (*)(char**)> freer(&line, [](char** p) { free(*p); });
  ssize_t len;
  while ((len = getline(&line, &cap, f)) >= 0) {
    while (len > 0 && (line[len - 1] == '\n' || line[len - 1] == '\r')) line[--len] = '\0';
    if (len == 0 || line[0] == '#' || std::strncmp(line, "targetTruthSensitivity", 22) == 0) continue;
    double ts, knownTiTv, novelTiTv, minLod, sensitivity;
    int numKnown, numNovel, accessible, atTruth;
    // The sizes are the scan widths 255 and 63 plus a terminator. An overlong or empty field stops
    // the scan early, so the row fails the count of 11.
    char filterName[256], modelName[64];
    int n = sscanf(line, "%lf,%d,%d,%lf,%lf,%lf,%255[^,],%63[^,],%d,%d,%lf", &ts, &numKnown, &numNovel, &knownTiTv,
                   &novelTiTv, &minLod, filterName, modelName, &accessible, &atTruth, &sensitivity);
    // A filter name becomes a FILTER value and a header ID: nothing that
    // would break either is taken.
    if (n < 11) throw InvalidArgument("Unsupported tranche file " + path);
    if (badFilterName(filterName)) throw InvalidArgument("Unsupported tranche file " + path + ": " + line);
    int model = -1;
    // Only SNP, INDEL and BOTH are accepted, in any letter case; other names leave model at -1 and
    // are refused.
    for (int code = 1; code <= 3; ++code) {
      if (strcasecmp(modelName, kTypeNames[code]) == 0) model = code;
    }
    if (model < 0)
      throw InvalidArgument(formatErrorMessage("Unsupported model=%s in tranche file %s", modelName, path.c_str()));
    // Written as a negated range so that NaN, which sscanf can parse, is refused as well.
    if (!(ts >= 0.0 && ts <= 100.0)) {
      throw InvalidArgument(formatErrorMessage(
          "Invalid targetTruthSensitivity %f: should be in range [0.0, 100.0] in tranch file %s", ts, path.c_str()));
    }
    out.push_back(std::make_unique<Tranche>(filterName, ts, minLod, knownTiTv, novelTiTv, numKnown, numNovel, model,
                                            accessible, atTruth));
  }
  // getline returns -1 both at end of file and on a read error; ferror tells them apart, so a
  // partial read is not returned as a full list.
  if (ferror(f)) throw InvalidArgument("cannot read file " + path + ", " + strerror(errno));
  // Descending target order; equal targets keep their file order.
  std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) {
    return a->targetTruthSensitivity > b->targetTruthSensitivity;
  });
  return out;
}
