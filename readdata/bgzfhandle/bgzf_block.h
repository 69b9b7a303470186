// Internals shared by the BGZF reader, writer and block-compression tasks.
#pragma once

#include <cstdint>
#include <cstring>

struct libdeflate_compressor;

namespace bgzf_detail {

inline uint16_t get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t get32(const uint8_t* p) {
  return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}
inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The calling thread's 65536-byte buffer for one compressed block.
uint8_t* threadScratch();
// Our level (-1 default, 0..9) as the compressor's.
int libdeflateLevel(int level);
// The calling thread's compressor of a libdeflate level (0..12), kept across
// blocks and files; null when memory runs out.
libdeflate_compressor* threadCompressor(int level);
// One whole block of length input bytes into out (65536 bytes): its size, or -1.
int compressBlock(libdeflate_compressor* c, const uint8_t* in, int length, uint8_t* out);

}  // namespace bgzf_detail
