#!/bin/sh
# Makes the samtools-written fixture with real base (BA) and quality (QS)
# blocks: the first 400 reads of the demo BAM, stored without a reference.
# Run from this directory; needs samtools (1.16.1 made the committed file).
set -eu
samtools view -h ../../../../demo/reads.bam | head -n 406 |
  samtools view -C --output-fmt-option version=3.0 --output-fmt-option no_ref=1 -o demo_noref.cram -
