// The copy-number algo's process-wide debug level (its option debug): at a
// non-zero level its steps print progress lines and write extra files.
#pragma once

extern int cnvDebug;
