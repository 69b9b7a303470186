#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (not part of CI):
#   fuzz/build.sh && build/fuzz/bgzf_reader_fuzz -rss_limit_mb=512 -max_len=200000 CORPUS_DIR
#   build/fuzz/genome_index_fuzz -rss_limit_mb=512 -max_len=100000 CORPUS_DIR
# Seed the corpora with small files, e.g. tests/readdata/data/*.gz; for the
# index target, a kind byte (0 .idx, 1 .tbi) followed by an .idx or a
# decompressed .tbi.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX="${CXX:-clang++}"
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "fuzz/build.sh: $CXX not found; the fuzz targets need clang" >&2
  exit 1
fi
mkdir -p build/fuzz
SOURCES=(readdata/iohandle/*.cpp readdata/bgzfhandle/*.cpp readdata/linearindex/*.cpp readdata/tabix/*.cpp
         readdata/crc32*.cpp base/coop/thread_coop.cpp base/profile_timer.cpp base/sys_resources.cpp
         base/exception.cpp base/error_format_registry.cpp)
for target in bgzf_reader_fuzz genome_index_fuzz; do
  "$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
    "fuzz/$target.cpp" "${SOURCES[@]}" -ldeflate -lz -lpthread -o "build/fuzz/$target"
  echo "built build/fuzz/$target"
done
