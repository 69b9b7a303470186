// The panel file: a built panel saved, loaded and saved again (element for
// element, h5diff), the layout's encodings, each required dataset removed
// in turn, sizes that disagree, files that are no panel, and saves that
// cannot happen; the text dumps and writers.
#include <gtest/gtest.h>
#include <H5Cpp.h>

#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "algo/copynumber/panel_hdf5_file.h"
#include "algo/copynumber/panel_of_normals.h"
#include "algo/copynumber/panel_text.h"
#include "algo/copynumber/pon_create.h"
#include "base/exception.h"
#include "test_paths.h"

namespace fs = std::filesystem;

namespace {

// Reads the whole file through the stream buffer, so tabs, newlines and zero bytes all come back
// as stored. A file that cannot be opened gives "", the same as an empty one.
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A built panel as the creation flow leaves it: n = 7 normalized targets
// (one of them removed from the panel, T = 6), s = 4 samples, r = 8 raw
// targets, the first starting at 0.
class PanelFile : public testing::Test {
 protected:
  // Builds everything in memory and writes no file; each test saves the panel itself. The process
  // id in the directory name keeps test processes that run at the same time apart, and TearDown
  // removes the whole directory.
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("panel_file_test_" + std::to_string(getpid()));
    fs::create_directories(dir_);
    // Targets lie 1000 apart and are 150 long: tg0 is chr1 0 to 150, tg4 is chr1 4000 to 4150, and
    // tg5 to tg7 are on chr2. Starts are 0-based here.
    for (int i = 0; i < 8; ++i) {
      IntervalRecord& t = records_.emplace_back();
      t.contig = i < 5 ? "chr1" : "chr2";
      t.start = static_cast<uint32_t>(i * 1000);
      t.end = t.start + 150;
      t.name = "tg" + std::to_string(i);
      // Keeping this address is sound only because records_ is a deque: emplace_back at its end
      // leaves references to earlier elements valid, where a growing vector would move them.
      raw_.push_back(&t);
    }
    // One row per target and one column per sample. The values stay between 0.9 and 1.1, so they
    // are positive and the log2 taken further down is finite.
    fnt_ = std::make_unique<TargetWeightMatrix>(7, 4);
    for (int r = 0; r < 7; ++r)
      for (int c = 0; c < 4; ++c) fnt_->set(r, c, 1 + 0.1 * std::sin(r * 3.1 + c * 1.7));
    // The first seven raw targets are the normalized ones; tg7 is only a raw target. The three
    // target lists thus have 8, 7 and 6 entries, and a mix-up between them shows as a wrong count.
    fnt_->targets.assign(raw_.begin(), raw_.begin() + 7);
    fnt_->sampleNames = {"n1", "n2", "a sample name with spaces", "n4"};
    log_ = fnt_->clone();
    // Row 2 is tg2, so the panel's targets are tg0, tg1, tg3, tg4, tg5 and tg6. The gap in the
    // middle makes position and name disagree from the third target on.
    log_->removeRow(2);
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 4; ++c) log_->set(r, c, std::log2(log_->get(r, c)));
    log_->sampleNames = fnt_->sampleNames;
    panel_ = createPanel(*log_, -1);
    // The panel gets plain pointers to matrices that the fixture's unique_ptrs own, so fnt_ and
    // log_ have to outlive it. A loaded panel differs: it reports ownsData as true.
    panel_->fntControlMatrix = fnt_.get();
    panel_->logNormals = log_.get();
    // There is one factor for each of the 7 normalized targets but one variance for each of the 6
    // panel targets. The size checks on load depend on this difference.
    panel_->targetFactors = {1e-4, 2e-4, 3e-4, 4e-4, 5e-4, 6e-4, 7e-4};
    panel_->targetVariances = std::make_unique<double[]>(6);
    for (int i = 0; i < 6; ++i) panel_->targetVariances[i] = 0.01 * (i + 1);
    panel_->rawTargets = raw_;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The load's error text, "" when it loads.
  static std::string loadError(const std::string& file) {
    // Each capture must be ended on both paths, because googletest allows one stderr capture at a
    // time and aborts on a second. The captured text is dropped. Only std::exception is caught: an
    // H5::Exception does not derive from it, so one that escaped the load would fail the test and
    // not pass as an error text.
    testing::internal::CaptureStderr();
    try {
      PanelOfNormals p(file.c_str());
    } catch (const std::exception& e) {
      testing::internal::GetCapturedStderr();
      return e.what();
    }
    testing::internal::GetCapturedStderr();
    return "";
  }

  // Members are destroyed in reverse order of declaration, so panel_ goes first, then the
  // matrices, then the pointer list and last the records they point to. Keep the order: each
  // member refers to ones declared above it.
  fs::path dir_;
  std::deque<IntervalRecord> records_;
  std::vector<const IntervalRecord*> raw_;
  std::unique_ptr<TargetWeightMatrix> fnt_, log_;
  std::unique_ptr<PanelOfNormals> panel_;
};

