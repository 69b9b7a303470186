// The compact graph of the multi-k-mer assembler: the branch points of a k-mer
// graph (k-mers) joined by the unbranched stretches between them (paths), with
// each k-mer's occurrences in the reference and the reads, so that the graph
// can be regrown for the next k-mer size without going back to the reads.
//
// Elements are only ever appended or marked not valid, never erased, so every
// index keeps its meaning until the graph is reset.
#pragma once

#include <cstdint>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "algo/assembler/read_sequence_set.h"

namespace GRAPH {

// A vertex: a branch point of the graph.
struct PathKmer {
  std::vector<int> inPaths;   // paths ending here, in the order added
  std::vector<int> outPaths;  // paths starting here, in the order added
  int refEvidence = -1;       // index in evidence; -1: none
  int readEvidence = -1;
  unsigned isRef : 1 = 0;
  unsigned not_valid : 1 = 0;
  unsigned isSource : 1 = 0;  // the reference starts here (and only here)
  unsigned isSink : 1 = 0;
  int visit : 3 = 0;  // search state: 0 new, 1 on the search path, 2 finished
  // Offset in the reference haplotype, or the one inferred by hasLongIndel;
  // -1: neither. 32 bits: windows longer than 32,767 bases are allowed.
  int32_t pos = -1;
};

// An edge: the bases from the first base of its start k-mer to the last base
// of its end k-mer; always longer than the graph's k.
struct KmerPath {
  std::string seq;
  int startKmer = -1;
  int endKmer = -1;
  unsigned isRef : 1 = 0;
  unsigned not_valid : 1 = 0;
  unsigned inLoop : 1 = 0;  // closes a cycle; meaningful after hasLoop
};

// One occurrence: the k-mer's bases start at offset within sequence->bases.
struct KmerOccurrence {
  KmerOccurrence(const ReadSequence* s, int o) : sequence(s), offset(o) {}
  const ReadSequence* sequence;  // into the region's read set; not owned
  int offset;
};

struct KmerEvidence {
  int length = 0;  // the k-mer size the occurrences refer to
  std::vector<KmerOccurrence> occurrences;
};

class KmerPathGraph {
 public:
  KmerPathGraph() = default;
  virtual ~KmerPathGraph() = default;
  KmerPathGraph(const KmerPathGraph&) = delete;
  KmerPathGraph& operator=(const KmerPathGraph&) = delete;

  // Empties the k-mers and paths for k-mer size newK and makes every evidence
  // list recyclable (their storage is kept). The reference ends are unset.
  void reset(int newK);
  // A recycled (emptied) or new evidence list of the given k-mer length.
  int newEvidence(int length);
  // Appends a path taking over seq (left empty) and links it to both k-mers.
  // The sequence must be longer than k and both indices valid (asserted).
  void addPath(int start_kmer_id, int end_kmer_id, std::string& seq, bool isRef);
  // Sets pos of the reference k-mers, isSource and isSink from the reference
  // evidence. Both reference ends must be set and valid (asserted).
  void set_refidx_start_end();
  // Whether any cycle exists; marks inLoop on every path that closes one.
  bool hasLoop();
  // Whether a non-reference path from the reference source's search spans an
  // insertion or a deletion longer than maxIndel; infers pos of the
  // non-reference k-mers it reaches.
  bool hasLongIndel(int maxIndel);
  // Collapses every k-mer with exactly one in-path and one out-path (the
  // reference ends excepted) into the surviving path of smaller index.
  void mergePaths();
  int validKmerCount() const;
  int validPathCount() const;
  // The debug text to out; broken invariants are reported on standard error.
  void dump(FILE* out) const;

  int k = 0;
  int ref_source = -1;
  int ref_sink = -1;
  std::deque<PathKmer> kmers;
  std::deque<KmerPath> paths;
  std::deque<KmerEvidence> evidence;
  int evidenceReuse = -1;
  // Where each k-mer's bases begin, filled by the growth step that made the
  // graph and meaningful only until its source graph is reset.
  std::vector<const char*> kmerText;
};

}  // namespace GRAPH
