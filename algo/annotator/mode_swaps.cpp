// Raw-data kinds of the standard annotators and the header swaps between
// GVCF output (raw, mergeable forms) and plain VCF output (final values).
#include <cstring>

#include "algo/annotator/raw_data.h"
#include "algo/annotator/standard_annotators.h"

namespace {

bool idIs(const char* id, const char* want) { return std::strcmp(id, want) == 0; }

}  // namespace

// Chooses how an annotation is held as raw data, by id. QD and AS_QD return null, as annotate
// derives them from quality and depth, so callers must expect a null pointer. An id not named here
// gets MedianRawData.
Annotator::RawData* CoverageAnnotator::makeRawData(const char* id) {
  if (idIs(id, "DP") || idIs(id, "RAW_MQ") || idIs(id, "UDP")) return new SumRawData(id);
  // The value type and the width of 1 must match the ASSumRawData that annotate uses to parse and
  // write this key.
  if (idIs(id, "AS_RAW_MQ")) return new ASSumRawData<double>(id, 1);
  if (idIs(id, "QD") || idIs(id, "AS_QD")) return nullptr;
  return new MedianRawData(id);
}

Annotator::RawData* MQZeroAnnotator::makeRawData(const char* id) { return new SumRawData(id); }

Annotator::RawData* RankSumAnnotator::makeRawData(const char* id) {
  // The seven-character prefix covers all three raw keys that annotate fills as value histograms;
  // final AS_ ids go to the median form.
  if (std::strncmp(id, "AS_RAW_", 7) == 0) return new ASKVRawData<int, int>(id);
  return new MedianRawData(id);
}

Annotator::RawData* StrandBiasAnnotator::makeRawData(const char* id) {
  if (idIs(id, "AS_SB_TABLE")) return new ASSumRawData<int32_t>(id, 2);
  return new MedianRawData(id);
}

Annotator::RawData* MedianMetricsAnnotator::makeRawData(const char* id) { return new MedianRawData(id); }
Annotator::RawData* PhaserAnnotator::makeRawData(const char* id) { return new MedianRawData(id); }
Annotator::RawData* EntropyAnnotator::makeRawData(const char* id) { return new SumRawData(id); }

// Runs the swap in the direction of the output mode. It has to come before annotate, which tests
// hasInfo for the swapped names, such as AS_RAW_MQ in GVCF mode.
void CoverageAnnotator::addHeaderLines(VCFHeader& header) {
  if (gvcfMode()) {
    // DP stays enabled next to MIN_DP, unlike the MQ keys, where one form replaces the other.
    if (hasInfo("DP")) enableFormat("MIN_DP");
    if (hasInfo("MQ")) {
      disableInfo("MQ");
      enableInfo("RAW_MQ");
    }
    if (hasInfo("AS_MQ")) {
      disableInfo("AS_MQ");
      enableInfo("AS_RAW_MQ");
    }
  } else {
    // MIN_DP is what shows that the input was in GVCF form, so QD is switched on only in that
    // case.
    if (hasFormat("MIN_DP")) {
      disableFormat("MIN_DP");
      enableInfo("QD");
    }
    if (hasInfo("RAW_MQ")) {
      disableInfo("RAW_MQ");
      enableInfo("MQ");
    }
    if (hasInfo("AS_RAW_MQ")) {
      disableInfo("AS_RAW_MQ");
      enableInfo("AS_MQ");
    }
  }
  // The base class comes last so that it works on the swapped set of ids.
  Annotator::addHeaderLines(header);
}

void RankSumAnnotator::addHeaderLines(VCFHeader& header) {
  static const char* const kForms[][2] = {{"AS_BaseQRankSum", "AS_RAW_BaseQRankSum"},
                                          {"AS_MQRankSum", "AS_RAW_MQRankSum"},
                                          {"AS_ReadPosRankSum", "AS_RAW_ReadPosRankSum"}};
  for (const auto& form : kForms) {
    // One table serves both directions: GVCF mode goes from the final name to the raw one, plain
    // output from raw to final. An id that is not enabled is left alone.
    const char* from = gvcfMode() ? form[0] : form[1];
    const char* to = gvcfMode() ? form[1] : form[0];
    if (hasInfo(from)) {
      disableInfo(from);
      enableInfo(to);
    }
  }
  Annotator::addHeaderLines(header);
}

void StrandBiasAnnotator::addHeaderLines(VCFHeader& header) {
  if (gvcfMode()) {
    // Either of FS and SOR is enough to request SB, because one strand table serves both.
    if (hasInfo("FS") || hasInfo("SOR")) {
      disableInfo("FS");
      disableInfo("SOR");
      enableFormat("SB");
    }
    if (hasInfo("AS_FS") || hasInfo("AS_SOR")) {
      disableInfo("AS_FS");
      disableInfo("AS_SOR");
      enableInfo("AS_SB_TABLE");
    }
  } else {
    // The way back turns on both FS and SOR, even when just one had been requested before the swap
    // to SB.
    if (hasFormat("SB")) {
      disableFormat("SB");
      enableInfo("FS");
      enableInfo("SOR");
    }
    if (hasInfo("AS_SB_TABLE")) {
      disableInfo("AS_SB_TABLE");
      enableInfo("AS_FS");
      enableInfo("AS_SOR");
    }
  }
  Annotator::addHeaderLines(header);
}
