// CNV::init and CNV::finish: the targets (rows) and samples (columns) of the
// run's matrices, and the coverage table at the end.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <string_view>

#include "algo/copynumber/cnv.h"
#include "algo/copynumber/cnv_debug.h"
#include "algo/copynumber/coverage_table.h"
#include "algo/text_output.h"
#include "base/exception.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"

namespace {

bool byStartThenEnd(const IntervalRecord& a, const IntervalRecord& b) {
  return a.start != b.start ? a.start < b.start : a.end < b.end;
}

// Messages of the target checks are cut at 200 bytes.
[[noreturn]] void targetError(const char* text) { throw InvalidArgument(std::string(text).substr(0, 199)); }

void fillMaxEnd(CNV::ContigTargets& c) {
  c.maxEnd.resize(c.targets.size());
  uint32_t m = 0;
  for (size_t k = 0; k < c.targets.size(); ++k) c.maxEnd[k] = m = std::max(m, c.targets[k].end);
}

// "<path>, line N: " for the first data line of a target file without a
// name column (or with an empty one), or "<path>: " when none is found.
std::string unnamedTargetLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  for (long number = 1; std::getline(in, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#' || line[0] == '@' || line.starts_with("track") ||
        line.starts_with("browser"))
      continue;
    size_t tabs = 0, third = std::string::npos;
    for (size_t i = 0; i < line.size(); ++i)
      if (line[i] == '\t' && ++tabs == 3) third = i;
    if (third == std::string::npos || line.find_first_not_of(" \t", third + 1) == std::string::npos ||
        line[third + 1] == '\t')
      return path + ", line " + std::to_string(number) + ": ";
  }
  return path + ": ";
}

// "a, b, c" of the first names, then " and N more".
std::string nameList(const std::vector<std::string>& names) {
  constexpr size_t kShown = 10;
  std::string text;
  for (size_t k = 0; k < names.size() && k < kShown; ++k) text += (k ? ", " : "") + names[k];
  if (names.size() > kShown) text += " and " + std::to_string(names.size() - kShown) + " more";
  return text;
}

}  // namespace

const CNV::ContigTargets* CNV::findContigTargets(const char* contig) const {
  auto it = contigTargets_.find(std::string_view(contig));
  return it == contigTargets_.end() ? nullptr : &it->second;
}

void CNV::init() {
  Algo::init();
  if (coverageInputPath_) {
    coverageInput_ = readCoverageTable(coverageInputPath_, false);
    if (coverageInput_->rows == 0 || coverageInput_->cols == 0)
      throw InvalidArgument("Input target Covrerage cannot be empty.");
    targetList_ = coverageInput_->targets;
  }
  if (!panelPath_.empty()) {
    panel_ = std::make_unique<PanelOfNormals>(panelPath_.c_str());
    if (dumpPon_) panel_->dump((outputPath_ + ".pon").c_str());
    if (targetList_.empty()) {
      targetList_ = panel_->rawTargets;
    } else if (!checkTargetList(*coverageInput_, panel_->rawTargets, false)) {
      throw InvalidArgument("ERROR: Target list in Coverage file does not match that in the Panel of Normals.");
    }
  }
  if (targetList_.empty()) {
    prepareFileTargets();
  } else {
    indexTableTargets();
  }
  if (cnvDebug) writeProcessedBed();
  targetCount_ = targetIndex_.size();
  if (targetCount_ == 0) throw InvalidArgument("Target file does not contain any valid entries.");
  if (targetCount_ < 5) throw InvalidArgument("Need more target probes for CNV calling.");
  prepareSamples();
  if (createPon_ && !coverageInput_ && sampleCount_ <= 2)
    throw InvalidArgument(
        "ERROR: Need more than two samples to create a Panel of Normals. Recommend at least 40 samples.");
  // Checked here, not by the reader: TNcnv's tangent tables may repeat a
  // name (it takes the last such column). After the sample count's check,
  // whose text comes first in calling mode.
  std::string repeated;
  if (coverageInput_) {
    const auto [first, second] = repeatedSample(coverageInput_->sampleNames);
    if (second != std::string::npos)
      repeated = "coverage table " + std::string(coverageInputPath_) + " (--coverage) holds sample " +
                 coverageInput_->sampleNames[second] + " twice (columns " + std::to_string(first + 5) + " and " +
                 std::to_string(second + 5) + "); a table holds one column per sample";
  }
  // Reads and a coverage table together give the table's columns too, and
  // every sample's segment table would go to the one output path.
  const uint64_t callingSamples =
      sampleCount_ + (coverageInput_ && !noReadInput_ ? coverageInput_->sampleNames.size() : 0);
  if (!createPon_ && !createCoverage_ && callingSamples >= 2) {
    // The samples may come from a table, not a BAM: say where each is.
    const auto names = [](const std::vector<const char*>& v) { return std::vector<std::string>(v.begin(), v.end()); };
    std::string held;
    if (!noReadInput_) held = " " + samplesHeldText("The BAM input", names(sampleNames_)) + ".";
    if (coverageInput_)
      held += " " + samplesHeldText("The coverage table " + std::string(coverageInputPath_),
                                    names(coverageInput_->sampleNames)) + ".";
    if (!repeated.empty()) held += " The " + repeated + ".";
    throw InvalidArgument("ERROR: Only a single-sample BAM file is supported for CNV call." + held +
                          " Call each sample in a run of its own.");
  }
  if (!repeated.empty()) throw InvalidArgument(name_ + ": " + repeated);
  // The table's columns join the counted ones at the end: a sample in both
  // would be one person counted twice.
  if (coverageInput_ && !noReadInput_) {
    std::vector<const char*> all = sampleNames_;
    all.insert(all.end(), coverageInput_->sampleNames.begin(), coverageInput_->sampleNames.end());
    const size_t second = repeatedSample(all).second;
    if (second != std::string::npos)
      throw InvalidArgument(name_ + ": sample " + all[second] + " of the BAM input is already in coverage table " +
                            coverageInputPath_ + " (--coverage, column " +
                            std::to_string(second - sampleNames_.size() + 5) +
                            "); leave out its BAM, or extend a table without it");
  }
  if (!noReadInput_) {
    fprintf(stderr, "Sample list (total %zu):\n", static_cast<size_t>(sampleCount_));
    if (cnvDebug)
      for (size_t i = 0; i < sampleNames_.size(); ++i) fprintf(stderr, "%zu. %s\n", i + 1, sampleNames_[i]);
  }
  fprintf(stderr, "Target list (total %zu).\n", static_cast<size_t>(targetCount_));
}

