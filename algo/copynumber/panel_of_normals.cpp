/*
 * Loads a panel of normals from an HDF5 file into target lists, factors, variances and matrices,
 * and writes one back. Loading first reads the datasets into locals, rejects NaN and infinity in
 * the arrays and compares the checksum; only then are sizes checked against each other and the
 * members built. Datasets with targets as columns are the rule in the file, while the count
 * matrices and the reduced panel have targets as rows in memory, so loading turns those round and
 * saving turns them back. Saving writes to a pending output, which is committed once the HDF5 file
 * has closed without error.
 */
#include "algo/copynumber/panel_of_normals.h"

#include <H5Cpp.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string_view>

#include "algo/copynumber/panel_hdf5_file.h"
#include "base/exception.h"
#include "base/output_file.h"
#include "base/text_parse.h"

namespace {

using Texts = std::vector<std::string>;

// A size or content the users of a panel rely on and the file breaks.
[[noreturn]] void invalid(const char* file, const char* dataset, const std::string& what) {
  throw RuntimeError(std::string("CNV: Invalid Panel of Normals file ") + file + ": " + dataset + " " + what);
}

// The text in what is built by the caller before the test, also when ok is true. Whatever the
// message indexes or dereferences must therefore be valid in both cases.
void need(bool ok, const char* file, const char* dataset, const std::string& what) {
  if (!ok) invalid(file, dataset, what);
}

// An unsigned decimal of at most 32 bits, or -1.
int64_t parseUnsigned(const std::string& text) {
  // A signed 64-bit result holds all 32-bit values, up to 4294967295, and still leaves -1 free for
  // text that does not parse.
  uint64_t v = 0;
  return parseDigits(text, UINT32_MAX, v) == 0 ? static_cast<int64_t>(v) : -1;
}

// Target table rows (contig, 1-based start, end) named by names, into
// records that labels owns. One or two trailing strings are ignored.
void decodeTargets(const Texts& table, const Texts& names, MatrixLabels& labels,
                   std::vector<const IntervalRecord*>& out, const char* file, const char* tableSet,
                   const char* nameSet) {
  const size_t rows = table.size() / 3;
  // The loop below reads names[i] without a bounds check, so the counts must agree first. Seven
  // strings in the table make two rows, and two names are then required.
  need(names.size() == rows, file, nameSet,
       "has " + std::to_string(names.size()) + " names for the " + std::to_string(rows) + " targets of " + tableSet);
  out.reserve(out.size() + rows);
  for (size_t i = 0; i < rows; ++i) {
    const int64_t start = parseUnsigned(table[3 * i + 1]), end = parseUnsigned(table[3 * i + 2]);
    // A start of 0 would wrap to 4294967295 when 1 is subtracted below, hence the lower limit of
    // 1. For the end, only the -1 of a failed parse is refused.
    need(start >= 1 && end >= 0, file, tableSet,
         "row " + std::to_string(i + 1) + " has no valid 1-based start and end (" + table[3 * i + 1] + ", " +
             table[3 * i + 2] + ")");
    // out receives the address of this record while later rows are still being added, so records
    // must be a container that does not move its elements as it grows.
    IntervalRecord& r = labels.records.emplace_back();
    r.contig = labels.keep(table[3 * i]);
    // Only the start changes base: a row with 101 and 200 is stored as start 100 and end 200.
    r.start = static_cast<uint32_t>(start - 1);
    r.end = static_cast<uint32_t>(end);
    r.name = names[i];
    out.push_back(&r);
  }
}

// A targets x samples matrix from the [samples, targets] dataset.
std::unique_ptr<TargetWeightMatrix> fromTransposed(const RowMajorMatrix& read, const Texts& samples,
                                                   const Texts& table, const Texts& names, const char* file,
                                                   const char* matrixSet, const char* sampleSet,
                                                   const char* tableSet, const char* nameSet) {
  need(static_cast<size_t>(read.rows) == samples.size(), file, matrixSet,
       "has " + std::to_string(read.rows) + " rows for the " + std::to_string(samples.size()) + " samples of " +
           sampleSet);
  // Together with the name count check in decodeTargets, this makes columns, names and table rows
  // agree, so one index means the same target in all three.
  need(static_cast<size_t>(read.cols) == names.size(), file, matrixSet,
       "has " + std::to_string(read.cols) + " columns for the " + std::to_string(names.size()) + " targets of " +
           nameSet);
  auto m = std::make_unique<TargetWeightMatrix>(*transposeToRowMajor(read));
  // The labels must exist before keep and decodeTargets use them. They belong to the matrix
  // because its targets point into labels->records, and because the sample strings passed in are
  // locals of readFile that end with it.
  m->labels = std::make_unique<MatrixLabels>();
  for (const std::string& s : samples) m->sampleNames.push_back(m->labels->keep(s));
  decodeTargets(table, names, *m->labels, m->targets, file, tableSet, nameSet);
  return m;
}

// Keeps the shape and each element's row and column; only the order in memory changes. A 2 x 3
// matrix stored as 1 2 3 4 5 6 comes out as 1 4 2 5 3 6.
std::unique_ptr<ColumnMajorMatrix> columnMajorCopy(const RowMajorMatrix& m) {
  auto out = std::make_unique<ColumnMajorMatrix>(m.rows, m.cols);
  for (int r = 0; r < m.rows; ++r)
    for (int c = 0; c < m.cols; ++c) out->set(r, c, m.get(r, c));
  return out;
}

}  // namespace

