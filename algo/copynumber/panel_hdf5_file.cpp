/*
 * Reads and writes the datasets of a panel of normals in an HDF5 file and keeps a checksum of what
 * it reads. Reads check presence, rank and size before they allocate, then record a CRC per
 * dataset; writes create the group and leave an existing dataset alone. checkChecksum compares the
 * stored value with the CRCs gathered so far, so it has to follow the reads it covers.
 * Variable-length strings are decoded from the raw bytes of the file. close reports a failure by
 * an exception, while the destructor ignores it.
 */
#include "algo/copynumber/panel_hdf5_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "base/exception.h"
#include "readdata/crc32.h"

namespace {

constexpr const char* kChecksum = "/checksum/crc32";

// Folds from the last byte down, so the result does not depend on the host's byte order: the bytes
// 0x34, 0x12 give 0x1234. At most 8 bytes fit.
uint64_t littleEndian(const unsigned char* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
  return v;
}

// The file's bytes, each read checked against its size.
class RawFile {
 public:
  explicit RawFile(const std::string& name) : fd_(::open(name.c_str(), O_RDONLY | O_CLOEXEC)) {
    struct stat st;
    if (fd_ >= 0 && fstat(fd_, &st) == 0) size_ = static_cast<uint64_t>(st.st_size);
  }
  ~RawFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;
  bool read(uint64_t offset, uint64_t length, std::string& out) const {
    // The length is compared with what is left after offset, because offset + length could wrap
    // around for values taken from a damaged file. A file that failed to open has fd_ below 0 and
    // ends here too.
    if (fd_ < 0 || offset > size_ || length > size_ - offset) return false;
    out.resize(length);
    for (uint64_t done = 0; done < length;) {
      // pread may deliver less than asked, hence the loop. A return of 0, when the file has become
      // shorter, counts as a failure and keeps the loop from running on.
      const ssize_t n = pread(fd_, out.data() + done, length - done, static_cast<off_t>(offset + done));
      if (n <= 0) return false;
      done += static_cast<uint64_t>(n);
    }
    return true;
  }

 private:
  int fd_;
  uint64_t size_ = 0;
};

// Why a panel that HDF5 could not open cannot be read: the system's reason
// (a missing file), or what the file is instead (a coverage table given to
// --pon for --coverage).
std::string openFault(const std::string& name) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  struct stat st;
  const bool directory = fstat(fd, &st) == 0 && S_ISDIR(st.st_mode);
  char head[256] = {};
  // A directory can be opened read-only but not read as a file, so it is told apart first and
  // reported as EISDIR below.
  const ssize_t n = directory ? 0 : pread(fd, head, sizeof head - 1, 0);
  ::close(fd);
  if (directory) return std::strerror(EISDIR);
  // The HDF5 signature is there although H5Fopen failed, so the fault lies in the rest of the
  // file.
  if (H5Fis_hdf5(name.c_str()) > 0) return "the HDF5 library cannot open it: the file is cut or damaged";
  // The view is limited to the bytes read; a failed read gives an empty text, which matches
  // neither table pattern.
  const std::string_view text(head, n > 0 ? static_cast<size_t>(n) : 0);
  if (text.starts_with("##fileFormat") || text.find("contig\tstart\tstop\tname") != std::string_view::npos)
    return "it is a coverage table (CNV --create_coverage writes one), which --coverage takes; --pon takes a panel "
           "of normals, the HDF5 file that --create_pon writes";
  return "it is not an HDF5 file, so no panel of normals (CNV --create_pon writes one)";
}

}  // namespace

PanelHdf5File::PanelHdf5File(const std::string& fileName, int flags) : name_(fileName) {
  // Stops HDF5 from printing its error stack by itself; failures are reported through exceptions
  // and return values instead.
  H5::Exception::dontPrint();
  // Creating truncates a file that already exists under this name.
  id_ = flags == kCreate ? H5Fcreate(fileName.c_str(), H5F_ACC_TRUNC, H5P_DEFAULT, H5P_DEFAULT)
                         : H5Fopen(fileName.c_str(), H5F_ACC_RDONLY, H5P_DEFAULT);
  if (id_ < 0) {
    throw InvalidArgument("Failed to open Panel of Normals input file. File: " + fileName +
                          (flags == kCreate ? "" : ": " + openFault(fileName)));
  }
  // The wrapper takes a reference of its own and gives it back when it goes.
  file_ = std::make_unique<H5::H5File>(id_);
}

PanelHdf5File::~PanelHdf5File() {
  // The wrapper gives back its reference before the handle's own is closed. After close() id_ is
  // invalid, so nothing is closed twice.
  file_.reset();
  if (id_ >= 0) H5Fclose(id_);
}

