// Reading and removing values of a record under construction: the raw INFO
// and FORMAT texts that joint genotyping merged into it.
#pragma once

#include <string>

#include "readdata/vcf_record.h"

// The values of INFO key joined with "," (a parsed record splits them);
// false when the key is absent.
bool infoText(const VCFRecord& record, const char* key, std::string& out);
// The same for a sample's FORMAT key.
bool formatText(const VCFRecord& record, const std::string& sample, const char* key, std::string& out);
// The first value of a sample's FORMAT key; false when absent or empty.
bool firstFormatValue(const VCFRecord& record, const std::string& sample, const char* key, std::string& out);
void removeInfoKey(VCFRecord& record, const char* key);
void removeFormatKey(VCFRecord& record, const std::string& sample, const char* key);
