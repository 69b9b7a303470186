// The VCF header of the Somavix small-variant caller: FILTER, INFO and FORMAT
// lines, the annotations it runs and its sample columns.
#include "algo/onco/core/somatic_frame.h"
#include "algo/onco/somavix/somavix_algo.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"

namespace {

// One header declaration, its members in the order addInfo and addFormat take them. The
// description carries its own double quotes, as the text is handed over as it stands.
struct Line {
  const char* id;
  const char* number;
  const char* type;
  const char* description;
};

const char* const kRankSumPerSample[] = {"BaseQRankSumPS",   "ClippingRankSumPS", "MQRankSumPS",
                                         "ReadPosRankSumPS", "ReadPosEndDistPS",  "NBQPS"};

// Declared whatever syn_mode is, the LOWMQ entries included; of the tables here only the two
// low-mapping-quality INFO ones depend on the mode.
const Line kNovoFormat[] = {
    {"AFDP", "1", "Integer", "\"Read depth to calculate AF\""},
    {"DPHC", "1", "Integer", "\"Read depth of high confidence alt and ref\""},
    {"ALTHC", "1", "Integer", "\"Depth of high confidence alt\""},
    {"AFLOWMQ", "1", "Float", "\"Allele fraction of the event in the tumor with low mapq reads\""},
    {"AFDPLOWMQ", "1", "Integer", "\"Read depth to calculate AF with low mapq reads\""},
    {"DPHCLOWMQ", "1", "Integer", "\"Read depth of high confidence alt and ref with low mapq reads\""},
    {"ALTHCLOWMQ", "1", "Integer", "\"Depth of high confidence alt with low mapq reads\""},
};
const Line kNovoInfo[] = {
    {"NLODF", "1", "Float", "\"Normal LOD score at tumor frac\""},
    {"PV", "1", "Float", "\"Fisher's exact test p-value\""},
    {"PV2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads\""},
};
// Written by every synthetic mode.
const Line kLowMapQualInfo[] = {
    {"NLODLOWMQ", "1", "Float", "\"Normal LOD score with low mapq reads\""},
    {"NLODFLOWMQ", "1", "Float", "\"Normal LOD score at tumor frac with low mapq reads\""},
    {"TLODLOWMQ", "1", "Float", "\"Tumor LOD score with low mapq reads\""},
};
// Written from mode 3, with the Fisher tests.
const Line kLowMapQualPvalueInfo[] = {
    {"PVLOWMQ", "1", "Float", "\"Fisher's exact test p-value for reads with lowmq\""},
    {"PVLOWMQ2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads with lowmq\""},
};

}  // namespace

// Fills header_ and switches the annotations for the part common to derived callers.
// RErovivududaNovo::writeHeader runs it first and then adds its own lines, so a declaration placed
// here reaches that caller too.
void RErovivududaNovoBase::writeHeader() {
  addSomaticFilterLines(header_);
  header_.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
  for (const char* id : {"GQ", "GT", "PL"}) header_.addStandardFormat(id);
  addSomaticInfoLines(header_);

  // Both annotation tables end in a null pointer, the sole stop condition of these loops; an entry
  // added after the null would be ignored.
  for (const char* const* id = kSomaticFormatAnnotations; *id != nullptr; ++id) addFormatAnnotation(*id);
  for (const char* const* id = kSomaticInfoAnnotations; *id != nullptr; ++id) addInfoAnnotation(*id);
  if (param_.per_sample_ranksum)
    for (const char* id : kRankSumPerSample) addFormatAnnotation(id);
  // With phasing off, PID and PGT are removed rather than just not added, so they stay off even if
  // something switched them on earlier.
  for (const char* id : {"PID", "PGT"}) param_.phasing ? addFormatAnnotation(id) : removeFormatAnnotation(id);

  // Columns: the tumor, then the normal; each maps to its read-group sample
  // number, so that annotators find a column's reads.
  if (normal_index_ != -1)
    setSampleColumns({tumor_sample_, normal_sample_}, {tumor_index_, normal_index_});
  else
    setSampleColumns({tumor_sample_}, {tumor_index_});

  if (param_.ann_entropy) header_.addFormat("HENTROPY", "1", "Float", "\"Haplotype entropy in active region\"");
}

// The mode tests add up. With syn_mode 0 only the three kNovoInfo lines come from the INFO tables;
// 1 or 2 adds the three of kLowMapQualInfo, making six; 3 or more adds the two p-value lines as
// well, making eight.
void RErovivududaNovo::writeHeader() {
  RErovivududaNovoBase::writeHeader();
  addInfoAnnotation("FS");
  addInfoAnnotation("SOR");
  for (const Line& l : kNovoFormat) header_.addFormat(l.id, l.number, l.type, l.description);
  for (const Line& l : kNovoInfo) header_.addInfo(l.id, l.number, l.type, l.description);
  if (novo_param_.syn_mode != 0)
    for (const Line& l : kLowMapQualInfo) header_.addInfo(l.id, l.number, l.type, l.description);
  if (novo_param_.syn_mode >= 3)
    for (const Line& l : kLowMapQualPvalueInfo) header_.addInfo(l.id, l.number, l.type, l.description);
}
