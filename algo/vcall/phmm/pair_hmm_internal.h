// Helpers shared by the pair-HMM models.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "algo/vcall/phmm/pair_hmm_input.h"

namespace phmm_detail {

using Params = std::map<std::string, double>;

// Each takes the named value when present and valid: true when it is absent
// or taken; false (the message printed to standard error, `field` kept) when
// it is rejected.
bool takeUint8(const Params& params, const char* name, uint8_t& field);
bool takeInt(const Params& params, const char* name, int& field);
bool takeDouble(const Params& params, const char* name, double& field);

// The models' debug line: name, 1-based reference span, bases, base
// qualities as characters, insertion and deletion characters.
void printReadLine(const PairHMMRead& read, const uint8_t* quals, const char* ins, const char* del);

}  // namespace phmm_detail
