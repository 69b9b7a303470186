// The calibration table writer of AlignQualBase: the five tables of the text
// format, or the binary partial count file of a sharded run.
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/qcal/align_qual_base/align_qual_base.h"
#include "algo/qcal/quant_map.h"
#include "algo/qcal/recal_tables.h"
#include "base/exception.h"
#include "base/output_file.h"
#include "base/phred_tables.h"

namespace {

constexpr char kHead[] = "#:QUORVALE_QCAL_TABLE:";
constexpr int kEvents = 3;

// Rows of one table, kept until their count is known.
struct Rows {
  std::string text;
  int64_t count = 0;
};

}  // namespace

void AlignQualBase::writeTable(const std::string& path, bool partial, const PartRanges& ranges) {
  if (path.empty()) return;
  if (getenv("QualCal_print_max_error")) {
    uint64_t maxError = 0;
    for (const auto& a : counts_)
      if (a)
        for (int64_t i = 0; i < cellsPerReadGroup_; ++i) maxError = std::max(maxError, a[i].errors);
    const uint64_t whole = maxError >> 24;
    fprintf(stderr, "maxError = %ld, %d bits\n", static_cast<long>(whole), whole == 0 ? 0 : static_cast<int>(std::bit_width(whole)));
  }
  std::unique_ptr<PendingOutput> pending;
  FILE* file = nullptr;
  try {
    pending = std::make_unique<PendingOutput>(path);
    file = fopen(pending->path().c_str(), partial ? "wb" : "w");
    if (!file) throw RuntimeError(formatErrorMessage("Failed to open file %s: %s\n", path.c_str(), strerror(errno)));
  } catch (const RuntimeError& e) {
    if (partial) throw;
    throw InvalidArgument(e.what());
  }
  if (partial)
    writePartial(file, ranges);
  else
    writeText(file);
  // Every error counts, the final flush and close included.
  bool ok = !ferror(file);
  ok = fflush(file) == 0 && ok;
  const int err = errno;
  ok = fclose(file) == 0 && ok;
  if (!ok)
    throw RuntimeError(formatErrorMessage("Failed to write to file %s: %s\n", path.c_str(), strerror(errno ? errno : err)));
  pending->commit();
}

