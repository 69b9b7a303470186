// Binary records in files with a fixed byte order: integers and doubles are
// written and read little-endian whatever the host, strings as a uint32 byte
// length followed by their bytes. Readers know how many bytes are left, so a
// length read from a file is checked against the file before anything is
// allocated for it. Given a checksum routine, both keep a running checksum of
// the bytes passed, for one that ends a file.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

// Continues a running checksum (crc) over length more bytes: zlib's crc32
// form, which readdata's fastCrc32 has.
using ChecksumFunction = uint32_t (*)(uint32_t crc, const void* data, uint64_t length);

class LeWriter {
 public:
  // Writes to file (not owned). Errors are remembered, not thrown: check ok().
  explicit LeWriter(FILE* file, ChecksumFunction checksum = nullptr) : file_(file), checksum_(checksum) {}

  void putU8(uint8_t v) { putBytes(&v, 1); }
  void putI32(int32_t v) { putU32(static_cast<uint32_t>(v)); }
  void putU32(uint32_t v);
  void putI64(int64_t v) { putU64(static_cast<uint64_t>(v)); }
  void putU64(uint64_t v);
  void putF64(double v);
  void putString(const std::string& s);
  // Raw bytes, written as they are.
  void putBytes(const void* data, size_t n);
  bool ok() const { return ok_; }
  // Of every byte put so far (0 without a checksum routine).
  uint32_t crc() const { return crc_; }

 private:
  FILE* file_;
  ChecksumFunction checksum_;
  bool ok_ = true;
  uint32_t crc_ = 0;
};

class LeReader {
 public:
  // Reads file (not owned) from its current position; size is the number of
  // bytes from there to its end.
  LeReader(FILE* file, int64_t size, ChecksumFunction checksum = nullptr)
      : file_(file), checksum_(checksum), remaining_(size) {}

  // Each returns false, leaving the value unspecified, when the file ends first.
  [[nodiscard]] bool getU8(uint8_t& v) { return getBytes(&v, 1); }
  [[nodiscard]] bool getI32(int32_t& v);
  [[nodiscard]] bool getU32(uint32_t& v);
  [[nodiscard]] bool getI64(int64_t& v);
  [[nodiscard]] bool getU64(uint64_t& v);
  [[nodiscard]] bool getF64(double& v);
  // False when the stored length runs past the end of the file.
  [[nodiscard]] bool getString(std::string& s);
  [[nodiscard]] bool getBytes(void* data, size_t n);
  // Whether n more bytes are left, without reading them.
  bool has(uint64_t n) const { return remaining_ >= 0 && static_cast<uint64_t>(remaining_) >= n; }
  int64_t remaining() const { return remaining_; }
  // Of every byte read so far (0 without a checksum routine).
  uint32_t crc() const { return crc_; }

 private:
  FILE* file_;
  ChecksumFunction checksum_;
  int64_t remaining_;
  uint32_t crc_ = 0;
};
