// VarCal::finish: annotation transforms and normalisation, training of the
// two mixture models, and the recalibration VCF, tranches and plot outputs.
#include <strings.h>

#include <algorithm>
#include <cfloat>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "algo/command_line_record.h"
#include "algo/vqsr/gaussian_mixture_model.h"
#include "algo/vqsr/tranche.h"
#include "algo/vqsr/var_cal.h"
#include "base/exception.h"
#include "base/string_util.h"
#include "base/output_file.h"
#include "readdata/fa_handle.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_writer.h"

namespace {

bool equalsNoCase(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

// In-place shuffle with the generator: j = i + floor(m d) mod m.
template <class T>
void shuffle(std::vector<T>& v, JavaUtil::Random& random) {
  const size_t n = v.size();
  // The bound is written as i + 1 < n because n - 1 would wrap around for an empty list. The last
  // element has nothing left to swap with.
  for (size_t i = 0; i + 1 < n; ++i) {
    size_t m = n - i;
    // With n = 5, i = 2 and a draw of 0.5, m is 3 and j is 2 + 1 = 3. The remainder keeps j in
    // range should the product round up to m.
    size_t j = i + static_cast<size_t>(static_cast<double>(m) * random.nextDouble()) % m;
    std::swap(v[i], v[j]);
  }
}

// A vector of derived pointers does not convert to one of base pointers, so the pointers are
// copied. The calls are shared, and what a model writes into them is seen through both lists.
std::vector<Datum*> asData(const std::vector<VariantDatum*>& list) { return {list.begin(), list.end()}; }

// Runs a model step, naming the model in the error of a singular matrix.
template <class F>
void modelStep(const std::string& algo, const char* model, F&& step) {
  try {
    step();
  } catch (const std::domain_error& e) {
    throw RuntimeError(algo + ": " + model + " model: " + e.what());
  }
}

void writeAll(IOHandle* out, const std::string& text, const std::string& algo, const std::string& path) {
  // A short write counts as a failure too, since it would leave a truncated line in the file.
  if (out->write(text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size()))
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", algo.c_str(), path.c_str(),
                                          out->errorString()));
}

}  // namespace

void VarCal::finish() {
  if (context_->mode == kModeHelp) return;
  try {
    // The plot file exists (empty) from the start, so a bad path fails early.
    if (!plotPath_.empty()) plotOut_ = std::make_unique<PendingOutput>(plotPath_);
    // Opened before the training, so that a path that cannot be written is reported before the
    // long computation.
    tranchesOut_ = std::make_unique<PendingOutput>(tranchesPath_);
    transformAnnotations();
    // Both the empty and the normal path through this call create recal_ in writeRecalVcf, so it
    // is set when commit is reached.
    trainAndEvaluate();
    // Every file is complete before the first takes its name.
    // The tranches and the plot follow the recalibration file and its
    // index, the earlier ones removed before it takes its name.
    recal_->commit({tranchesOut_.get(), plotOut_.get()});
  } catch (...) {
    // The exception may come from any step, so each output is tested for having been created
    // before it is given up.
    if (recal_) recal_->closeAfterFailure();
    if (tranchesOut_) tranchesOut_->discard();
    if (plotOut_) plotOut_->discard();
    throw;
  }
  recal_.reset();
  aggregates_.clear();
  resources_.clear();
  input_.reset();
}

