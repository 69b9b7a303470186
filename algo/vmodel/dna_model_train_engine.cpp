// DNAModelTrain's engine: the labelled calls of each training VCF with their
// neighbours, and one feature row per labelled call of the shard in twelve
// per-shard files.
#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>

#include "algo/vmodel/dna_model_train.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "readdata/vcf_cache.h"

using DNAModelData::VariantFeatureRecord;
using namespace DNAModelTraining;

namespace {

// Neighbourhood features reach this far on either side of a call.
constexpr int64_t kContext = 1000;
// Consecutive steps are written together once they span this many bases, so
// that a call is extracted about once (1 + 2 * kContext / kBatchSpan times)
// rather than once per step whose window it lies in. Rows do not depend on
// it; the calls of the span are held at once.
constexpr int64_t kBatchSpan = 32768;

int32_t clampPosition(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, 0, INT32_MAX)); }

}  // namespace

DNAModelTrain::Engine::Engine(AlgoContext* context, DNAModelTrain* algo)
    : Algo::Engine(context, algo), owner_(*algo), files_(kMatrixFiles, nullptr) {
  for (const auto& reader : algo->truthReaders_) truths_.push_back(std::make_unique<VCFCache>(*reader));
  for (const auto& reader : algo->vcfReaders_) vcfs_.push_back(std::make_unique<VCFCache>(*reader));
  for (float w : algo->weights_) {
    char text[40];
    *formatValue(text, static_cast<double>(w)) = '\n';
    weightTexts_.emplace_back(text, std::strchr(text, '\n') + 1);
  }
  lists_.resize(vcfs_.size());
}

DNAModelTrain::Engine::~Engine() {
  for (FILE* f : files_)
    if (f) fclose(f);
}

void DNAModelTrain::Engine::start() {
  Algo::Engine::start();
  const char* contig = context_->shard.contig;
  for (auto& reader : vcfs_) reader->setContig(contig);
  for (auto& reader : truths_) reader->setContig(contig);
  base_ = tempfile(owner_.output_, 0);
  paths_.clear();
  for (int k = 0; k < kMatrixFiles; ++k) {
    paths_.push_back(base_ + matrixSuffix(k));
    // A file that cannot be made is reported by merge, which misses it. Made
    // under the registry's lock, so that a failing shard's sweep never runs
    // between its creation and its registration.
    FILE*& f = files_[static_cast<size_t>(k)];
    createRemovedOnFailure([&] {
      f = fopen(paths_.back().c_str(), "w");
      return f ? paths_.back() : std::string();
    });
  }
  stepStarts_.clear();
  outsideModel_ = 0;
  trainLabels_ = {};
}

void DNAModelTrain::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  if (!stepStarts_.empty() && start != pendingEnd_) writePending();
  stepStarts_.push_back(start);
  pendingEnd_ = end;
  if (static_cast<int64_t>(end) - stepStarts_.front() >= kBatchSpan) writePending();
}

void DNAModelTrain::Engine::writePending() {
  const int64_t first = stepStarts_.front(), last = pendingEnd_;
  const int32_t w0 = clampPosition(first - kContext);
  const int32_t w1 = clampPosition(last + kContext);
  countFrom_ = first;
  countTo_ = last;
  for (size_t i = 0; i < vcfs_.size(); ++i) {
    labelCalls(i, w0, w1, lists_[i]);
    DNAModelData::setDBPresent(lists_[i], owner_.dbFlags_[i]);
    DNAModelData::computeNeighbourFeatures(lists_[i]);
  }
  countFrom_ = countTo_ = 0;
  // Step by step, the rows of VCF 1, then those of VCF 2, ...
  std::vector<size_t> next(lists_.size(), 0);
  for (size_t s = 0; s < stepStarts_.size(); ++s) {
    const int64_t b = stepStarts_[s];
    const int64_t c = s + 1 < stepStarts_.size() ? stepStarts_[s + 1] : last;
    for (size_t i = 0; i < lists_.size(); ++i) {
      std::vector<VariantFeatureRecord>& list = lists_[i];
      for (size_t& at = next[i]; at < list.size() && list[at].pos < c; ++at)
        if (list[at].pos >= b && list[at].label >= 0) writeRow(list[at], i);
    }
  }
  stepStarts_.clear();
}

void DNAModelTrain::Engine::writeRow(VariantFeatureRecord& r, size_t vcf) {
  DNAModelData::encodeFeatures(r, owner_.snpEncoders_, owner_.indelEncoders_);
  const bool indel = r.type != 0;
  std::vector<int>& columns = columns_[indel];
  if (!columnsSet_[indel]) {
    // Every record of a group has the same names: the columns are found once.
    columns = DNAModelData::featureColumns(r, indel ? owner_.indelFeatures_ : owner_.snpFeatures_);
    columnsSet_[indel] = true;
  }
  row_.resize(16 + 32 * columns.size());
  char* out = row_.data();
  out = std::to_chars(out, out + 16, r.label).ptr;
  for (int column : columns) {
    *out++ = ',';
    out = formatValue(out, r.values[static_cast<size_t>(column)]);
  }
  *out++ = '\n';
  const int set = rowSet(r.chrom, r.pos, owner_.holdout_);
  if (set == 0 && r.label >= 0 && r.label <= 3) ++trainLabels_[indel][static_cast<size_t>(r.label)];
  const size_t k = static_cast<size_t>(matrixIndex(indel, set));
  // Write errors stay in the stream's state until end.
  if (files_[k]) fwrite(row_.data(), 1, static_cast<size_t>(out - row_.data()), files_[k]);
  if (files_[k + 1]) fwrite(weightTexts_[vcf].data(), 1, weightTexts_[vcf].size(), files_[k + 1]);
}

