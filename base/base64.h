// Base64 (RFC 4648 alphabet and padding) through the TLS library's BIO filters.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Without singleLine the text is broken into lines of 64 characters, each
// ended by a newline (the last one included).
std::string base64Encode(const void* data, int length, bool singleLine);

// Resizes bytes to the text's length and decodes into it; returns the number
// of decoded bytes, 0 or negative when nothing decodes. The vector is not
// shortened: callers cut it to the result. Text without a newline is read as
// one unbroken line of any length.
int base64Decode(const std::string& text, std::vector<uint8_t>& bytes);
