// The panel of normals: the reduced basis of the normal samples' coverage
// that a case sample is tangent-normalized against, and its HDF5 file. A
// panel is built in memory by panel creation or loaded from a file; a loaded
// panel owns its matrices, target records and sample names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/copynumber/matrix.h"

class PendingOutput;

class PanelOfNormals {
 public:
  // Loads the panel file. Throws InvalidArgument "Failed to open Panel of
  // Normals input file." (with the path) when the file cannot be opened as
  // HDF5, and RuntimeError with the failed step's message when a required
  // dataset is missing or the datasets disagree in size.
  explicit PanelOfNormals(const char* fileName);
  // The panel of creation: adopts the arrays (column-major; null allocates).
  // targetFactors, targetVariances and the two matrices are set by the
  // creating flow, which keeps owning them.
  PanelOfNormals(int32_t targets, int32_t samples, int32_t singularCount, int32_t eigenSamples,
                 std::unique_ptr<double[]> pinv, std::unique_ptr<double[]> singular, std::unique_ptr<double[]> reduced,
                 std::unique_ptr<double[]> reducedPinv, const std::vector<const IntervalRecord*>& targetList);
  virtual ~PanelOfNormals();
  PanelOfNormals(const PanelOfNormals&) = delete;
  PanelOfNormals& operator=(const PanelOfNormals&) = delete;

  // Writes the panel file under a temporary name and renames it into place,
  // so a failed save leaves no file at fileName. companion (a side output
  // already complete and closed) takes its name just before the panel does,
  // and is removed again should the panel's rename fail.
  void save(const char* fileName, PendingOutput* companion = nullptr) const;
  // The nine text dumps, each file named prefix + suffix.
  void dump(const char* prefix) const;

  int32_t numTargets = 0;         // T
  int32_t numSamples = 0;         // S
  int32_t numSingularValues = 0;  // -1: the file had none
  int32_t numEigenSamples = 0;    // K
  std::unique_ptr<ColumnMajorMatrix> logNormalsPinv;     // S x T
  std::unique_ptr<double[]> logNormalsSingularValues;    // numSingularValues
  std::unique_ptr<ColumnMajorMatrix> reducedPon;         // T x K
  std::unique_ptr<ColumnMajorMatrix> reducedPonPinv;     // K x T
  std::unique_ptr<double[]> targetVariances;             // T
  std::vector<const IntervalRecord*> rawTargets;         // r
  std::vector<double> targetFactors;                     // n, one per fntControlMatrix row
  TargetWeightMatrix* fntControlMatrix = nullptr;        // n x s
  TargetWeightMatrix* logNormals = nullptr;              // T x S
  double version = 6.0;
  bool ownsData = false;

 private:
  void readFile(const char* fileName);
  void writeFile(const char* fileName) const;
  // What a loaded panel owns.
  std::unique_ptr<TargetWeightMatrix> ownedFnt_;
  std::unique_ptr<TargetWeightMatrix> ownedLogNormals_;
  MatrixLabels rawLabels_;
};
