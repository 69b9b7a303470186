// SVSolver: pairs the single breakends of a structural-variant VCF whose
// assembled haplotypes join into one novel adjacency, and writes the VCF again
// with every paired allele in breakend mate notation (plus CIPOS and BNDOVL).
// All work happens in finish; the engines keep no reads.
//
// A breakend's haplotype starts with the allele's inner bases (reverse-
// complemented for an allele ending in ".") and continues with the sequence
// beyond the breakpoint from the record's BNDHAP value. Positions are 0-based,
// ends exclusive.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "algo/algo.h"

class VCFCache;
struct VCFCacheEvent;
class VCFHeader;

class SVSolver : public Algo {
 public:
  class Engine;
  struct Adjacency;

  struct Settings {
    int64_t repeat_min_copies = 3;
    int64_t repeat_min_span = 20;
    int64_t repeat_max_unit = 6;
    int64_t min_support = 2;
    int64_t min_match = 20;
    int64_t max_seed_len = 20;
    int64_t max_insertion = 30;
    int64_t max_overlap = 50;
    int64_t chunk_size = 100;
    bool dump_matches = false;
  };

  struct Breakend {
    std::string contig;
    int32_t pos = 0;
    int32_t end = 0;
    std::string allele;  // the ALT allele as written
    std::string hap;
    std::string cigar;  // BNDHAP text after "|"
    int32_t alleleIndex = 0;
    int32_t direction = 0;  // 0: allele begins with "."
    int32_t support = -1;   // plus the allele's AD values
  };
  // Contig, position, end, allele index, then allele text.
  struct BreakendLess {
    bool operator()(const Breakend& a, const Breakend& b) const;
  };
  // Breakend -> the adjacency it was given (null: none).
  using BreakendMap = std::map<Breakend, const Adjacency*, BreakendLess>;

  struct Adjacency {
    int32_t overlap = 0;
    int32_t junction = 0;  // > 0: inserted bases between the breakpoints; < 0: the sides overlap
    int32_t offset1 = 0;
    int32_t offset2 = 0;
    const Breakend* first = nullptr;
    const Breakend* second = nullptr;
    bool operator==(const Adjacency&) const = default;
  };

  SVSolver(AlgoContext* context, int argc, char** argv);
  ~SVSolver() override;

  void init() override;
  void finish() override;
  void merge(const Shard& shard, Algo::Result* result) override;
  Algo::Engine* createEngine(AlgoContext* context) override;

  // Reads the input's breakend alleles into the map (screened by tandem
  // repeat, length and support).
  void readBreakends();
  // Finds, sorts, optionally prints and assigns the adjacencies.
  void solveAdjacencies();
  // Writes the input again with the paired alleles rewritten.
  void writeVcf();

  // The breakends of one record (contig, pos, end and the cached line), with
  // haplotypes, CIGAR texts and support, before the screens. Exposed for tests.
  void recordBreakends(const char* contig, const VCFCacheEvent& ev, size_t sampleCount,
                       std::vector<Breakend>& out) const;
  // The screens of a read breakend: no tandem repeat at the haplotype's start,
  // at least min_match bases, at least min_support.
  bool accepts(const Breakend& b) const;
  // True when the haplotype starts with a tandem repeat.
  bool startsWithTandemRepeat(std::string_view hap) const;
  // Adds an accepted breakend (test scenes).
  void addBreakend(const Breakend& b) { breakends_.emplace(b, nullptr); }
  // The seed index of the breakends in map order: the window texts with the
  // hash of some earlier (or the same) breakend's pattern, found chunk by chunk
  // on the pool; solveChunk uses it once built.
  void buildSeedIndex();
  void dropSeedIndex() {
    seedHits_ = {};
    hitStart_ = {};
    seedIndexBuilt_ = false;
  }

  const Settings& settings() const { return settings_; }
  Settings& settings() { return settings_; }
  const BreakendMap& breakends() const { return breakends_; }
  const std::vector<Adjacency>& adjacencies() const { return adjacencies_; }
  // The list of step 1-2 of solveAdjacencies before sorting (tests).
  void collectAdjacencies(std::vector<Adjacency>& out) const;
  int32_t seedLength() const;
  const std::string& input() const { return input_; }
  const std::string& output() const { return output_; }

 private:
  friend void solveChunk(const SVSolver& algo, std::vector<Adjacency>& out, BreakendMap::const_iterator first,
                         BreakendMap::const_iterator last);
  struct SeedHit {
    int32_t first;   // map-order index of the breakend whose pattern it is
    int32_t second;  // map-order index of the breakend whose window holds it
    int32_t k;       // offset in the second's haplotype
  };

  Settings settings_;
  std::string input_;
  std::string output_;
  BreakendMap breakends_;
  std::vector<Adjacency> adjacencies_;
  // Window texts of the hash of a pattern, by first, second and offset;
  // hitStart_[i] is where breakend i's begin.
  std::vector<SeedHit> seedHits_;
  std::vector<size_t> hitStart_;
  std::vector<const Breakend*> order_;  // map order, for the index's breakend numbers
  bool seedIndexBuilt_ = false;
};

class SVSolver::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, SVSolver* algo) : Algo::Engine(context, algo) {}
  void process(uint32_t start, uint32_t end) override;
  Algo::Result* end() override;
};

// Appends the adjacencies whose first breakend lies in [first, last).
void solveChunk(const SVSolver& algo, std::vector<SVSolver::Adjacency>& out,
                SVSolver::BreakendMap::const_iterator first, SVSolver::BreakendMap::const_iterator last);
// The reference offset of haplotype offset a through the breakend's CIGAR;
// 0 for a <= 0 and for an empty or malformed CIGAR.
int32_t hapRefOffset(const SVSolver::Breakend& b, int32_t a);
// The replacement ALT allele of self in the adjacency, in VCF mate notation.
std::string formatBndAllele(const SVSolver::Adjacency& adjacency, const SVSolver::Breakend& self);

// IUPAC complement over "=ACMGRSVTWYHKDBN" (lower-case letters to lower-case
// complements); any other character becomes "=".
char svSolverComplement(char c);
std::string svSolverReverseComplement(std::string_view text);

// KMP failure table of pattern (first entry -1) and every occurrence of
// pattern in text[from, to), in increasing order (overlapping ones included).
void kmpFailureTable(std::string_view pattern, std::vector<int32_t>& table);
void kmpSearch(std::string_view pattern, const std::vector<int32_t>& table, std::string_view text, int32_t from,
               int32_t to, std::vector<int32_t>& hits);
