/*
 * Turns the command line into numbered tracks, counts matched and unmatched record pairs window by
 * window, and prints the totals as tables. The constructor collects track names, files and caches;
 * init builds the stratifiers and evaluators over them and fixes the cell layout, so it has to run
 * before an engine starts. Each engine works on its own cache copies and cell vector, which end
 * hands over as a result. merge folds that vector into accumulated_, and finish writes the report
 * from there. Engines, merge and report share one layout: a block of consecutive slots, one per
 * evaluator, for each combination of strata.
 */
#include "algo/callset_eval/variant_evaluator.h"

#include <cerrno>
#include <cstdio>
#include <algorithm>
#include <cstring>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "readdata/vcf_cache.h"

namespace {

// The parser loop sets index 0 for 'd' and 1 for 'k', so dbsnp and known must stay the first two
// rows. The options without a letter are told apart by their row alone.
const OptionSpec kEvalOptions[] = {
    {"dbsnp", 1, 'd', "dbSNP file", kInputFile},
    {"known", 1, 'k', "Known variants file", kInputFile},
    {"comp", 1, 0, "Comparison file", kInputFile},
    {"eval", 1, 0, "Evaluation file (required)", kInputFile},
    {"name", 1, 0, "Track name for the next comp or eval file"},
    {nullptr, 0, 0, nullptr},
};

}  // namespace

// Frees whatever cells are still held. merge nulls the slots it has taken over or deleted, so no
// cell is freed twice.
VariantEvaluator::Result::~Result() {
  for (Evaluation* c : cells) delete c;
}

VariantEvaluator::VariantEvaluator(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kEvalOptions);
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n         --algo %s [algo_options] "
            "--eval eval.vcf report.txt\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  std::string current;
  bool named = false;
  // Sorted maps, so track numbers follow the names in alphabetical order, not the command line. A
  // later file under the same name replaces the earlier one.
  std::map<std::string, std::string> comps, evals;
  std::set<std::string> known;
  for (int index = 0, c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c == 'd') {
      index = 0;
    } else if (c == 'k') {
      index = 1;
    } else if (c != 0) {
      throw InvalidArgument(name_ + ": unknown option");
    }
    // Short and long forms meet here: from now on the row's long name decides, whichever form was
    // typed.
    const std::string opt = kEvalOptions[index].name;
    bool strict = false;
    if (opt == "name") {
      current = optarg;
      named = true;
      continue;
    }
    if (opt == "dbsnp") {
      comps["dbsnp"] = optarg;
    } else if (opt == "known") {
      // A track name or a file: which one is only known once every track is read.
      known.insert(optarg);
      continue;
    } else if (opt == "comp") {
      comps[named ? current : "comp"] = optarg;
      strict = true;
    } else if (opt == "eval") {
      evals[named ? current : "eval"] = optarg;
      strict = true;
    }
    if (!checkVcfContigs(context->reference, optarg, strict))
      throw InvalidArgument(name_ + ": Contigs in vcf " + optarg + " are not compatible with reference");
  }
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  if (!context->reference) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  if (evals.empty()) throw InvalidArgument(name_ + ": no evaluation track");
  output_ = argv[optind];
  // A value that names a comparison track needs no check, as that track's file was checked while
  // parsing. Other values are taken as file names.
  for (const auto& value : known) {
    if (comps.count(value)) continue;
    if (!checkVcfContigs(context->reference, value.c_str(), false))
      throw InvalidArgument(name_ + ": Contigs in vcf " + value + " are not compatible with reference");
  }
  // A comp track is known when its name or its file is a --known value; without any --known
  // value the dbsnp track is the known set, as users of a novelty split expect.
  const bool dbsnpKnown = known.empty();
  // The track number is the size before push_back, so the insert must come first. With tracks
  // "comp" and "dbsnp" and no --known, dbsnp is reached at size 1 and knownComps_ becomes {1}.
  for (const auto& [n, file] : comps) {
    if (known.count(n) || known.count(file) || (dbsnpKnown && n == "dbsnp"))
      knownComps_.insert(static_cast<int>(compNames_.size()));
    compNames_.push_back(n);
    compFiles_.push_back(file);
  }
  for (const auto& [n, file] : evals) {
    evalNames_.push_back(n);
    evalFiles_.push_back(file);
  }
  // Caches are built in the order of the names, so one index selects a track's name, file and
  // cache.
  for (const auto& f : evalFiles_) evalCaches_.push_back(std::make_unique<VCFCache>(f, GenomeIndex::Param{}));
  for (const auto& f : compFiles_) compCaches_.push_back(std::make_unique<VCFCache>(f, GenomeIndex::Param{}));
  supportedModes_ |= 1u << kModeShardedTraversal;
}

