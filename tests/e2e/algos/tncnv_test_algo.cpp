// TNcnv in the test driver only: its run stops after the het files until the
// allele-fraction segmentation and the modelling land, so the shipped
// registry does not list it yet.
#include "algo/algo_builder.h"
#include "algo/copynumber/tncnv.h"

QV_REGISTER_ALGO("TNcnv", TNcnv)
