/*
 * Builds small k-mer path graphs by hand, enumerates their walks and compares the text of each
 * walk with the expected list. The graphs are made in a fixed order: k-mers first, then source and
 * sink marks, then paths that refer to the k-mers by index. The order in which paths are added
 * matters, because it sets the order of the walks and decides what a self-loop can pick up. The
 * output vector is reused across calls in places, which shows that its old contents are replaced.
 */
#include "algo/assembler/kmer_path_enumeration.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kmer_path_graph_test_util.h"

namespace {

using kpgtest::Manual;

std::vector<std::string> texts(const std::vector<CandidatePath>& paths) {
  std::vector<std::string> out;
  for (const CandidatePath& p : paths) out.push_back(p.toString());
  return out;
}

// Sets the flags directly on the k-mers. They are what put S and E in a walk's text, separately
// from the R of a walk on the reference.
void markEnds(Manual& m, int source, int sink) {
  m.g.kmers[static_cast<size_t>(source)].isSource = 1;
  m.g.kmers[static_cast<size_t>(sink)].isSink = 1;
}

TEST(KmerPathEnumeration, SingleReferencePath) {
  Manual m(3);
  const int s = m.kmer(true), e = m.kmer(true);
  markEnds(m, s, e);
  m.path(s, e, "ACGTAC", true);
  std::vector<CandidatePath> paths{CandidatePath{}};  // replaced
  enumerateCandidatePaths(m.g, paths, false);
  // One walk is expected although the vector already held one element, so the call must clear it
  // rather than append.
  EXPECT_EQ(texts(paths), std::vector<std::string>{"bases=ACGTAC,RSE,score=0*.00000001"});
}

TEST(KmerPathEnumeration, BubbleGivesTwoWalksSharingTheTail) {
  Manual m(3);
  const int s = m.kmer(true), j = m.kmer(true), e = m.kmer(true);
  markEnds(m, s, e);
  m.path(s, j, "ACGTTCA", true);
  m.path(s, j, "ACGATCA", false);
  // Adjoining paths share k = 3 bases, so ACGTTCA and TCAGGA join on TCA to give ACGTTCAGGA. The
  // walk through ACGATCA loses its R because that path is not a reference path, but it keeps both
  // end marks.
  m.path(j, e, "TCAGGA", true);
  std::vector<CandidatePath> paths;
  testing::internal::CaptureStderr();
  enumerateCandidatePaths(m.g, paths, true);
  const std::string debug = testing::internal::GetCapturedStderr();
  EXPECT_EQ(texts(paths), (std::vector<std::string>{"bases=ACGTTCAGGA,RSE,score=0*.00000001",
                                                    "bases=ACGATCAGGA,SE,score=0*.00000001"}));
  // End k-mer first, the start k-mer with its marker last.
  EXPECT_EQ(debug.find("kmer 2\n0 bases=,RE,"), 0u);
  EXPECT_NE(debug.find("kmer 0*\n0 bases=ACGTTCAGGA"), std::string::npos);
}

TEST(KmerPathEnumeration, FlagsOfWalksOffTheReference) {
  Manual m(3);
  const int start = m.kmer(false), lone = m.kmer(true), e = m.kmer(true);
  m.g.kmers[static_cast<size_t>(e)].isSink = 1;
  // The start k-mer is neither reference nor marked as source, so this walk carries only the E
  // from its sink.
  m.path(start, e, "GGGTAC", false);
  (void)lone;
  std::vector<CandidatePath> paths;
  enumerateCandidatePaths(m.g, paths, false);
  // The lone valid k-mer yields one walk with empty bases.
  EXPECT_EQ(texts(paths), (std::vector<std::string>{"bases=GGGTAC,E,score=0*.00000001", "bases=,R,score=0*.00000001"}));
  // Index 1 is the lone k-mer. Once it is invalid its empty walk disappears, and the count of one
  // also shows that the earlier two results were dropped.
  m.g.kmers[1].not_valid = 1;
  enumerateCandidatePaths(m.g, paths, false);
  EXPECT_EQ(paths.size(), 1u);
}

TEST(KmerPathEnumeration, CyclesAreNotFollowedRound) {
  Manual m(2);
  const int s = m.kmer(true), loop = m.kmer(), e = m.kmer(true);
  markEnds(m, s, e);
  m.path(s, loop, "ACG", true);
  m.path(loop, loop, "CGCG");  // a self-loop
  m.path(loop, e, "CGTT", true);
  std::vector<CandidatePath> paths;
  enumerateCandidatePaths(m.g, paths, false);
  // The self-loop reads the loop k-mer's own walks as they stand: none yet.
  EXPECT_EQ(texts(paths), std::vector<std::string>{"bases=ACGTT,RSE,score=0*.00000001"});

  Manual late(2);
  const int a = late.kmer(true), b = late.kmer(), z = late.kmer(true);
  markEnds(late, a, z);
  late.path(a, b, "ACG", true);
  late.path(b, z, "CGTT", true);
  late.path(b, b, "CGCG");  // after the exit: one walk round the loop
  // Here the loop k-mer already has the exit walk CGTT when its self-loop is handled. CGCG joined
  // to it on CG gives CGCGTT, and ACG in front gives ACGCGTT. The loop path is not reference, so
  // that walk has no R.
  enumerateCandidatePaths(late.g, paths, false);
  EXPECT_EQ(texts(paths), (std::vector<std::string>{"bases=ACGTT,RSE,score=0*.00000001",
                                                    "bases=ACGCGTT,SE,score=0*.00000001"}));
}

}  // namespace
