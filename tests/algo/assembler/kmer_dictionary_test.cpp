#include "algo/assembler/kmer_dictionary.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

ReadSequence seqOf(const std::string& text, bool isRef) {
  ReadSequence s;
  s.sampleName = kDefaultSampleName;
  s.name = isRef ? "ref" : "read";
  s.bases = text.data();
  s.start = 0;
  s.stop = static_cast<int>(text.size());
  s.count = 1;
  s.isRef = isRef;
  return s;
}

// Ids by first appearance of the text, the way the dictionary must number them.
struct NaiveIds {
  std::map<std::string, int64_t> ids;
  std::vector<int64_t> of(const std::string& text, int k) {
    std::vector<int64_t> out;
    for (size_t i = 0; i + k <= text.size(); ++i) {
      auto [it, inserted] = ids.emplace(text.substr(i, k), static_cast<int64_t>(ids.size()));
      out.push_back(it->second);
    }
    return out;
  }
};

TEST(KmerDictionaryTest, HomopolymerReference) {
  KmerDictionary dict;
  std::string text = "AAAAAA";
  ReadSequence s = seqOf(text, true);
  SequenceKmerIds ids;
  dict.computeKmerIds(ids, 3, s);
  EXPECT_EQ(ids.ids, (std::vector<int64_t>{0, 0, 0, 0}));
  EXPECT_EQ(ids.sequence, &s);
  EXPECT_EQ(dict.kmerCount(), 1);
  EXPECT_EQ(dict.info(0).successors[0], 0);
  for (int c = 1; c < 5; ++c) EXPECT_EQ(dict.info(0).successors[c], -1);
}

TEST(KmerDictionaryTest, SharedKmersKeepTheFirstRecord) {
  KmerDictionary dict;
  std::string ref = "ACGTACGTT", read = "GGACGTA";
  ReadSequence r = seqOf(ref, true), q = seqOf(read, false);
  SequenceKmerIds a, b;
  dict.computeKmerIds(a, 4, r);
  dict.computeKmerIds(b, 4, q);
  // ACGT CGTA GTAC TACG ACGT CGTT | GGAC GACG ACGT CGTA
  EXPECT_EQ(a.ids, (std::vector<int64_t>{0, 1, 2, 3, 0, 4}));
  EXPECT_EQ(b.ids, (std::vector<int64_t>{5, 6, 0, 1}));
  EXPECT_EQ(dict.info(0).kmer->bases, ref.data());
  EXPECT_EQ(dict.info(1).kmer->bases, ref.data() + 1);
  EXPECT_EQ(dict.info(0).kmer->length, 4u);
}

// Random texts over ACGT, lower case, N, IUPAC codes and bytes >= 0x80: every
// record's hash equals the direct hash of its text, and every id equals the
// first-appearance id of the text, whatever the hash table's size.
TEST(KmerDictionaryTest, RollingHashAndIdsMatchDirectComputation) {
  const std::string alphabet = std::string("ACGTACGTACGTacgtNRY") + '\x80' + '\xff' + '\xc3';
  std::mt19937 rng(7);
  for (int k : {1, 2, 5, 10, 31}) {
    std::vector<std::string> texts;
    for (int t = 0; t < 12; ++t) {
      std::string s;
      const int n = 20 + static_cast<int>(rng() % 400);
      for (int i = 0; i < n; ++i) s += alphabet[rng() % alphabet.size()];
      texts.push_back(s);
    }
    // Reads that copy stretches of the reference, so the successor cache is hit.
    for (int t = 0; t < 6; ++t) {
      std::string s = texts[0].substr(rng() % 10, 15 + rng() % 10);
      s[rng() % s.size()] = alphabet[rng() % alphabet.size()];
      texts.push_back(s + texts[0].substr(0, 12));
    }
    for (size_t reserve : {size_t(0), size_t(100000)}) {
      KmerDictionary dict;
      if (reserve) dict.reserve(reserve);
      NaiveIds naive;
      for (size_t t = 0; t < texts.size(); ++t) {
        if (static_cast<int>(texts[t].size()) < k) continue;
        ReadSequence s = seqOf(texts[t], t == 0);
        SequenceKmerIds ids;
        dict.computeKmerIds(ids, k, s);
        ASSERT_EQ(ids.ids, naive.of(texts[t], k)) << "k=" << k << " text " << t;
      }
      ASSERT_EQ(dict.kmerCount(), static_cast<int64_t>(naive.ids.size()));
      for (int64_t id = 0; id < dict.kmerCount(); ++id) {
        const Kmer* km = dict.info(id).kmer;
        ASSERT_EQ(km->hash, kmerHash(km->bases, km->length));
      }
    }
  }
}

TEST(KmerDictionaryTest, HashTakesBytesAsSigned) {
  const char text[] = {'\x80', 'A'};
  // -128 * 33 + 65, modulo 2^64.
  EXPECT_EQ(kmerHash(text, 2), static_cast<uint64_t>(-128 * 33 + 65));
  EXPECT_EQ(kmerHash("", 0), 0u);
}

// A successor slot covers A and a alike; a read must still get the id of
// its own text, not of the k-mer first recorded for the class.
TEST(KmerDictionaryTest, SuccessorClassHoldsSeveralBytes) {
  KmerDictionary dict;
  std::string ref = "ACGa", read = "ACGA", other = "ACGN", iupac = "ACGR";
  ReadSequence r = seqOf(ref, true), a = seqOf(read, false), n = seqOf(other, false), y = seqOf(iupac, false);
  SequenceKmerIds ir, ia, in, iy;
  dict.computeKmerIds(ir, 3, r);
  dict.computeKmerIds(ia, 3, a);
  dict.computeKmerIds(in, 3, n);
  dict.computeKmerIds(iy, 3, y);
  EXPECT_EQ(ir.ids, (std::vector<int64_t>{0, 1}));
  EXPECT_EQ(ia.ids, (std::vector<int64_t>{0, 2}));
  EXPECT_EQ(in.ids, (std::vector<int64_t>{0, 3}));
  EXPECT_EQ(iy.ids, (std::vector<int64_t>{0, 4}));
  // The first recorded successor stays in its slot.
  EXPECT_EQ(dict.info(0).successors[0], 1);
  EXPECT_EQ(dict.info(0).successors[4], 3);
}

TEST(KmerDictionaryTest, OwnedTextsBackRecords) {
  KmerDictionary dict;
  const char* text = dict.ownText("ACGTT");
  int64_t id = dict.lookupOrInsert(text, 5, kmerHash(text, 5));
  std::string same = "ACGTT";
  EXPECT_EQ(dict.lookupOrInsert(same.data(), 5, kmerHash(same.data(), 5)), id);
  EXPECT_EQ(dict.info(id).kmer->bases, text);
}

}  // namespace