void AlignQualBase::writeText(FILE* out) {
  constexpr int maxQ = kMaxRecalQual;
  std::string s = "#:QUORVALE_QCAL_TABLE.V1:5\n";
  s += std::string(kHead) + "2:17;\n" + kHead +
       "Arguments:Recalibration argument collection values used in this run\nArgument\tValue\n";
  s += args.tableRows() + "\n";

  // First pass: per-quality estimates, their histogram, and the estimated
  // reported quality of every read group and event.
  std::vector<int64_t> histogram(maxQ + 1, 0);
  std::vector<std::array<double, kEvents>> estimated(rgTable_.size());
  std::vector<std::array<bool, kEvents>> hasQualities(rgTable_.size());
  auto reported = [](int index, int event) { return event == 0 ? index : index - 33; };
  for (size_t id = 0; id < rgTable_.size(); ++id) {
    if (id >= counts_.size() || !counts_[id]) continue;
    for (int e = 0; e < kEvents; ++e) {
      QCalDataUnit* sec = counts_[id].get() + sectionOffset(e);
      double sum = 0, n = 0;
      for (int b = 0; b < kQualitySlots; ++b) {
        QCalDataUnit& cell = sec[1 + b];
        if (cell.observations == 0) continue;
        const int q = reported(b, e);
        const double eq = cell.empiricalQuality(maxQ, q);
        histogram[static_cast<size_t>(std::lround(eq))] += cell.observations;
        sum += static_cast<double>(cell.observations) * qualToErrorProbTable<double>[std::clamp(q, 0, 127)];
        n += static_cast<double>(cell.observations);
      }
      estimated[id][static_cast<size_t>(e)] = n > 0 ? -10.0 * std::log10(sum / n) : 0.0;
      hasQualities[id][static_cast<size_t>(e)] = n > 0;
    }
  }

  const QuantMap quant = QuantMap::quantizeHistogram(histogram, args.quantizingLevels, quantMinimum, maxQ);
  s += std::string(kHead) + "3:" + std::to_string(maxQ + 1) + "\n" + kHead +
       "Quantized:Quality quantization map\nQualityScore\tCount\tQuantizedScore\n";
  for (int q = 0; q <= maxQ; ++q)
    s += std::to_string(q) + "\t" + std::to_string(histogram[static_cast<size_t>(q)]) + "\t" +
         std::to_string(quant.map[static_cast<size_t>(q)]) + "\n";
  s += "\n";
  if (fputs(s.c_str(), out) == EOF) return;

  // A row goes out once per read-group name of its key.
  auto emit = [this](Rows& rows, size_t id, const std::string& rest) {
    const std::string& key = rgTable_[id].key;
    auto names = keyNames_.find(key);
    if (names == keyNames_.end()) {
      rows.text += key + rest;
      ++rows.count;
      return;
    }
    for (const std::string& name : names->second) {
      rows.text += name + rest;
      ++rows.count;
    }
  };
  char buf[256];
  Rows table0, table1, contexts, cycles;
  for (size_t id = 0; id < rgTable_.size(); ++id) {
    if (id >= counts_.size() || !counts_[id]) continue;
    for (int e = 0; e < kEvents; ++e) {
      QCalDataUnit& cell = counts_[id][static_cast<size_t>(sectionOffset(e))];
      if (cell.observations == 0 || !hasQualities[id][static_cast<size_t>(e)]) continue;
      const double r = estimated[id][static_cast<size_t>(e)];
      const double eq = cell.empiricalQuality(maxQ, r);
      snprintf(buf, sizeof buf, "\t%c\t%.4f\t%.4f\t%ld\t%.2f\n", kEventLetters[e], eq, r,
               static_cast<long>(cell.observations), cell.errorCount());
      emit(table0, id, buf);
    }
  }
  for (size_t id = 0; id < rgTable_.size(); ++id) {
    if (id >= counts_.size() || !counts_[id]) continue;
    for (int e = 0; e < kEvents; ++e) {
      QCalDataUnit* sec = counts_[id].get() + sectionOffset(e);
      for (int b = 0; b < kQualitySlots; ++b) {
        const QCalDataUnit& cell = sec[1 + b];
        if (cell.observations == 0) continue;
        snprintf(buf, sizeof buf, "\t%d\t%c\t%.2f\t%ld\t%.2f\n", reported(b, e), kEventLetters[e],
                 cell.empiricalCache, static_cast<long>(cell.observations), cell.errorCount());
        emit(table1, id, buf);
      }
    }
  }
  const int32_t columns = cycleColumns();
  for (size_t id = 0; id < rgTable_.size(); ++id) {
    if (id >= counts_.size() || !counts_[id]) continue;
    for (int e = 0; e < kEvents; ++e) {
      QCalDataUnit* sec = counts_[id].get() + sectionOffset(e);
      const int k = contextSize(e);
      const int32_t rows = (1 << (2 * k)) + 1;
      QCalDataUnit* contextBlock = sec + 1 + kQualitySlots;
      QCalDataUnit* cycleBlock = contextBlock + contextCells(e);
      char letters[16];
      for (int b = 0; b < kQualitySlots; ++b) {
        const int q = reported(b, e);
        for (int32_t c = 0; c + 1 < rows; ++c) {
          QCalDataUnit& cell = contextBlock[b * rows + c];
          if (cell.observations == 0) continue;
          for (int i = 0; i < k; ++i) letters[i] = kCalBaseLetters[(c >> (2 * i)) & 3];
          letters[k] = '\0';
          snprintf(buf, sizeof buf, "\t%d\t%s\tContext\t%c\t%.2f\t%ld\t%.2f\n", q, letters, kEventLetters[e],
                   cell.empiricalQuality(maxQ, q), static_cast<long>(cell.observations), cell.errorCount());
          emit(contexts, id, buf);
        }
        for (int32_t y = 0; y + 1 < columns; ++y) {
          QCalDataUnit& cell = cycleBlock[b * columns + y];
          if (cell.observations == 0) continue;
          snprintf(buf, sizeof buf, "\t%d\t%d\tCycle\t%c\t%.2f\t%ld\t%.2f\n", q, y + lowCycle_, kEventLetters[e],
                   cell.empiricalQuality(maxQ, q), static_cast<long>(cell.observations), cell.errorCount());
          emit(cycles, id, buf);
        }
      }
    }
  }
  auto table = [&](const char* name, const char* columnsHead, int columnCount, const Rows& rows, const Rows* more) {
    const int64_t count = rows.count + (more ? more->count : 0);
    std::string t = std::string(kHead) + std::to_string(columnCount) + ":" + std::to_string(count) + "\n" + kHead +
                    name + ":\n" + columnsHead + "\n";
    fputs(t.c_str(), out);
    fputs(rows.text.c_str(), out);
    if (more) fputs(more->text.c_str(), out);
    fputs("\n", out);
  };
  table("RecalTable0", "ReadGroup\tEventType\tEmpiricalQuality\tEstimatedQReported\tObservations\tErrors", 6, table0,
        nullptr);
  table("RecalTable1", "ReadGroup\tQualityScore\tEventType\tEmpiricalQuality\tObservations\tErrors", 6, table1,
        nullptr);
  table("RecalTable2",
        "ReadGroup\tQualityScore\tCovariateValue\tCovariateName\tEventType\tEmpiricalQuality\tObservations\tErrors",
        8, contexts, &cycles);
}
