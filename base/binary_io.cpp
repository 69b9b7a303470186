#include "base/binary_io.h"

#include <cstring>

void LeWriter::putU32(uint32_t v) {
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  putBytes(b, 4);
}

void LeWriter::putU64(uint64_t v) {
  uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
  putBytes(b, 8);
}

void LeWriter::putF64(double v) {
  uint64_t bits;
  std::memcpy(&bits, &v, 8);
  putU64(bits);
}

void LeWriter::putString(const std::string& s) {
  putU32(static_cast<uint32_t>(s.size()));
  putBytes(s.data(), s.size());
}

void LeWriter::putBytes(const void* data, size_t n) {
  if (ok_ && n > 0 && fwrite(data, 1, n, file_) != n) ok_ = false;
  if (checksum_ != nullptr) crc_ = checksum_(crc_, data, n);
}

bool LeReader::getBytes(void* data, size_t n) {
  if (!has(n)) return false;
  if (n > 0 && fread(data, 1, n, file_) != n) {
    remaining_ = -1;
    return false;
  }
  remaining_ -= static_cast<int64_t>(n);
  if (checksum_ != nullptr) crc_ = checksum_(crc_, data, n);
  return true;
}

bool LeReader::getU32(uint32_t& v) {
  uint8_t b[4];
  if (!getBytes(b, 4)) return false;
  v = static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
      static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool LeReader::getI32(int32_t& v) {
  uint32_t u;
  if (!getU32(u)) return false;
  v = static_cast<int32_t>(u);
  return true;
}

bool LeReader::getU64(uint64_t& v) {
  uint8_t b[8];
  if (!getBytes(b, 8)) return false;
  v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | b[i];
  return true;
}

bool LeReader::getI64(int64_t& v) {
  uint64_t u;
  if (!getU64(u)) return false;
  v = static_cast<int64_t>(u);
  return true;
}

bool LeReader::getF64(double& v) {
  uint64_t bits;
  if (!getU64(bits)) return false;
  std::memcpy(&v, &bits, 8);
  return true;
}

bool LeReader::getString(std::string& s) {
  uint32_t n;
  if (!getU32(n) || !has(n)) return false;
  s.resize(n);
  return getBytes(s.data(), n);
}