bool PanelHdf5File::exists(const char* path) const {
  const std::string p = path;
  // H5Lexists fails when a parent link is missing, so the path is tested level by level: for
  // /checksum/crc32 first /checksum, then the whole path. The search starts at 1 to pass over the
  // leading slash.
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
  // The rank has to be checked before the extents are fetched: getSimpleExtentDims writes one
  // entry per dimension, and the callers' arrays have room for exactly rank of them.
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
  // The size comes from the file, so it is bounded before memory is allocated for it.
  if (dims[0] > (hsize_t{1} << 32)) throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " is too large");
  out.assign(dims[0], 0.0);
  if (dims[0] > 0) ds.read(out.data(), H5::PredType::NATIVE_DOUBLE);
  // The checksum covers the doubles as they lie in memory after HDF5's conversion, not the bytes
  // stored in the file.
  addChecksum(dataset, 1, dims, out.data(), out.size() * sizeof(double));
  return true;
}

bool PanelHdf5File::readStrings(const char* dataset, std::vector<std::string>& out) {
  out.clear();
  H5::DataSet ds;
  hsize_t dims[1] = {0};
  if (!openDataset(dataset, 1, true, ds, dims)) return false;
  if (ds.getTypeClass() != H5T_STRING)
    throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " does not hold strings");
  const H5::StrType fileType = ds.getStrType();
  if (fileType.isVariableStr()) {
    readHeapStrings(dataset, ds, dims[0], out);
  } else if (dims[0] > 0) {
    const size_t width = fileType.getSize();
    // Dividing the limit by the width avoids a product that could overflow, and the test for 0
    // guards the division.
    if (width == 0 || dims[0] > (size_t{1} << 32) / width)
      throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " is too large");
    H5::StrType memType(H5::PredType::C_S1, width);
    // With null padding a string may fill its whole width. In a null-terminated type of width 4,
    // chr1 would lose its last character to the terminator; strnlen below finds the end in either
    // case.
    memType.setStrpad(H5T_STR_NULLPAD);
    std::string bytes(dims[0] * width, '\0');
    ds.read(bytes.data(), memType);
    out.reserve(dims[0]);
    for (size_t i = 0; i < dims[0]; ++i) {
      const char* s = bytes.data() + i * width;
      out.emplace_back(s, strnlen(s, width));
    }
  }
  addChecksum(dataset, out);
  return true;
}

// A variable-length string element is stored as its length (4 bytes), the
// address of a global heap collection and the object's index in it (4
// bytes); the collection is "GCOL", version 1, three reserved bytes, its
// size, then objects (index 2, references 2, reserved 4, size, data padded
// to 8 bytes) until index 0, the free space.
void PanelHdf5File::readHeapStrings(const char* dataset, const H5::DataSet& ds, hsize_t count,
                                    std::vector<std::string>& out) {
  auto bad = [&](const std::string& what) {
    throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " " + what);
  };
  if (count == 0) return;
  // An element takes at most 4 + 8 + 4 = 16 bytes, so this limit keeps the buffer for the
  // references within 4 GiB.
  if (count > (hsize_t{1} << 28)) bad("is too large");
  // The widths of addresses and sizes are set when a file is created, so they are asked for rather
  // than assumed.
  const hid_t plist = H5Fget_create_plist(id_);
  size_t addrBytes = 0, sizeBytes = 0;
  hsize_t userblock = 0;
  const bool sized = plist >= 0 && H5Pget_sizes(plist, &addrBytes, &sizeBytes) >= 0 &&
                     H5Pget_userblock(plist, &userblock) >= 0;
  if (plist >= 0) H5Pclose(plist);
  if (!sized || addrBytes < 2 || addrBytes > 8 || sizeBytes < 2 || sizeBytes > 8) bad("has an unreadable layout");
  const haddr_t at = H5Dget_offset(ds.getId());
  // Chunked or compact data has no single file offset, and the element array could not be read in
  // one piece.
  if (at == HADDR_UNDEF) bad("is not stored contiguously");
  const size_t element = 4 + addrBytes + 4;
  RawFile raw(name_);
  std::string ids, collection;
  if (!raw.read(userblock + at, count * element, ids)) bad("lies past the end of the file");
  // Many strings share one heap collection, so each collection is read once and kept under its
  // address.
  std::map<uint64_t, std::string> collections;
  out.reserve(count);
  for (hsize_t i = 0; i < count; ++i) {
    const auto* e = reinterpret_cast<const unsigned char*>(ids.data()) + i * element;
    const uint64_t length = littleEndian(e, 4), address = littleEndian(e + 4, static_cast<int>(addrBytes));
    const uint64_t index = littleEndian(e + 4 + addrBytes, 4);
    // An empty string needs no heap object, so its address and index are not followed.
    if (length == 0) {
      out.emplace_back();
      continue;
    }
    const std::string where = "element " + std::to_string(i + 1) + " ";
    auto found = collections.find(address);
    if (found == collections.end()) {
      const size_t head = 8 + sizeBytes;
      std::string header;
      // The address is tested first so that adding the user block cannot wrap around. Heap
      // addresses count from the end of that block.
      if (address > UINT64_MAX - userblock || !raw.read(userblock + address, head, header) ||
          header.compare(0, 4, "GCOL") != 0 || header[4] != 1)
        bad(where + "points to no string heap");
      const uint64_t size = littleEndian(reinterpret_cast<const unsigned char*>(header.data()) + 8,
                                         static_cast<int>(sizeBytes));
      // The size in the header includes the header itself, so a smaller value is invalid, and the
      // upper limit keeps a damaged size from asking for a huge buffer.
      if (size < head || size > (uint64_t{1} << 31) || !raw.read(userblock + address, size, collection))
        bad(where + "points to a string heap past the end of the file");
      found = collections.emplace(address, std::move(collection)).first;
    }
    const std::string& heap = found->second;
    const auto* h = reinterpret_cast<const unsigned char*>(heap.data());
    const uint64_t objectHead = 8 + sizeBytes;
    bool taken = false;
    // Walks from object to object until the wanted index turns up. With 8-byte sizes an object
    // head takes 16 bytes, so an object of 5 data bytes advances pos by 16 + 8 = 24.
    for (uint64_t pos = 8 + sizeBytes; pos + objectHead <= heap.size();) {
      const uint64_t objectIndex = littleEndian(h + pos, 2);
      const uint64_t objectSize = littleEndian(h + pos + 8, static_cast<int>(sizeBytes));
      if (objectIndex == 0) break;
      // The loop condition keeps this subtraction from going below zero, and the test keeps both
      // the string and the next pos within the heap.
      if (objectSize > heap.size() - pos - objectHead) break;
      if (objectIndex == index) {
        // An object shorter than the element's length contradicts it, so the search ends and the
        // element is reported as bad.
        if (objectSize < length) break;
        const char* s = heap.data() + pos + objectHead;
        out.emplace_back(s, strnlen(s, length));
        taken = true;
        break;
      }
      pos += objectHead + (objectSize + 7) / 8 * 8;
    }
    if (!taken) bad(where + "names no string of its heap");
  }
}

