#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (not part of CI):
#   fuzz/build.sh && build/fuzz/bgzf_reader_fuzz -rss_limit_mb=512 -max_len=200000 CORPUS_DIR
# Seed the BGZF corpus with small BGZF files, e.g. tests/readdata/data/*.gz.
set -euo pipefail
cd "$(dirname "$0")/.."
CXX="${CXX:-clang++}"
if ! command -v "$CXX" >/dev/null 2>&1; then
  echo "fuzz/build.sh: $CXX not found; the fuzz targets need clang" >&2
  exit 1
fi
mkdir -p build/fuzz
# File handles with BGZF and the genome indexes they open by name.
HANDLES=(readdata/iohandle/*.cpp readdata/bgzfhandle/*.cpp readdata/linearindex/*.cpp readdata/tabix/*.cpp
         readdata/crc32*.cpp base/coop/thread_coop.cpp base/profile_timer.cpp base/sys_resources.cpp
         base/exception.cpp base/error_format_registry.cpp base/url_mask.cpp base/failure_cleanup.cpp)
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/bgzf_reader_fuzz.cpp "${HANDLES[@]}" -ldeflate -lz -lpthread -o build/fuzz/bgzf_reader_fuzz
echo "built build/fuzz/bgzf_reader_fuzz"
# The BAM record decoder: seed with uncompressed BAM content (gzip -dc < x.bam).
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/bam_record_fuzz.cpp readdata/bam_record.cpp readdata/bamimpl/*.cpp readdata/bam_handle/*.cpp \
  "${HANDLES[@]}" -ldeflate -lz -lpthread -o build/fuzz/bam_record_fuzz
echo "built build/fuzz/bam_record_fuzz"
# The .bai loader: seed with fuzz/corpus/bai_index.
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/bai_index_fuzz.cpp readdata/bam_record.cpp readdata/bamimpl/*.cpp readdata/bam_handle/*.cpp \
  "${HANDLES[@]}" -ldeflate -lz -lpthread -o build/fuzz/bai_index_fuzz
echo "built build/fuzz/bai_index_fuzz"
# The .idx and .tbi loaders: seed with a kind byte (0 .idx, 1 .tbi) followed by
# an .idx file or a decompressed .tbi (tests/readdata/data).
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/genome_index_fuzz.cpp "${HANDLES[@]}" -ldeflate -lz -lpthread -o build/fuzz/genome_index_fuzz
echo "built build/fuzz/genome_index_fuzz"
# The input header merge: seed with header texts (samtools view -H x.bam).
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/sam_header_fuzz.cpp readdata/sam_header.cpp readdata/read_group_modifier.cpp readdata/raw_read_filter.cpp \
  readdata/bam_record.cpp readdata/bamimpl/*.cpp readdata/bam_handle/*.cpp base/string_util.cpp \
  "${HANDLES[@]}" -ldeflate -lz -lpthread -o build/fuzz/sam_header_fuzz
echo "built build/fuzz/sam_header_fuzz"
# The VCF text parsers: seed with VCF files (tests/readdata/data/*.vcf).
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/vcf_text_fuzz.cpp readdata/vcf_field_iterator.cpp readdata/vcf_header.cpp readdata/vcf_record.cpp \
  base/string_util.cpp "${HANDLES[@]}" -ldeflate -lz -lpthread -o build/fuzz/vcf_text_fuzz
echo "built build/fuzz/vcf_text_fuzz"
# The raw annotation accumulators: seed with raw INFO texts ("20,1|30,2", "3600.000|1800.000").
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/raw_annotation_fuzz.cpp algo/annotator/raw_data.cpp algo/annotator/annotator.cpp readdata/vcf_header.cpp \
  readdata/vcf_record.cpp readdata/vcf_field_iterator.cpp base/string_util.cpp "${HANDLES[@]}" -ldeflate -lz -lpthread \
  -o build/fuzz/raw_annotation_fuzz
echo "built build/fuzz/raw_annotation_fuzz"
# The CRAM file layer: seed with CRAM files (tests/readdata/cram/data/*.cram). The driver's
# CRAM handle, index and writer (fun4cram) are left out: they pull in the BAM layer.
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/cram_container_fuzz.cpp readdata/cram/*.cpp readdata/fun4cram/cram_ref*.cpp readdata/fa_handle.cpp \
  readdata/bam_record.cpp base/cigar_text.cpp base/output_file.cpp "${HANDLES[@]}" \
  -ldeflate -lz -lbz2 -llzma -lcrypto -lpthread -o build/fuzz/cram_container_fuzz
echo "built build/fuzz/cram_container_fuzz"
# The HTTP answer reader: seed with raw answers ("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx").
"$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
  fuzz/http_response_fuzz.cpp base/http/http_message.cpp base/url_mask.cpp -lssl -lcrypto \
  -o build/fuzz/http_response_fuzz
echo "built build/fuzz/http_response_fuzz"
# TNfilter's contamination and segmentation table readers: seed with fuzz/corpus/<name>.
for t in contamination_table segmentation_table; do
  "$CXX" -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
    fuzz/${t}_fuzz.cpp algo/onco/tnfilter/tn_filter_tables.cpp algo/onco/core/table_file.cpp base/exception.cpp \
    base/error_format_registry.cpp base/text_parse.cpp -o build/fuzz/${t}_fuzz
  echo "built build/fuzz/${t}_fuzz"
done
# The calibration-table, score-info, amplicon-table, GVCF-record, SV-evidence,
# orientation-table, model-document, "#FGQB"-line and merge-part targets need
# the algo or VCF-writer layers and are not built here. CMake builds every
# target of this folder around a replay main (tests/fuzz_replay.cmake) that
# runs fuzz/corpus/<name>, its damaged forms and fixed mutations in CI.
