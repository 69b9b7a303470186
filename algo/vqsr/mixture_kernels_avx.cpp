// The mixture loops with four lanes a vector; built with -mavx and only
// chosen when the processor has AVX.
#include "algo/vqsr/mixture_kernels_body.h"
#include "algo/vqsr/mixture_kernels_internal.h"

const MixtureKernels& mixtureKernelsAvx() { return MixtureBody<4>::table(); }