bool PanelHdf5File::readMatrix(const char* dataset, std::unique_ptr<RowMajorMatrix>& out) {
  H5::DataSet ds;
  hsize_t dims[2] = {0, 0};
  if (!openDataset(dataset, 2, true, ds, dims)) return false;
  // Matrix holds its dimensions as int, so both must fit one. The last test keeps the byte count
  // from overflowing, and checks dims[1] first because it divides by it.
  if (dims[0] > INT32_MAX || dims[1] > INT32_MAX || (dims[1] > 0 && dims[0] > SIZE_MAX / sizeof(double) / dims[1]))
    throw H5::DataSetIException("PanelHdf5File", std::string(dataset) + " is too large");
  const size_t count = static_cast<size_t>(dims[0] * dims[1]);
  auto values = std::make_unique_for_overwrite<double[]>(count > 0 ? count : 1);
  if (count > 0) ds.read(values.get(), H5::PredType::NATIVE_DOUBLE);
  addChecksum(dataset, 2, dims, values.get(), count * sizeof(double));
  // out is assigned only after the read has succeeded, so a missing dataset or an exception leaves
  // the caller's matrix in place.
  out = std::make_unique<RowMajorMatrix>(static_cast<int>(dims[0]), static_cast<int>(dims[1]), std::move(values));
  return true;
}

void PanelHdf5File::ensureGroup(const char* group) {
  if (!exists(group)) file_->createGroup(group, 0);
}

void PanelHdf5File::writeDataset(const char* group, const char* dataset, const H5::DataType& type, int rank,
                                 const hsize_t* dims, const void* buffer) {
  ensureGroup(group);
  // The first write wins: a dataset that is already there keeps its contents, without an error.
  if (exists(dataset)) return;
  H5::DataSpace space(rank, dims);
  H5::DataSet ds = file_->createDataSet(dataset, type, space, H5::DSetCreatPropList::DEFAULT);
  ds.write(buffer, type, H5::DataSpace::ALL, H5::DataSpace::ALL);
  // An explicit close can throw when it fails, which the destructors do not pass on.
  ds.close();
  space.close();
}

void PanelHdf5File::writeDoubles(const char* group, const char* dataset, const double* values, uint32_t count) {
  // Nothing to write means that not even the group is created.
  if (!values || count == 0) return;
  const hsize_t dims[1] = {count};
  writeDataset(group, dataset, H5::PredType::NATIVE_DOUBLE, 1, dims, values);
}