void VarCal::transformAnnotations() {
  fprintf(stderr, "data size = %lu\n", static_cast<unsigned long>(data_.size()));
  std::vector<size_t> noise;
  // Matches the names in any case. The noise is drawn call by call, in the order of this list, so
  // reordering the names changes the results for a given seed.
  for (const char* name : {"HaplotypeScore", "FS", "InbreedingCoeff", "SQR"}) {
    for (size_t a = 0; a < annotations_.size(); ++a) {
      if (equalsNoCase(annotations_[a], name)) noise.push_back(a);
    }
  }
  int mqIndex = -1;
  for (size_t a = 0; a < annotations_.size(); ++a) {
    if (equalsNoCase(annotations_[a], "MQ")) mqIndex = static_cast<int>(a);
  }
  // A positive maximum puts MQ on a logit scale, 0 keeps the scale and only adds noise near zero,
  // and a negative one leaves MQ alone.
  const double m = params_.max_mq;
  // The transformed value of an MQ equal to the maximum; for 60 it is ln(60.01 / 0.01), about
  // 8.70.
  const double c = m > 0 ? std::log((m + 0.01) / 0.01) : 0;
  double largest = 0.0;
  for (VariantDatum& d : data_) {
    for (size_t a : noise) {
      // Without the noise, many identical zeros would enter the model as a spike with no width.
      if (!std::isnan(d.x[a]) && std::fabs(d.x[a]) < 0.01) d.x[a] += 0.01 * random_.nextGaussian();
    }
    if (mqIndex < 0 || std::isnan(d.x[mqIndex])) continue;
    double& q = d.x[mqIndex];
    if (m > 0) {
      // Must come before the value is replaced, because q refers to the stored annotation.
      largest = std::max(largest, q);
      if (q >= m + 0.000001) {
        // A value above the maximum has no logit and becomes missing. The small tolerance lets a
        // value that is off only by rounding count as the maximum.
        q = NAN;
      } else {
        // With a maximum of 60, an MQ of 30 maps to ln(30.01 / 30.01) = 0 and an MQ of 0 to about
        // -8.70. The 0.01 terms keep both ends of the range finite.
        q = std::log((q + 0.01) / (m + 0.01 - q));
        // Calls at the maximum would all share one value, so those within 0.01 of it are spread
        // out.
        if (std::fabs(q - c) < 0.01) q += 0.05 * random_.nextGaussian();
      }
    } else if (m == 0 && std::fabs(q) < 0.01) {
      q += 0.05 * random_.nextGaussian();
    }
  }
  if (m > 0 && largest >= m + 0.000001)
    fprintf(stderr, "maximum values of MQ in the vcf files is %f, bigger than --max_mq %f\n", largest, m);
}

// Runs after transformAnnotations, which can turn MQ into NAN, and before normalizeAnnotations,
// which overwrites NAN with random values. From then on only these flags tell which annotations
// were missing.
void VarCal::setMissingBits() {
  for (VariantDatum& d : data_) {
    d.missing.assign(annotations_.size(), false);
    for (size_t a = 0; a < annotations_.size(); ++a) d.missing[a] = std::isnan(d.x[a]);
  }
}

