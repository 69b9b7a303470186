// Test helpers of the feature-graph assembler: reads made from a reference
// window and a CIGAR, and their clips.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "algo/assembler/feature_graph_assembler.h"
#include "readdata/read/read_clip.h"

// Read shapes name only the fields a case changes (designated initializers);
// the rest keep their defaults on purpose.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fgtest {

inline std::string randomBases(uint32_t seed, size_t n) {
  std::mt19937 rng(seed);
  std::string s(n, 'A');
  for (char& c : s) c = "ACGT"[rng() % 4];
  return s;
}

// A Read that owns its bases, qualities and CIGAR.
struct OwnedRead : Read {
  std::string nameStore;
  std::string seqStore;
  std::vector<uint8_t> qualStore;
  std::vector<uint32_t> cigarStore;
};

struct ReadShape {
  uint32_t pos = 0;
  const char* cigar = "10M";
  std::map<uint32_t, char> snps;  // reference position -> read base
  std::string ins;                // bases of I elements, in order (default: T)
  std::string lead;               // bases of a leading S (default: from the reference)
  std::string trail;              // bases of a trailing S
  int qual = 30;
  std::map<int, int> qualAt;      // read offset -> quality
  uint8_t mapq = 60;
  uint8_t extraFlags = 0;
};

// The reference window ref starts at refStart.
class ReadFactory {
 public:
  ReadFactory(std::string ref, uint32_t refStart) : ref_(std::move(ref)), refStart_(refStart) {}

  Read* make(const ReadShape& s) {
    auto r = std::make_unique<OwnedRead>();
    r->nameStore = "r" + std::to_string(reads_.size());
    Cigar cigar(s.cigar);
    uint32_t p = s.pos;
    size_t insCursor = 0;
    for (size_t e = 0; e < cigar.size(); ++e) {
      const uint32_t op = cigarOp(cigar[e]);
      const uint32_t len = cigarLen(cigar[e]);
      r->cigarStore.push_back(cigar[e]);
      if (op == kCigarM) {
        for (uint32_t i = 0; i < len; ++i, ++p) {
          auto it = s.snps.find(p);
          r->seqStore += it != s.snps.end() ? it->second : refAt(p);
        }
      } else if (op == kCigarD) {
        p += len;
      } else if (op == kCigarI) {
        for (uint32_t i = 0; i < len; ++i) {
          r->seqStore += insCursor < s.ins.size() ? s.ins[insCursor] : 'T';
          ++insCursor;
        }
      } else if (op == kCigarS) {
        bool leading = true;  // only hard clips before it
        for (size_t i = 0; i < e; ++i) leading = leading && cigarOp(cigar[i]) == kCigarH;
        const std::string& given = leading ? s.lead : s.trail;
        if (!given.empty()) {
          r->seqStore += given.substr(0, len);
        } else if (leading) {
          for (uint32_t i = 0; i < len; ++i) r->seqStore += refAt(s.pos - len + i);
        } else {
          for (uint32_t i = 0; i < len; ++i) r->seqStore += refAt(p + i);
        }
      }
    }
    r->qualStore.assign(r->seqStore.size(), static_cast<uint8_t>(s.qual));
    for (auto [off, q] : s.qualAt) r->qualStore[static_cast<size_t>(off)] = static_cast<uint8_t>(q);
    r->name = r->nameStore.c_str();
    r->seq = r->seqStore.data();
    r->qual = r->qualStore.data();
    r->seqLen = static_cast<int32_t>(r->seqStore.size());
    r->cigar = r->cigarStore.data();
    r->nCigar = static_cast<int32_t>(r->cigarStore.size());
    r->pos = s.pos;
    r->end = p;
    r->tid = 0;
    r->mapq = s.mapq;
    r->extraFlags = s.extraFlags;
    reads_.push_back(std::move(r));
    return reads_.back().get();
  }

  // The whole read as one clip, its reference range over the soft clips.
  static ReadClip clipOf(Read* r) {
    ReadClip c{};
    c.read = r;
    c.queryStart = 0;
    c.queryEnd = r->seqLen;
    c.refStart = r->unclippedStart();
    c.refEnd = r->unclippedEnd();
    c.capIndel = 255;
    return c;
  }

  void add(const ReadShape& s, int copies = 1) {
    for (int i = 0; i < copies; ++i) clips.push_back(clipOf(make(s)));
  }

  char refAt(uint32_t p) const { return p >= refStart_ && p - refStart_ < ref_.size() ? ref_[p - refStart_] : 'N'; }

  std::vector<ReadClip> clips;

 private:
  std::string ref_;
  uint32_t refStart_;
  std::vector<std::unique_ptr<OwnedRead>> reads_;
};

// The reference haplotype of [start, start + bases.size()) on chr1.
inline std::unique_ptr<Haplotype> refHaplotype(const std::string& bases, int32_t start) {
  auto h = std::make_unique<Haplotype>();
  h->len = bases.size();
  h->bases = copyBases(bases.data(), bases.size());
  h->ownsBases = true;
  h->isRef = true;
  h->genomeLoc = GenomeLoc{start, start + static_cast<int32_t>(bases.size()), "chr1"};
  h->cigar = Cigar((std::to_string(bases.size()) + "M").c_str());
  return h;
}

// Lenient thresholds: two reads make an allele.
inline FeatureGraphParam lenientParam() {
  FeatureGraphParam p;
  p.minReadLength = 1;
  p.minMapQual = 20;
  p.minBaseQual = 10;
  p.minDepth = 2;
  p.minIndelSupport = 2;
  p.minIndelRatio = 0.05;
  p.minSnpSupport = 2;
  p.minSnpRatio = 0.05;
  p.minScaffoldSupport = 1;
  p.maxHaplotype = -1;
  p.realignHaplotype = false;
  p.extendSoftclip = false;
  p.extendSoftclipThresh = 5;
  return p;
}

}  // namespace fgtest
