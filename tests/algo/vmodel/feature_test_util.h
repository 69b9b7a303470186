// Feature records made from VCF text, for the variant-model tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "algo/vmodel/dna_model_apply.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

// A header with one sample "S", or none.
inline VCFHeader sampleHeader(bool withSample = true) {
  VCFHeader h;
  if (withSample) h.samples = {"S"};
  return h;
}

// The extracted features of one VCF data line (tab-separated, POS 1-based).
inline DNAModelData::VariantFeatureRecord features(const std::string& line, const VCFHeader& header = sampleHeader()) {
  std::string text = line;
  VCFCacheEvent e;
  EXPECT_EQ(e.parse(text.data()), 0) << line;
  VCFRecord record;
  DNAModelData::VariantFeatureRecord r;
  extractFeatures(copyVCFRecord(e, header, record), header, r);
  return r;
}

// The record with its codes and vector.
inline DNAModelData::VariantFeatureRecord encoded(DNAModelData::VariantFeatureRecord r) {
  static const DNAModelData::SNPEncoders snp;
  static const DNAModelData::INDELEncoders indel;
  encodeFeatures(r, snp, indel);
  return r;
}

// A line with these REF, ALT, INFO and sample columns at chr1:100, QUAL 50.
inline std::string line(const std::string& ref, const std::string& alt, const std::string& info,
                        const std::string& format = "GT", const std::string& sample = "0/1") {
  return "chr1\t100\t.\t" + ref + "\t" + alt + "\t50\t.\t" + info + "\t" + format + "\t" + sample;
}