// Mean and deviation come from the training calls alone and are then applied to all calls, so x is
// measured in training deviations from the training mean. The annotations are reordered at the
// end, so an index taken before this call no longer fits.
void VarCal::normalizeAnnotations() {
  const size_t n = annotations_.size();
  means_.assign(n, NAN);
  deviations_.assign(n, NAN);
  for (size_t a = 0; a < n; ++a) {
    double sum = 0;
    int64_t count = 0;
    for (const VariantDatum& d : data_) {
      if (d.training && !d.missing[a]) {
        sum += d.x[a];
        ++count;
      }
    }
    // Both statistics stay NAN for an annotation no training call carries, which the check after
    // the scaling turns into an error.
    if (count == 0) continue;
    double mean = sum / count, sq = 0;
    for (const VariantDatum& d : data_) {
      if (d.training && !d.missing[a]) sq += (d.x[a] - mean) * (d.x[a] - mean);
    }
    means_[a] = mean;
    // Divides by the count, not by one less: values 1 and 3 give mean 2 and deviation 1.
    deviations_[a] = std::sqrt(sq / count);
  }
  for (size_t a = 0; a < n; ++a) {
    for (VariantDatum& d : data_) {
      // A missing value is filled with a small draw around 0, the training mean after scaling. The
      // draws run annotation by annotation, so swapping the two loops would change the results for
      // a given seed.
      d.x[a] = d.missing[a] ? 0.1 * random_.nextGaussian() : (d.x[a] - means_[a]) / deviations_[a];
    }
  }
  for (size_t a = 0; a < n; ++a) {
    const char* name = annotations_[a].c_str();
    if (params_.debug) fprintf(stderr, "an[%d] %s: mean = %f sigma = %f\n", static_cast<int>(a), name, means_[a], deviations_[a]);
    if (std::isnan(means_[a])) {
      throw RuntimeError(formatErrorMessage(
          "There is no training data for annotation %s for var_type %s. Please remove %s from annotations\n", name,
          variantTypeText_.c_str(), name));
    }
    // Scaling by a deviation this close to zero would blow tiny differences up into huge values.
    if (deviations_[a] < 0.00001) {
      throw RuntimeError(formatErrorMessage(
          "Training data is constant for annotation %s for var_tpe %s. Please remove %s from annotations\n", name,
          variantTypeText_.c_str(), name));
    }
  }
  for (VariantDatum& d : data_) {
    for (size_t a = 0; a < n; ++a) {
      // One annotation beyond the threshold is enough. An outlier is still scored and written, but
      // is kept out of both training sets.
      if (std::fabs(d.x[a]) > params_.std_thresh) d.outlier = true;
    }
  }
  // Largest training/non-training difference first; an annotation that no
  // non-training call carries goes last; ties by the old order.
  std::vector<std::pair<double, size_t>> keys;
  for (size_t a = 0; a < n; ++a) {
    double sum = 0;
    int64_t count = 0;
    for (const VariantDatum& d : data_) {
      if (!d.training && !d.missing[a]) {
        sum += d.x[a];
        ++count;
      }
    }
    double other = count ? sum / count : NAN;
    keys.emplace_back(-std::fabs(means_[a] - other), a);
  }
  // NAN compares false with everything, which would break the ordering std::stable_sort requires.
  // NAN keys are therefore placed after all numbers and treated as equal to each other.
  std::stable_sort(keys.begin(), keys.end(), [](const auto& p, const auto& q) {
    bool pn = std::isnan(p.first), qn = std::isnan(q.first);
    if (pn != qn) return qn;
    if (pn) return false;
    return p.first < q.first;
  });
  std::vector<size_t> order;
  for (const auto& k : keys) order.push_back(k.second);
  // Slot i takes the old entry order[i]: with order 2, 0, 1 the first slot receives what was in
  // the third.
  auto permute = [&order](auto& v) {
    auto old = v;
    for (size_t i = 0; i < order.size(); ++i) v[i] = old[order[i]];
  };
  // Names, means, deviations, values and missing flags share one index and must all be permuted
  // alike. The culprit index computed later also refers to this new order.
  permute(annotations_);
  permute(means_);
  permute(deviations_);
  for (VariantDatum& d : data_) {
    permute(d.x);
    std::vector<bool> old = d.missing;
    for (size_t i = 0; i < order.size(); ++i) d.missing[i] = old[order[i]];
  }
  if (params_.debug) {
    fprintf(stderr, "reorder annotations by order of ");
    for (size_t a = 0; a < n; ++a) fprintf(stderr, "%s(%f) ", annotations_[a].c_str(), deviations_[a]);
    fprintf(stderr, "\n");
  }
}