PanelOfNormals::PanelOfNormals(const char* fileName) {
  errno = 0;
  // Only HDF5 exceptions are reworded here. The errors that readFile raises itself for absent or
  // inconsistent datasets pass through with their own text.
  try {
    readFile(fileName);
  } catch (const H5::Exception& e) {
    // The library's own words: the system error is often stale here.
    throw RuntimeError(
        formatErrorMessage("%s: Failed to load file %s: %s\n", "CNV", fileName, e.getDetailMsg().c_str()));
  }
}

// Takes over the four buffers, which must already be column-major: pinv samples x targets, reduced
// targets x eigenSamples, reducedPinv eigenSamples x targets. rawTargets copies the pointers, not
// the records, so the records must outlive the panel. The count matrices, target factors and
// variances are not set here.
PanelOfNormals::PanelOfNormals(int32_t targets, int32_t samples, int32_t singularCount, int32_t eigenSamples,
                               std::unique_ptr<double[]> pinv, std::unique_ptr<double[]> singular,
                               std::unique_ptr<double[]> reduced, std::unique_ptr<double[]> reducedPinv,
                               const std::vector<const IntervalRecord*>& targetList)
    : numTargets(targets),
      numSamples(samples),
      numSingularValues(singularCount),
      numEigenSamples(eigenSamples),
      logNormalsPinv(std::make_unique<ColumnMajorMatrix>(samples, targets, std::move(pinv))),
      logNormalsSingularValues(std::move(singular)),
      reducedPon(std::make_unique<ColumnMajorMatrix>(targets, eigenSamples, std::move(reduced))),
      reducedPonPinv(std::make_unique<ColumnMajorMatrix>(eigenSamples, targets, std::move(reducedPinv))),
      rawTargets(targetList) {}

PanelOfNormals::~PanelOfNormals() = default;

