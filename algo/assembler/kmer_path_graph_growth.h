// The k-mer path graph's life in the multi-k-mer assembler: made once from the
// pruned k-mer graph, then grown one base of k-mer size at a time from the
// occurrences its branch points keep, without going back to the reads.
#pragma once

#include <vector>

#include "algo/assembler/kmer_dictionary.h"
#include "algo/assembler/kmer_path_graph.h"
#include "algo/assembler/read_sequence_kmer_graph_builder.h"
#include "algo/assembler/seq_base_graph.h"

struct CandidatePath;

// Fills the freshly constructed target with the branch points of kmerGraph
// (in-degree or out-degree other than 1, or a reference end) as k-mers, the
// unbranched stretches between them as paths, and each k-mer's occurrences in
// the reference and in the other sequences of the builder's read set, which
// must outlive target. The graph must have a reference source and sink.
void convertKmerGraphToKmerPathGraph(const GRAPH::SeqKmerGraph& kmerGraph, const KmerDictionary& dictionary,
                                     const ReadSequenceKmerGraphBuilder& builder, GRAPH::KmerPathGraph& target);

// Resets target and fills it with the graph of k-mer size old.k + 1: each
// path of old gives its first and last (k+1)-mers, and each old branch point
// is replaced by the junctions a (k+2)-mer of the reference (flag 2, a
// reference path) or of a read (flag 1) spans, plus, unless blocked, every
// junction of a branch point with a single way in or out (flag 4). Longer
// paths of old lose their text to target. debug writes the steps' text to
// standard error.
void fixupKmerPathGraph(GRAPH::KmerPathGraph& old, GRAPH::KmerPathGraph& target, bool blocked, bool debug);

// Marks not valid every valid k-mer of target left without paths; with keep
// each is also appended to isolatedKmers (score 0, its bases, all flags
// false). Runs after the growth step that made target, whose k-mer texts it
// reads.
void removeIsolatedKmers(GRAPH::KmerPathGraph& target, bool keep, std::vector<CandidatePath>& isolatedKmers,
                         bool debug);
