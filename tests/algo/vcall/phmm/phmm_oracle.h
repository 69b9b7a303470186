// Test helpers: a plain forward pass in long double (no scaling, no column
// reuse) and seeded random reads and haplotype lists.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace phmm_test {

// Per-position qualities of one read, 0..127 each.
struct ReadQuals {
  std::vector<uint8_t> base, ins, del, gcp;
};

inline long double errorProbAt(int q) { return std::pow(10.0L, -q / 10.0L); }

// 10^(-q/10) for every byte value, computed once: powl per read base per
// haplotype was a sixth of the oracle tests' time under the sanitizers. The
// table is filled at run time (volatile bound): the compiler's folding of
// pow rounds the last bit otherwise than the library does.
inline long double errorProb(int q) {
  static const std::array<long double, 256> table = [] {
    std::array<long double, 256> t{};
    volatile int n = 256;
    for (int v = 0; v < n; ++v) t[v] = errorProbAt(v);
    return t;
  }();
  return q >= 0 && q < 256 ? table[q] : errorProbAt(q);
}

// log10 P(read | hap): start uniformly before any haplotype base, emit every
// read base through match or insertion, skip haplotype bases by deletion,
// end after the last read base in match or insertion. The full matrix
// recurrence, kept as its previous and current rows only (the same sums in
// the same order, so the same values).
inline long double oracleLog10(const std::string& x, const ReadQuals& rq, const std::string& y) {
  const size_t L = x.size(), H = y.size();
  if (L == 0) return 0;
  if (H == 0) return -INFINITY;
  // Reused between calls: fresh buffers per case cost more than the
  // arithmetic under the sanitizers.
  thread_local std::vector<long double> pm, px, py, cm, cx, cy;
  for (auto* row : {&pm, &px, &py, &cm, &cx, &cy}) row->assign(H + 1, 0);
  for (size_t i = 1; i <= L; ++i) {
    const size_t k = i - 1;
    const long double eIns = errorProb(rq.ins[k]), eDel = errorProb(rq.del[k]);
    const long double eGap = errorProb(rq.gcp[k]), eBase = errorProb(rq.base[k]);
    const long double toMatch = eIns + eDel >= 1 ? 0 : 1 - (eIns + eDel);
    const long double gapToMatch = 1 - eGap;
    for (size_t j = 1; j <= H; ++j) {
      const bool same = x[k] == y[j - 1] || x[k] == 'N' || y[j - 1] == 'N';
      const long double e = same ? 1 - eBase : eBase / 3;
      const long double into = i == 1 ? gapToMatch / H : toMatch * pm[j - 1] + gapToMatch * (px[j - 1] + py[j - 1]);
      cm[j] = e * into;
      cx[j] = eIns * pm[j] + eGap * px[j];
      cy[j] = eDel * cm[j - 1] + eGap * cy[j - 1];
    }
    pm.swap(cm);
    px.swap(cx);
    py.swap(cy);
  }
  long double total = 0;
  for (size_t j = 1; j <= H; ++j) total += pm[j] + px[j];
  return std::log10(total);
}

// Lengths skewed towards short ones, so that many cases stay cheap while the
// full range is still reached.
inline int skewedLength(std::mt19937_64& rng, int max) {
  std::uniform_real_distribution<double> u(0, std::log(static_cast<double>(max) + 1));
  int n = static_cast<int>(std::exp(u(rng)));
  return n < 1 ? 1 : (n > max ? max : n);
}

inline char randomBase(std::mt19937_64& rng) {
  static const char kBases[] = "ACGTACGTACGTACGTNacgtn";
  return kBases[rng() % (sizeof(kBases) - 1)];
}

// A sequence and a few edits of it (substitutions, insertions, deletions).
inline std::vector<std::string> haplotypeList(std::mt19937_64& rng, int maxLength, int count) {
  std::string seed;
  const int n = skewedLength(rng, maxLength);
  for (int i = 0; i < n; ++i) seed += "ACGT"[rng() % 4];
  std::vector<std::string> haps{seed};
  while (static_cast<int>(haps.size()) < count) {
    std::string h = seed;
    const size_t pos = rng() % h.size();
    switch (rng() % 3) {
      case 0: h[pos] = randomBase(rng); break;
      case 1: h.insert(pos, std::string(1 + rng() % 4, randomBase(rng))); break;
      default: if (h.size() > 1) h.erase(pos, std::min<size_t>(1 + rng() % 4, h.size() - 1)); break;
    }
    if (static_cast<int>(h.size()) > maxLength) h.resize(maxLength);
    haps.push_back(h);
  }
  return haps;
}

// A read drawn from a haplotype with a few errors, and its qualities: mostly
// typical values, sometimes anything in 0..127.
inline std::string readFrom(std::mt19937_64& rng, const std::string& hap, int maxLength) {
  const int n = skewedLength(rng, maxLength);
  std::string r;
  size_t at = rng() % hap.size();
  while (static_cast<int>(r.size()) < n) {
    char c = at < hap.size() ? hap[at++] : "ACGT"[rng() % 4];
    if (rng() % 40 == 0) c = randomBase(rng);
    r += c;
  }
  return r;
}

inline ReadQuals randomQuals(std::mt19937_64& rng, size_t n) {
  ReadQuals q;
  const bool wild = rng() % 4 == 0;
  auto qual = [&](int lo, int hi) {
    return static_cast<uint8_t>(wild ? rng() % 128 : lo + static_cast<int>(rng() % (hi - lo + 1)));
  };
  const uint8_t gcp = qual(5, 15);
  for (size_t i = 0; i < n; ++i) {
    q.base.push_back(qual(10, 45));
    q.ins.push_back(qual(30, 50));
    q.del.push_back(qual(30, 50));
    q.gcp.push_back(rng() % 8 == 0 ? qual(5, 15) : gcp);
  }
  return q;
}

}  // namespace phmm_test