void DNAModelTrain::Engine::labelCalls(size_t i, int32_t w0, int32_t w1, std::vector<VariantFeatureRecord>& out) {
  out.clear();
  VCFCache& calls = *vcfs_[i];
  calls.load(w0, w1);
  events_.clear();
  calls.query(w0, w1, events_);
  out.reserve(events_.size());
  if (truths_.empty()) {
    for (const VCFCacheEvent* e : events_)
      if (e->pos >= w0) appendCall(i, *e, active_, out);
    return;
  }
  VCFCache& truth = *truths_[i];
  truth.load(w0, w1);
  truthEvents_.clear();
  truth.query(w0, w1, truthEvents_);
  tagged_.clear();
  for (const VCFCacheEvent* e : truthEvents_) tagged_.emplace_back(0, e);
  for (const VCFCacheEvent* e : events_) tagged_.emplace_back(1, e);
  // Stable: equal entries keep their file order.
  std::stable_sort(tagged_.begin(), tagged_.end(), [](const auto& a, const auto& b) {
    return DNAModelData::compareInputRecords(a.first, *a.second, b.first, *b.second);
  });
  active_.clear();
  for (const auto& [kind, e] : tagged_) {
    if (e->pos < w0) continue;
    if (!active_.empty() && active_.front()->pos < e->pos) active_.clear();
    if (kind == 0) {
      active_.push_back(e);
    } else if (!active_.empty()) {
      // A call without a truth record at its position is no record at all.
      appendCall(i, *e, active_, out);
    }
  }
}

void DNAModelTrain::Engine::appendCall(size_t i, const VCFCacheEvent& call,
                                       const std::vector<const VCFCacheEvent*>& truths,
                                       std::vector<VariantFeatureRecord>& out) {
  const VCFHeader& header = owner_.vcfHeaders_[i];
  copyVCFRecord(call, header, record_);
  CallLabels labels;
  if (truths_.empty()) {
    std::string text;
    if (!parseLabel(record_, labels.own, text))
      badValue(owner_.vcfPaths_[i], record_, "INFO LABEL", text, "is not a label from 0 to 3");
  } else {
    const VCFHeader& truthHeader = owner_.truthHeaders_[i];
    views_.resize(truths.size());
    for (size_t t = 0; t < truths.size(); ++t) {
      copyVCFRecord(*truths[t], truthHeader, truthRecord_);
      TruthView& view = views_[t];
      view.decision = sampleValue(truthRecord_, truthHeader, 1, "BD");
      view.ref = alleleToString(truthRecord_.ref);
      view.alts.clear();
      for (const Allele& a : truthRecord_.alt) view.alts.push_back(alleleToString(a));
      view.gt = sampleValue(truthRecord_, truthHeader, 0, "GT");
    }
    std::vector<std::string> alts;
    for (const Allele& a : record_.alt) alts.push_back(alleleToString(a));
    labels = labelAgainstTruth(alleleToString(record_.ref), alts, sampleValue(record_, header, 0, "GT"), views_,
                               owner_.rpa_);
    if (labels.badGenotype)
      badValue(labels.badInTruth ? owner_.truthPaths_[i] : owner_.vcfPaths_[i], record_, "FORMAT GT", labels.badText,
               "is not a number");
    if (labels.issue == LabelIssue::kOutsideModel && call.pos >= countFrom_ && call.pos < countTo_) ++outsideModel_;
  }
  out.emplace_back();
  DNAModelData::extractFeatures(record_, header, out.back());
  out.back().label = labels.own;
  if (labels.twoAlts && owner_.rpa_) {
    VariantFeatureRecord mirrored = out.back();
    if (DNAModelData::mirrorRecord(mirrored)) {
      mirrored.label = labels.mirrored;
      out.push_back(std::move(mirrored));
    }
  }
}

void DNAModelTrain::Engine::badValue(const std::string& vcf, const VCFRecord& record, const char* what,
                                     const std::string& text, const char* why) const {
  throw InvalidArgument(owner_.name() + ": " + vcf + ": " + what + " value \"" + text + "\" at " + record.chrom + ":" +
                        std::to_string(record.pos + 1) + " " + why);
}

Algo::Result* DNAModelTrain::Engine::end() {
  if (!stepStarts_.empty()) writePending();
  std::string failure;
  for (size_t k = 0; k < files_.size(); ++k) {
    FILE* f = files_[k];
    if (!f) continue;
    files_[k] = nullptr;
    const bool writeError = ferror(f) != 0;
    if ((fclose(f) != 0 || writeError) && failure.empty())
      failure = owner_.name() + ": Failed to write to file " + paths_[k] + ": " + strerror(errno ? errno : EIO);
  }
  if (!failure.empty()) throw RuntimeError(failure);
  auto result = std::make_unique<Result>();
  result->base = base_;
  result->paths = paths_;
  result->outsideModel = outsideModel_;
  result->trainLabels = trainLabels_;
  return result.release();
}