// Values are compared exactly, with no tolerance, since storing a double must not change a bit of
// its value. A failed ASSERT leaves only this helper, not the calling test, but it stops the loop
// from reading past the smaller matrix.
void expectSameMatrix(const Matrix& a, const Matrix& b, const char* what) {
  ASSERT_EQ(a.rows, b.rows) << what;
  ASSERT_EQ(a.cols, b.cols) << what;
  for (int r = 0; r < a.rows; ++r)
    for (int c = 0; c < a.cols; ++c) EXPECT_EQ(a.get(r, c), b.get(r, c)) << what << " (" << r << ", " << c << ")";
}

// Compares what the pointers refer to and not the pointers, because a loaded panel has records of
// its own. The order of the targets counts too.
void expectSameTargets(const std::vector<const IntervalRecord*>& a, const std::vector<const IntervalRecord*>& b,
                       const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t i = 0; i < a.size(); ++i) {
    EXPECT_STREQ(a[i]->contig, b[i]->contig) << what << i;
    EXPECT_EQ(a[i]->start, b[i]->start) << what << i;
    EXPECT_EQ(a[i]->end, b[i]->end) << what << i;
    EXPECT_EQ(a[i]->name, b[i]->name) << what << i;
  }
}

TEST_F(PanelFile, RoundTripElementForElement) {
  const std::string first = path("first.h5"), second = path("second.h5");
  panel_->save(first.c_str());
  PanelOfNormals loaded(first.c_str());
  EXPECT_EQ(loaded.version, 6.0);
  EXPECT_TRUE(loaded.ownsData);
  EXPECT_EQ(loaded.numTargets, 6);
  EXPECT_EQ(loaded.numSamples, 4);
  EXPECT_EQ(loaded.numEigenSamples, panel_->numEigenSamples);
  ASSERT_EQ(loaded.numSingularValues, panel_->numSingularValues);
  for (int i = 0; i < loaded.numSingularValues; ++i)
    EXPECT_EQ(loaded.logNormalsSingularValues[i], panel_->logNormalsSingularValues[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(loaded.targetVariances[i], panel_->targetVariances[i]);
  EXPECT_EQ(loaded.targetFactors, panel_->targetFactors);
  expectSameMatrix(*loaded.logNormalsPinv, *panel_->logNormalsPinv, "pinv");
  expectSameMatrix(*loaded.reducedPon, *panel_->reducedPon, "reduced");
  expectSameMatrix(*loaded.reducedPonPinv, *panel_->reducedPonPinv, "reduced pinv");
  expectSameMatrix(*loaded.fntControlMatrix, *fnt_, "fnt");
  expectSameMatrix(*loaded.logNormals, *log_, "log normals");
  expectSameTargets(loaded.rawTargets, raw_, "raw ");
  expectSameTargets(loaded.fntControlMatrix->targets, fnt_->targets, "fnt ");
  expectSameTargets(loaded.logNormals->targets, log_->targets, "panel ");
  // Start 0 is the edge case: it is stored as the text "1" and has to come back as 0 after the
  // subtraction.
  EXPECT_EQ(loaded.rawTargets[0]->start, 0u);
  for (int c = 0; c < 4; ++c) {
    EXPECT_STREQ(loaded.fntControlMatrix->sampleNames[size_t(c)], fnt_->sampleNames[size_t(c)]);
    EXPECT_STREQ(loaded.logNormals->sampleNames[size_t(c)], log_->sampleNames[size_t(c)]);
  }
  // The second file is written from the loaded panel and not from the built one, so anything lost
  // in loading shows as a difference between the files.
  loaded.save(second.c_str());
  // The comparison is left out where h5diff is not installed; exit status 0 means it found no
  // difference. The element checks above run in either case.
  if (std::system("command -v h5diff >/dev/null") == 0) {
    EXPECT_EQ(std::system(("h5diff " + first + " " + second).c_str()), 0);
  }

  // The encodings: 1-based starts as text, three columns, version 6.
  PanelHdf5File f(first, PanelHdf5File::kReadOnly);
  std::vector<std::string> table;
  ASSERT_TRUE(f.readStrings("/raw_targets/block0_values", table));
  // 8 raw targets times 3 strings make 24, laid out target by target as contig, start, end. For
  // tg0 the start 0 becomes "1" while the end stays "150", as a 0-based exclusive end equals the
  // 1-based inclusive one.
  ASSERT_EQ(table.size(), 24u);
  EXPECT_EQ(table[0], "chr1");
  EXPECT_EQ(table[1], "1");
  EXPECT_EQ(table[2], "150");
  std::vector<double> v;
  ASSERT_TRUE(f.readDoubles("/num_target_cols/values", v));
  EXPECT_EQ(v, std::vector<double>{3.0});
  ASSERT_TRUE(f.readDoubles("/version/values", v));
  EXPECT_EQ(v, std::vector<double>{6.0});
  std::unique_ptr<RowMajorMatrix> m;
  // In the file the matrices are transposed: fnt_ is 7 targets by 4 samples in memory but 4 rows
  // by 7 columns here. The reduced panel likewise has one row per eigensample and one column per
  // panel target.
  ASSERT_TRUE(f.readMatrix("/fnt_control_matrix/block0_values", m));
  EXPECT_EQ(m->rows, 4);
  EXPECT_EQ(m->cols, 7);
  ASSERT_TRUE(f.readMatrix("/reduced_pon/block0_values", m));
  EXPECT_EQ(m->rows, panel_->numEigenSamples);
  EXPECT_EQ(m->cols, 6);
}

// Rewrites one dataset of a copy of the panel file (or removes it), strings
// variable-length. A checksum would go too: the checks of sizes and contents
// are what is tested here.
void rewrite(const std::string& file, const char* dataset, const std::vector<std::string>* strings,
             const std::vector<double>* doubles) {
  // The file is open for the length of this function only, so its changes are written out before
  // the caller loads the copy. Passing null for both strings and doubles just removes the dataset;
  // if both are given, the strings win.
  H5::H5File f(file, H5F_ACC_RDWR);
  if (H5Lexists(f.getId(), "/checksum", H5P_DEFAULT) > 0) H5Ldelete(f.getId(), "/checksum", H5P_DEFAULT);
  // The old dataset has to go first, since HDF5 cannot create a second object under the same name.
  // The new one may therefore have another type and size, and it has one dimension whatever the
  // old one had.
  ASSERT_GE(H5Ldelete(f.getId(), dataset, H5P_DEFAULT), 0) << dataset;
  if (strings) {
    std::vector<const char*> p;
    // The pointers refer into the caller's strings, which have to stay unchanged until the write
    // is done.
    for (const std::string& s : *strings) p.push_back(s.c_str());
    const hsize_t dims[1] = {p.size()};
    H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
    H5::DataSet ds = f.createDataSet(dataset, type, H5::DataSpace(1, dims));
    // An empty list still creates the dataset, with length zero, which is a different case from a
    // missing one. The write is skipped as there is nothing to hand over.
    if (!p.empty()) ds.write(p.data(), type);
  } else if (doubles) {
    const hsize_t dims[1] = {doubles->size()};
    H5::DataSet ds = f.createDataSet(dataset, H5::PredType::NATIVE_DOUBLE, H5::DataSpace(1, dims));
    if (!doubles->empty()) ds.write(doubles->data(), H5::PredType::NATIVE_DOUBLE);
  }
}

TEST_F(PanelFile, EachRequiredDatasetRemoved) {
  const std::string good = path("good.h5");
  panel_->save(good.c_str());
  // Pairs each dataset with the text its absence must give. The text is searched for within the
  // whole message, so the load may put other words around it.
  const std::vector<std::pair<const char*, const char*>> cases{
      {"/target_factors/index", "Failed to load target names from Panel of Normals input file.\n"},
      {"/raw_targets/index", "Failed to load raw target names from Panel of Normals input file.\n"},
      {"/reduced_pon/axis1", "Failed to load panel target names from Panel of Normals input file.\n"},
      {"/targets/block0_values", "Failed to load target list from Panel of Normals input file.\n"},
      {"/raw_targets/block0_values", "Failed to load raw target list from Panel of Normals input file.\n"},
      {"/log_normals_targets/block0_values", "Failed to load panel target list from Panel of Normals input file.\n"},
      {"/fnt_control_matrix/axis0", "Failed to load sample names from Panel of Normals input file.\n"},
      {"/log_normals/block0_items", "Failed to load panel sample names from Panel of Normals input file.\n"},
      {"/target_factors/values",
       "Failed to load target factors (raw target count medians values) from Panel of Normals input file.\n"},
      {"/target_variances/block0_values", "Failed to load target variances from Panel of Normals input file.\n"},
      {"/fnt_control_matrix/block0_values", "Failed to load target normalized count from Panel of Normals input file.\n"},
      {"/log_normals/block0_values", "Failed to load target normalized count from Panel of Normals input file.\n"},
      {"/log_normals_pinv/block0_values", "Failed to load target count inverse matrix from Panel of Normals input file.\n"},
      {"/reduced_pon/block0_values", "Failed to load reduced target count matrix from Panel of Normals input file.\n"},
      {"/reduced_pon_pinv/block0_values",
       "Failed to load inverse of reduced target count matrix from Panel of Normals input file.\n"},
      {"/version/values", "/version/values must hold one value"},
  };
  // Every case starts from a fresh copy, so exactly one dataset is missing each time and the
  // message can be put down to it.
  for (const auto& [dataset, message] : cases) {
    const std::string copy = path("copy.h5");
    fs::copy_file(good, copy, fs::copy_options::overwrite_existing);
    rewrite(copy, dataset, nullptr, nullptr);
    const std::string said = loadError(copy);
    EXPECT_NE(said.find(message), std::string::npos) << dataset << ": " << said;
  }
  // Optional: the column count and the singular values.
  const std::string copy = path("copy.h5");
  fs::copy_file(good, copy, fs::copy_options::overwrite_existing);
  rewrite(copy, "/num_target_cols/values", nullptr, nullptr);
  rewrite(copy, "/log_normals_singular_values/block0_values", nullptr, nullptr);
  PanelOfNormals loaded(copy.c_str());
  // Absent singular values are marked by a count of -1 together with a null pointer. The dump and
  // the save below must both cope with that pair.
  EXPECT_EQ(loaded.numSingularValues, -1);
  EXPECT_EQ(loaded.logNormalsSingularValues, nullptr);
  // The dump still has to take a panel without singular values; its singular value text then reads
  // as empty.
  loaded.dump(path("nosv").c_str());
  EXPECT_EQ(slurp(path("nosv_singular.txt")), "");
  const std::string resaved = path("resaved.h5");
  loaded.save(resaved.c_str());
  PanelHdf5File f(resaved, PanelHdf5File::kReadOnly);
  std::vector<double> v;
  testing::internal::CaptureStderr();
  // Saving must leave the dataset out and not write an empty one, so that absent stays absent over
  // a second round. Whatever the failed read prints is captured to keep it out of the test's
  // output.
  EXPECT_FALSE(f.readDoubles("/log_normals_singular_values/block0_values", v));
  testing::internal::GetCapturedStderr();
}

TEST_F(PanelFile, SizesAndContentsThatDisagree) {
  const std::string good = path("good.h5");
  panel_->save(good.c_str());
  // The first list is five copies of 0.1, too short for both the 6 variances and the 7 factors.
  // The second holds two values, so the version is refused for its count although 6 itself is
  // right.
  const std::vector<double> five(5, 0.1), one{6.0, 6.0};
  const std::vector<std::string> names7{"a", "b", "c", "d", "e", "f", "g"}, none;
  // Eight rows of three strings, so the number of targets agrees with the index and only the
  // contents are wrong. Row 1 has start 0, which no 1-based start can be. Later rows are bad too,
  // such as 1001 to 9, but the message expected is the one for row 1.
  std::vector<std::string> zeroStart{"chr1", "0", "150"};
  for (int i = 1; i < 8; ++i) zeroStart.insert(zeroStart.end(), {"chr1", std::to_string(i * 1000 + 1), "9"});
  const std::vector<std::string> rawIndex(8, "x");
  struct Case {
    const char* dataset;
    const std::vector<std::string>* strings;
    const std::vector<double>* doubles;
    const char* message;
  };
  // Two strings are less than one whole row of three, so they count as 0 targets, which then
  // disagrees with the 8 names of the index.
  const std::vector<std::vector<std::string>> raws{{"chr1", "1"}};
  // Each case changes one side of a pair that must agree, for example 7 names for a matrix of 6
  // columns. The last one puts strings where doubles belong, so it is the type and not the size
  // that fails.
  const std::vector<Case> cases{
      {"/target_variances/block0_values", nullptr, &five, "has 5 values for 6 panel targets"},
      {"/target_factors/values", nullptr, &five, "/target_factors/values has 5 values for 7 targets"},
      {"/version/values", nullptr, &one, "/version/values must hold one value"},
      {"/reduced_pon/axis1", &names7, nullptr, "has 6 columns for the 7 targets of /reduced_pon/axis1"},
      {"/fnt_control_matrix/axis0", &names7, nullptr, "has 4 rows for the 7 samples"},
      {"/raw_targets/block0_values", &zeroStart, nullptr, "row 1 has no valid 1-based start and end (0, 150)"},
      {"/raw_targets/block0_values", &raws[0], nullptr, "/raw_targets/index has 8 names for the 0 targets"},
      {"/target_variances/block0_values", &names7, nullptr, "CNV: Failed to load file"},
  };
  for (const Case& c : cases) {
    const std::string copy = path("copy.h5");
    fs::copy_file(good, copy, fs::copy_options::overwrite_existing);
    rewrite(copy, c.dataset, c.strings, c.doubles);
    const std::string said = loadError(copy);
    EXPECT_NE(said.find(c.message), std::string::npos) << c.dataset << ": " << said;
    // Every refusal must also give the path, so that a user who has several panels knows which one
    // is meant.
    EXPECT_NE(said.find(copy), std::string::npos) << "names the file: " << said;
  }
  // No raw targets at all: nothing to count in a calling run.
  const std::string copy = path("copy.h5");
  fs::copy_file(good, copy, fs::copy_options::overwrite_existing);
  // Both the table and its index are emptied. With the table alone, the mismatch of 8 names and 0
  // targets would be reported, as in the case above, and the check for an empty list would not be
  // reached.
  rewrite(copy, "/raw_targets/block0_values", &none, nullptr);
  rewrite(copy, "/raw_targets/index", &none, nullptr);
  EXPECT_NE(loadError(copy).find("/raw_targets/block0_values lists no target"), std::string::npos) << loadError(copy);
  // A panel target without a target factor.
  fs::copy_file(good, copy, fs::copy_options::overwrite_existing);
  // Still six names, so the sizes agree; only the last, tg6, is replaced by one that the index of
  // the target factors does not have.
  std::vector<std::string> renamed{"tg0", "tg1", "tg3", "tg4", "tg5", "other"};
  rewrite(copy, "/reduced_pon/axis1", &renamed, nullptr);
  EXPECT_NE(loadError(copy).find("target other has no target factor"), std::string::npos) << loadError(copy);
  // 3n + 1 strings load as n targets.
  fs::copy_file(good, copy, fs::copy_options::overwrite_existing);
  std::vector<std::string> table;
  {
    PanelHdf5File f(good, PanelHdf5File::kReadOnly);
    ASSERT_TRUE(f.readStrings("/raw_targets/block0_values", table));
  }
  // 24 strings become 25. Whole rows of three are counted, 25 / 3 = 8, so the odd string is
  // ignored and the count still matches the 8 names of the index.
  table.push_back("chr9");
  rewrite(copy, "/raw_targets/block0_values", &table, nullptr);
  EXPECT_EQ(loadError(copy), "");
}

// The string datasets of a saved panel.
const std::vector<const char*> kStringSets{"/targets/block0_values", "/raw_targets/block0_values",
                                           "/log_normals_targets/block0_values", "/target_factors/index",
                                           "/raw_targets/index", "/reduced_pon/axis1", "/fnt_control_matrix/axis0",
                                           "/log_normals/block0_items"};

// Where a dataset's elements start in the file.
uint64_t offsetOf(const std::string& file, const char* dataset) {
  H5::H5File f(file, H5F_ACC_RDONLY);
  // The offset is a plain position in the file only for contiguous storage, which the layout test
  // checks for the string datasets. For variable-length strings the bytes found there are
  // references into the heap and not the characters.
  return H5Dget_offset(f.openDataSet(dataset).getId());
}

// Opening for both input and output keeps the existing contents; output alone would cut the file
// to nothing. The bytes replace what is there, so the length stays the same as long as they end
// within the file.
void overwrite(const std::string& file, uint64_t at, const std::string& bytes) {
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  io.seekp(static_cast<std::streamoff>(at));
  io.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A one-dimensional string dataset read as any program of the format reads
// it: through the library, into a variable-length memory type.
bool readVariableStrings(const H5::H5File& f, const char* dataset, std::vector<std::string>& out) {
  out.clear();
  H5::DataSet ds;
  // Only the opening is guarded: false means that the dataset cannot be opened, while an error in
  // reading goes on to the caller and fails the test.
  try {
    ds = f.openDataSet(dataset);
  } catch (const H5::Exception&) {
    return false;
  }
  const H5::DataSpace space = ds.getSpace();
  hsize_t dims[1] = {0};
  space.getSimpleExtentDims(dims);
  H5::StrType type(H5::PredType::C_S1, H5T_VARIABLE);
  std::vector<char*> strings(dims[0], nullptr);
  if (dims[0] > 0) ds.read(strings.data(), type);
  for (const char* s : strings) out.emplace_back(s);
  // The library allocated each string during the read, so it has to free them, with the same type
  // and space as the read. By now out holds copies.
  H5::DataSet::vlenReclaim(strings.data(), type, space);
  return true;
}

std::vector<double> readNativeDoubles(const H5::H5File& f, const char* dataset, std::vector<hsize_t>& dims) {
  H5::DataSet ds = f.openDataSet(dataset);
  const H5::DataSpace space = ds.getSpace();
  // The number of dimensions is asked for first, because the library writes one length for each
  // into the buffer. The values come back flat in row order, and the caller finds an element
  // through dims.
  dims.assign(static_cast<size_t>(space.getSimpleExtentNdims()), 0);
  space.getSimpleExtentDims(dims.data());
  size_t count = 1;
  for (hsize_t d : dims) count *= d;
  std::vector<double> values(count);
  ds.read(values.data(), H5::PredType::NATIVE_DOUBLE);
  return values;
}

// The layout as the format lays it out: every string dataset variable-length
// and read whole by the library, the thirteen groups and nothing else, the
// default property lists (the earliest object formats: superblock 0), and
// contents equal to the panel's.
TEST_F(PanelFile, WrittenInTheFormatsLayout) {
  const std::string file = path("p.h5");
  panel_->save(file.c_str());
  // A dataset that must be absent is looked up below, and without this the library would print its
  // error stack for that expected failure.
  H5::Exception::dontPrint();
  H5::H5File f(file, H5F_ACC_RDONLY);
  H5F_info2_t info;
  ASSERT_GE(H5Fget_info2(f.getId(), &info), 0);
  EXPECT_EQ(info.super.version, 0u);
  std::vector<std::string> groups;
  // The library lists the objects by name, so the expected list is alphabetical. Comparing whole
  // lists catches an extra group as well as a missing one.
  for (hsize_t i = 0; i < f.getNumObjs(); ++i) groups.push_back(f.getObjnameByIdx(i));
  EXPECT_EQ(groups, (std::vector<std::string>{"fnt_control_matrix", "log_normals", "log_normals_pinv",
                                              "log_normals_singular_values", "log_normals_targets", "num_target_cols",
                                              "raw_targets", "reduced_pon", "reduced_pon_pinv", "target_factors",
                                              "target_variances", "targets", "version"}));
  for (const char* dataset : kStringSets) {
    H5::DataSet ds = f.openDataSet(dataset);
    EXPECT_TRUE(ds.getStrType().isVariableStr()) << dataset;
    EXPECT_EQ(ds.getStrType().getCset(), H5T_CSET_ASCII) << dataset;
    const H5::DSetCreatPropList created = ds.getCreatePlist();
    EXPECT_EQ(created.getLayout(), H5D_CONTIGUOUS) << dataset;
    EXPECT_EQ(created.getNfilters(), 0) << dataset;
  }
  std::vector<std::string> strings;
  ASSERT_TRUE(readVariableStrings(f, "/raw_targets/block0_values", strings));
  ASSERT_EQ(strings.size(), 24u);
  // Target i takes the strings 3i to 3i + 2. For i = 1 these are strings 3, 4 and 5: "chr1",
  // "1001" and "1150".
  for (size_t i = 0; i < raw_.size(); ++i) {
    EXPECT_EQ(strings[3 * i], raw_[i]->contig);
    EXPECT_EQ(strings[3 * i + 1], std::to_string(raw_[i]->start + 1));
    EXPECT_EQ(strings[3 * i + 2], std::to_string(raw_[i]->end));
  }
  ASSERT_TRUE(readVariableStrings(f, "/raw_targets/index", strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"tg0", "tg1", "tg2", "tg3", "tg4", "tg5", "tg6", "tg7"}));
  ASSERT_TRUE(readVariableStrings(f, "/reduced_pon/axis1", strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"tg0", "tg1", "tg3", "tg4", "tg5", "tg6"}));
  ASSERT_TRUE(readVariableStrings(f, "/fnt_control_matrix/axis0", strings));
  EXPECT_EQ(strings, (std::vector<std::string>{"n1", "n2", "a sample name with spaces", "n4"}));
  ASSERT_TRUE(readVariableStrings(f, "/log_normals/block0_items", strings));
  EXPECT_EQ(strings.size(), 4u);
  ASSERT_TRUE(readVariableStrings(f, "/targets/block0_values", strings));
  // 7 normalized targets times 3 strings; tg7 is not among them.
  EXPECT_EQ(strings.size(), 21u);
  EXPECT_FALSE(readVariableStrings(f, "/checksum/crc32", strings));
  std::vector<hsize_t> dims;
  EXPECT_EQ(readNativeDoubles(f, "/target_factors/values", dims), panel_->targetFactors);
  const std::vector<double> reduced = readNativeDoubles(f, "/reduced_pon/block0_values", dims);
  ASSERT_EQ(dims, (std::vector<hsize_t>{static_cast<hsize_t>(panel_->numEigenSamples), 6}));
  // Row k and column t of the file lie at k * 6 + t, while the matrix in memory is asked for (t,
  // k). Element 8 is k = 1, t = 2, so it must equal get(2, 1).
  for (int k = 0; k < panel_->numEigenSamples; ++k)
    for (int t = 0; t < 6; ++t) EXPECT_EQ(reduced[static_cast<size_t>(k * 6 + t)], panel_->reducedPon->get(t, k));
  // Loading says nothing: this is the panel as it should be.
  testing::internal::CaptureStderr();
  PanelOfNormals loaded(file.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  expectSameTargets(loaded.rawTargets, raw_, "raw ");
}

// A panel as written for a while (fixed-length strings, a checksum, the 1.8
// object formats) still loads, and its checksum still finds a changed byte
// in any dataset, doubles or strings.
TEST_F(PanelFile, FixedLengthPanelsWithAChecksumStillLoad) {
  const std::string fixed = QV_TESTS_DIR + "/e2e/data/cnv/pon/fixed_checksum.h5", copy = path("copy.h5");
  {
    // Makes sure that the stored panel really has fixed-length strings; otherwise the rest would
    // pass without testing the other encoding. The block closes the file before it is loaded.
    H5::H5File f(fixed, H5F_ACC_RDONLY);
    for (const char* dataset : kStringSets)
      EXPECT_FALSE(f.openDataSet(dataset).getStrType().isVariableStr()) << dataset;
  }
  testing::internal::CaptureStderr();
  PanelOfNormals loaded(fixed.c_str());
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(loaded.rawTargets.size(), 12u);
  EXPECT_STREQ(loaded.rawTargets[0]->contig, "1");
  EXPECT_EQ(loaded.rawTargets[0]->start, 1212u);
  EXPECT_EQ(loaded.rawTargets[0]->name, "c1_t0000");
  EXPECT_EQ(loaded.numSamples, 5);
  // Saved again, it is written in the format's layout with the same contents.
  const std::string resaved = path("resaved.h5");
  loaded.save(resaved.c_str());
  PanelOfNormals again(resaved.c_str());
  expectSameTargets(again.rawTargets, loaded.rawTargets, "raw ");
  expectSameMatrix(*again.reducedPonPinv, *loaded.reducedPonPinv, "reduced pinv");
  EXPECT_EQ(again.targetFactors, loaded.targetFactors);
  // Two datasets of doubles and two of strings. As these strings have a fixed length, their
  // characters lie at the dataset's own offset, so the changed byte is part of the contents.
  for (const char* dataset : {"/target_factors/values", "/reduced_pon/block0_values", "/raw_targets/index",
                              "/log_normals/block0_items"}) {
    fs::copy_file(fixed, copy, fs::copy_options::overwrite_existing);
    // copy_file takes over the permissions of its source, so a read-only test file would give a
    // copy that cannot be changed.
    fs::permissions(copy, fs::perms::owner_write, fs::perm_options::add);
    overwrite(copy, offsetOf(copy, dataset) + 1, "\x01");
    EXPECT_NE(loadError(copy).find("/checksum/crc32 does not match the panel's contents"), std::string::npos)
        << dataset << ": " << loadError(copy);
  }
}

// Damaged heap references and heap bytes of the variable-length strings:
// refused or loaded, never read out of bounds (the sanitizers watch).
TEST_F(PanelFile, DamagedStringHeapNeverReadUnchecked) {
  const std::string panel = path("panel.h5"), copy = path("copy.h5");
  panel_->save(panel.c_str());
  const std::string bytes = slurp(panel);
  // GCOL is the signature that opens a global heap collection in HDF5, where the characters of
  // variable-length strings are kept. The first one in the file is used.
  const size_t heap = bytes.find("GCOL");
  ASSERT_NE(heap, std::string::npos);
  const uint64_t ids = offsetOf(panel, "/raw_targets/index");
  int refused = 0;
  // Damage goes to two places: the start of the heap itself, and the references in the dataset. A
  // reference takes 16 bytes, so 48 bytes cover the first three names of the index.
  for (uint64_t at : {uint64_t{heap}, ids}) {
    for (uint64_t i = 0; i < 48; ++i) {
      for (const char* value : {"\xff", "\x00", "\x7f"}) {
        fs::copy_file(panel, copy, fs::copy_options::overwrite_existing);
        overwrite(copy, at + i, value);
        if (!loadError(copy).empty()) ++refused;
      }
    }
  }
  // Some changes do no harm and may load, so no exact count is asked for. The lower bound makes
  // sure that the damage reaches the checks, as a loop in which every copy loaded would pass
  // otherwise.
  EXPECT_GT(refused, 48);
  // A heap reference past the end of the file, and one to no object.
  struct Case {
    uint64_t at;
    std::string bytes;
    const char* message;
  };
  // A reference is a 4-byte length, an 8-byte heap address and a 4-byte object number. Offset 4
  // therefore hits the address and offset 12 the object number, both of the first name, which the
  // message counts as element 1.
  for (const Case& c : {Case{ids + 4, std::string(8, '\x7f'), "/raw_targets/index element 1 points to no string heap"},
                        Case{ids + 12, std::string("\x77\x77", 2), "/raw_targets/index element 1 names no string"}}) {
    fs::copy_file(panel, copy, fs::copy_options::overwrite_existing);
    overwrite(copy, c.at, c.bytes);
    EXPECT_NE(loadError(copy).find(c.message), std::string::npos) << loadError(copy);
  }
}

TEST_F(PanelFile, NonFiniteValuesRefusedNamingTheDataset) {
  const std::string good = path("good.h5"), copy = path("copy.h5");
  panel_->save(good.c_str());
  struct Case {
    const char* dataset;
    double value;
    const char* where;
  };
  const double inf = std::numeric_limits<double>::infinity();
  for (const Case& c : {Case{"/reduced_pon_pinv/block0_values", std::nan(""), "(nan) at row 1, column 2"},
                        Case{"/reduced_pon/block0_values", inf, "(inf) at row 1, column 2"},
                        Case{"/log_normals_pinv/block0_values", -inf, "(-inf) at row 1, column 2"},
                        Case{"/log_normals/block0_values", std::nan(""), "at row 1, column 2"},
                        Case{"/fnt_control_matrix/block0_values", inf, "at row 1, column 2"},
                        Case{"/target_variances/block0_values", std::nan(""), "(nan) at element 2"},
                        Case{"/target_factors/values", inf, "at element 2"},
                        Case{"/log_normals_singular_values/block0_values", std::nan(""), "at element 2"}}) {
    fs::copy_file(good, copy, fs::copy_options::overwrite_existing);
    // Replaces the second double, 8 bytes into the dataset. In row order that is row 1, column 2
    // of a matrix or element 2 of a list, both counted from 1. A saved panel has no checksum, so
    // the check of the values is what refuses it.
    overwrite(copy, offsetOf(copy, c.dataset) + sizeof(double), std::string(reinterpret_cast<const char*>(&c.value),
                                                                             sizeof(double)));
    const std::string said = loadError(copy);
    EXPECT_NE(said.find(std::string(c.dataset) + " holds a non-finite value"), std::string::npos) << said;
    EXPECT_NE(said.find(c.where), std::string::npos) << said;
  }
}

TEST_F(PanelFile, NotAPanelAndUnwritable) {
  const std::string text = path("text.h5"), truncated = path("truncated.h5"), good = path("good.h5");
  // A temporary stream is closed at the end of its statement, so the text is on disk before
  // anything loads it. The column names are what marks it as a coverage table.
  std::ofstream(text) << "contig\tstart\tstop\tname\n";
  panel_->save(good.c_str());
  const std::string bytes = slurp(good);
  // The first half keeps the start of the file, so it still looks like HDF5, but the contents are
  // cut off.
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
  // Each says why: what the file is instead, or the system's reason.
  for (const auto& [file, cause] :
       {std::pair{text, "it is a coverage table (CNV --create_coverage writes one), which --coverage takes; --pon "
                        "takes a panel of normals, the HDF5 file that --create_pon writes"},
        {truncated, "the HDF5 library cannot open it: the file is cut or damaged"},
        {dir_.string(), "Is a directory"},
        {path("absent.h5"), "No such file or directory"}}) {
    const std::string said = loadError(file);
    EXPECT_NE(said.find("Failed to open Panel of Normals input file. File: " + file + ": " + cause),
              std::string::npos)
        << said;
  }
  // A save that cannot happen leaves no file behind, neither does it keep an
  // earlier panel half-replaced.
  const std::string unwritable = path("no/such/dir/p.h5");
  EXPECT_THROW(panel_->save(unwritable.c_str()), RuntimeError);
  // A save does not create missing directories on its way to failing.
  EXPECT_FALSE(fs::exists(path("no")));
  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir_); it != fs::directory_iterator(); ++it) ++entries;
  // Counting every entry also catches a temporary file left over under some other name.
  EXPECT_EQ(entries, 3u) << "only text, truncated and good";
  // Saving over an existing file replaces it whole.
  panel_->targetFactors.assign(7, 1.0);
  // The target exists already, and the new factors have to be what a later load finds.
  panel_->save(good.c_str());
  PanelOfNormals again(good.c_str());
  EXPECT_EQ(again.targetFactors, std::vector<double>(7, 1.0));
}