// Members are filled step by step, so a throw leaves them incomplete. In the constructor that does
// no harm, since the object then never comes into being.
void PanelOfNormals::readFile(const char* file) {
  // Stops the program when the HDF5 headers it was compiled with do not match the library it runs
  // with.
  H5check();
  PanelHdf5File f(file, PanelHdf5File::kReadOnly);
  std::vector<double> values;
  // The format requires the version; a panel without one is no panel.
  if (!f.readDoubles("/version/values", values) || values.size() != 1)
    invalid(file, "/version/values", "must hold one value");
  version = values[0];
  ownsData = true;
  // Everything is read before anything is used, so that a checksum (panels
  // of a while ago carry one) is compared first.
  Texts targetNames, rawNames, panelNames, targetTable, rawTable, panelTable, samples, panelSamples;
  // For datasets a panel must have: absence becomes an error with the message of that dataset.
  auto strings = [&](const char* dataset, Texts& out, const char* message) {
    if (!f.readStrings(dataset, out)) throw RuntimeError(message);
  };
  strings("/target_factors/index", targetNames, "Failed to load target names from Panel of Normals input file.\n");
  strings("/raw_targets/index", rawNames, "Failed to load raw target names from Panel of Normals input file.\n");
  // The panel targets' names are stored with the reduced matrix, but their positions under
  // /log_normals_targets. decodeTargets later pairs the two by row number.
  strings("/reduced_pon/axis1", panelNames, "Failed to load panel target names from Panel of Normals input file.\n");
  strings("/targets/block0_values", targetTable, "Failed to load target list from Panel of Normals input file.\n");
  strings("/raw_targets/block0_values", rawTable, "Failed to load raw target list from Panel of Normals input file.\n");
  strings("/log_normals_targets/block0_values", panelTable,
          "Failed to load panel target list from Panel of Normals input file.\n");
  strings("/fnt_control_matrix/axis0", samples, "Failed to load sample names from Panel of Normals input file.\n");
  strings("/log_normals/block0_items", panelSamples,
          "Failed to load panel sample names from Panel of Normals input file.\n");
  if (!f.readDoubles("/target_factors/values", targetFactors))
    throw RuntimeError(
        "Failed to load target factors (raw target count medians values) from Panel of Normals input file.\n");
  std::vector<double> variances;
  if (!f.readDoubles("/target_variances/block0_values", variances))
    throw RuntimeError("Failed to load target variances from Panel of Normals input file.\n");
  std::unique_ptr<RowMajorMatrix> fnt, logNormalsRead, pinv, reduced, reducedPinv;
  if (!f.readMatrix("/fnt_control_matrix/block0_values", fnt))
    throw RuntimeError("Failed to load target normalized count from Panel of Normals input file.\n");
  if (!f.readMatrix("/log_normals/block0_values", logNormalsRead))
    throw RuntimeError("Failed to load target normalized count from Panel of Normals input file.\n");
  if (!f.readMatrix("/log_normals_pinv/block0_values", pinv))
    throw RuntimeError("Failed to load target count inverse matrix from Panel of Normals input file.\n");
  if (!f.readMatrix("/reduced_pon/block0_values", reduced))
    throw RuntimeError("Failed to load reduced target count matrix from Panel of Normals input file.\n");
  if (!f.readMatrix("/reduced_pon_pinv/block0_values", reducedPinv))
    throw RuntimeError("Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n");
  std::vector<double> singular, columns;
  // The singular values are optional: absence is remembered and not treated as an error.
  const bool hasSingular = f.readDoubles("/log_normals_singular_values/block0_values", singular);
  f.readDoubles("/num_target_cols/values", columns);  // never used; read for the checksum
  // NaN or infinity would turn into segments with a mean of nan, called neutral.
  auto finite = [&](const double* v, size_t count, int cols, const char* dataset) {
    // With cols above 0 the index is reported as a 1-based row and column: index 7 in a matrix of
    // 3 columns is row 3, column 2. Plain lists pass 0 and get an element number.
    for (size_t i = 0; i < count; ++i)
      if (!std::isfinite(v[i]))
        invalid(file, dataset,
                "holds a non-finite value (" + std::to_string(v[i]) + ") at " +
                    (cols > 0 ? "row " + std::to_string(i / static_cast<size_t>(cols) + 1) + ", column " +
                                    std::to_string(i % static_cast<size_t>(cols) + 1)
                              : "element " + std::to_string(i + 1)));
  };
  finite(targetFactors.data(), targetFactors.size(), 0, "/target_factors/values");
  finite(variances.data(), variances.size(), 0, "/target_variances/block0_values");
  finite(singular.data(), singular.size(), 0, "/log_normals_singular_values/block0_values");
  // The pointers are set, as a failed readMatrix has already thrown. The element count is
  // multiplied as size_t because 50000 x 50000 would overflow an int.
  for (const auto& [m, dataset] :
       {std::pair{fnt.get(), "/fnt_control_matrix/block0_values"}, {logNormalsRead.get(), "/log_normals/block0_values"},
        {pinv.get(), "/log_normals_pinv/block0_values"}, {reduced.get(), "/reduced_pon/block0_values"},
        {reducedPinv.get(), "/reduced_pon_pinv/block0_values"}})
    finite(m->data.get(), static_cast<size_t>(m->rows) * static_cast<size_t>(m->cols), m->cols, dataset);

  // Must stay after the last read, since the comparison needs all the file's datasets to have been
  // read. A result of 0, no stored checksum, is accepted.
  need(f.checkChecksum() >= 0, file, "/checksum/crc32", "does not match the panel's contents: the file is damaged");

  ownedFnt_ = fromTransposed(*fnt, samples, targetTable, targetNames, file, "/fnt_control_matrix/block0_values",
                             "/fnt_control_matrix/axis0", "/targets/block0_values", "/target_factors/index");
  // A plain pointer to the matrix ownedFnt_ holds, valid only as long as that owner keeps it.
  fntControlMatrix = ownedFnt_.get();
  // Factors and target names are matched by position, so their counts must be equal.
  need(targetFactors.size() == targetNames.size(), file, "/target_factors/values",
       "has " + std::to_string(targetFactors.size()) + " values for " + std::to_string(targetNames.size()) +
           " targets");
  ownedLogNormals_ = fromTransposed(*logNormalsRead, panelSamples, panelTable, panelNames, file,
                                    "/log_normals/block0_values", "/log_normals/block0_items",
                                    "/log_normals_targets/block0_values", "/reduced_pon/axis1");
  logNormals = ownedLogNormals_.get();
  decodeTargets(rawTable, rawNames, rawLabels_, rawTargets, file, "/raw_targets/block0_values", "/raw_targets/index");
  // Without raw targets a calling run would have no targets at all.
  need(!rawTargets.empty(), file, "/raw_targets/block0_values", "lists no target");

  // After the transposition rows are targets and columns are samples; the remaining matrices are
  // measured against these two numbers.
  const int t = logNormals->rows, s = logNormals->cols;
  // Each of these datasets must have t columns. A negative rows accepts any row count, and rowsAre
  // only serves the message.
  auto shape = [&](const RowMajorMatrix& m, int rows, const char* dataset, const char* rowsAre) {
    need(m.cols == t && (rows < 0 || m.rows == rows), file, dataset,
         "is [" + std::to_string(m.rows) + ", " + std::to_string(m.cols) + "], not [" + rowsAre + ", " +
             std::to_string(t) + "]");
  };
  shape(*pinv, s, "/log_normals_pinv/block0_values", std::to_string(s).c_str());
  // K is free here and then binds the next matrix: with t = 5000 and s = 40, a reduced panel of
  // [10, 5000] requires a pseudoinverse of [10, 5000], while log_normals_pinv must be [40, 5000].
  shape(*reduced, -1, "/reduced_pon/block0_values", "K");
  shape(*reducedPinv, reduced->rows, "/reduced_pon_pinv/block0_values", std::to_string(reduced->rows).c_str());
  need(variances.size() == static_cast<size_t>(t), file, "/target_variances/block0_values",
       "has " + std::to_string(variances.size()) + " values for " + std::to_string(t) + " panel targets");
  // The views point into targetNames, which must stay unchanged while the set is in use. Panel
  // targets may be a subset of the targets with factors, in any order.
  std::set<std::string_view> factorNames(targetNames.begin(), targetNames.end());
  for (const std::string& name : panelNames)
    need(factorNames.count(name) > 0, file, "/reduced_pon/axis1", "target " + name + " has no target factor");

  logNormalsPinv = columnMajorCopy(*pinv);
  // Needs no copy: a row-major [K, t] buffer is byte for byte a column-major t x K matrix. With t
  // = 5, element [1, 3] lies at 1 * 5 + 3 = 8, which is also row 3, column 1 of the result. The
  // buffer is moved out, so reduced->data must not be used afterwards.
  reducedPon = std::make_unique<ColumnMajorMatrix>(reduced->cols, reduced->rows, std::move(reduced->data));
  reducedPonPinv = columnMajorCopy(*reducedPinv);
  // The checks above make this equal to the number of variances, which writeFile relies on when it
  // writes numTargets of them.
  numTargets = logNormalsPinv->cols;
  numSamples = logNormalsPinv->rows;
  numEigenSamples = reducedPonPinv->rows;
  targetVariances = std::make_unique<double[]>(std::max<size_t>(variances.size(), 1));
  std::copy(variances.begin(), variances.end(), targetVariances.get());

  if (hasSingular) {
    numSingularValues = static_cast<int32_t>(singular.size());
    logNormalsSingularValues = std::make_unique<double[]>(std::max<size_t>(singular.size(), 1));
    std::copy(singular.begin(), singular.end(), logNormalsSingularValues.get());
  } else {
    // -1 marks absent singular values, as distinct from 0 for an empty dataset. writeFile writes
    // nothing for either, so 0 becomes -1 after a save and reload.
    numSingularValues = -1;
  }
  f.close();
}

