// The order-0 and order-1 rANS block codec of CRAM 3.0 (4 interleaved
// states, frequencies normalised to 4095).
//
// Every function returns a malloc'ed buffer owned by the caller and its
// length through outSize, or null on failure (corrupt input, no memory).
// Reentrant: the large order-1 tables live in per-thread storage.
#pragma once

#include <cstdint>

// Order 0 for order 0, order 1 for anything else. inSize must be at least 1.
uint8_t* rans_compress_order(const uint8_t* in, uint32_t inSize, uint32_t* outSize, int order);
// Decodes either order, chosen by the stream's first byte.
uint8_t* rans_uncompress_any(const uint8_t* in, uint32_t inSize, uint32_t* outSize);

uint8_t* rans_compress_O0(const uint8_t* in, uint32_t inSize, uint32_t* outSize);
// Inputs of 3 bytes or fewer give an order-0 stream.
uint8_t* rans_compress_O1(const uint8_t* in, uint32_t inSize, uint32_t* outSize);
uint8_t* rans_uncompress_O0(const uint8_t* in, uint32_t inSize, uint32_t* outSize);
uint8_t* rans_uncompress_O1(const uint8_t* in, uint32_t inSize, uint32_t* outSize);
