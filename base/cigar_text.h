// CIGAR text: packed BAM CIGAR words (length << 4 | op) written as SAM text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Letter of an operation code 0-9 ("MIDNSHP=XB"); '?' for the codes 10-15,
// which have no letter.
char cigarOpLetter(uint32_t op);

// The text of count packed words: for each its decimal length then its
// letter, no separator; empty for count 0. Never fails.
std::string cigarOpsToText(size_t count, const uint32_t* words);

// The same for a whole vector of words.
std::string cigarToString(const std::vector<uint32_t>& cigar);
