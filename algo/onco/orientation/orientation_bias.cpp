#include "algo/onco/orientation/orientation_bias.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "algo/algo_builder.h"
#include "algo/onco/orientation/orientation_bias_model.h"
#include "algo/option_value.h"
#include "algo/read_filter_chain.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "base/tempfile.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"

using orientation::OrientationSite;

namespace {

const OptionSpec kOptions[] = {
    {"min_base_qual", 1, 0, "Minimum base quality (default: 20)"},
    {"min_map_qual", 1, 0, nullptr},
    {"min_median_map_qual", 1, 0, "Minimum median mapping quality for model training (default: 50)"},
    {"max_depth", 1, 0, "Depth larger than this value will be under the same group (default: 200)"},
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"max_indel_ratio", 2, 0, nullptr},
    {"f1r2_stats", 1, 0, nullptr, kOutputPrefix},
    {"trim_itr_errors", 1, 0, nullptr},
    {"read_flag_mask", 2, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr uint32_t kFixedFlagBits = 0x360204;
const char kBases[] = "ACGT";

// The context number 0 to 63 of three reference letters, -1 unless all are ACGT.
int contextNumber(const char* w) {
  int n = 0;
  for (int k = 0; k < 3; ++k) {
    const int b = orientation::baseIndex[static_cast<unsigned char>(w[k])];
    if (b > 3) return -1;
    n = n * 4 + b;
  }
  return n;
}

void bump(std::vector<int>& byDepth, int depth) {
  if (byDepth.size() <= static_cast<size_t>(depth)) byDepth.resize(static_cast<size_t>(depth) + 1, 0);
  ++byDepth[static_cast<size_t>(depth)];
}

void moveCounts(std::vector<int>& byDepth, std::map<int, int>& into) {
  for (size_t d = 0; d < byDepth.size(); ++d)
    if (byDepth[d]) into[static_cast<int>(d)] += byDepth[d];
  byDepth.clear();
}

}  // namespace

OrientationBias::OrientationBias(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  if (context->mode == kModeHelp) {
    OptionTable table;
    table.add(kOptions);
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n         --algo %s "
            "[algo_options] output_orientation_prior.tsv\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  parseOptions(argc, argv);

  if (context->reference == nullptr) {
    if (context->readCache == nullptr)
      throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name_.c_str()));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  }
  if (context->readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name_.c_str()));
  if (tumorSample_.empty()) throw InvalidArgument(name_ + ": Missing tumor sample name");
  bool found = false;
  for (const ReadGroupRecord& rg : context->readCache->header()->readGroups)
    if (rg.sample && tumorSample_ == rg.sample) found = true;
  if (!found)
    throw InvalidArgument(name_ + ": sample name not found: " + tumorSample_ + ". " +
                          samplesHeldText("The bam file", readGroupSampleNames(*context->readCache->header())));

  if (!f1r2Stats_.empty()) {
    refHistogramPath_ = f1r2Stats_ + ".ref_histogram";
    altHistogramPath_ = f1r2Stats_ + ".alt_histogram";
    altTablePath_ = f1r2Stats_ + ".alt_table";
    for (const std::string* path : {&refHistogramPath_, &altHistogramPath_, &altTablePath_})
      noteRunFile("f1r2_stats", *path, kOutputFile);
  }
  try {
    refHistograms_.init(orientation::orientationContexts, &bins_);
    altHistograms_.init(orientation::altHistogramNames, &bins_);
  } catch (const std::bad_alloc&) {
    throw InvalidArgument(name_ + ": max_depth value " + std::to_string(maxDepth_) +
                          " is too large: its depth histograms cannot be allocated");
  }
}

OrientationBias::~OrientationBias() {
  if (altTable_) fclose(altTable_);
  if (altTableTemporary_ && !altTablePath_.empty()) {
    unlink(altTablePath_.c_str());
    keepOnFailure(altTablePath_);
  }
}

