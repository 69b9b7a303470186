// The panel of normals' HDF5 file during one load or save: one- and
// two-dimensional datasets of native doubles and strings, each in a group
// below the root, addressed by full paths ("/targets",
// "/targets/block0_values"). Writers create the group and the dataset when
// absent and leave an existing dataset unchanged.
//
// Strings are written variable-length, with the default property lists, so
// that any HDF5 reader of the layout reads them. They are read back here from
// the file's bytes, every heap reference checked against the file first,
// never through the library's heap reader: damaged heap bytes make it write
// out of bounds. Panels written for a while with fixed-length strings and a
// CRC-32 of every dataset ("/checksum/crc32") are read too; their checksum is
// compared before the contents are used.
#pragma once

#include <H5Cpp.h>

#include <cstdint>
#include <map>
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
  // Compares a stored checksum with the datasets read so far (every dataset
  // the file holds must have been read): 1 when they agree, 0 when the file
  // has none, -1 when they differ.
  int checkChecksum();
  // Closes the file once. A failed close throws H5::FileIException with
  // errno set to the system's cause (ENOSPC, EFBIG, EIO...).
  void close();
  ~PanelHdf5File();

  const std::string& name() const { return name_; }

 private:
  // Every level of the path exists (H5Lexists level by level).
  bool exists(const char* path) const;
  // Opens the dataset of that rank and gives its extent; false when absent.
  bool openDataset(const char* dataset, int rank, bool sayMissing, H5::DataSet& ds, hsize_t* dims);
  void ensureGroup(const char* group);
  void writeDataset(const char* group, const char* dataset, const H5::DataType& type, int rank,
                    const hsize_t* dims, const void* buffer);

  // The elements of a variable-length string dataset, from the file's bytes.
  void readHeapStrings(const char* dataset, const H5::DataSet& ds, hsize_t count, std::vector<std::string>& out);
  void addChecksum(const char* dataset, int rank, const hsize_t* dims, const void* bytes, size_t size);
  void addChecksum(const char* dataset, const std::vector<std::string>& strings);
  uint32_t combinedChecksum() const;

  std::string name_;
  // The file's own handle, closed exactly once (the library's H5File would
  // close it again after a failed close, on freed state); file_ holds a
  // second reference for the class interface.
  hid_t id_ = H5I_INVALID_HID;
  std::unique_ptr<H5::H5File> file_;
  std::map<std::string, uint32_t> checksums_;
};
