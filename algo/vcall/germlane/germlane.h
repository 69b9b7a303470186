// Germlane: the second haplotype-based germline caller. It runs the
// Zovidudiru algo, engine and region code in the Germlane flavour: its own
// defaults (multi-k-mer assembly, assembler minimum base quality 6, no
// adaptor rule unless asked, phasing in every emit mode), the variant-type
// filter and read-end clipping in homopolymer runs.
#pragma once

#include "algo/vcall/zovidudiru/zovidudiru.h"

class Germlane : public Zovidudiru {
 public:
  Germlane(AlgoContext* context, int argc, char** argv);
};
