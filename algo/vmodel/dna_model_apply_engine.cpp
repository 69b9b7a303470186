// DNAModelApply's engine: for a run of steps, the features of their records
// with their neighbours, one prediction per booster, and the scored records.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "algo/vmodel/dna_model_apply.h"
#include "base/exception.h"
#include "readdata/vcf_cache.h"

using DNAModelData::VariantFeatureRecord;

namespace {

// Neighbourhood features reach this far on either side of a record.
constexpr int64_t kContext = 1000;
// Probabilities per row.
constexpr size_t kClasses = 4;
// The library predicts rows in blocks of 64 over every tree; a step of a few
// records spends most of its time on the trees' memory, so steps are scored
// together once they hold this many records. Results do not depend on it.
constexpr size_t kBatchRecords = 256;

}  // namespace

DNAModelApply::Engine::Engine(AlgoContext* context, DNAModelApply* algo)
    : Algo::Engine(context, algo),
      owner_(*algo),
      header_(algo->header_),
      model_(algo->model_),
      input_(std::make_unique<VCFCache>(*algo->input_)),
      snpBooster_(std::make_unique<Booster>(algo->snpBinary_,
                                            modelBoosterName(algo->name(), algo->modelPath_, "SNP_model"),
                                            Booster::kSavedByLibrary)),
      indelBooster_(std::make_unique<Booster>(algo->indelBinary_,
                                              modelBoosterName(algo->name(), algo->modelPath_, "INDEL_model"),
                                              Booster::kSavedByLibrary)) {}

DNAModelApply::Engine::~Engine() = default;

void DNAModelApply::Engine::start() {
  Algo::Engine::start();
  const char* contig = context_->shard.contig;
  input_->setContig(contig);
  partPath_ = tempfile(owner_.output_, 0);
  part_.reset(owner_.writer_->create());
  part_->open(partPath_.c_str());
  part_->setContig(contig);
}

int DNAModelApply::Engine::addRow(const VariantFeatureRecord& r, bool indel) {
  Rows& rows = indel ? indel_ : snp_;
  // Every record of a kind shares its names: the columns are found once.
  if (rows.columns.empty())
    rows.columns = DNAModelData::featureColumns(r, indel ? model_.indelFeatures : model_.snpFeatures);
  for (int column : rows.columns) rows.values.push_back(toBoosterValue(r.values[static_cast<size_t>(column)]));
  return static_cast<int>(rows.count++);
}

void DNAModelApply::Engine::predict(const Booster& booster, Rows& rows) {
  rows.predictions.clear();
  if (rows.count == 0) return;
  const size_t columns = rows.values.size() / rows.count;
  booster.predict(rows.values.data(), rows.count, columns, rows.predictions);
  if (rows.predictions.size() != rows.count * kClasses) throw RuntimeError("wrong prediction result");
  // Finite leaves can still sum past the float range for a row: its
  // probabilities would be NaN.
  const Booster::MarginFault fault = booster.nonFiniteMargin(rows.values.data(), rows.count, columns, rows.predictions);
  if (fault.row < 0) return;
  const bool indel = &rows == &indel_;
  const auto of = std::find_if(scored_.begin(), scored_.end(), [&](const RecordRows& r) {
    return r.indel == indel && (r.own == fault.row || r.mirrored == fault.row);
  });
  if (of == scored_.end()) throw RuntimeError("DNAModelApply: a predicted row of no record");
  const std::string margin = std::isnan(fault.margin) ? "NaN" : fault.margin > 0 ? "Infinity" : "-Infinity";
  throw RuntimeError(booster.name() + ": scoring the record at " + context_->shard.contig + ":" +
                     std::to_string(of->event->pos + 1) + ", class " + std::to_string(fault.cls) + " has the margin " +
                     margin + ": its leaves sum past the float range");
}

CallPrediction DNAModelApply::Engine::prediction(bool indel, int row) const {
  const float* p = (indel ? indel_ : snp_).predictions.data() + static_cast<size_t>(row) * kClasses;
  return {firstLargestClass(p, static_cast<int>(kClasses)), p[0]};
}

namespace {

// The records overlapping [start - context, end + context) in file order.
void loadWindow(VCFCache& input, uint32_t start, uint32_t end, std::vector<VCFCacheEvent*>& events) {
  const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(start) - kContext);
  const int64_t hi = std::min<int64_t>(INT32_MAX, static_cast<int64_t>(end) + kContext);
  input.load(static_cast<int32_t>(lo), static_cast<int32_t>(hi));
  events.clear();
  input.query(static_cast<int32_t>(lo), static_cast<int32_t>(hi), events);
}

}  // namespace

