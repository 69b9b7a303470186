// The copy-number algo's process-wide debug level (its option debug): at a
// non-zero level its steps print progress lines and write extra files.
#pragma once

extern int cnvDebug;
// The allele-aware algo's own level (its option debug), tested by the SNP
// segmentation, the segment merging and the modellers.
extern int tncnvDebug;
