/*
 * Stores dense matrices in three layouts, a row-major block, a column-major block and one heap
 * array per row, and converts, multiplies, adds and subtracts them through a shared interface. The
 * base conversions go through the virtual get, while TargetWeightMatrix overrides them to read its
 * rows directly. Its per-row layout lets rows be dropped or reordered by moving pointers, but an
 * edit has to keep the dimensions, labels and median caches in step. The median getters compute on
 * demand and rely on the validity flags, so code that writes to rowData directly must clear them.
 */
#include "algo/copynumber/matrix.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string_view>

#include "algo/copynumber/order_stats.h"
#include "base/exception.h"

namespace {

size_t sz(int n) { return static_cast<size_t>(n); }

// The doubles stay uninitialised here, whereas the trailing () in zeros sets them to 0.0.
std::unique_ptr<double[]> newArray(int n) { return std::unique_ptr<double[]>(new double[sz(n)]); }

std::unique_ptr<double[]> zeros(int n) { return std::unique_ptr<double[]>(new double[sz(n)]()); }

[[noreturn]] void beyondDimension() { throw InvalidArgument("Row/Column index exceeds the matrix dimension."); }

}  // namespace

// --- Matrix -------------------------------------------------------------------

Matrix::~Matrix() = default;

std::vector<std::unique_ptr<double[]>> Matrix::toRowArrays() const {
  std::vector<std::unique_ptr<double[]>> out;
  out.reserve(sz(rows));
  for (int r = 0; r < rows; ++r) {
    out.push_back(newArray(cols));
    for (int c = 0; c < cols; ++c) out.back()[sz(c)] = get(r, c);
  }
  return out;
}

