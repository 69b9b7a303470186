// Every complete walk through a k-mer path graph as a candidate path, from
// each k-mer no path enters to each k-mer no path leaves; unscored (every
// score is 0) and unlimited: the caller ranks and cuts them.
#pragma once

#include <vector>

#include "algo/assembler/candidate_path.h"
#include "algo/assembler/kmer_path_graph.h"

// Replaces paths with the walks in start k-mer index order. A walk is a
// reference walk when all its paths are; it starts at the reference source
// when its first k-mer is a marked reference source, and ends at the sink
// likewise. A cycle is never followed round: a k-mer met again while its own
// walks are being built contributes the walks built so far. A valid k-mer
// without paths gives one walk with empty bases. debug writes each k-mer's
// walks to standard error.
void enumerateCandidatePaths(const GRAPH::KmerPathGraph& graph, std::vector<CandidatePath>& paths, bool debug);