VariantEvaluator::~VariantEvaluator() = default;

// The stratifiers keep pointers to the name lists and the known set that the constructor filled.
// Their order here sets the mixed-radix index of a combination and the order of the report's
// columns.
void VariantEvaluator::init() {
  if (context_->mode == kModeHelp) return;
  stratifiers_.push_back(std::make_unique<CompRod>(&compNames_));
  stratifiers_.push_back(std::make_unique<EvalRod>(&evalNames_));
  stratifiers_.push_back(std::make_unique<JexlExpression>());
  stratifiers_.push_back(std::make_unique<Novelty>(&knownComps_));
  // The evaluators get the address of the merged locus total, so accumulated_ must stay in place
  // while they are in use.
  evaluators_ = makeEvaluators(&accumulated_.processedLoci);
  cellCount_ = evaluators_.size();
  // With 2 comparison tracks, 1 evaluation track, 1 expression state and 3 novelty states there
  // are 6 combinations; eight evaluators make 48 cells. Without a comparison track the product is
  // 0.
  for (const auto& s : stratifiers_) cellCount_ *= s->states().size();
  accumulated_.cells.assign(cellCount_, nullptr);
}

// Const, with the counts and scratch flags supplied by the caller, so that engines sharing this
// object keep their counts apart. cells must have cellCount_ slots.
void VariantEvaluator::evaluatePair(const VariantPair& pair, std::vector<Evaluation*>& cells,
                                    std::vector<std::vector<bool>>& flags) const {
  flags.resize(stratifiers_.size());
  for (size_t s = 0; s < stratifiers_.size(); ++s) stratifiers_[s]->stratify(pair, flags[s]);
  const size_t k = evaluators_.size();
  for (StateCombinationIterator it(flags); it.index() >= 0; it.advance()) {
    // Comparison track 1, evaluation track 0 of one, and novelty state 1 of 3 give index 1 * 3 + 1
    // = 4; with eight evaluators the slots are 32 to 39. The slot's address is passed because a
    // slot starts out null.
    for (size_t e = 0; e < k; ++e) evaluators_[e]->update(&cells[it.index() * k + e], pair);
  }
}

// Takes ownership of the result and frees it on return, even when it is of another type and
// ignored.
void VariantEvaluator::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Algo::Result> owned(result);
  auto* r = dynamic_cast<Result*>(result);
  if (!r) return;
  accumulated_.processedLoci += r->processedLoci;
  const size_t k = evaluators_.size();
  for (size_t i = 0; i < r->cells.size() && i < cellCount_; ++i) {
    if (!r->cells[i]) continue;
    if (!accumulated_.cells[i]) {
      // The first cell for a slot is adopted as it is; later ones are added to it and deleted.
      accumulated_.cells[i] = r->cells[i];
    } else {
      // Slots of one combination are adjacent, so the remainder picks the evaluator: slot 35 with
      // eight evaluators belongs to evaluator 3.
      evaluators_[i % k]->merge(&accumulated_.cells[i], &r->cells[i]);
      delete r->cells[i];
    }
    // Without this the result's destructor would delete a cell that was adopted or is already
    // gone.
    r->cells[i] = nullptr;
  }
}