void OrientationBias::parseOptions(int argc, char** argv) {
  OptionTable table;
  table.add(kOptions);
  const auto options = collectOptions(name_, table, argc, argv);
  auto quality = [&](const char* o, const std::string& v) {
    return parseIntOption(name_, o, v.c_str(), 0, 255, OptionWording::kSentence);
  };
  for (const auto& [o, v] : options) {
    if (o == "min_base_qual") minBaseQual_ = quality("min_base_qual", v);
    else if (o == "min_map_qual") minMapQual_ = quality("min_map_qual", v);
    else if (o == "min_median_map_qual") minMedianMapQual_ = quality("min_median_map_qual", v);
    else if (o == "max_depth") maxDepth_ = parseIntOption(name_, "max_depth", v.c_str(), 1, INT_MAX, OptionWording::kSentence);
    else if (o == "tumor_sample") tumorSample_ = v;
    else if (o == "f1r2_stats") f1r2Stats_ = v;
    else if (o == "trim_itr_errors")
      trimItrErrors_ = parseIntOption(name_, "trim_itr_errors", v.c_str(), 0, 1, OptionWording::kSentence);
    else if (o == "max_indel_ratio" || o == "read_flag_mask") {
      // Both take an optional argument: the value must be attached with "=".
      if (v.empty())
        throw InvalidArgument(formatErrorMessage("%s: Invalid %s value (none: give it as --%s=VALUE).\n",
                                                 name_.c_str(), o.c_str(), o.c_str()));
      if (o == "max_indel_ratio")
        maxIndelRatio_ = static_cast<float>(parseDoubleOption(name_, "max_indel_ratio", v.c_str(), 0, FLT_MAX,
                                                              OptionWording::kSentence));
      else readFlagMask_ = parseReadFlagMask(readFlagMask_, v.c_str(), kFixedFlagBits);
    }
  }
  // The histograms hold a 32-bit count per depth for each of 448 names.
  const double bytes = (64.0 + 384.0) * 4.0 * maxDepth_ + 4.0 * maxDepth_;
  const double memory = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGESIZE));
  if (maxDepth_ == INT_MAX || (memory > 0 && bytes > memory / 2))
    throw InvalidArgument(name_ + ": max_depth value " + std::to_string(maxDepth_) +
                          " is too large: its depth histograms would need " +
                          std::to_string(static_cast<long long>(bytes / 1048576)) + " MB");
  try {
    bins_.build(1, maxDepth_ + 1, maxDepth_);
  } catch (const std::bad_alloc&) {
    throw InvalidArgument(name_ + ": max_depth value " + std::to_string(maxDepth_) +
                          " is too large: its depth histograms cannot be allocated");
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  outputPath_ = argv[optind];
  if (outputPath_.empty()) throw InvalidArgument(name_ + ": missing output file");
}

void OrientationBias::init() {
  Algo::init();
  if (context_->mode == kModeHelp) return;
  openOutputs();
  filters_ = std::make_unique<ReadFilterChain>(name_, context_, readFlagMask_);
  addSomaticReadFilters(*filters_, name_, minMapQual_, trimItrErrors_ != 0);
}

void OrientationBias::openOutputs() {
  auto open = [this](TextOutput& out, const std::string& path) {
    if (int err = out.tryOpen(path)) throw InvalidArgument(name_ + ": cannot open file " + path + ", " + strerror(err));
  };
  open(priorTable_, outputPath_);
  if (!f1r2Stats_.empty()) {
    open(refHistogramFile_, refHistogramPath_);
    open(altHistogramFile_, altHistogramPath_);
    open(altTableOutput_, altTablePath_);
    altTable_ = altTableOutput_.stream();
  } else {
    // A new file of its own: never a user's file of that name, nor a link.
    altTablePath_ = ::tempfile(partFolder(context_->tempDir, outputPath_), outputPath_ + ".alt_table", 0);
    altTableTemporary_ = true;
    const int fd = ::open(altTablePath_.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 || !(altTable_ = fdopen(fd, "w"))) {
      const int err = errno;
      if (fd >= 0) close(fd);
      throw InvalidArgument(name_ + ": cannot open file " + altTablePath_ + ", " + strerror(err));
    }
  }
  orientation::writeAltTableHeader(altTable_, tumorSample_);
}

Algo::Engine* OrientationBias::createEngine(AlgoContext* context) { return new Engine(context, this); }

void OrientationBias::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Result> r(dynamic_cast<Result*>(result));
  if (!r) {
    delete result;
    throw RuntimeError(name_ + ": internal error: a shard result of another algo");
  }
  refHistograms_.addCounts(r->refDepthCounts);
  altHistograms_.addCounts(r->altDepthCounts);
  for (const OrientationSite& s : r->altSites) orientation::writeAltSite(altTable_, s);
}