void DNAModelApply::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  // Steps of a shard follow each other; anything else is scored apart.
  if (pending_ && start != pendingEnd_) score();
  if (!pending_) {
    pending_ = true;
    pendingStart_ = start;
    pendingRecords_ = 0;
  }
  pendingEnd_ = end;
  // The window keeps the pending steps' records from their first step on.
  loadWindow(*input_, pendingStart_, end, events_);
  for (const VCFCacheEvent* e : events_)
    if (e->pos >= static_cast<int64_t>(start) && e->pos < static_cast<int64_t>(end)) ++pendingRecords_;
  if (pendingRecords_ >= kBatchRecords) score();
}

void DNAModelApply::Engine::score() {
  pending_ = false;
  const uint32_t start = pendingStart_, end = pendingEnd_;
  loadWindow(*input_, start, end, events_);

  // Features of the step's records and of their neighbours within reach.
  // The step's own records are kept for the output.
  const auto inStep = [start, end](const VCFCacheEvent* e) {
    return e->pos >= static_cast<int64_t>(start) && e->pos < static_cast<int64_t>(end);
  };
  features_.clear();
  features_.reserve(events_.size());
  featureOf_.assign(events_.size(), -1);
  size_t kept = 0;
  for (size_t i = 0; i < events_.size(); ++i) {
    if (events_[i]->pos + kContext < start) continue;
    if (inStep(events_[i]) && kept == records_.size()) records_.emplace_back();
    VCFRecord& record = inStep(events_[i]) ? records_[kept++] : record_;
    featureOf_[i] = static_cast<int>(features_.size());
    features_.emplace_back();
    DNAModelData::extractFeatures(copyVCFRecord(*events_[i], header_, record), header_, features_.back());
  }
  if (features_.empty()) return;
  DNAModelData::setDBPresent(features_, model_.hasDB ? 1 : 0);
  DNAModelData::computeNeighbourFeatures(features_);

  // Rows of the records that begin in the step; each record keeps its own
  // rows, also where records share a position.
  scored_.clear();
  for (Rows* rows : {&snp_, &indel_}) {
    rows->values.clear();
    rows->count = 0;
  }
  for (size_t i = 0; i < events_.size(); ++i) {
    if (!inStep(events_[i])) continue;
    VariantFeatureRecord& r = features_[static_cast<size_t>(featureOf_[i])];
    const bool indel = r.type != 0;
    DNAModelData::encodeFeatures(r, model_.snpEncoders, model_.indelEncoders);
    RecordRows rows{events_[i], indel, addRow(r, indel), -1};
    if (r.type == 2 && model_.hasRPA0 && DNAModelData::mirrorRecord(r)) {
      DNAModelData::encodeFeatures(r, model_.snpEncoders, model_.indelEncoders);
      rows.mirrored = addRow(r, true);
    }
    scored_.push_back(rows);
  }
  predict(*snpBooster_, snp_);
  predict(*indelBooster_, indel_);

  size_t next = 0;
  for (size_t i = 0; i < events_.size(); ++i) {
    if (!inStep(events_[i])) continue;
    VCFRecord& record = records_[next];
    const RecordRows& rows = scored_[next++];
    const CallPrediction own = prediction(rows.indel, rows.own);
    CallPrediction mirrored;
    if (rows.mirrored >= 0) mirrored = prediction(true, rows.mirrored);
    writeRecord(*events_[i], record,
                scoreCall(firstSampleGenotype(record, header_), own, rows.mirrored >= 0 ? &mirrored : nullptr));
  }
}

void DNAModelApply::Engine::writeRecord(const VCFCacheEvent& event, VCFRecord& record, const CallScore& score) {
  const std::string& sample = header_.samples[0];
  if (!score.gt.empty()) {
    record.format[sample].erase("GT");
    record.addFormatf(sample, "GT", "%s", score.gt.c_str());
  }
  // Scoring a scored file again replaces the value.
  record.info.erase("ML_PROB");
  record.addInfoFloat("ML_PROB", score.mlProb);
  if (score.rejected) {
    record.filter.erase("PASS");
    record.filter.insert("MLrejected");
  }
  line_.clear();
  record.appendText(line_, header_.samples);
  IOHandle* out = part_->out();
  if (out->write(line_.data(), static_cast<int64_t>(line_.size())) != static_cast<int64_t>(line_.size()))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", owner_.name().c_str(),
                                          partPath_.c_str(), out->errorString()));
  part_->indexRecord(static_cast<uint32_t>(event.pos), static_cast<uint32_t>(event.end));
}

Algo::Result* DNAModelApply::Engine::end() {
  if (pending_) score();
  auto result = std::make_unique<Result>();
  result->partPath = partPath_;
  part_->flush(result.get());
  part_->close();
  return result.release();
}