std::unique_ptr<double[]> Matrix::toRowMajorArray() const {
  auto out = newArray(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out[sz(r) * sz(cols) + sz(c)] = get(r, c);
  return out;
}

std::unique_ptr<double[]> Matrix::toColumnMajorArray() const {
  auto out = newArray(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out[sz(r) + sz(c) * sz(rows)] = get(r, c);
  return out;
}

RowMajorMatrix::RowMajorMatrix(int rowCount, int colCount, std::unique_ptr<double[]> values)
    : Matrix(rowCount, colCount), data(values ? std::move(values) : newArray(rowCount * colCount)) {}

double RowMajorMatrix::get(int row, int col) const {
  if (row >= rows || col >= cols) beyondDimension();
  // Both factors are widened before the multiplication, so the offset of an element in a large
  // matrix does not overflow int.
  return data[sz(row) * sz(cols) + sz(col)];
}

void RowMajorMatrix::set(int row, int col, double value) {
  if (row >= rows || col >= cols) beyondDimension();
  data[sz(row) * sz(cols) + sz(col)] = value;
}

ColumnMajorMatrix::ColumnMajorMatrix(int rowCount, int colCount, std::unique_ptr<double[]> values)
    : Matrix(rowCount, colCount), data(values ? std::move(values) : newArray(rowCount * colCount)) {}

// The delegated constructor allocates an uninitialised block, which the loop then fills
// completely. While the object is being built, set resolves to this class's own version.
ColumnMajorMatrix::ColumnMajorMatrix(const Matrix& other) : ColumnMajorMatrix(other.rows, other.cols) {
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) set(r, c, other.get(r, c));
}

double ColumnMajorMatrix::get(int row, int col) const {
  if (row >= rows || col >= cols) beyondDimension();
  return data[sz(row) + sz(col) * sz(rows)];
}

void ColumnMajorMatrix::set(int row, int col, double value) {
  if (row >= rows || col >= cols) beyondDimension();
  data[sz(row) + sz(col) * sz(rows)] = value;
}

// The column-major array of m already is the row-major array of its transpose, so nothing is
// reordered. In a 2 x 3 matrix element (1, 2) lies at 1 + 2 * 2 = 5, which is also where the 3 x 2
// result looks for (2, 1): 2 * 2 + 1.
std::unique_ptr<RowMajorMatrix> transposeToRowMajor(const Matrix& m) {
  return std::make_unique<RowMajorMatrix>(m.cols, m.rows, m.toColumnMajorArray());
}

// Only the last stored text is compared, so a run of equal names shares one copy, while chr1,
// chr2, chr1 stores three. The returned pointer stays good as more texts come in, because a deque
// does not move its elements on push_back; a vector would.
const char* MatrixLabels::keep(const std::string& text) {
  if (texts.empty() || texts.back() != text) texts.push_back(text);
  return texts.back().c_str();
}

// --- TargetWeightMatrix -----------------------------------------------------------

TargetWeightMatrix::TargetWeightMatrix(int rowCount, int colCount, std::vector<std::unique_ptr<double[]>> rowArrays)
    : Matrix(rowCount, colCount), rowData(std::move(rowArrays)), rowMedians(sz(rowCount)), colMedians(sz(colCount)) {}

// Rows and columns of zeros have the median 0.0, so the caches can start out valid without being
// computed.
TargetWeightMatrix::TargetWeightMatrix(int rowCount, int colCount)
    : Matrix(rowCount, colCount),
      rowMedians(sz(rowCount), 0.0),
      colMedians(sz(colCount), 0.0),
      rowMediansValid(true),
      colMediansValid(true) {
  rowData.reserve(sz(rowCount));
  for (int r = 0; r < rowCount; ++r) rowData.push_back(zeros(colCount));
}

TargetWeightMatrix::TargetWeightMatrix(const RowMajorMatrix& m)
    : Matrix(m.rows, m.cols), rowMedians(sz(m.rows)), colMedians(sz(m.cols)) {
  rowData.reserve(sz(rows));
  for (int r = 0; r < rows; ++r) {
    rowData.push_back(newArray(cols));
    std::memcpy(rowData.back().get(), m.data.get() + sz(r) * sz(cols), sz(cols) * sizeof(double));
  }
  // Both flags are still false from their initialisers, so this call fills both caches.
  computeMedians("all");
}

TargetWeightMatrix::~TargetWeightMatrix() = default;

void TargetWeightMatrix::set(int row, int col, double value) {
  rowData[sz(row)][sz(col)] = value;
  // One flag stands for a whole axis, so a single write has the medians of all rows and columns
  // computed again at the next request.
  rowMediansValid = colMediansValid = false;
}

std::vector<std::unique_ptr<double[]>> TargetWeightMatrix::toRowArrays() const {
  std::vector<std::unique_ptr<double[]>> out;
  out.reserve(sz(rows));
  for (int r = 0; r < rows; ++r) out.push_back(rowValues(r));
  return out;
}

std::unique_ptr<double[]> TargetWeightMatrix::toRowMajorArray() const {
  auto out = newArray(rows * cols);
  for (int r = 0; r < rows; ++r) std::memcpy(out.get() + sz(r) * sz(cols), rowData[sz(r)].get(), sz(cols) * sizeof(double));
  return out;
}

std::unique_ptr<double[]> TargetWeightMatrix::toColumnMajorArray() const {
  auto out = newArray(rows * cols);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c) out[sz(r) + sz(c) * sz(rows)] = rowData[sz(r)][sz(c)];
  return out;
}

void TargetWeightMatrix::computeMedians(const char* axis) {
  const std::string_view a = axis;
  if (!rowMediansValid && (a == "all" || a == "row")) {
    rowMedians.resize(sz(rows));
    // The row is the matrix's own storage, so median must work on a copy; in place it would
    // shuffle the values across the columns.
    for (int r = 0; r < rows; ++r) rowMedians[sz(r)] = median(rowData[sz(r)].get(), sz(cols), false);
    rowMediansValid = true;
  }
  if (!colMediansValid && (a == "all" || a == "column")) {
    colMedians.resize(sz(cols));
    std::vector<double> scratch(sz(rows));
    for (int c = 0; c < cols; ++c) {
      for (int r = 0; r < rows; ++r) scratch[sz(r)] = rowData[sz(r)][sz(c)];
      // scratch is refilled for each column, so median may reorder it and needs no copy of its
      // own.
      colMedians[sz(c)] = median(scratch.data(), sz(rows), true);
    }
    colMediansValid = true;
  }
}

