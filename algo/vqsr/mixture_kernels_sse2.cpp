// The mixture loops with two lanes a vector, for any x86-64.
#include "algo/vqsr/mixture_kernels_body.h"
#include "algo/vqsr/mixture_kernels_internal.h"

const MixtureKernels& mixtureKernelsSse2() { return MixtureBody<2>::table(); }
