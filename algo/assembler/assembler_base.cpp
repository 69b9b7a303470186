/*
 * Writes assembly graphs as dot text for debugging, to a file, to standard error or to both. The
 * two public functions differ only in graph type and share one template, which builds the text
 * once for both outputs.
 */
#include "algo/assembler/assembler_base.h"

#include <algorithm>
#include <cstdio>

#include "algo/assembler/seq_base_graph_util.h"

namespace {

template <class G>
void dumpGraph(const G& graph, const std::string& path, bool toFile, bool toStderr, int pruneFactor) {
  // Leave before the text is built, so a run without debug output does not pay for serialising the
  // graph.
  if (!toFile && !toStderr) return;
  // Contig names may hold '/'; the files belong in the working directory.
  std::string name = path;
  std::replace(name.begin(), name.end(), '/', '_');
  std::string text;
  GRAPH::appendDot(graph, text, pruneFactor, true);
  if (toFile) {
    if (FILE* f = std::fopen(name.c_str(), "w")) {
      std::fwrite(text.data(), 1, text.size(), f);
      std::fclose(f);
    }
  }
  if (toStderr) {
    std::fprintf(stderr, "C %s\n", name.c_str());
    std::fflush(stderr);
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

}  // namespace

void AssemblerBase::dumpKmerGraph(const GRAPH::SeqKmerGraph& graph, const std::string& path) const {
  dumpGraph(graph, path, debugGraphs, (debugFlags & 4) != 0, pruneFactor);
}

void AssemblerBase::dumpSeqGraph(const GRAPH::SeqStringGraph& graph, const std::string& path) const {
  dumpGraph(graph, path, debugGraphs, (debugFlags & 4) != 0, pruneFactor);
}
