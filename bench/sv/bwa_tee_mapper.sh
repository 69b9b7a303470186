#!/bin/sh
# bwa_mapper.sh that also keeps the FASTQ it is given: bwa_tee_mapper.sh COPY REFERENCE
tee "$1" | bwa mem -v 1 -t 1 -K 10000000 "$2" -
