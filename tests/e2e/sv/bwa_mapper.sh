#!/bin/sh
exec bwa mem -v 1 -t 1 -K 10000000 "$1" -