void VariantEvaluator::writeReport(FILE* out) const {
  const size_t k = evaluators_.size();
  // With every flag set, the iterator visits every combination, in the same order in both passes
  // below.
  std::vector<std::vector<bool>> all;
  for (const auto& s : stratifiers_) all.emplace_back(s->states().size(), true);
  fprintf(out, "#:GATKReport.v1.1:%zu\n", k);
  for (size_t e = 0; e < k; ++e) {
    const Evaluator& ev = *evaluators_[e];
    // The table header states its row count ahead of the rows, so they are counted first. Both
    // passes skip null cells; a change to one must be made to the other.
    int rows = 0;
    for (StateCombinationIterator it(all); it.index() >= 0; it.advance()) {
      if (accumulated_.cells[it.index() * k + e]) rows += ev.rowCount();
    }
    const auto& cols = ev.columns();
    fprintf(out, "#:GATKTable:%d:%d:", static_cast<int>(1 + stratifiers_.size() + cols.size()), rows);
    // One more "%s" than there are stratifiers, for the leading table name column. fputs writes
    // the percent sign literally.
    for (size_t i = 0; i <= stratifiers_.size(); ++i) fputs("%s:", out);
    for (const ReportColumn& c : cols) fprintf(out, "%s:", c.format);
    fputs(";\n", out);
    fprintf(out, "#:GATKTable:%s:%s\n", ev.name(), ev.description());
    fputs(ev.name(), out);
    for (const auto& s : stratifiers_) fprintf(out, "\t%s", s->name().c_str());
    for (const ReportColumn& c : cols) fprintf(out, "\t%s", c.name);
    fputc('\n', out);
    for (StateCombinationIterator it(all); it.index() >= 0; it.advance()) {
      const Evaluation* cell = accumulated_.cells[it.index() * k + e];
      if (!cell) continue;
      for (int r = 0; r < ev.rowCount(); ++r) {
        fputs(ev.name(), out);
        for (size_t s = 0; s < stratifiers_.size(); ++s) {
          fprintf(out, "\t%s", stratifiers_[s]->states()[it.digit(s)].c_str());
        }
        ev.print(out, cell, r);
        fputc('\n', out);
      }
    }
    fputc('\n', out);
  }
}

// The report goes to the pending path and is committed only after a clean close, so a failed write
// throws before the commit.
void VariantEvaluator::finish() {
  if (context_->mode == kModeHelp) return;
  PendingOutput pending(output_);
  FILE* out = fopen(pending.path().c_str(), "w");
  if (!out) {
    perror(output_.c_str());
    throw RuntimeError("VariantEvaluator: failed to open output file");
  }
  writeReport(out);
  // The stream's error flag has to be read before fclose ends the stream.
  bool failed = ferror(out) != 0;
  if (fclose(out) != 0 || failed) {
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(), output_.c_str(),
                                          strerror(errno)));
  }
  pending.commit();
  evalCaches_.clear();
  compCaches_.clear();
}

// ---- Engine ----

class VariantEvaluator::Engine : public Algo::Engine {
 public:
  // Copies every cache, because setContig and load act on the cache object and engines may stand
  // on different contigs.
  Engine(AlgoContext* context, VariantEvaluator* algo) : Algo::Engine(context, algo), owner_(algo) {
    for (const auto& c : algo->evalCaches_) evals_.push_back(std::make_unique<VCFCache>(*c));
    for (const auto& c : algo->compCaches_) comps_.push_back(std::make_unique<VCFCache>(*c));
  }

  void start() override {
    Algo::Engine::start();
    for (auto& c : evals_) c->setContig(context_->shard.contig);
    for (auto& c : comps_) c->setContig(context_->shard.contig);
    loci_ = 0;
    // end moved the previous vector away, so each shard begins with null slots of the full layout.
    cells_.assign(owner_->cellCount_, nullptr);
  }