void PanelOfNormals::save(const char* fileName, PendingOutput* companion) const {
  PendingOutput out(fileName);
  // Cleared so that a nonzero value in the handler comes from this write, such as a full disk. The
  // system's text is then preferred, and HDF5's own detail is used when errno is still 0.
  errno = 0;
  try {
    writeFile(out.path().c_str());
  } catch (const H5::Exception& e) {
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", "CNV", fileName,
                                          errno ? strerror(errno) : e.getDetailMsg().c_str()));
  }
  // The companion comes first so that, when it is null, outputs + 1 with a count of 1 passes just
  // the panel. Nothing is committed before writeFile has returned.
  PendingOutput* outputs[] = {companion, &out};
  commitTogether(companion ? outputs : outputs + 1, companion ? 2 : 1);
}

// The writers skip null and empty input, so a panel without its count matrices can be written.
// readFile requires those datasets, however, so both matrices must be set for the result to load
// again.
void PanelOfNormals::writeFile(const char* fileName) const {
  H5check();
  PanelHdf5File f(fileName, PanelHdf5File::kCreate);
  // A lasting empty list, so that the two references below have something to bind to when a matrix
  // is null.
  static const std::vector<const IntervalRecord*> kNone;
  const auto& fntTargets = fntControlMatrix ? fntControlMatrix->targets : kNone;
  const auto& panelTargets = logNormals ? logNormals->targets : kNone;
  // Written for each saved panel; the version of a loaded panel is not carried over.
  const double formatVersion = 6.0;
  f.writeDoubles("/version", "/version/values", &formatVersion, 1);
  f.writeTargetTable("/targets", "/targets/block0_values", fntTargets);
  f.writeTargetTable("/raw_targets", "/raw_targets/block0_values", rawTargets);
  f.writeTargetTable("/log_normals_targets", "/log_normals_targets/block0_values", panelTargets);
  f.writeDoubles("/target_factors", "/target_factors/values", targetFactors.data(),
                 static_cast<uint32_t>(targetFactors.size()));
  // Clamped at 0 because a negative count would turn into a huge unsigned one: -1 would become
  // 4294967295.
  f.writeDoubles("/target_variances", "/target_variances/block0_values", targetVariances.get(),
                 static_cast<uint32_t>(std::max(numTargets, 0)));
  // Undoes the transposition of fromTransposed. The two pseudoinverses are written as they stand,
  // since their columns are already the targets.
  f.writeMatrixTransposed("/fnt_control_matrix", "/fnt_control_matrix/block0_values", fntControlMatrix);
  f.writeMatrixTransposed("/log_normals", "/log_normals/block0_values", logNormals);
  f.writeMatrix("/log_normals_pinv", "/log_normals_pinv/block0_values", logNormalsPinv.get());
  f.writeMatrixTransposed("/reduced_pon", "/reduced_pon/block0_values", reducedPon.get());
  f.writeMatrix("/reduced_pon_pinv", "/reduced_pon_pinv/block0_values", reducedPonPinv.get());
  f.writeTargetNames("/target_factors", "/target_factors/index", fntTargets);
  f.writeTargetNames("/raw_targets", "/raw_targets/index", rawTargets);
  f.writeTargetNames("/reduced_pon", "/reduced_pon/axis1", panelTargets);
  // The guard is needed here because the matrix is dereferenced for its names. sampleNames must
  // hold at least cols entries.
  if (fntControlMatrix)
    f.writeStrings("/fnt_control_matrix", "/fnt_control_matrix/axis0", fntControlMatrix->sampleNames.data(),
                   static_cast<uint32_t>(fntControlMatrix->cols));
  if (logNormals)
    f.writeStrings("/log_normals", "/log_normals/block0_items", logNormals->sampleNames.data(),
                   static_cast<uint32_t>(logNormals->cols));
  f.writeDoubles("/log_normals_singular_values", "/log_normals_singular_values/block0_values",
                 logNormalsSingularValues.get(), static_cast<uint32_t>(std::max(numSingularValues, 0)));
  // Closed explicitly so that a failure on the final flush throws here, where save still reports
  // it and does not commit the output.
  f.close();
}