void VarCal::trainAndEvaluate() {
  // Without calls the run still succeeds and writes both files from an empty list.
  if (data_.empty()) {
    writeRecalVcf({});
    writeTranches({});
    fprintf(stderr, "could not find training data. Skip the recalibration.\n");
    return;
  }
  setMissingBits();
  normalizeAnnotations();
  // These lists point into data_, so data_ must not grow or shrink from here on.
  std::vector<VariantDatum*> all, positive, negative;
  for (VariantDatum& d : data_) {
    all.push_back(&d);
    if (d.training && !d.outlier) positive.push_back(&d);
  }
  // A small training set only adds a warning to this line; an empty one is an error.
  fprintf(stderr, "positive training data size %lu%s\n", static_cast<unsigned long>(positive.size()),
          static_cast<int>(positive.size()) < params_.min_training_variants
              ? " (Warning: too few training variant sites!)"
              : "");
  if (positive.empty()) {
    throw RuntimeError(formatErrorMessage(
        "%s: positive model: no training variants left (every one of the training variants is an outlier)\n",
        name_.c_str()));
  }
  const int dims = static_cast<int>(data_[0].x.size());
  GaussianMixtureModel pos(params_.max_gaussians, dims, params_, &random_);
  pos.pool = context_->pool;
  modelStep(name_, "positive", [&] {
    pos.train(asData(positive));
    // Aggregate calls are scored as well, because the choice of negative training calls below
    // reads lod.
    pos.evaluate(asData(all), false);
  });
  std::vector<VariantDatum*>& evaluation = all;
  // The list of all calls is no longer needed, so its storage is reused for the calls to be
  // written.
  evaluation.clear();
  for (VariantDatum& d : data_) {
    // The score alone decides which calls train the negative model. Outliers stay out, and so do
    // calls whose lod is not finite.
    if (!d.outlier && std::isfinite(d.lod) && d.lod < params_.bad_lod_thresh) {
      d.bad = true;
      negative.push_back(&d);
    }
    // Aggregate calls may have trained either model, but are not scored again or written.
    if (!d.aggre) evaluation.push_back(&d);
  }
  fprintf(stderr, "negative training data size %lu\n", static_cast<unsigned long>(negative.size()));
  if (negative.empty()) {
    throw RuntimeError(formatErrorMessage(
        "%s: negative model: no training variants (no call of %lu scores below --bad_lod_thresh %f); "
        "--bad_lod_thresh sets the LOD below which a site trains the negative model: raise it (toward 0) so that "
        "some calls score below it\n",
        name_.c_str(), static_cast<unsigned long>(data_.size()), params_.bad_lod_thresh));
  }
  // The smaller limit holds: 8 and 2 give at most 2 components, 1 and 2 give 1.
  GaussianMixtureModel neg(std::min(params_.max_gaussians, params_.max_neg_gaussians), dims, params_, &random_);
  neg.pool = context_->pool;
  modelStep(name_, "negative", [&] {
    neg.train(asData(negative));
    neg.evaluate(asData(evaluation), true);
  });
  // An undefined likelihood is a failed run, never a success.
  if (!pos.usable() || !neg.usable()) throw RuntimeError("VarCal failed");
  // Needs both trained models, and must come before writeRecalVcf, which writes the culprit's
  // name.
  computeCulprits(asData(evaluation), pos, neg);
  writeRecalVcf(evaluation);
  double lo = DBL_MAX, hi = -DBL_MAX;
  for (const VariantDatum* d : evaluation) {
    lo = std::min(lo, d->lod);
    hi = std::max(hi, d->lod);
  }
  if (params_.debug) {
    fprintf(stderr, "srand %ld training size %ld/%ld vqslod range [%.4f, %.4f]\n", static_cast<long>(seed_),
            static_cast<long>(positive.size()), static_cast<long>(negative.size()), lo, hi);
  }
  writeTranches(evaluation);

  std::vector<VariantDatum*> others;
  for (VariantDatum& d : data_) {
    if (!d.training && !d.bad && !d.outlier) others.push_back(&d);
  }
  shuffle(others, random_);
  shuffle(positive, random_);
  shuffle(negative, random_);
  std::vector<VariantDatum*> sample;
  for (auto* list : {&others, &positive, &negative}) {
    // Each of the three groups gives at most plotSampleSize_ calls, so the default of 1000 allows
    // 3000 in all. A negative size is raised to 0 first, as it would become huge when cast to
    // size_t.
    size_t take = std::min(static_cast<size_t>(std::max(plotSampleSize_, 0)), list->size());
    sample.insert(sample.end(), list->begin(), list->begin() + static_cast<std::ptrdiff_t>(take));
  }
  // A training call with a low score is in both training lists. Duplicates must go because
  // writePlotData scales each entry back in place and would do so twice. All pointers lead into
  // data_, so sorting them restores its order and the result is repeatable.
  std::sort(sample.begin(), sample.end());
  sample.erase(std::unique(sample.begin(), sample.end()), sample.end());
  shuffle(sample, random_);
  // Comes last because it overwrites the normalised annotations of the sampled calls.
  if (!plotPath_.empty()) writePlotData(sample, pos, neg);
}

void VarCal::writeTranches(const std::vector<VariantDatum*>& list) {
  if (trancheLevels_.empty()) trancheLevels_ = {100.0, 99.9, 99.0, 90.0};
  auto tranches = selectTranches(list, trancheLevels_, variantType_);
  std::vector<const Tranche*> view;
  for (const auto& t : tranches) view.push_back(t.get());
  // Within finish the file is written under its temporary name; when this step is called on its
  // own, it goes straight to the final path.
  saveTranchesFile(view, tranchesOut_ ? tranchesOut_->path() : tranchesPath_);
}

