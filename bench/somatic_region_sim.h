// The simulated region of the somatic region benchmarks (bench_somatic_region,
// bench_somavix_region): a 500-base window of random bases, haplotypes the
// reference, a SNV, a 3-base deletion and both, and reads of 101 bases over
// [100, 400) of the window, depth x 300 / 101 per sample (tumor: a fifth of
// them from both events, a fifth from the SNV; normal: the reference), with
// base qualities 25-39 and one base in 1,000 changed. Also VEverazerava2's
// region step on it (pair-HMM matrix and realignment, as its calcRegion runs
// them) and the timing helpers the two share.
#pragma once

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <list>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/vcall/phmm/pair_hmm.h"
#include "base/coop/thread_coop.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"

inline double benchNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// CPU seconds (user + system) of this process so far.
inline double benchCpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

inline double benchMedian(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Everything points into the object itself: it is neither copied nor moved.
struct SimulatedSomaticRegion {
  static constexpr int32_t kWindowStart = 100000, kWindowLength = 500, kReadLength = 101;

  // groups[0] the tumor's read group, groups[1] the normal's.
  SimulatedSomaticRegion(int depth, const char* contig, const ReadGroupRecord* const groups[2]) {
    std::mt19937 rng(20201002);
    ref.assign(kWindowLength, 'A');
    for (char& c : ref) c = "ACGT"[rng() & 3];
    snv = ref;
    snv[200] = snv[200] == 'A' ? 'C' : 'A';
    del = ref.substr(0, 260) + ref.substr(263);
    both = snv.substr(0, 260) + snv.substr(263);
    const GenomeLoc loc{kWindowStart, kWindowStart + kWindowLength, contig};
    setReferenceHaplotype(refHap, ref.data(), ref.size(), loc);
    refHap.isRef = true;
    for (auto [h, s, cigar] : {std::tuple<Haplotype*, std::string*, const char*>{&h1, &snv, "500M"},
                               {&h2, &del, "260M3D237M"}, {&h3, &both, "260M3D237M"}}) {
      h->bases = s->data();
      h->len = s->size();
      h->genomeLoc = loc;
      h->cigar = Cigar(cigar);
    }
    haps = {&refHap, &h1, &h2, &h3};
    for (const Haplotype* h : haps)
      alleles.push_back(Allele{h->bases, static_cast<int32_t>(h->len), h->isRef ? 1 : 0});

    readCigar = cigarElement(kCigarM, kReadLength);
    perSample = depth * 300 / kReadLength;
    for (int sample = 0; sample < 2; ++sample) {
      for (int i = 0; i < perSample; ++i) {
        const std::string& src = sample == 1 ? ref : (i % 5 == 0 ? both : (i % 5 == 1 ? snv : ref));
        const int start = 50 + static_cast<int>(rng() % 300);
        std::string& b = bases.emplace_back(src.substr(static_cast<size_t>(start), kReadLength));
        std::vector<uint8_t>& q = quals.emplace_back(kReadLength, 0);
        for (int k = 0; k < kReadLength; ++k) {
          q[static_cast<size_t>(k)] = static_cast<uint8_t>(25 + rng() % 15);
          if (rng() % 1000 == 0) b[static_cast<size_t>(k)] = "ACGT"[rng() & 3];
        }
        names.push_back("r" + std::to_string(sample) + "_" + std::to_string(i));
        Read& r = reads.emplace_back();
        r.name = names.back().c_str();
        r.seq = b.data();
        r.qual = q.data();
        r.seqLen = kReadLength;
        r.mapq = 60;
        r.tid = 0;
        r.pos = static_cast<uint32_t>(kWindowStart + start);
        r.end = r.pos + kReadLength;
        r.cigar = &readCigar;
        r.nCigar = 1;
        r.readGroup = groups[sample];
        list.push_back(&r);
        ReadClip c{};
        c.read = &r;
        c.queryEnd = kReadLength;
        c.refStart = r.pos;
        c.refEnd = r.end;
        clips.push_back(c);
      }
    }
  }
  SimulatedSomaticRegion(const SimulatedSomaticRegion&) = delete;
  SimulatedSomaticRegion& operator=(const SimulatedSomaticRegion&) = delete;

  std::string ref, snv, del, both;
  Haplotype refHap, h1, h2, h3;
  std::vector<Haplotype*> haps;
  std::vector<Allele> alleles;
  int perSample = 0;
  uint32_t readCigar = 0;
  std::deque<std::string> bases, names;
  std::deque<std::vector<uint8_t>> quals;
  std::deque<Read> reads;
  std::list<Read*> list;        // the reads, tumor's first
  std::vector<ReadClip> clips;  // whole-read clips in the same order
};

// VEverazerava2's region step on the region's clips with hmm and pool
// (nullptr: the calling thread alone), chunks of 1000 cells: lik gets the
// matrix and cigars every realigned read's CIGAR and start. The pair-HMM's
// and the realignment's wall seconds.
inline void veverazerava2RegionStep(const SimulatedSomaticRegion& s, const PairHMM& hmm, thread_coop* pool,
                                    std::vector<double>& lik, std::string& cigars, double& hmmSeconds,
                                    double& realignSeconds) {
  const size_t nRead = s.clips.size(), nHap = s.haps.size();
  std::vector<int32_t> status(nRead, 0);
  lik.assign(nRead * nHap, 0.0);
  const double t0 = benchNow();
  markPairHmmReads(s.clips, status, lik, nHap);
  scoreReadClips(&hmm, s.clips, s.alleles, lik, 1000, pool, 0);
  const double t1 = benchNow();
  std::vector<ReadClip> copy = s.clips;
  std::vector<const Haplotype*> ordered;
  realignClips(s.refHap, s.haps, lik, copy, ordered, false, pool,
               pairHmmChunkReads(1000, nRead, nHap, pool != nullptr));
  const double t2 = benchNow();
  cigars.clear();
  for (const ReadClip& c : copy) cigars += c.read->cigarString() + std::to_string(c.read->pos) + ";";
  deleteRealignedReads(copy);
  hmmSeconds = t1 - t0;
  realignSeconds = t2 - t1;
}
