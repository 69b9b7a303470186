#include "algo/assembler/multi_kmer_assembler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "algo/assembler/assembly_result_set.h"
#include "assembly_scenario.h"

namespace {

MultiKmerAssembler scenarioAssembler(int k) {
  MultiKmerAssembler a;
  a.minKmerSize = k;
  a.maxKmerSize = k;
  a.maxIndelLength = 100;
  a.maxHaplotypes = 16;
  a.maxPathVertices = 1000;
  return a;
}

TEST(MultiKmerAssemblerEndToEnd, RecoversBothHaplotypesOfTheScenario) {
  auto sc = scenario::makeAssemblyScenario();
  for (bool iterative : {false, true}) {
    MultiKmerAssembler a = scenarioAssembler(15);
    a.iterativeCigars = iterative;
    a.realignDangling = true;
    ReadSequenceSet set = MultiKmerAssembler::buildReadSequenceSet(a, sc->clips, *sc->refHaplotype, {}, nullptr,
                                                                   a.minKmerSize, {});
    AssemblyResultSet results;
    a.runLocalAssembly(set, *sc->refHaplotype, results);
    std::vector<std::string> bases;
    for (const Haplotype* h : results.haplotypes) bases.emplace_back(h->bases, h->len);
    for (const scenario::Variant& v : sc->variants) {
      const std::string ctx = sc->altContext(v);
      bool found = false;
      for (const std::string& b : bases) found = found || b.find(ctx) != std::string::npos;
      EXPECT_TRUE(found) << "variant at " << v.pos << " iterative " << iterative;
    }
  }
}

}  // namespace