// Writes one line per call in list order and closes the file, which finish then commits. The calls
// of one contig must be adjacent, since each change of contig ends a section of the index.
void VarCal::writeRecalVcf(const std::vector<VariantDatum*>& list) {
  recal_ = std::make_unique<VCFWriter>(name_);
  VCFWriter& writer = *recal_;
  writer.openOutput(output_);
  VCFHeader header;
  header.addInfo("END", "1", "Integer", "\"Stop position of the interval\"");
  header.addInfo("NEGATIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the negative training set of bad variants\"");
  header.addInfo("POSITIVE_TRAIN_SITE", "0", "Flag",
                 "\"This variant was used to build the positive training set of good variants\"");
  header.addInfo("VQSLOD", "1", "Float",
                 "\"Log odds ratio of being a true variant versus being false under the trained gaussian mixture "
                 "model\"");
  header.addInfo("culprit", "1", "String",
                 "\"The annotation which was the worst performing in the Gaussian mixture model, likely the reason "
                 "why the variant was filtered out\"");
  const std::string& refPath = context_->reference->path();
  const char* assembly = assemblyName(refPath);
  header.addContigDefinitions(contigs_, assembly);
  std::string reference = "file://" + refPath;
  // The 10 is the length of "reference=", and 255 is what 256 bytes hold besides the NUL, so at
  // most 245 characters of the value remain.
  if (reference.size() > 255 - 10) reference.resize(255 - 10);  // "%s=%s" in 256 bytes
  header.addLine("reference", reference);
  addCommandLineDefinition(header, name_, commandLine_);
  writer.index()->setContigs(contigs_);
  writer.writeHeader(header);

  int32_t current = -1;
  std::string line;
  auto finishContig = [&writer] {
    VCFWriter::Result r;
    writer.flush(&r);
    writer.index()->addContigIndex(r.ci_);
    // The index has been given the pointer, so it is cleared here to keep r from holding on to it.
    r.ci_ = nullptr;
  };
  for (const VariantDatum* d : list) {
    if (d->contigIndex < 0) continue;  // not on a reference contig: never collected
    if (d->contigIndex != current) {
      if (current >= 0) finishContig();
      current = d->contigIndex;
      writer.setContig(contigs_[current].name);
    }
    line.assign(contigs_[current].name);
    line += '\t';
    // Positions are stored from 0 and written from 1. A call at 99 with a REF of 3 bases gets POS
    // 100 and END 102, while the index receives the half-open range from 99 to 102.
    line += std::to_string(d->position + 1);
    line += "\t.\tN\t<VQSR>\t.\t.\tEND=";
    line += std::to_string(d->position + d->refLength);
    if (d->bad) line += ";NEGATIVE_TRAIN_SITE";
    if (d->training) line += ";POSITIVE_TRAIN_SITE";
    // Never cut: a cut buffer lost ";culprit=" and glued the culprit to the number.
    line += printfString(";VQSLOD=%.4f;culprit=", d->lod);
    line += d->culprit < 0 ? std::string("NULL") : annotations_[d->culprit];
    line += '\n';
    writeAll(writer.out(), line, name_, output_);
    writer.indexRecord(static_cast<uint32_t>(d->position), static_cast<uint32_t>(d->position + d->refLength));
  }
  // Ends the last contig's section, which no later change of contig would close. With no records
  // written there is nothing to end.
  if (current >= 0) finishContig();
  writer.closeFile();
}

