// Dense matrices of doubles for the copy-number algos: the abstract Matrix,
// its row- and column-major storage classes, the targets-by-samples
// TargetWeightMatrix with cached row and column medians, and three
// element-wise or product operations on any Matrix.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "readdata/interval_list.h"

class Matrix {
 public:
  Matrix(int rowCount, int colCount) : rows(rowCount), cols(colCount) {}
  virtual ~Matrix();
  Matrix(const Matrix&) = delete;
  Matrix& operator=(const Matrix&) = delete;

  virtual double get(int row, int col) const = 0;
  virtual void set(int row, int col, double value) = 0;
  // Copies: rows arrays of cols doubles each.
  virtual std::vector<std::unique_ptr<double[]>> toRowArrays() const;
  // rows x cols doubles, (r, c) at r * cols + c.
  virtual std::unique_ptr<double[]> toRowMajorArray() const;
  // rows x cols doubles, (r, c) at r + c * rows.
  virtual std::unique_ptr<double[]> toColumnMajorArray() const;

  int rows;
  int cols;
};

// Element (r, c) at r * cols + c. get and set throw InvalidArgument
// "Row/Column index exceeds the matrix dimension." beyond the dimensions.
class RowMajorMatrix : public Matrix {
 public:
  // Adopts values, or allocates rows x cols uninitialised doubles for null.
  RowMajorMatrix(int rowCount, int colCount, std::unique_ptr<double[]> values = nullptr);
  double get(int row, int col) const override;
  void set(int row, int col, double value) override;

  std::unique_ptr<double[]> data;
};

// Element (r, c) at r + c * rows; the same checks.
class ColumnMajorMatrix : public Matrix {
 public:
  ColumnMajorMatrix(int rowCount, int colCount, std::unique_ptr<double[]> values = nullptr);
  // Element by element through other's get.
  explicit ColumnMajorMatrix(const Matrix& other);
  double get(int row, int col) const override;
  void set(int row, int col, double value) override;

  std::unique_ptr<double[]> data;
};

// The transpose of m.
std::unique_ptr<RowMajorMatrix> transposeToRowMajor(const Matrix& m);

// Target and sample labels that a matrix read from a file owns: the records
// and texts that its targets and sampleNames point at.
struct MatrixLabels {
  std::deque<IntervalRecord> records;
  std::deque<std::string> texts;
  // The stored copy of text (one per distinct contig name is enough).
  const char* keep(const std::string& text);
};

// Rows are targets, columns samples. sampleNames and targets point at texts
// and records the matrix does not own, unless labels holds them. get does not
// check its indexes.
class TargetWeightMatrix : public Matrix {
 public:
  // Adopts the row arrays (cols doubles each); medians not computed.
  TargetWeightMatrix(int rowCount, int colCount, std::vector<std::unique_ptr<double[]>> rowArrays);
  // Zero-filled; both median caches valid (zeros).
  TargetWeightMatrix(int rowCount, int colCount);
  // Copies every row; both median caches computed.
  explicit TargetWeightMatrix(const RowMajorMatrix& m);
  ~TargetWeightMatrix() override;

  double get(int row, int col) const override { return rowData[static_cast<size_t>(row)][col]; }
  void set(int row, int col, double value) override;
  std::vector<std::unique_ptr<double[]>> toRowArrays() const override;
  std::unique_ptr<double[]> toRowMajorArray() const override;
  std::unique_ptr<double[]> toColumnMajorArray() const override;

  // axis "all", "row" or "column": recomputes the invalid caches it names.
  void computeMedians(const char* axis);
  std::vector<double> getRowMedians();
  std::vector<double> getColumnMedians();
  // New matrix: copied rows, the same label pointers (not the labels), each
  // median cache copied when valid. Must not outlive this matrix's labels.
  std::unique_ptr<TargetWeightMatrix> clone() const;
  // indexes ascending; the kept rows keep their order, targets and row medians.
  void removeRows(const std::vector<uint32_t>& indexes);
  void removeRow(uint32_t index);
  void removeColumn(uint32_t index);
  // The first column with that sample name; none: nothing happens.
  void removeColumnByName(const char* name);
  // other's columns after these; other has the same rows in the same order.
  void appendColumns(const TargetWeightMatrix& other);
  // Rows rebuilt in list order, matched by target name (each row at most
  // once); a name no row has gets zeros, rows not named are dropped.
  void selectTargets(const std::vector<const IntervalRecord*>& list);
  std::unique_ptr<double[]> columnValues(int col) const;
  std::unique_ptr<double[]> rowValues(int row) const;

  std::vector<const char*> sampleNames;
  std::vector<const IntervalRecord*> targets;
  std::vector<std::unique_ptr<double[]>> rowData;
  std::vector<double> rowMedians;
  std::vector<double> colMedians;
  bool rowMediansValid = false;
  bool colMediansValid = false;
  // What the readers of table files allocate for the labels; null otherwise.
  std::unique_ptr<MatrixLabels> labels;
};

// C = A x B, summed in ascending k from 0.0. Throws InvalidArgument "Invalid
// matrix dimension." (C untouched) unless A.rows = C.rows, A.cols = B.rows
// and B.cols = C.cols.
void multiplyMatrices(const Matrix& a, const Matrix& b, Matrix& c);
// C = A - B and C = A + B; C may be B. All three of equal dimensions.
void subtractMatrices(const Matrix& a, const Matrix& b, Matrix& c);
void addMatrices(const Matrix& a, const Matrix& b, Matrix& c);
