/*
 * Holds the two debug levels, both zero until set elsewhere.
 */
#include "algo/copynumber/cnv_debug.h"

int cnvDebug = 0;
int tncnvDebug = 0;
