// The two annotator registries and the registration of the standard builders.
#include <cstring>

#include "algo/annotator/annotator.h"
#include "algo/annotator/raw_data.h"
#include "algo/annotator/standard_annotators.h"
#include "readdata/vcf_header.h"

namespace {

// The state behind both registries. The maps answer which builders know an ID, while the vector
// keeps the overall registration order that createAnnotators follows for its output. The pointers
// are borrowed, so a builder must outlive the registry.
struct Registries {
  AnnotatorRegistry info;
  AnnotatorRegistry format;
  std::vector<AnnotatorBuilder*> builders;

  void add(AnnotatorBuilder* builder, const char* const* infoIds, const char* const* formatIds) {
    // Add each builder once, with all its IDs. Duplicates are not checked: a builder listed twice
    // would make createAnnotators append its one annotator twice to a list whose owner frees it.
    builders.push_back(builder);
    // multimap::insert puts an equal key after the existing ones.
    for (const char* const* id = infoIds; id && *id; ++id) info.insert({*id, builder});
    for (const char* const* id = formatIds; id && *id; ++id) format.insert({*id, builder});
  }
};

// These lists end with nullptr, where add stops. An ID missing here cannot be enabled through the
// standard builders, even when its descriptor table has it.
const char* const kAlleleCountInfo[] = {"AN", "AC", "AF", "MLEAC", "MLEAF", nullptr};
const char* const kCoverageInfo[] = {"DP", "UDP", "MQ", "RAW_MQ", "QD", "AS_MQ", "AS_RAW_MQ", "AS_QD", nullptr};
const char* const kCoverageFormat[] = {"MIN_DP", nullptr};
const char* const kGQStatInfo[] = {"CCC", "NCC", "GQ_MEAN", "GQ_STDDEV", nullptr};
const char* const kInbreedingInfo[] = {"InbreedingCoeff", "AS_InbreedingCoeff", "ExcessHet", nullptr};
const char* const kMQZeroInfo[] = {"MQ0", nullptr};
const char* const kRankSumInfo[] = {"BaseQRankSum",        "ClippingRankSum",     "MQRankSum",
                                    "ReadPosRankSum",      "ReadPosEndDist",      "NBQ",
                                    "AS_BaseQRankSum",     "AS_MQRankSum",        "AS_ReadPosRankSum",
                                    "AS_RAW_BaseQRankSum", "AS_RAW_MQRankSum",    "AS_RAW_ReadPosRankSum",
                                    nullptr};
const char* const kStrandBiasInfo[] = {"FS", "SOR", "AS_FS", "AS_SOR", "AS_SB_TABLE", nullptr};
const char* const kStrandBiasFormat[] = {"SB", "SAC", nullptr};
const char* const kTandemRepeatInfo[] = {"RPA", "RU", "STR", nullptr};
const char* const kGCContentInfo[] = {"GC", nullptr};
const char* const kMedianMetricsFormat[] = {"MBQ", "MPOS", "MFRL", "MMQ", nullptr};
const char* const kPhaserFormat[] = {"PGT", "PID", nullptr};
const char* const kEntropyInfo[] = {"Entropy", nullptr};

Registries& registries() {
  // Built on the first call, so a static initialiser in another source file can register a builder
  // whatever the initialisation order, and the standard builders still come first.
  static Registries r = [] {
    // The builders are static because the registry keeps their addresses after this lambda
    // returns.
    static TemplateAnnotatorBuilder<AlleleCountAnnotator> alleleCount(kAlleleCountDescriptors);
    static TemplateAnnotatorBuilder<CoverageAnnotator> coverage(kCoverageDescriptors);
    static TemplateAnnotatorBuilder<GQStatAnnotator> gqStat(kGQStatDescriptors);
    static TemplateAnnotatorBuilder<InbreedingAnnotator> inbreeding(kInbreedingDescriptors);
    static TemplateAnnotatorBuilder<MQZeroAnnotator> mqZero(kMQZeroDescriptors);
    static TemplateAnnotatorBuilder<RankSumAnnotator> rankSum(kRankSumDescriptors);
    static TemplateAnnotatorBuilder<StrandBiasAnnotator> strandBias(kStrandBiasDescriptors);
    static TemplateAnnotatorBuilder<TandemRepeatAnnotator> tandemRepeat(kTandemRepeatDescriptors);
    static TemplateAnnotatorBuilder<GCContentAnnotator> gcContent(kGCContentDescriptors);
    static TemplateAnnotatorBuilder<MedianMetricsAnnotator> medianMetrics(kMedianMetricsDescriptors);
    static TemplateAnnotatorBuilder<PhaserAnnotator> phaser(kPhaserDescriptors);
    static TemplateAnnotatorBuilder<EntropyAnnotator> entropy(kEntropyDescriptors);
    Registries s;
    // The order of these calls fixes the order of the annotators, and of their header lines, in
    // createAnnotators.
    s.add(&alleleCount, kAlleleCountInfo, nullptr);
    s.add(&coverage, kCoverageInfo, kCoverageFormat);
    s.add(&gqStat, kGQStatInfo, nullptr);
    s.add(&inbreeding, kInbreedingInfo, nullptr);
    s.add(&mqZero, kMQZeroInfo, nullptr);
    s.add(&rankSum, kRankSumInfo, nullptr);
    s.add(&strandBias, kStrandBiasInfo, kStrandBiasFormat);
    s.add(&tandemRepeat, kTandemRepeatInfo, nullptr);
    s.add(&gcContent, kGCContentInfo, nullptr);
    s.add(&medianMetrics, nullptr, kMedianMetricsFormat);
    s.add(&phaser, nullptr, kPhaserFormat);
    s.add(&entropy, kEntropyInfo, nullptr);
    return s;
  }();
  return r;
}

}  // namespace