  void process(uint32_t start, uint32_t end) override {
    windowStart_ = end;
    const int32_t s = static_cast<int32_t>(start), e = static_cast<int32_t>(end);
    groups_.clear();
    auto collect = [&](std::vector<std::unique_ptr<VCFCache>>& caches, bool eval) {
      for (size_t t = 0; t < caches.size(); ++t) {
        caches[t]->load(s, e);
        events_[eval][t].clear();
        caches[t]->query(s, e, events_[eval][t]);
        for (const VCFCacheEvent* ev : events_[eval][t]) {
          // A record counts in the window that holds its start. For the window 100 to 200, a
          // record at 95 that reaches into it is skipped, and so is one at 200.
          if (ev->pos < s || ev->pos >= e) continue;
          VariantPair p;
          (eval ? p.eval : p.comp) = TrackVariant(ev, static_cast<int>(t));
          p.fromComp = !eval;
          groups_[static_cast<uint32_t>(ev->pos)].push_back(p);
        }
      }
    };
    events_[0].resize(comps_.size());
    events_[1].resize(evals_.size());
    collect(evals_, true);
    collect(comps_, false);
    const int nEval = static_cast<int>(evals_.size()), nComp = static_cast<int>(comps_.size());
    // All records at one position are matched afresh for each pair of evaluation and comparison
    // track, so the partner halves are overwritten in each round.
    for (auto& [pos, pairs] : groups_) {
      for (int et = 0; et < nEval; ++et) {
        for (int ct = 0; ct < nComp; ++ct) {
          auto isComp = [ct](const VariantPair& p) { return p.fromComp && p.comp.track == ct; };
          auto isEval = [et](const VariantPair& p) { return !p.fromComp && p.eval.track == et; };
          for (VariantPair& cp : pairs) {
            if (!isComp(cp)) continue;
            cp.eval = TrackVariant();
            // The track number is set even with no record, so an unmatched pair can still be
            // sorted by track.
            cp.eval.track = et;
          }
          for (VariantPair& ep : pairs) {
            if (!isEval(ep)) continue;
            ep.comp = TrackVariant();
            ep.comp.track = ct;
            int best = 0;
            for (VariantPair& cp : pairs) {
              if (!isComp(cp)) continue;
              int level = compareVariants(ep.eval, cp.comp);
              if (level == 0) continue;
              // The first compatible record, unless a later one is exact.
              if (!ep.comp.record || (level == 2 && best < 2)) ep.comp = cp.comp;
              best = std::max(best, level);
              cp.eval = ep.eval;  // the comparison record is matched
            }
          }
          // Counting waits until matching is complete: each evaluation record counts once, with or
          // without a partner, then the comparison records that no evaluation record matched.
          for (VariantPair& ep : pairs) {
            if (isEval(ep)) owner_->evaluatePair(ep, cells_, flags_);
          }
          for (VariantPair& cp : pairs) {
            if (isComp(cp) && !cp.eval.record) owner_->evaluatePair(cp, cells_, flags_);
          }
        }
      }
    }
    loci_ += end - start;
  }

  // The caller receives the result and its cells; merge later frees them.
  Algo::Result* end() override {
    auto* r = new Result;
    r->processedLoci = loci_;
    r->cells = std::move(cells_);
    cells_.clear();
    return r;
  }

 private:
  VariantEvaluator* owner_;
  std::vector<std::unique_ptr<VCFCache>> evals_, comps_;
  // Indexed by the eval flag of collect: 0 for comparison tracks, 1 for evaluation tracks, then by
  // track number.
  std::vector<std::vector<VCFCacheEvent*>> events_[2];
  std::map<uint32_t, std::vector<VariantPair>> groups_;
  std::vector<Evaluation*> cells_;
  // Scratch for evaluatePair, kept to avoid allocating it for every pair.
  std::vector<std::vector<bool>> flags_;
  uint64_t loci_ = 0;
};

Algo::Engine* VariantEvaluator::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("VariantEvaluator", VariantEvaluator)
