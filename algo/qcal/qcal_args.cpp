#include "algo/qcal/qcal_args.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/binary_io.h"
#include "base/string_util.h"

namespace {

bool parseTableBool(const std::string& value, bool& out) {
  if (value == "true") {
    out = true;
    return true;
  }
  if (value == "false") {
    out = false;
    return true;
  }
  return false;
}

std::string orNull(const std::string& s) { return s.empty() ? "null" : s; }

}  // namespace

bool QCalArgs::parseTableRow(const char* line) {
  std::vector<std::string> f;
  splitString(line, "\t", f);
  if (f.size() != 2) {
    fprintf(stderr, "Error: there should be 2 tokens in this line: %s\n", line);
    return false;
  }
  const std::string& key = f[0];
  const std::string& value = f[1];
  if (value == "null") return true;
  const char* v = value.c_str();
  if (key == "binary_tag_name") {
    binaryTagName = value;
  } else if (key == "default_platform") {
    defaultPlatform = value;
  } else if (key == "force_platform") {
    forcePlatform = value;
  } else if (key == "covariate") {
    splitString(v, ",", covariates);
  } else if (key == "deletions_default_quality") {
    deletionDefaultQuality = static_cast<uint8_t>(atoi(v));
  } else if (key == "insertions_default_quality") {
    insertionDefaultQuality = static_cast<uint8_t>(atoi(v));
  } else if (key == "low_quality_tail") {
    lowQualityTail = static_cast<uint8_t>(atoi(v));
  } else if (key == "mismatches_default_quality") {
    mismatchDefaultQuality = static_cast<uint8_t>(atoi(v));
  } else if (key == "indels_context_size") {
    indelContextSize = atoi(v);
  } else if (key == "maximum_cycle_value") {
    maxCycleValue = atoi(v);
  } else if (key == "mismatches_context_size") {
    mismatchContextSize = atoi(v);
  } else if (key == "quantizing_levels") {
    quantizingLevels = atoi(v);
  } else if (key == "no_standard_covs") {
    return parseTableBool(value, noStandardCovs);
  } else if (key == "run_without_dbsnp") {
    return parseTableBool(value, runWithoutDbsnp);
  }
  return true;
}

std::string QCalArgs::tableRows() const {
  auto signedByte = [](uint8_t b) { return std::to_string(static_cast<int8_t>(b)); };
  std::string s;
  s += "binary_tag_name\t" + orNull(binaryTagName) + "\n";
  s += "covariate\tReadGroupCovariate,QualityScoreCovariate,ContextCovariate,CycleCovariate\n";
  s += "default_platform\t" + orNull(defaultPlatform) + "\n";
  s += "deletions_default_quality\t" + signedByte(deletionDefaultQuality) + "\n";
  s += "force_platform\t" + orNull(forcePlatform) + "\n";
  s += "indels_context_size\t" + std::to_string(indelContextSize) + "\n";
  s += "insertions_default_quality\t" + signedByte(insertionDefaultQuality) + "\n";
  s += "low_quality_tail\t" + signedByte(lowQualityTail) + "\n";
  s += "maximum_cycle_value\t" + std::to_string(maxCycleValue) + "\n";
  s += "mismatches_context_size\t" + std::to_string(mismatchContextSize) + "\n";
  s += "mismatches_default_quality\t" + signedByte(mismatchDefaultQuality) + "\n";
  s += std::string("no_standard_covs\t") + (noStandardCovs ? "true" : "false") + "\n";
  s += "quantizing_levels\t" + std::to_string(quantizingLevels) + "\n";
  s += "recalibration_report\tnull\n";
  s += std::string("run_without_dbsnp\t") + (runWithoutDbsnp ? "true" : "false") + "\n";
  s += "solid_nocall_strategy\tTHROW_EXCEPTION\n";
  s += "solid_recal_mode\tSET_Q_ZERO\n";
  return s;
}

void QCalArgs::write(LeWriter& out) const {
  out.putI32(maxRecalQuality);
  out.putString(binaryTagName);
  out.putU32(static_cast<uint32_t>(covariates.size()));
  for (const std::string& c : covariates) out.putString(c);
  out.putString(defaultPlatform);
  out.putU8(deletionDefaultQuality);
  out.putString(forcePlatform);
  out.putI32(indelContextSize);
  out.putU8(insertionDefaultQuality);
  out.putU8(lowQualityTail);
  out.putI32(maxCycleValue);
  out.putI32(mismatchContextSize);
  out.putU8(mismatchDefaultQuality);
  out.putU8(noStandardCovs ? 1 : 0);
  out.putI32(quantizingLevels);
  out.putF64(priorQuality);
  out.putU8(runWithoutDbsnp ? 1 : 0);
  out.putI32(minQualToRecalibrate);
  out.putI32(quantizationFlag);
  out.putU8(tailThreshold);
}

bool QCalArgs::read(LeReader& in) {
  uint32_t count = 0;
  uint8_t noStd = 0, noDbsnp = 0;
  if (!in.getI32(maxRecalQuality) || !in.getString(binaryTagName) || !in.getU32(count)) return false;
  covariates.clear();
  for (uint32_t i = 0; i < count; ++i) {
    std::string c;
    if (!in.getString(c)) return false;
    covariates.push_back(std::move(c));
  }
  if (!in.getString(defaultPlatform) || !in.getU8(deletionDefaultQuality) || !in.getString(forcePlatform) ||
      !in.getI32(indelContextSize) || !in.getU8(insertionDefaultQuality) || !in.getU8(lowQualityTail) ||
      !in.getI32(maxCycleValue) || !in.getI32(mismatchContextSize) || !in.getU8(mismatchDefaultQuality) ||
      !in.getU8(noStd) || !in.getI32(quantizingLevels) || !in.getF64(priorQuality) || !in.getU8(noDbsnp) ||
      !in.getI32(minQualToRecalibrate) || !in.getI32(quantizationFlag) || !in.getU8(tailThreshold))
    return false;
  noStandardCovs = noStd != 0;
  runWithoutDbsnp = noDbsnp != 0;
  return true;
}
