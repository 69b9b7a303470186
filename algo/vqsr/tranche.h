// Tranches: VQSLOD cutoffs that keep a requested share of the truth sites,
// their selection from evaluated calls, and the tranches file.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "algo/vqsr/datum.h"

struct Tranche {
  // ts outside [0, 100] is a caller's fault (asserted).
  Tranche(const std::string& name, double ts, double minVQSLod, double knownTiTv, double novelTiTv, int numKnown,
          int numNovel, int model, int accessibleTruthSites, int callsAtTruthSites);
  std::string name;
  double targetTruthSensitivity;
  double minVQSLod;
  double knownTiTv;
  double novelTiTv;
  int numKnown;
  int numNovel;
  int model;  // 1 SNP, 2 INDEL, 3 BOTH
  int accessibleTruthSites;
  int callsAtTruthSites;
};

// "NON_VARIANT", "SNP", "INDEL", "BOTH", "MNP" for 0..4; "" otherwise.
std::string variantTypeName(int code);

// Running values over data sorted by ascending lod.
class SelectionMetric {
 public:
  SelectionMetric(std::string name, const std::vector<const VariantDatum*>& sorted)
      : metricName(std::move(name)), sorted_(sorted) {}
  virtual ~SelectionMetric() = default;
  virtual double cutoffFor(double ts) const = 0;
  virtual void computeRunningValues() = 0;
  double runningValue(size_t i) const { return runningValues_[i]; }
  const std::string metricName;

 protected:
  std::vector<double> runningValues_;
  const std::vector<const VariantDatum*>& sorted_;
};

// Value i: 1 minus the share of the truth sites among data i..N-1.
class TruthSensitivityMetric : public SelectionMetric {
 public:
  explicit TruthSensitivityMetric(const std::vector<const VariantDatum*>& sorted);
  double cutoffFor(double ts) const override { return ts / -100.0 + 1; }
  void computeRunningValues() override;
  int numTruthSites() const { return numTruthSites_; }

 private:
  int numTruthSites_ = 0;
};

std::vector<std::unique_ptr<Tranche>> selectTranches(const std::vector<VariantDatum*>& data,
                                                     const std::vector<double>& levels, int model);
std::unique_ptr<Tranche> buildTranche(const std::vector<const VariantDatum*>& sorted, const SelectionMetric& metric,
                                      int model, double ts);
// The file text of tranches in ascending target order (stable: equal targets
// keep their order).
std::string tranchesFileText(const std::vector<const Tranche*>& tranches);
// Writes the file under path. Throws InvalidArgument (open) or RuntimeError.
void saveTranchesFile(const std::vector<const Tranche*>& tranches, const std::string& path);
// Descending target order (equal targets keep their file order). Throws
// InvalidArgument naming the file.
std::vector<std::unique_ptr<Tranche>> loadTranchesFile(const std::string& path);
