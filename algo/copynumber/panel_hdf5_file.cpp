#include "algo/copynumber/panel_hdf5_file.h"

#include <cstdio>
#include <cstring>

#include "base/exception.h"

PanelHdf5File::PanelHdf5File(const std::string& fileName, int flags) : name_(fileName) {
  H5::Exception::dontPrint();
  try {
    file_ = std::make_unique<H5::H5File>(fileName, flags == kCreate ? H5F_ACC_TRUNC : H5F_ACC_RDONLY,
                                         H5::FileCreatPropList::DEFAULT, H5::FileAccPropList::DEFAULT);
  } catch (const H5::Exception&) {
    throw InvalidArgument("Failed to open Panel of Normals input file. File: " + fileName);
  }
}

bool PanelHdf5File::exists(const char* path) const {
  const std::string p = path;
  for (size_t slash = p.find('/', 1);; slash = p.find('/', slash + 1)) {
    const std::string level = p.substr(0, slash);
    if (H5Lexists(file_->getId(), level.c_str(), H5P_DEFAULT) <= 0) return false;
    if (slash == std::string::npos) return true;
  }
}

bool PanelHdf5File::openDataset(const char* dataset, int rank, bool sayMissing, H5::DataSet& ds, hsize_t* dims) {
  if (!exists(dataset)) {
    if (sayMissing) std::fprintf(stderr, "Dataset at %s is not found.\n", dataset);
    return false;
  }
  ds = file_->openDataSet(dataset);
  const H5::DataSpace space = ds.getSpace();
  if (space.getSimpleExtentNdims() != rank)
    throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " is not " + std::to_string(rank) +
                                                     "-dimensional");
  space.getSimpleExtentDims(dims);
  return true;
}

bool PanelHdf5File::readDoubles(const char* dataset, std::vector<double>& out) {
  H5::DataSet ds;
  hsize_t dims[1] = {0};
  if (!openDataset(dataset, 1, false, ds, dims)) return false;
  out.assign(dims[0], 0.0);
  if (dims[0] > 0) ds.read(out.data(), H5::PredType::NATIVE_DOUBLE);
  return true;
}

bool PanelHdf5File::readStrings(const char* dataset, std::vector<std::string>& out) {
  out.clear();
  H5::DataSet ds;
  hsize_t dims[1] = {0};
  if (!openDataset(dataset, 1, true, ds, dims)) return false;
  if (ds.getTypeClass() != H5T_STRING)
    throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " does not hold strings");
  if (dims[0] == 0) return true;
  H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
  std::vector<char*> strings(dims[0], nullptr);
  ds.read(strings.data(), type);
  out.reserve(dims[0]);
  for (char* s : strings) out.emplace_back(s ? s : "");
  H5::DataSet::vlenReclaim(strings.data(), type, ds.getSpace());
  return true;
}

bool PanelHdf5File::readMatrix(const char* dataset, std::unique_ptr<RowMajorMatrix>& out) {
  H5::DataSet ds;
  hsize_t dims[2] = {0, 0};
  if (!openDataset(dataset, 2, true, ds, dims)) return false;
  if (dims[0] > INT32_MAX || dims[1] > INT32_MAX || (dims[1] > 0 && dims[0] > SIZE_MAX / sizeof(double) / dims[1]))
    throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " is too large");
  const size_t count = static_cast<size_t>(dims[0] * dims[1]);
  auto values = std::make_unique_for_overwrite<double[]>(count > 0 ? count : 1);
  if (count > 0) ds.read(values.get(), H5::PredType::NATIVE_DOUBLE);
  out = std::make_unique<RowMajorMatrix>(static_cast<int>(dims[0]), static_cast<int>(dims[1]), std::move(values));
  return true;
}

void PanelHdf5File::ensureGroup(const char* group) {
  if (!exists(group)) file_->createGroup(group, 0);
}

void PanelHdf5File::writeDataset(const char* group, const char* dataset, const H5::DataType& type, int rank,
                                 const hsize_t* dims, const void* buffer) {
  ensureGroup(group);
  if (exists(dataset)) return;
  H5::DataSpace space(rank, dims);
  H5::DataSet ds = file_->createDataSet(dataset, type, space, H5::DSetCreatPropList::DEFAULT);
  ds.write(buffer, type, H5::DataSpace::ALL, H5::DataSpace::ALL);
  ds.close();
  space.close();
}

void PanelHdf5File::writeDoubles(const char* group, const char* dataset, const double* values, uint32_t count) {
  if (!values || count == 0) return;
  const hsize_t dims[1] = {count};
  writeDataset(group, dataset, H5::PredType::NATIVE_DOUBLE, 1, dims, values);
}

void PanelHdf5File::writeStrings(const char* group, const char* dataset, const char* const* values, uint32_t count) {
  if (!values || count == 0) return;
  const hsize_t dims[1] = {count};
  H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
  writeDataset(group, dataset, type, 1, dims, values);
  type.close();
}

void PanelHdf5File::writeMatrix(const char* group, const char* dataset, const Matrix* m) {
  if (!m) return;
  const auto values = m->toRowMajorArray();
  const hsize_t dims[2] = {static_cast<hsize_t>(m->rows), static_cast<hsize_t>(m->cols)};
  writeDataset(group, dataset, H5::PredType::NATIVE_DOUBLE, 2, dims, values.get());
}

void PanelHdf5File::writeMatrixTransposed(const char* group, const char* dataset, const Matrix* m) {
  if (!m) return;
  const auto values = m->toColumnMajorArray();
  const hsize_t dims[2] = {static_cast<hsize_t>(m->cols), static_cast<hsize_t>(m->rows)};
  writeDataset(group, dataset, H5::PredType::NATIVE_DOUBLE, 2, dims, values.get());
}

void PanelHdf5File::writeTargetTable(const char* group, const char* dataset,
                                     const std::vector<const IntervalRecord*>& targets) {
  if (targets.empty()) return;
  const double columns = 3.0;
  writeDoubles("/num_target_cols", "/num_target_cols/values", &columns, 1);
  std::vector<std::string> texts;
  texts.reserve(targets.size() * 2);
  char number[16];
  for (const IntervalRecord* t : targets) {
    std::snprintf(number, sizeof number, "%u", t->start + 1);
    texts.emplace_back(number);
    std::snprintf(number, sizeof number, "%u", t->end);
    texts.emplace_back(number);
  }
  std::vector<const char*> strings;
  strings.reserve(targets.size() * 3);
  for (size_t i = 0; i < targets.size(); ++i) {
    strings.push_back(targets[i]->contig);
    strings.push_back(texts[2 * i].c_str());
    strings.push_back(texts[2 * i + 1].c_str());
  }
  writeStrings(group, dataset, strings.data(), static_cast<uint32_t>(strings.size()));
}

void PanelHdf5File::writeTargetNames(const char* group, const char* dataset,
                                     const std::vector<const IntervalRecord*>& targets) {
  if (targets.empty()) return;
  std::vector<const char*> names;
  names.reserve(targets.size());
  for (const IntervalRecord* t : targets) names.push_back(t->name.c_str());
  writeStrings(group, dataset, names.data(), static_cast<uint32_t>(names.size()));
}

void PanelHdf5File::close() { file_->close(); }