TEST_F(PanelFile, DumpFilesAndWriters) {
  const std::string prefix = path("d");
  panel_->dump(prefix.c_str());
  for (const char* suffix : {"_inverse.txt", "_reduced_counts.txt", "_reduced_counts_inverse.txt", "_singular.txt",
                             "_targetVar.txt", "_targetFactor.txt", "_logNormTargetList.txt", "_rawTargetList.txt",
                             "_targetList.txt"})
    EXPECT_TRUE(fs::exists(prefix + suffix)) << suffix;
  // T factors of the n, T variances, one line per target, 1-based starts.
  EXPECT_EQ(slurp(prefix + "_targetFactor.txt"), "0.0001\n0.0002\n0.0003\n0.0004\n0.0005\n0.0006\n");
  EXPECT_EQ(slurp(prefix + "_targetVar.txt"), "0.01\n0.02\n0.03\n0.04\n0.05\n0.06\n");
  const std::string raw = slurp(prefix + "_rawTargetList.txt");
  // The first line shows all four columns, with start 0 written as 1 just as in the panel file.
  EXPECT_EQ(raw.substr(0, raw.find('\n') + 1), "chr1\t1\t150\ttg0\n");
  EXPECT_EQ(std::count(raw.begin(), raw.end(), '\n'), 8);
  EXPECT_EQ(slurp(prefix + "_logNormTargetList.txt").find("tg2"), std::string::npos);
  const std::string inverse = slurp(prefix + "_inverse.txt");
  EXPECT_EQ(std::count(inverse.begin(), inverse.end(), '\n'), 4) << "S lines";
  // Tabs stand between values and not after the last, so a line of 6 values has 5 of them and 4
  // lines have 20.
  EXPECT_EQ(std::count(inverse.begin(), inverse.end(), '\t'), 4 * 5) << "T values each";

  RowMajorMatrix m(2, 3);
  for (int i = 0; i < 6; ++i) m.set(i / 3, i % 3, i + 1);
  struct Case {
    std::string header;
    std::vector<std::string> labels;
    std::string text;
  };
  // A header gets a line of its own and an empty one gets none. A label is followed by a tab, but
  // an empty label leaves out the tab too, so the second row reads the same with and without
  // labels.
  for (const Case& c : {Case{"", {}, "1\t2\t3\n4\t5\t6\n"}, Case{"h", {"a", ""}, "h\na\t1\t2\t3\n4\t5\t6\n"}}) {
    writeMatrixText(m, path("m.txt"), c.header, c.labels);
    EXPECT_EQ(slurp(path("m.txt")), c.text);
  }
  // NaN is "nan" whatever its sign bit.
  m.set(0, 1, -std::nan(""));
  m.set(1, 2, std::nan(""));
  writeMatrixText(m, path("m.txt"), "", {});
  EXPECT_EQ(slurp(path("m.txt")), "1\tnan\t3\n4\t5\tnan\n");
  RowMajorMatrix empty(2, 0);
  writeMatrixText(empty, path("m.txt"), "", {"x", ""});
  // Rows without columns still give one line each: the first has its label and the tab, the second
  // nothing.
  EXPECT_EQ(slurp(path("m.txt")), "x\t\n\n");
  // Labels come either not at all or one for each row; one label for two rows is refused.
  EXPECT_THROW(writeMatrixText(m, path("m.txt"), "", {"only one"}), InvalidArgument);
  // Null with -1 is how a loaded panel marks absent singular values; the file is created empty.
  writeValueList(path("v.txt"), nullptr, -1);
  EXPECT_EQ(slurp(path("v.txt")), "");
  try {
    // Even a list with no values must open its file, so a path that cannot be opened is reported
    // and not passed over. FAIL catches the case where nothing is thrown.
    writeValueList(path("no/v.txt"), nullptr, 0);
    FAIL();
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("CNV: Failed to open file " + path("no/v.txt") + ": No such file or directory"),
              std::string::npos)
        << e.what();
  }
  // Names are kept whole: a prefix past 254 characters is no cut name, and
  // a name the system refuses fails at open.
  fs::create_directories(path(std::string(120, 'p')));
  // The whole path is longer than 254 characters, yet each part stays within the usual limit of
  // 255 for one name: the longest suffix has 27 characters, and 140 + 27 = 167.
  const std::string longPrefix = path(std::string(120, 'p') + "/" + std::string(140, 'q'));
  panel_->dump(longPrefix.c_str());
  EXPECT_TRUE(fs::exists(longPrefix + "_reduced_counts_inverse.txt"));
  try {
    // Here a single name is too long: 250 characters plus the 12 of "_inverse.txt" make 262. The
    // system's reason must reach the message.
    panel_->dump(path(std::string(250, 'p')).c_str());
    FAIL() << "a file name of 262 characters";
  } catch (const RuntimeError& e) {
    EXPECT_NE(std::string(e.what()).find("File name too long"), std::string::npos) << e.what();
  }
}

}  // namespace
