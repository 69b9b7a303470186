// The prefix/suffix trimming front end for near-identical sequences, and the
// two-matrix aligner with tie marks it can use for the differing middle.
#pragma once

#include <cstdint>

#include "algo/assembler/sw/sw_engine.h"

namespace SMITHWATERMAN {

struct SWAlignOptions {
  int32_t mode = SW_MODE_CLIP;
  uint8_t tie_flags[3] = {0, 0, 0};  // any set: middles go to the tie-flagging aligner
  uint8_t realign_ambiguous = 0;     // redo an ambiguous result with the engine
  uint8_t trim_by_length_difference = 0;
};

// Front end. Removes the common prefix (and, for a reference starting with
// ten N, the common suffix), aligns only the differing middle or writes a pure
// insertion or deletion directly, and sets ambiguous_indel when an indel next
// to a removed prefix or suffix could move into it. A result with an
// ambiguous flag is redone on the whole sequences when realign_ambiguous is
// set. Refuses a weight matrix and empty sequences (fatal assertions).
void align(const SWAlignOptions& options, SWResult& result, const char* ref, int32_t ref_len,
           const char* alt, int32_t alt_len, const SWParameters& param);

// The two-matrix alignment in mode *modeRef that also sets ambiguous_path
// when its traceback passes a diagonal step that tied with a gap, or any
// insertion (modes 0-3). Gap runs of any length decode correctly.
void align(const int32_t* modeRef, SWResult& result, const char* ref, int32_t ref_len,
           const char* alt, int32_t alt_len, const SWParameters& param);

}  // namespace SMITHWATERMAN
