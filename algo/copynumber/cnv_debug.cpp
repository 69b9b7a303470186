#include "algo/copynumber/cnv_debug.h"

int cnvDebug = 0;
