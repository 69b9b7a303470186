// The VCF header of the Somavix small-variant caller: FILTER, INFO and FORMAT
// lines, the annotations it runs and its sample columns.
#include "algo/onco/tn_novo_algo.h"
#include "readdata/sam_header.h"
#include "readdata/read_cache.h"

namespace {

// One INFO or FORMAT definition, with the fields in the order in which addInfo() and addFormat()
// take them.
struct Line {
  const char* id;
  const char* number;
  const char* type;
  // The double quotes are part of the string, so a new entry has to bring its own.
  const char* description;
};

// Pairs of FILTER id and quoted description, added to the header in this order.
const char* const kFilters[][2] = {
    {"PASS", "\"Accept as a confident somatic mutation\""},
    {"alt_allele_in_normal", "\"Evidence seen in the normal sample\""},
    {"clustered_events", "\"Clustered events observed in the tumor\""},
    {"germline_risk", "\"Evidence indicates this site is germline, not somatic\""},
    {"homologous_mapping_event", "\"More than three events were observed in the tumor\""},
    {"multi_event_alt_allele_in_normal", "\"Multiple events observed in tumor and normal\""},
    {"panel_of_normals", "\"Seen in at least 2 samples in the panel of normals\""},
    {"str_contraction", "\"Site filtered due to contraction of short tandem repeat region\""},
    {"t_lod_fstar", "\"Tumor does not meet likelihood threshold\""},
    {"triallelic_site", "\"Site filtered because more than two alt alleles pass tumor LOD\""},
    {"low_t_alt_frac", "\"Site filtered due to low alt allele fraction\""},
};

// Defined for the base caller and so also for the derived one, whose writeHeader() calls the base
// version first. DB has number 0 because a VCF flag carries no value.
const Line kInfo[] = {
    {"DB", "0", "Flag", "\"dbSNP Membership\""},
    {"ECNT", "1", "Integer", "\"Number of events in this haplotype\""},
    {"HCNT", "1", "Integer", "\"Number of haplotypes that support this variant\""},
    {"MAX_ED", "1", "Integer", "\"Maximum distance between events in this active region\""},
    {"MIN_ED", "1", "Integer", "\"Minimum distance between events in this active region\""},
    {"NLOD", "1", "Float", "\"Normal LOD score\""},
    {"PON", "1", "Integer", "\"Count from Panel of Normals\""},
    {"TLOD", "1", "Float", "\"Tumor LOD score\""},
};

// Ids alone: these fields are switched on as annotations, and their type and description are not
// given here.
const char* const kFormatOn[] = {"AD", "ALT_F1R2", "ALT_F2R1", "REF_F1R2", "REF_F2R1", "FOXOG", "QSS"};
const char* const kInfoOn[] = {"RPA", "RU", "STR"};
// Switched on only when per_sample_ranksum is set.
const char* const kRankSumPerSample[] = {"BaseQRankSumPS",   "ClippingRankSumPS", "MQRankSumPS",
                                         "ReadPosRankSumPS", "ReadPosEndDistPS",  "NBQPS"};

// The LOWMQ fields in this table are declared in every mode, unlike the low-mapq INFO fields
// below, which depend on syn_mode.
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
// Kept apart from kNovoInfo because these lines are added only from syn_mode 3 upwards.
const Line kLowMapQualInfo[] = {
    {"NLODLOWMQ", "1", "Float", "\"Normal LOD score with low mapq reads\""},
    {"NLODFLOWMQ", "1", "Float", "\"Normal LOD score at tumor frac with low mapq reads\""},
    {"TLODLOWMQ", "1", "Float", "\"Tumor LOD score with low mapq reads\""},
    {"PVLOWMQ", "1", "Float", "\"Fisher's exact test p-value for reads with lowmq\""},
    {"PVLOWMQ2", "1", "Float", "\"Fisher's exact test p-value for high-confidence reads with lowmq\""},
};

}  // namespace

// Adds the definitions, switches on the annotations and then builds the sample columns. It reads
// the sample count from the read cache's header, so the context and its read cache have to be in
// place before the call.
void RErovivududaNovoBase::writeHeader() {
  for (const auto& f : kFilters) header_.addDefinition("FILTER", f[0], "Description", f[1], nullptr);
  header_.addFormat("AF", "1", "Float", "\"Allele fraction of the event in the tumor\"");
  for (const char* id : {"GQ", "GT", "PL"}) header_.addStandardFormat(id);
  for (const Line& l : kInfo) header_.addInfo(l.id, l.number, l.type, l.description);

  // The annotation calls take an id only, whereas the tables above supply complete definitions.
  for (const char* id : kFormatOn) addFormatAnnotation(id);
  for (const char* id : kInfoOn) addInfoAnnotation(id);
  if (param_.per_sample_ranksum)
    for (const char* id : kRankSumPerSample) addFormatAnnotation(id);
  // With phasing off the two ids are actively removed, so they are absent even if they had been
  // switched on before this point.
  for (const char* id : {"PID", "PGT"}) param_.phasing ? addFormatAnnotation(id) : removeFormatAnnotation(id);

  // Columns: the tumor, then the normal; each maps to its read-group sample
  // number, so that annotators find a column's reads.
  sampleNames_.clear();
  // All three lists are emptied before filling, so a repeated call rebuilds the columns instead of
  // appending them again.
  sampleInputIndex_.clear();
  header_.samples.clear();
  sampleNames_.push_back(tumor_sample_);
  sampleInputIndex_.push_back(tumor_index_);
  // Without a normal sample the output has the tumor column alone.
  if (normal_index_ != -1) {
    sampleNames_.push_back(normal_sample_);
    sampleInputIndex_.push_back(normal_index_);
  }
  const size_t inputSamples = context_->readCache->header()->samples.size();
  // The inverse of sampleInputIndex_, with -1 for input samples that have no column. With three
  // input samples, tumor number 2 and normal number 0, sampleInputIndex_ is {2, 0} and this
  // becomes {1, -1, 0}.
  sampleOutputIndex_.assign(inputSamples, -1);
  // A sample number outside the input header is skipped, which keeps the write within bounds; its
  // column still exists but has no reverse entry. Should both columns share a number, the normal's
  // entry wins as the later one.
  for (size_t c = 0; c < sampleInputIndex_.size(); ++c)
    if (sampleInputIndex_[c] >= 0 && static_cast<size_t>(sampleInputIndex_[c]) < inputSamples)
      sampleOutputIndex_[static_cast<size_t>(sampleInputIndex_[c])] = static_cast<int>(c);
  // Added in the order of sampleNames_, so that a column number means the same in the header and
  // in both index lists.
  for (const std::string& s : sampleNames_) header_.addSample(s);

  if (param_.ann_entropy) header_.addFormat("HENTROPY", "1", "Float", "\"Haplotype entropy in active region\"");
}

// The base lines and columns come first; this adds the fields of the derived caller to the same
// header.
void RErovivududaNovo::writeHeader() {
  RErovivududaNovoBase::writeHeader();
  addInfoAnnotation("FS");
  addInfoAnnotation("SOR");
  for (const Line& l : kNovoFormat) header_.addFormat(l.id, l.number, l.type, l.description);
  for (const Line& l : kNovoInfo) header_.addInfo(l.id, l.number, l.type, l.description);
  // This is a lower bound, so modes above 3 declare the low-mapq INFO fields as well.
  if (novo_param_.syn_mode >= 3)
    for (const Line& l : kLowMapQualInfo) header_.addInfo(l.id, l.number, l.type, l.description);
}
