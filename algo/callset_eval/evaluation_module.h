// The evaluation modules of VariantEvaluator: each counts pairs into its own
// counters, one per cell of the stratum grid (created on the first pair it
// counts there), merges two cells, and prints report rows from a cell.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "algo/callset_eval/track_variant.h"

// The base of every module's counters; cells are deleted through it.
class Evaluation {
 public:
  virtual ~Evaluation() = default;
};

struct ReportColumn {
  const char* name;
  const char* format;  // declared in the table's first line
};

class Evaluator {
 public:
  virtual ~Evaluator() = default;
  virtual const char* name() const = 0;
  virtual const char* description() const = 0;
  // Counts the pair into *cell, creating the counters when it is counted.
  virtual void update(Evaluation** cell, const VariantPair& pair) const = 0;
  // Adds *from into *into (both non-null); may exchange the two pointers.
  virtual void merge(Evaluation** into, Evaluation** from) const = 0;
  virtual const std::vector<ReportColumn>& columns() const = 0;
  virtual int rowCount() const { return 1; }
  // The row's values, each after a tab, without the line end.
  virtual void print(FILE* out, const Evaluation* cell, int row) const = 0;
};

// The eight modules in report order. processedLoci is read when printing.
std::vector<std::unique_ptr<Evaluator>> makeEvaluators(const uint64_t* processedLoci);

// x, or 1 when x is 0.
inline double nz(double x) { return x == 0 ? 1.0 : x; }
