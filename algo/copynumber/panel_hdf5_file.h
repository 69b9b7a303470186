// The panel of normals' HDF5 file during one load or save: one- and
// two-dimensional datasets of native doubles and variable-length strings,
// each in a group below the root, addressed by full paths ("/targets",
// "/targets/block0_values"). Writers create the group and the dataset when
// absent and leave an existing dataset unchanged.
#pragma once

#include <H5Cpp.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "algo/copynumber/matrix.h"

class PanelHdf5File {
 public:
  static constexpr int kReadOnly = 0;
  static constexpr int kCreate = 2;  // create or truncate
  // Switches the library's error printing off and opens the file. Throws
  // InvalidArgument "Failed to open Panel of Normals input file." naming the
  // path when HDF5 cannot open or create it.
  PanelHdf5File(const std::string& fileName, int flags);

  // False when the dataset is absent (the string and matrix readers say so
  // on standard error). Other HDF5 failures throw H5::Exception.
  bool readDoubles(const char* dataset, std::vector<double>& out);
  bool readStrings(const char* dataset, std::vector<std::string>& out);
  bool readMatrix(const char* dataset, std::unique_ptr<RowMajorMatrix>& out);

  // Nothing for null or empty input.
  void writeDoubles(const char* group, const char* dataset, const double* values, uint32_t count);
  void writeStrings(const char* group, const char* dataset, const char* const* values, uint32_t count);
  // [rows, cols], row-major.
  void writeMatrix(const char* group, const char* dataset, const Matrix* m);
  // [cols, rows]: the transpose.
  void writeMatrixTransposed(const char* group, const char* dataset, const Matrix* m);
  // Three strings per target: contig, 1-based start, end; the first table
  // written also writes "/num_target_cols/values" = 3.
  void writeTargetTable(const char* group, const char* dataset, const std::vector<const IntervalRecord*>& targets);
  void writeTargetNames(const char* group, const char* dataset, const std::vector<const IntervalRecord*>& targets);
  void close();

  const std::string& name() const { return name_; }

 private:
  // Every level of the path exists (H5Lexists level by level).
  bool exists(const char* path) const;
  // Opens the dataset of that rank and gives its extent; false when absent.
  bool openDataset(const char* dataset, int rank, bool sayMissing, H5::DataSet& ds, hsize_t* dims);
  void ensureGroup(const char* group);
  void writeDataset(const char* group, const char* dataset, const H5::DataType& type, int rank,
                    const hsize_t* dims, const void* buffer);

  std::string name_;
  std::unique_ptr<H5::H5File> file_;
};