void CNV::prepareFileTargets() {
  IntervalList& list = *targetFile_;
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  context_->reference->getContigs(contigs, positions);
  // A whole-genome target file against a reference subset is ordinary: its
  // other contigs' lines are left out, and said so once, since a misspelt
  // contig would otherwise lose its targets unseen.
  std::vector<std::string> absent;
  size_t lines = 0, leftOut = 0;
  for (size_t k = 0; k < list.intervals().size(); ++k) {
    const size_t n = list.intervals()[k].size();
    lines += n;
    if (n == 0 || positions.contains(list.contigs()[k].name)) continue;
    leftOut += n;
    absent.push_back(list.contigs()[k].name);
  }
  if (leftOut > 0) {
    fprintf(stderr, "Warning: %s: %zu line%s of target file %s %s on %s the reference lacks (%s); %s left out\n",
            name_.c_str(), leftOut, leftOut == 1 ? "" : "s", targetPath_.c_str(), leftOut == 1 ? "is" : "are",
            absent.size() == 1 ? "a contig" : "contigs", nameList(absent).c_str(), leftOut == 1 ? "it is" : "they are");
    if (leftOut == lines)
      throw InvalidArgument("Target file does not contain any valid entries. " + targetPath_ +
                            ": the reference lacks the contigs of all its targets (" + nameList(absent) + ").");
  }
  list.pad(params_.targetPadding);
  if (params_.targetMinSplit < 0) {
    list.splitOverlaps();
  } else {
    list.merge();
    list.splitIntervals(static_cast<uint64_t>(params_.targetMinSplit));
  }
  TargetMap map;
  if (!list.getTargets(map)) {
    // A file without a line that tells its kind loads as no kind at all.
    if (list.sourceKinds() == 0)
      throw InvalidArgument("Invalid target file format. " + targetPath_ +
                            (getFileSize(targetPath_.c_str()) == 0
                                 ? ": the file holds no line"
                                 : ": the file holds no target line, only comments, headers or blank lines"));
    throw InvalidArgument("Invalid target file format");
  }
  char text[200];
  for (const auto& [contig, targets] : map) {
    const IntervalRecord* before = nullptr;
    for (const IntervalRecord& t : targets) {
      if (t.start >= t.end) {
        snprintf(text, sizeof text,
                 "Error: Invalid input bed file with invalid intervals at target %s (start: %u, end: %u), after "
                 "padding and removing overlaps.",
                 t.name.c_str(), t.start, t.end);
        targetError(text);
      }
      if (before && t.start < before->end) {
        snprintf(text, sizeof text,
                 "Error: Invalid input bed file with overlapping intervals between target %s ending at %u and %s "
                 "staring at %u.",
                 before->name.c_str(), before->end, t.name.c_str(), t.start);
        targetError(text);
      }
      before = &t;
    }
  }
  for (auto& [contig, targets] : map) {
    ContigTargets& c = contigTargets_[contig];
    c.targets = std::move(targets);
    c.rows.assign(c.targets.size(), kNoRow);
    fillMaxEnd(c);
  }
  for (const Contig& ref : contigs) {
    auto it = contigTargets_.find(std::string_view(ref.name));
    if (it == contigTargets_.end()) continue;
    ContigTargets& c = it->second;
    for (size_t k = 0; k < c.targets.size(); ++k) {
      const IntervalRecord& t = c.targets[k];
      if (t.start >= t.end) continue;
      if (t.name.empty())
        throw InvalidArgument("Target name cannot be empty in the input bed file. Exiting. " +
                              unnamedTargetLine(targetPath_) +
                              "CNV needs a fourth column with a unique name for each target (a plain 3-column "
                              "BED has none).");
      const auto index = static_cast<uint32_t>(targetList_.size());
      if (!targetIndex_.try_emplace(t.name, index).second) {
        snprintf(text, sizeof text, "Target name %s is not unique.", t.name.c_str());
        targetError(text);
      }
      c.rows[k] = index;
      targetList_.push_back(&t);
    }
  }
}