void OrientationBias::finish() {
  std::string readPath = altTablePath_;
  if (altTableTemporary_) {
    FILE* f = altTable_;
    altTable_ = nullptr;
    const bool failed = ferror(f) != 0;
    if (fclose(f) != 0 || failed)
      throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", altTablePath_.c_str(),
                                            strerror(errno ? errno : EIO)));
  } else {
    altTable_ = nullptr;
    if (int err = altTableOutput_.close())
      throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", altTablePath_.c_str(), strerror(err)));
    readPath = altTableOutput_.writePath();
  }
  const orientation::AltSiteMap altSites = orientation::readAltTable(readPath, name_);
  if (altTableTemporary_) {
    unlink(altTablePath_.c_str());
    keepOnFailure(altTablePath_);
    altTableTemporary_ = false;
  } else {
    orientation::writeHistogramFile(refHistograms_, refHistogramFile_.stream(), tumorSample_);
    orientation::writeHistogramFile(altHistograms_, altHistogramFile_.stream(), tumorSample_);
  }
  orientation::foldRefHistograms(refHistograms_);
  orientation::foldAltHistograms(altHistograms_);

  OrientationBiasModel model;
  model.initialize();
  model.learn(refHistograms_, altHistograms_, altSites);
  for (const std::string& c : model.contexts)
    fprintf(stderr, "%s: warning: Reference context %s failed to converge in %d iterations.\n", name_.c_str(),
            c.c_str(), model.maxIterations);
  model.writePriorTable(priorTable_.stream(), tumorSample_);

  // Every file is checked before any gets its name.
  std::vector<TextOutput*> outputs{&priorTable_};
  if (!f1r2Stats_.empty()) outputs.insert(outputs.end(), {&refHistogramFile_, &altHistogramFile_, &altTableOutput_});
  for (TextOutput* out : outputs) {
    if (out == &altTableOutput_) continue;  // closed above
    if (int err = out->close())
      throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(), out->path().c_str(),
                                            strerror(err)));
  }
  // One set, named in one sequence.
  std::vector<PendingOutput*> set;
  for (TextOutput* out : outputs) set.push_back(out->pending());
  commitTogether(set);
}

// --- Engine -------------------------------------------------------------------

OrientationBias::Engine::Engine(AlgoContext* context, OrientationBias* algo)
    : Algo::Engine(context, algo),
      algo_(algo),
      filters_(algo->filters().clone(context)),
      refCounts_(64),
      altCounts_(64 * 8) {}

OrientationBias::Engine::~Engine() = default;

void OrientationBias::Engine::start() {
  Algo::Engine::start();
  previousEnd_ = context_->shard.start;
  altSites_.clear();
}

bool OrientationBias::Engine::isTumorRead(const Read& read) {
  if (read.readGroup != lastGroup_ || !lastGroup_) {
    lastGroup_ = read.readGroup;
    lastGroupIsTumor_ = lastGroup_ && lastGroup_->sample && algo_->tumorSample() == lastGroup_->sample;
  }
  return lastGroupIsTumor_;
}

OrientationSite* OrientationBias::Engine::siteAt(uint32_t pos) {
  if (pos < siteOrigin_ || pos - siteOrigin_ >= siteCount_) return nullptr;
  return &sites_[pos - siteOrigin_];
}

void OrientationBias::Engine::process(uint32_t a, uint32_t b) {
  windowStart_ = b;
  filters_->advance(previousEnd_);
  previousEnd_ = b;
  const uint32_t l = a == 0 ? 0 : a - 1;
  reference_.resize(static_cast<size_t>(b) + 1 - l);
  const int u = context_->reference->getSequence(context_->shard.contig, l, b + 1, reference_.data());
  if (u <= 0) return;
  const uint32_t effectiveEnd = std::min(l + static_cast<uint32_t>(u), b);
  if (filters_->fetch(a, effectiveEnd, reads_) <= 0) return;
  siteCount_ = u >= 3 ? static_cast<size_t>(u) - 2 : 0;
  siteOrigin_ = l + 1;
  if (sites_.size() < siteCount_) sites_.resize(siteCount_);
  for (size_t i = 0; i < siteCount_; ++i) {
    OrientationSite& s = sites_[i];
    s.context.assign(reference_.data() + i, 3);
    std::fill(std::begin(s.baseCounts), std::end(s.baseCounts), 0);
    std::fill(std::begin(s.f1r2Counts), std::end(s.f1r2Counts), 0);
    s.refCount = s.altCount = s.refF1r2 = s.altF1r2 = s.depth = s.indelCount = s.medianMapQual = 0;
    s.mapQuals.clear();
    s.altBase = 'N';
  }
  for (Read* read : reads_) countRead(*read, a, effectiveEnd);

  const float ratio = algo_->maxIndelRatio();
  for (size_t i = 0; i < siteCount_; ++i) {
    OrientationSite& s = sites_[i];
    orientation::summarizeSite(s);
    if (s.depth == 0) continue;
    if (!(static_cast<float>(s.depth) * ratio >= static_cast<float>(s.indelCount))) continue;
    if (s.medianMapQual < algo_->minMedianMapQual()) continue;
    if (s.altCount >= 2) {
      altSites_.push_back(s);
      continue;
    }
    const int ctx = contextNumber(s.context.data());
    const char* orient = nullptr;
    int base = 0, f2r1 = 0;
    if (s.altCount == 1) {
      base = orientation::baseIndex[static_cast<unsigned char>(s.altBase)];
      f2r1 = s.f1r2Counts[base] >= 1 ? 0 : 1;
      orient = f2r1 ? "_F2R1" : "_F1R2";
    }
    if (ctx >= 0) {
      bump(s.altCount == 0 ? refCounts_[static_cast<size_t>(ctx)] : altCounts_[static_cast<size_t>(ctx * 8 + base * 2 + f2r1)],
           s.depth);
    } else if (s.altCount == 0) {
      ++otherRefCounts_[s.context][s.depth];
    } else {
      ++otherAltCounts_[s.context + "_" + s.altBase + orient][s.depth];
    }
  }
}