std::vector<double> TargetWeightMatrix::getRowMedians() {
  if (!rowMediansValid) computeMedians("row");
  return rowMedians;
}

std::vector<double> TargetWeightMatrix::getColumnMedians() {
  if (!colMediansValid) computeMedians("column");
  return colMedians;
}

std::unique_ptr<TargetWeightMatrix> TargetWeightMatrix::clone() const {
  auto out = std::make_unique<TargetWeightMatrix>(rows, cols, toRowArrays());
  out->sampleNames = sampleNames;
  out->targets = targets;
  // The adopting constructor left both flags false. A cache that is invalid here stays so in the
  // clone, which computes it when asked.
  if (rowMediansValid) {
    out->rowMedians = rowMedians;
    out->rowMediansValid = true;
  }
  if (colMediansValid) {
    out->colMedians = colMedians;
    out->colMediansValid = true;
  }
  return out;
}

// Compacts the kept rows towards the front in one pass. Removing {1, 3} from five rows moves row 2
// to slot 1 and row 4 to slot 2. The indexes must ascend, because one smaller than the current r
// would never match and would block those after it; duplicates are skipped and indexes past the
// last row have no effect.
void TargetWeightMatrix::removeRows(const std::vector<uint32_t>& indexes) {
  size_t next = 0, kept = 0;
  for (size_t r = 0; r < rowData.size(); ++r) {
    if (next < indexes.size() && indexes[next] == r) {
      while (next < indexes.size() && indexes[next] == r) ++next;
      rowData[r].reset();
      continue;
    }
    if (kept != r) {
      rowData[kept] = std::move(rowData[r]);
      if (r < rowMedians.size()) rowMedians[kept] = rowMedians[r];
      if (r < targets.size()) targets[kept] = targets[r];
    }
    ++kept;
  }
  rowData.resize(kept);
  rowMedians.resize(kept);
  if (targets.size() > kept) targets.resize(kept);
  rows = static_cast<int>(kept);
  // The kept rows hold the same values, so their moved medians remain valid, but every column has
  // lost entries.
  colMediansValid = false;
}

void TargetWeightMatrix::removeRow(uint32_t index) { removeRows({index}); }

void TargetWeightMatrix::removeColumn(uint32_t index) {
  if (index >= sz(cols)) return;
  // Source and destination overlap, hence memmove. Removing column 1 of 4 moves 4 - 1 - 1 = 2
  // doubles per row; the arrays keep their allocation, and cols alone tells how many values count.
  for (auto& row : rowData) std::memmove(row.get() + index, row.get() + index + 1, (sz(cols) - index - 1) * sizeof(double));
  if (index < colMedians.size()) colMedians.erase(colMedians.begin() + index);
  if (index < sampleNames.size()) sampleNames.erase(sampleNames.begin() + index);
  --cols;
  // The other columns are unchanged, so their medians stay valid after the erase, while every row
  // has lost a value.
  rowMediansValid = false;
}

void TargetWeightMatrix::removeColumnByName(const char* name) {
  for (size_t c = 0; c < sampleNames.size(); ++c) {
    if (std::strcmp(sampleNames[c], name) == 0) {
      removeColumn(static_cast<uint32_t>(c));
      return;
    }
  }
}

void TargetWeightMatrix::appendColumns(const TargetWeightMatrix& other) {
  // The pointers are copied, not the texts, so whatever holds other's sample names must outlive
  // this matrix.
  sampleNames.insert(sampleNames.end(), other.sampleNames.begin(), other.sampleNames.end());
  const int total = cols + other.cols;
  for (int r = 0; r < rows; ++r) {
    auto row = newArray(total);
    std::memcpy(row.get(), rowData[sz(r)].get(), sz(cols) * sizeof(double));
    std::memcpy(row.get() + cols, other.rowData[sz(r)].get(), sz(other.cols) * sizeof(double));
    rowData[sz(r)] = std::move(row);
  }
  // cols is the copy offset in the loop above, so it may change only after the last row is
  // rebuilt.
  cols = total;
  colMedians.resize(sz(cols));
  rowMediansValid = colMediansValid = false;
}

