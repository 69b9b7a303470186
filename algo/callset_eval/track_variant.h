// What VariantEvaluator knows of one VCF record (`TrackVariant`), the pair of
// an evaluation record and its comparison partner (`VariantPair`), the record
// operations the evaluation modules share, the stratifiers that sort pairs
// into strata, and the iterator over their state combinations.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "readdata/allele.h"

struct VCFCacheEvent;

enum VariantTypeBit { kTypeSnp = 1, kTypeIndel = 2, kTypeMnp = 4, kTypeSymbolic = 8 };
enum GenotypeClass { kNoCall = 0, kHomRef = 1, kHomVar = 2, kHet = 3, kUnparsed = -1 };

struct TrackVariant {
  TrackVariant() = default;
  // Classifies one line of track `track`.
  TrackVariant(const VCFCacheEvent* event, int track);

  const VCFCacheEvent* record = nullptr;  // null: an empty half
  int track = -1;
  int typeMask = 0;
  int altCount = 0;  // ALT alleles other than "."
  Allele ref;
  Allele firstAlt;
};

struct VariantPair {
  TrackVariant eval;
  TrackVariant comp;
  bool fromComp = false;  // made from a comparison record
};

// One class per sample field (the genotype taken as the first FORMAT key);
// a line without samples gives one kUnparsed. Fills out (cleared first).
void parseGenotypeClasses(const TrackVariant& v, std::vector<int>& out);
// REF, then every ALT allele (symbolic ones as their one-byte codes).
void alleleList(const TrackVariant& v, std::vector<Allele>& out);
bool allelesContained(const TrackVariant& eval, const TrackVariant& comp);
// FILTER neither empty, "PASS" nor ".".
bool isFiltered(const TrackVariant& v);
// 0 types differ, 1 compatible, 2 same type, REF and first ALT.
int compareVariants(const TrackVariant& a, const TrackVariant& b);
bool sameAllele(const Allele& a, const Allele& b);
// A to G, G to A, C to T, T to C on the first bases, upper case only.
bool isTransition(char ref, char alt);

class Stratifier {
 public:
  virtual ~Stratifier() = default;
  virtual const std::string& name() const = 0;
  virtual const std::vector<std::string>& states() const = 0;
  // flags sized to the states, the pair's states set.
  virtual void stratify(const VariantPair& pair, std::vector<bool>& flags) const = 0;
};

// States: the comparison track names; the pair's comparison track.
class CompRod : public Stratifier {
 public:
  explicit CompRod(const std::vector<std::string>* names) : names_(names) {}
  const std::string& name() const override;
  const std::vector<std::string>& states() const override { return *names_; }
  void stratify(const VariantPair& pair, std::vector<bool>& flags) const override;

 private:
  const std::vector<std::string>* names_;
};

class EvalRod : public Stratifier {
 public:
  explicit EvalRod(const std::vector<std::string>* names) : names_(names) {}
  const std::string& name() const override;
  const std::vector<std::string>& states() const override { return *names_; }
  void stratify(const VariantPair& pair, std::vector<bool>& flags) const override;

 private:
  const std::vector<std::string>* names_;
};

// One state, "none", holding every pair: no expression is evaluated.
class JexlExpression : public Stratifier {
 public:
  const std::string& name() const override;
  const std::vector<std::string>& states() const override;
  void stratify(const VariantPair& pair, std::vector<bool>& flags) const override;
};

// "all", "known" (both halves and a known comparison track), "novel".
class Novelty : public Stratifier {
 public:
  explicit Novelty(const std::set<int>* known) : known_(known) {}
  const std::string& name() const override;
  const std::vector<std::string>& states() const override;
  void stratify(const VariantPair& pair, std::vector<bool>& flags) const override;

 private:
  const std::set<int>* known_;
};

// The combinations of set flags, last stratifier fastest, with their
// mixed-radix index (-1 when there is none left).
class StateCombinationIterator {
 public:
  explicit StateCombinationIterator(const std::vector<std::vector<bool>>& flags);
  int index() const { return index_; }
  int digit(size_t stratifier) const { return digits_[stratifier]; }
  void advance();

 private:
  int next(size_t s, int from) const;
  void computeIndex();

  const std::vector<std::vector<bool>>& flags_;
  std::vector<int> digits_;
  int index_ = -1;
};