// With the standard builders these 17 IDs need six annotators, since IDs of one family share one:
// AC, AF, AN, MLEAC and MLEAF all go to AlleleCountAnnotator.
const char* const kDefaultInfoAnnotations[] = {
    "AC",           "AF",           "AN",        "DP",          "MLEAC",         "MLEAF",
    "MQ",           "MQ0",          "QD",        "FS",          "SOR",           "BaseQRankSum",
    "ClippingRankSum", "MQRankSum", "ReadPosRankSum", "InbreedingCoeff", "ExcessHet", nullptr};

AnnotatorRegistry& infoAnnotatorRegistry() { return registries().info; }
AnnotatorRegistry& formatAnnotatorRegistry() { return registries().format; }
const std::vector<AnnotatorBuilder*>& annotatorBuilders() { return registries().builders; }

void registerAnnotatorBuilder(AnnotatorBuilder* builder, const char* const* infoIds, const char* const* formatIds) {
  registries().add(builder, infoIds, formatIds);
}

AnnotatorBuilder* findAnnotatorBuilder(const AnnotatorRegistry& registry, const std::string& id, const Algo* algo) {
  AnnotatorBuilder* best = nullptr;
  // Starting at 0 rules out a builder that does not apply, and the strict comparison below keeps
  // the earliest on a tie. For an algo that an owned builder accepts, its 10 beats the standard 1;
  // for another algo it scores 0 and the standard one is taken.
  int bestScore = 0;
  auto range = registry.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    int score = it->second->supports(algo);
    if (score > bestScore) {
      bestScore = score;
      best = it->second;
    }
  }
  return best;
}

bool createAnnotators(const std::set<std::string>& infoIds, const std::set<std::string>& formatIds,
                      const Algo* algo, int gvcfMode, VCFHeader& header, std::vector<Annotator*>& out,
                      std::string* badId) {
  // One annotator per builder, so with the standard builders FS and SB end up in the same
  // StrandBiasAnnotator. Until every ID is resolved, this map is the sole owner.
  std::map<AnnotatorBuilder*, Annotator*> made;
  auto enable = [&](const AnnotatorRegistry& registry, const std::string& id, bool info) {
    AnnotatorBuilder* builder = findAnnotatorBuilder(registry, id, algo);
    if (!builder) {
      if (badId) *badId = id;
      return false;
    }
    // The map entry starts as null for a new builder and is filled through the reference, so a
    // later ID finds the annotator already made.
    Annotator*& annotator = made[builder];
    if (!annotator) annotator = builder->create(gvcfMode);
    if (info)
      annotator->enableInfo(id);
    else
      annotator->enableFormat(id);
    return true;
  };
  bool ok = true;
  // The sets are sorted, so badId gets the first INFO ID in that order without a builder; FORMAT
  // IDs are tried only if all INFO IDs resolve.
  for (const std::string& id : infoIds)
    if (!(ok = enable(infoAnnotatorRegistry(), id, true))) break;
  if (ok)
    for (const std::string& id : formatIds)
      if (!(ok = enable(formatAnnotatorRegistry(), id, false))) break;
  if (!ok) {
    // Neither header nor out has been touched yet, so deleting the annotators is all the undoing
    // needed.
    for (auto& entry : made) delete entry.second;
    return false;
  }
  // The map is ordered by builder address, which can differ between runs; walking the builder list
  // gives a stable order instead. Ownership passes to out here.
  for (AnnotatorBuilder* builder : annotatorBuilders()) {
    auto it = made.find(builder);
    if (it == made.end()) continue;
    it->second->addHeaderLines(header);
    out.push_back(it->second);
  }
  return true;
}