void CNV::indexTableTargets() {
  std::vector<uint32_t> rowOf(targetList_.size());
  for (size_t i = 0; i < targetList_.size(); ++i)
    rowOf[i] = targetIndex_.try_emplace(targetList_[i]->name, static_cast<uint32_t>(i)).first->second;
  // Records of one contig come together in a written table; a contig met
  // again adds to its earlier targets.
  for (size_t i = 0; i < targetList_.size();) {
    const char* contig = targetList_[i]->contig;
    size_t j = i;
    while (j < targetList_.size() && std::strcmp(targetList_[j]->contig, contig) == 0) ++j;
    ContigTargets& c = contigTargets_[contig];
    std::vector<std::pair<IntervalRecord, uint32_t>> group;
    for (size_t k = 0; k < c.targets.size(); ++k) group.emplace_back(c.targets[k], c.rows[k]);
    for (size_t k = i; k < j; ++k) group.emplace_back(*targetList_[k], rowOf[k]);
    std::stable_sort(group.begin(), group.end(),
                     [](const auto& x, const auto& y) { return byStartThenEnd(x.first, y.first); });
    c.targets.clear();
    c.rows.clear();
    for (auto& [t, row] : group) {
      c.targets.push_back(std::move(t));
      c.rows.push_back(row);
    }
    fillMaxEnd(c);
    i = j;
  }
  if (cnvDebug == 3)
    for (const auto& [contig, c] : contigTargets_) fprintf(stderr, "Contig %s: %zu targets.\n", contig.c_str(), c.targets.size());
}

void CNV::writeProcessedBed() const {
  TextOutput out;
  if (int err = out.tryOpen("processed.bed"))
    throw RuntimeError(formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV", "processed.bed", strerror(err)));
  for (const IntervalRecord* t : targetList_)
    fprintf(out.stream(), "%s\t%u\t%u\t%s\n", t->contig, t->start, t->end, t->name.c_str());
  out.finish("CNV");
}

void CNV::prepareSamples() {
  if (noReadInput_) {
    sampleNames_ = coverageInput_->sampleNames;
    sampleCount_ = sampleNames_.size();
    return;
  }
  const SamHeader& header = *context_->readCache->header();
  sampleNames_ = header.samples;
  std::sort(sampleNames_.begin(), sampleNames_.end(),
            [](const char* x, const char* y) { return std::strcmp(x, y) < 0; });
  columnOfSample_.assign(header.samples.size(), 0);
  for (size_t c = 0; c < sampleNames_.size(); ++c) {
    sampleIndex_[sampleNames_[c]] = static_cast<uint32_t>(c);
    columnOfSample_[static_cast<size_t>(header.sampleNumbers.at(sampleNames_[c]))] = static_cast<uint32_t>(c);
  }
  sampleCount_ = sampleNames_.size();
  // One row per listed target: a table's repeated name keeps a row of its own.
  counts_ = std::make_unique<TargetWeightMatrix>(static_cast<int>(targetList_.size()), static_cast<int>(sampleCount_));
  counts_->sampleNames = sampleNames_;
  counts_->targets = targetList_;
}

void CNV::finish() {
  if (coverageInput_ && !noReadInput_) {
    counts_->appendColumns(*coverageInput_);
    sampleNames_ = counts_->sampleNames;
    sampleCount_ = sampleNames_.size();
  }
  // The coverage table takes its name only with the outputs it belongs to,
  // so that a failed run leaves neither.
  TextOutput coverage;
  writeCoverageTable(*counts(), coveragePath_, coverage);
  if (createPon_) {
    // With create_coverage the panel takes the table's own name.
    if (createCoverage_) coverage.discard();
    finishPanel(createCoverage_ ? nullptr : coverage.pending());
  } else if (!createCoverage_) {
    std::unique_ptr<TargetWeightMatrix> copy = counts()->clone();
    // The three files are one set, committed in one sequence.
    TextOutput tn;
    TextOutput table;
    finishCalling(*copy, tn, table);
    PendingOutput* set[] = {tn.pending(), table.pending(), coverage.pending()};
    commitTogether(set, 3);
  } else {
    coverage.commit();
  }
  panel_.reset();
  workingPanel_.reset();
  counts_.reset();
  coverageInput_.reset();
}
