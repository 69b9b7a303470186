#include "algo/assembler/read_sequence_set.h"

const char* const kDefaultSampleName = "XXX_UNNAMED_XXX";