// For each pair of annotations this writes a block of sampled training calls and a block of model
// scores on a grid. Sample entries must be distinct and still normalised; they come back in
// unscaled annotation values.
void VarCal::writePlotData(std::vector<VariantDatum*>& sample, GaussianMixtureModel& positive,
                           GaussianMixtureModel& negative) {
  const size_t dims = annotations_.size();
  std::vector<std::string> names = annotations_;
  if (params_.max_mq > 0) {
    for (std::string& n : names) {
      // MQ values were put on a logit scale by transformAnnotations, so the column says so. Only
      // this local copy of the names changes.
      if (equalsNoCase(n, "MQ")) n = "logit_MQ";
    }
  }
  // The ranges are taken before the sample is scaled back, because the grid points must be in the
  // normalised units the models were trained on.
  std::vector<double> lo(dims, DBL_MAX), hi(dims, -DBL_MAX);
  for (const VariantDatum* d : sample) {
    for (size_t t = 0; t < dims; ++t) {
      lo[t] = std::min(lo[t], d->x[t]);
      hi[t] = std::max(hi[t], d->x[t]);
    }
  }
  for (VariantDatum* d : sample) {
    for (size_t t = 0; t < dims; ++t) d->x[t] = d->x[t] * deviations_[t] + means_[t];
  }
  const std::string& path = plotOut_ ? plotOut_->path() : plotPath_;
  FILE* f = fopen(path.c_str(), "w");
  if (!f) throw InvalidArgument(formatErrorMessage("cannot open file %s, %s", plotPath_.c_str(), strerror(errno)));
  std::unique_ptr<FILE, int (*)(FILE*)> file(f, fclose);
  const int steps = plotSimuSteps_;
  // One point more than steps, so that both ends of the range are covered: 60 steps give 61 points
  // a side and 3721 in the grid.
  const size_t side = static_cast<size_t>(steps) + 1;
  // No sample, no range: the blocks keep their header lines only.
  std::vector<VariantDatum> grid(sample.empty() ? 0 : side * side);
  std::vector<Datum*> points;
  for (VariantDatum& p : grid) {
    p.resize(dims);
    points.push_back(&p);
  }
  const char* type = variantTypeText_.c_str();
  // Each unordered pair is visited once, so 4 annotations give 6 pairs, and a single annotation
  // gives no blocks at all.
  for (size_t w = 0; w + 1 < dims; ++w) {
    for (size_t e = w + 1; e < dims; ++e) {
      if (!grid.empty()) {
        double stepW = (hi[w] - lo[w]) / steps, stepE = (hi[e] - lo[e]) / steps;
        for (size_t g = 0; g < side; ++g) {
          for (size_t j = 0; j < side; ++j) {
            VariantDatum& p = grid[g * side + j];
            // The grid is reused for every pair, so scores and values left by the previous one are
            // cleared. A prior of 0 means even odds on the log10 scale that Engine::end produces.
            p.prior = 0;
            p.lod = 0;
            std::fill(p.x.begin(), p.x.end(), 0.0);
            // Only the pair's two annotations count as present; the models see the others as
            // missing.
            p.missing.assign(dims, true);
            p.missing[w] = p.missing[e] = false;
            // With a range from -3 to 3 and 60 steps the step is 0.1, so point 30 lies at 0.
            p.x[w] = lo[w] + stepW * static_cast<double>(g);
            p.x[e] = stepE * static_cast<double>(j) + lo[e];
          }
        }
        // Same order and flags as in trainAndEvaluate, so the grid scores compare with those of
        // the calls.
        modelStep(name_, "positive", [&] { positive.evaluate(points, false); });
        modelStep(name_, "negative", [&] { negative.evaluate(points, true); });
        for (VariantDatum& p : grid) {
          for (size_t t = 0; t < dims; ++t) p.x[t] = p.x[t] * deviations_[t] + means_[t];
        }
      }
      fprintf(f, "#%s_vqsr_data_%d_%d\n", type, static_cast<int>(w), static_cast<int>(e));
      fprintf(f, "%s,%s,outcome,training,known\n", names[w].c_str(), names[e].c_str());
      for (const VariantDatum* d : sample) {
        // Other sampled calls are not listed, though they did widen the range of the grid.
        if (!d->bad && !d->training) continue;
        // With a threshold of -5, a lod of -5 gives 1 and -6 gives -1; an undefined lod gives 1.
        int outcome = params_.bad_lod_thresh <= d->lod || std::isnan(d->lod) ? 1 : -1;
        fprintf(f, "%.4f,%.4f,%d,%d,%d\n", d->x[w], d->x[e], outcome, d->bad ? -1 : 1, d->known ? 1 : -1);
      }
      fprintf(f, "#%s_vqsr_simu_%d_%d\n", type, static_cast<int>(w), static_cast<int>(e));
      fprintf(f, "%s,%s,lod\n", names[w].c_str(), names[e].c_str());
      for (const VariantDatum& p : grid) {
        // Scores are limited to -4 through 4 for the plot, so 7.2 is written as 4.0000.
        double c = -4 > p.lod ? -4 : p.lod;
        fprintf(f, "%.4f,%.4f,%.4f\n", p.x[w], p.x[e], c < 4 ? c : 4.0);
      }
    }
  }
  // The stream's error flag has to be read before fclose ends the stream. fclose can fail too
  // while writing out buffered data, so both results count, and release keeps the unique_ptr from
  // closing the file a second time.
  bool failed = ferror(f) != 0;
  int rc = fclose(file.release());
  if (rc != 0 || failed) {
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(), plotPath_.c_str(),
                                          strerror(errno)));
  }
}
