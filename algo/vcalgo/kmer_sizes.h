// The kmer_sizes option of the assembling callers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a kmer_sizes text into sizes: comma-separated integers, each read
// with automatic base detection ("0x" hexadecimal, a leading "0" octal) and
// consumed up to its comma or the end. A text led by "+" appends to sizes,
// any other replaces them; "+" alone changes nothing. An empty text empties
// sizes, or is refused when refuseEmpty. Throws InvalidArgument
// "<algo>: kmer size list <text without its '+'>" on a bad item (sizes may
// then hold the items before it).
void parseKmerSizes(const std::string& algoName, const char* text, std::vector<int32_t>& sizes,
                    bool refuseEmpty = false);

// parseKmerSizes for the assemblers, which take the smallest size as their k:
// an empty list or a size of 0 or less is refused with the same message.
void parseAssemblyKmerSizes(const std::string& algoName, const char* text, std::vector<int32_t>& sizes);