void TargetWeightMatrix::selectTargets(const std::vector<const IntervalRecord*>& list) {
  std::map<std::string_view, size_t> rowOfName;
  // try_emplace keeps the first row when several targets share a name. The keys are views into the
  // records' names, so no text is copied.
  for (size_t r = 0; r < rowData.size() && r < targets.size(); ++r) rowOfName.try_emplace(targets[r]->name, r);
  std::vector<std::unique_ptr<double[]>> rebuilt;
  rebuilt.reserve(list.size());
  for (const IntervalRecord* t : list) {
    auto it = rowOfName.find(t->name);
    // A row already handed out is null after the move, so a name listed twice gets its values the
    // first time and zeros the second.
    if (it == rowOfName.end() || !rowData[it->second]) {
      rebuilt.push_back(zeros(cols));
    } else {
      rebuilt.push_back(std::move(rowData[it->second]));
    }
  }
  rowData = std::move(rebuilt);
  targets = list;
  rows = static_cast<int>(list.size());
  // The old medians belong to the former row order, so they are replaced by placeholders of the
  // new size and marked invalid.
  rowMedians.assign(sz(rows), 0.0);
  rowMediansValid = colMediansValid = false;
}

std::unique_ptr<double[]> TargetWeightMatrix::columnValues(int col) const {
  auto out = newArray(rows);
  for (int r = 0; r < rows; ++r) out[sz(r)] = rowData[sz(r)][sz(col)];
  return out;
}

std::unique_ptr<double[]> TargetWeightMatrix::rowValues(int row) const {
  auto out = newArray(cols);
  std::memcpy(out.get(), rowData[sz(row)].get(), sz(cols) * sizeof(double));
  return out;
}

// --- Arithmetic ------------------------------------------------------------------

void multiplyMatrices(const Matrix& a, const Matrix& b, Matrix& c) {
  if (a.rows != c.rows || a.cols != b.rows || b.cols != c.cols) throw InvalidArgument("Invalid matrix dimension.");
  // Row-major copies, walked row by row: each element is still summed in
  // ascending k from 0.0, without a virtual call per term.
  const auto x = a.toRowMajorArray(), y = b.toRowMajorArray();
  // x and y are copies, and row collects a whole result row before c is written, so c may be the
  // same object as a or b.
  std::vector<double> row(sz(b.cols));
  for (int i = 0; i < a.rows; ++i) {
    std::fill(row.begin(), row.end(), 0.0);
    for (int k = 0; k < a.cols; ++k) {
      const double v = x[sz(i) * sz(a.cols) + sz(k)];
      const double* yk = y.get() + sz(k) * sz(b.cols);
      for (int j = 0; j < b.cols; ++j) row[sz(j)] += v * yk[j];
    }
    // When c is a TargetWeightMatrix, set also clears its median flags, which a direct write to
    // its rows would not do.
    for (int j = 0; j < b.cols; ++j) c.set(i, j, row[sz(j)]);
  }
}

namespace {

template <class Op>
void elementwise(const Matrix& a, const Matrix& b, Matrix& c, Op op) {
  // All dimensions are compared before the first write, so a throw leaves c as it was.
  if (a.rows != b.rows || a.cols != b.cols || a.rows != c.rows || a.cols != c.cols)
    throw InvalidArgument("Invalid matrix dimension.");
  // Each result depends only on the two elements at its own place, both read before the write,
  // which is why c may share storage with an operand.
  for (int i = 0; i < a.rows; ++i)
    for (int j = 0; j < a.cols; ++j) c.set(i, j, op(a.get(i, j), b.get(i, j)));
}

}  // namespace

void subtractMatrices(const Matrix& a, const Matrix& b, Matrix& c) {
  elementwise(a, b, c, [](double x, double y) { return x - y; });
}

void addMatrices(const Matrix& a, const Matrix& b, Matrix& c) {
  elementwise(a, b, c, [](double x, double y) { return x + y; });
}