void OrientationBias::Engine::countRead(Read& read, uint32_t a, uint32_t effectiveEnd) {
  if (!isTumorRead(read) || read.end == read.pos) return;
  CigarWalk w;
  cigarWalkInit(read, w, 0, UINT32_MAX, kCigarKindMatch | kCigarKindDel);
  // Short inserts: the bases past the mate's start are adapter.
  const int64_t tlen = read.isize;
  const bool reverse = (read.flag & 0x10) != 0;
  if (tlen != 0 && tlen <= 100 && (read.flag & 0xD) == 0x1 && reverse != ((read.flag & 0x20) != 0)) {
    if (!reverse) {
      if (static_cast<int64_t>(read.mpos) + tlen >= static_cast<int64_t>(read.pos))
        w.winEnd = static_cast<uint32_t>(std::min<int64_t>(w.winEnd, static_cast<int64_t>(read.pos) + std::llabs(tlen)));
    } else if (static_cast<int64_t>(read.end) > static_cast<int64_t>(read.mpos) + 1) {
      w.winStart = std::max(w.winStart, read.mpos);
    }
  }
  if (w.winStart >= w.winEnd) return;
  const bool f1r2 = ((read.flag & 0x41) == 0x41) != reverse;
  while (cigarWalkNext(read, w)) {
    if (w.refStart >= effectiveEnd) break;
    if (w.refEnd <= a) continue;
    countBlock(read, w, f1r2);
  }
}

void OrientationBias::Engine::countBlock(Read& read, const CigarWalk& w, bool f1r2) {
  const int minQual = algo_->minBaseQual();
  const uint8_t q = read.mapq;
  if (w.kind == kCigarKindDel) {
    if (minQual > 15) return;
    for (uint32_t p = w.refStart; p < w.refEnd; ++p)
      if (OrientationSite* s = siteAt(p)) {
        ++s->indelCount;
        s->mapQuals.push_back(q);
      }
    return;
  }
  const uint8_t* qual = read.getQual();
  const char* seq = read.getSeq();
  bool marked = false;
  if (w.nextKind == kCigarKindDel && qual[w.queryEnd - 1] > minQual) {
    if (OrientationSite* s = siteAt(w.refEnd - 1)) ++s->indelCount;
    marked = true;
  }
  if (!(marked && w.refEnd - w.refStart == 1) && w.prevKind == kCigarKindIns && qual[w.queryStart] > minQual)
    if (OrientationSite* s = siteAt(w.refStart)) ++s->indelCount;
  for (uint32_t p = w.refStart; p < w.refEnd; ++p) {
    OrientationSite* s = siteAt(p);
    if (!s) continue;
    const uint32_t off = p - w.refStart + w.queryStart;
    if (qual[off] <= minQual) continue;
    const int b = orientation::baseIndex[static_cast<unsigned char>(seq[off])];
    if (b > 3) continue;
    ++s->baseCounts[b];
    s->mapQuals.push_back(q);
    if (f1r2) ++s->f1r2Counts[b];
  }
}

Algo::Result* OrientationBias::Engine::end() {
  filters_->advance(UINT32_MAX);
  auto* r = new Result;
  r->altSites = std::move(altSites_);
  altSites_.clear();
  for (int c = 0; c < 64; ++c) {
    const std::string& context = orientation::orientationContexts[static_cast<size_t>(c)];
    if (!refCounts_[static_cast<size_t>(c)].empty()) moveCounts(refCounts_[static_cast<size_t>(c)], r->refDepthCounts[context]);
    for (int k = 0; k < 8; ++k) {
      std::vector<int>& v = altCounts_[static_cast<size_t>(c * 8 + k)];
      if (v.empty()) continue;
      const std::string name = context + "_" + kBases[k / 2] + (k % 2 ? "_F2R1" : "_F1R2");
      moveCounts(v, r->altDepthCounts[name]);
    }
  }
  for (auto& [name, depths] : otherRefCounts_)
    for (const auto& [d, n] : depths) r->refDepthCounts[name][d] += n;
  for (auto& [name, depths] : otherAltCounts_)
    for (const auto& [d, n] : depths) r->altDepthCounts[name][d] += n;
  otherRefCounts_.clear();
  otherAltCounts_.clear();
  return r;
}

QV_REGISTER_ALGO("OrientationBias", OrientationBias)