void PanelHdf5File::writeStrings(const char* group, const char* dataset, const char* const* values, uint32_t count) {
  if (!values || count == 0) return;
  const hsize_t dims[1] = {count};
  // For variable-length strings HDF5 takes the buffer as an array of char pointers, which is the
  // form values already has.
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
  // The column-major array of a rows x cols matrix read in row-major order is its transpose, so
  // only the dimensions are swapped: a 2 x 3 matrix is stored as 3 x 2.
  const auto values = m->toColumnMajorArray();
  const hsize_t dims[2] = {static_cast<hsize_t>(m->cols), static_cast<hsize_t>(m->rows)};
  writeDataset(group, dataset, H5::PredType::NATIVE_DOUBLE, 2, dims, values.get());
}

void PanelHdf5File::writeTargetTable(const char* group, const char* dataset,
                                     const std::vector<const IntervalRecord*>& targets) {
  if (targets.empty()) return;
  // The table is stored as one flat list of strings, contig, start and end for each target, so its
  // width is written beside it for splitting the list into rows.
  const double columns = 3.0;
  writeDoubles("/num_target_cols", "/num_target_cols/values", &columns, 1);
  std::vector<std::string> texts;
  texts.reserve(targets.size() * 2);
  char number[16];
  for (const IntervalRecord* t : targets) {
    // Half-open positions from 0 become inclusive ones from 1, so only the start moves: start 99
    // and end 200 are written as 100 and 200.
    std::snprintf(number, sizeof number, "%u", t->start + 1);
    texts.emplace_back(number);
    std::snprintf(number, sizeof number, "%u", t->end);
    texts.emplace_back(number);
  }
  // The pointers are collected only once texts is complete. Short strings keep their characters
  // inside the std::string object, so a vector that grew later would leave earlier pointers
  // dangling.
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

void PanelHdf5File::addChecksum(const char* dataset, int rank, const hsize_t* dims, const void* bytes,
                                size_t size) {
  // Name and dimensions go in before the data, so the same values under another path or in another
  // shape, 2 x 3 instead of 3 x 2, give a different checksum. Readers and writers of the checksum
  // must keep this order.
  uint32_t crc = fastCrc32(0, dataset, std::strlen(dataset) + 1);
  for (int i = 0; i < rank; ++i) {
    const uint64_t d = dims[i];
    crc = fastCrc32(crc, &d, sizeof d);
  }
  checksums_[dataset] = fastCrc32(crc, bytes, size);
}

// Strings count by their characters, whichever way the file stores them.
void PanelHdf5File::addChecksum(const char* dataset, const std::vector<std::string>& strings) {
  std::string joined;
  // The NUL after each string keeps its boundary in the checksum: without it {ab, c} and {a, bc}
  // would join to the same bytes.
  for (const std::string& s : strings) joined.append(s).push_back('\0');
  const hsize_t dims[1] = {strings.size()};
  addChecksum(dataset, 1, dims, joined.data(), joined.size());
}

uint32_t PanelHdf5File::combinedChecksum() const {
  uint32_t crc = 0;
  for (const auto& [dataset, value] : checksums_) {
    // Each step continues from the CRC so far, so the result depends on the order of the entries
    // as well as on their values. With nothing read it is 0.
    crc = fastCrc32(crc, dataset.c_str(), dataset.size() + 1);
    crc = fastCrc32(crc, &value, sizeof value);
  }
  return crc;
}

int PanelHdf5File::checkChecksum() {
  // 0 means that the file carries no checksum, 1 that it matches, and -1 that it differs or is not
  // a single integer.
  if (!exists(kChecksum)) return 0;
  H5::DataSet ds;
  hsize_t dims[1] = {0};
  openDataset(kChecksum, 1, false, ds, dims);
  if (dims[0] != 1 || ds.getTypeClass() != H5T_INTEGER) return -1;
  uint32_t stored = 0;
  ds.read(&stored, H5::PredType::NATIVE_UINT32);
  // The checksum dataset is read directly and not entered in checksums_, so it does not change the
  // value it is compared with. Having read fewer or other datasets than the stored value covers
  // shows up as a mismatch.
  return stored == combinedChecksum() ? 1 : -1;
}

void PanelHdf5File::close() {
  // The wrapper must go first: while it holds a reference, H5Fclose only lowers a count, and an
  // error in the real closing would not be seen here. Dataset calls must not follow, since file_
  // is then null.
  file_.reset();
  const hid_t id = id_;
  // Cleared before the close is tried, so that the destructor does not close the handle again if
  // this throws.
  id_ = H5I_INVALID_HID;
  // Reset so that a value left by an earlier call is not reported as the cause; EIO stands in when
  // the failure sets none.
  errno = 0;
  if (H5Fclose(id) < 0) {
    const int err = errno ? errno : EIO;
    errno = err;
    throw H5::FileIException("PanelHdf5File::close", std::strerror(err));
  }
}
