// The one body of the vector pair-HMM kernels, over an instruction-set policy
// V. Included only by the kernel files, which supply V in an unnamed
// namespace; nothing here is called from outside them and the body calls
// nothing defined inline elsewhere, so no code built with one instruction
// set's flags is shared with code built without them.
//
// V provides: T, kLanes, Vec; load, store (unaligned), zero, set1, add, mul,
// blend(mask, a, b) (mask ? a : b), match(bytes, other) (lane k true when
// byte k of bytes equals other or "N", or other is "N"), transpose (kLanes
// vectors in place), shiftUp(t, v) (t, then v's lanes but the last) and
// shiftDown(v, t) (v's lanes but the first, then t). The shifts build a vector
// across two groups from values just stored without a load that straddles
// both stores (it would wait for them to reach the cache).
//
// Every cell is computed with the scalar engines' operations in their order,
// so the vector engines give their scalar twins' values.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

namespace phmm_vector {

// What compute hands the body: the engine's storage, the read, the haplotype
// and the split its prefix cache chose.
template <typename T>
struct State {
  T* fM;
  T* fX;
  T* fY;
  T* bM;
  T* bX;
  T* bY;
  const T* trans;
  const T* pM;
  const T* pX;
  size_t maxRead;
  size_t stride;
  int L, H, p, q, s, w;
  const char* x;
  const char* y;
  T start;
  int forwardColumns = 0;
  int backwardColumns = 0;
};

// n bytes from at, byte k in bits 8k.
static inline uint64_t bytesUp(const char* at, int n) {
  uint64_t v = 0;
  std::memcpy(&v, at, static_cast<size_t>(n));
  return v;
}
// n bytes ending at last, in falling order: byte k is last[-k].
static inline uint64_t bytesDown(const char* last, int n) {
  return __builtin_bswap64(bytesUp(last - n + 1, n)) >> (64 - 8 * n);
}

template <typename T>
static inline T emission(char x, char y, T pM, T pX) {
  return (x == y || x == 'N' || y == 'N') ? pM : pX;
}

// Read-major: transitions per read position as mm, gm, mx, xx, my, yy.
enum { kMM, kGM, kMX, kXX, kMY, kYY, kTransitions };

template <class V>
double rhSum(State<typename V::T>& st, bool debug) {
  using T = typename V::T;
  using Vec = typename V::Vec;
  constexpr int N = V::kLanes;
  const int L = st.L, H = st.H, p = st.p, q = st.q, s = st.s, w = st.w;
  const char* x = st.x;
  const char* y = st.y;
  const size_t stride = st.stride;
  T* fM = st.fM;
  T* fX = st.fX;
  T* fY = st.fY;
  T* bM = st.bM;
  T* bX = st.bX;
  T* bY = st.bY;
  const T* tr = st.trans;
  const bool fresh = p + q < H;
  T tmp[N];

  if (fresh) {
    for (int j = p; j < s; ++j) fX[j] = 0;
    for (int i = 1; i <= L; ++i) {
      const T* t = tr + static_cast<size_t>(i - 1) * kTransitions;
      const T mm = t[kMM], gm = t[kGM], mx = t[kMX], xx = t[kXX], my = t[kMY], yy = t[kYY];
      const T pm = st.pM[i - 1], px = st.pX[i - 1];
      const char xi = x[i - 1];
      const T* mPrev = fM + (i - 1) * stride;
      const T* yPrev = fY + (i - 1) * stride;
      T* mCur = fM + i * stride;
      T* yCur = fY + i * stride;
      const Vec vmm = V::set1(mm), vgm = V::set1(gm), vmx = V::set1(mx), vxx = V::set1(xx);
      const Vec vmy = V::set1(my), vpm = V::set1(pm), vpx = V::set1(px);
      int j = p + 1;
      for (; j + N - 1 <= s; j += N) {
        const Vec e = V::blend(V::match(bytesUp(y + j - 1, N), xi), vpm, vpx);
        const Vec mp = V::load(mPrev + j - 1);
        const Vec fx = V::load(fX + j - 1);
        const Vec yp = V::load(yPrev + j - 1);
        V::store(mCur + j, V::mul(e, V::add(V::mul(vmm, mp), V::mul(vgm, V::add(fx, yp)))));
        V::store(fX + j - 1, V::add(V::mul(vmx, mp), V::mul(vxx, fx)));
        // The deletion chain runs along the row.
        V::store(tmp, V::mul(vmy, V::load(mCur + j - 1)));
        T d = yCur[j - 1];
        for (int k = 0; k < N; ++k) {
          d = tmp[k] + yy * d;
          yCur[j + k] = d;
        }
      }
      for (; j <= s; ++j) {
        const T e = emission(xi, y[j - 1], pm, px);
        mCur[j] = e * (mm * mPrev[j - 1] + gm * (fX[j - 1] + yPrev[j - 1]));
        fX[j - 1] = mx * mPrev[j - 1] + xx * fX[j - 1];
        yCur[j] = my * mCur[j - 1] + yy * yCur[j - 1];
      }
    }
    st.forwardColumns = s - p;
  }

  const T* mLast = fM + static_cast<size_t>(L) * stride;
  double sum = 0;
  for (int j = 0; j < s; ++j) sum += static_cast<double>(static_cast<T>(fX[j] + mLast[j + 1]));

  if (fresh) {
    const int c0 = q == 0 ? 0 : q + 1;
    for (int c = c0; c <= w; ++c) bX[c] = st.start;
    for (int k = 1; k <= L; ++k) {
      const int i = L - k;
      const T* t = tr + static_cast<size_t>(i) * kTransitions;
      const T mm = t[kMM], gm = t[kGM], mx = t[kMX], xx = t[kXX];
      const T* u = i > 0 ? t - kTransitions : nullptr;
      const T pm = st.pM[i], px = st.pX[i];
      const char xi = x[i];
      const T* mPrev = bM + (k - 1) * stride;
      T* mCur = bM + k * stride;
      T* yCur = bY + k * stride;
      const Vec vmm = V::set1(mm), vgm = V::set1(gm), vmx = V::set1(mx), vxx = V::set1(xx);
      const Vec vpm = V::set1(pm), vpx = V::set1(px);
      int c = c0;
      if (c == 0) {
        mCur[0] = mx * bX[0];
        bX[0] = xx * bX[0];
        yCur[0] = 0;
        ++c;
      }
      for (; c + N - 1 <= w; c += N) {
        const Vec e = V::blend(V::match(bytesDown(y + H - c, N), xi), vpm, vpx);
        const Vec mp = V::load(mPrev + c - 1);
        const Vec bx = V::load(bX + c);
        const Vec g = V::mul(V::mul(vgm, e), mp);
        Vec m = V::add(V::mul(vmx, bx), V::mul(V::mul(vmm, e), mp));
        V::store(bX + c, V::add(V::mul(vxx, bx), g));
        if (u != nullptr) {
          // The deletion chain, then the match values' deletion terms.
          const T uyy = u[kYY];
          V::store(tmp, g);
          T d = yCur[c - 1];
          for (int l = 0; l < N; ++l) {
            d = tmp[l] + uyy * d;
            yCur[c + l] = d;
          }
          m = V::add(m, V::mul(V::set1(u[kMY]), V::load(yCur + c - 1)));
        } else {
          V::store(yCur + c, g);
        }
        V::store(mCur + c, m);
      }
      for (; c <= w; ++c) {
        const T e = emission(xi, y[H - c], pm, px);
        T m = mx * bX[c] + mm * e * mPrev[c - 1];
        T d = gm * e * mPrev[c - 1];
        if (u != nullptr) {
          m += u[kMY] * yCur[c - 1];
          d += u[kYY] * yCur[c - 1];
        }
        bX[c] = xx * bX[c] + gm * e * mPrev[c - 1];
        mCur[c] = m;
        yCur[c] = d;
      }
    }
    st.backwardColumns = w - c0 + 1;
  }

  const double start = static_cast<double>(fY[0]);
  const int back = H - s;
  for (int k = 1; k < L; ++k) {
    const int i = L - k;
    const double m =
        static_cast<double>(fM[i * stride + s]) * static_cast<double>(bM[k * stride + back]);
    const double d =
        static_cast<double>(fY[i * stride + s]) * static_cast<double>(bY[k * stride + back]);
    sum += (m + d) / start;
  }
  const T* yFirst = bY + static_cast<size_t>(L) * stride;
  for (int c = 1; c <= back; ++c) sum += static_cast<double>(yFirst[c]);

  if (debug) {
    for (int j = 0; j < s; ++j) {
      fprintf(stderr, "fx[%d,%d] = %f\n", L, j, static_cast<double>(fX[j]));
      fprintf(stderr, "fm[%d,%d] = %f\n", L, j + 1, static_cast<double>(mLast[j + 1]));
    }
    for (int k = 1; k < L; ++k) {
      const size_t f = (L - k) * stride + s, b = k * stride + back;
      fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", L - k, s, static_cast<double>(fM[f]), k,
              back, static_cast<double>(bM[b]));
      fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", L - k, s, static_cast<double>(fY[f]), k,
              back, static_cast<double>(bY[b]));
    }
    for (int c = 1; c <= back; ++c) {
      fprintf(stderr, "by[%d,%d] = %f\n", L, c, static_cast<double>(yFirst[c]));
    }
    fprintf(stderr, "sum = %f\n", sum);
  }
  return sum;
}

// Vectors of insertion chains in a bundle of the haplotype-major kernels: a
// bundle has kChainVectors x lanes columns.
inline constexpr int kChainVectors = 4;

// Chain multipliers of the haplotype-major kernels, arranged so that one
// load gives, lane m, the multiplier of column m of a run of lanes columns at
// the group each is on (one group apart from lane to lane): row k holds xx at
// position k of each group in falling order, with B - 1 ones on either side
// (B columns in a bundle).
template <class V>
class ChainTable {
  using T = typename V::T;
  static constexpr int N = V::kLanes;
  static constexpr int B = kChainVectors * N;

 public:
  explicit ChainTable(int groups) : groups_(groups), row_(groups_ + 2 * (B - 1)) {
    const size_t n = static_cast<size_t>(N) * static_cast<size_t>(row_);
    at_ = n <= kOnStack ? onStack_ : static_cast<T*>(::operator new(n * sizeof(T)));
    size_t z = 0;
    for (; z + N <= n; z += N) V::store(at_ + z, V::set1(T(1)));
    for (; z < n; ++z) at_[z] = 1;
  }
  ~ChainTable() {
    if (at_ != onStack_) ::operator delete(at_);
  }
  ChainTable(const ChainTable&) = delete;
  ChainTable& operator=(const ChainTable&) = delete;
  // The multipliers of group g (0: the first a pass visits), N from xx.
  void set(int g, const T* xx) {
    T* at = at_ + (groups_ - 1 - g) + (B - 1);
    for (int k = 0; k < N; ++k) at[k * row_] = xx[k];
  }
  // Row k at step t, for the run of columns whose first is on group t >= 0.
  const T* step(int t) const {
    return at_ + (groups_ - 1 - t) + (B - 1);
  }
  int row() const { return row_; }

 private:
  static constexpr size_t kOnStack = 2048 + 4 * B * N;
  int groups_, row_;
  T* at_;
  T onStack_[kOnStack];
};

// All-ones lanes lo .. hi (clamped to the vector), zero lanes elsewhere.
template <class V>
__attribute__((always_inline)) inline typename V::Vec laneRange(int lo, int hi) {
  using T = typename V::T;
  using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
  constexpr int N = V::kLanes;
  // up: N zero lanes then N set; down: N set then N zero.
  static constexpr struct Masks {
    T up[2 * N];
    T down[2 * N];
    constexpr Masks() : up(), down() {
      for (int k = 0; k < 2 * N; ++k) {
        up[k] = std::bit_cast<T>(k < N ? Bits{0} : ~Bits{0});
        down[k] = std::bit_cast<T>(k < N ? ~Bits{0} : Bits{0});
      }
    }
  } kMasks{};
  lo = lo < 0 ? 0 : lo;
  hi = hi > N - 1 ? N - 1 : hi;
  const typename V::Vec from = V::load(kMasks.up + N - lo);    // lanes >= lo
  const typename V::Vec to = V::load(kMasks.down + N - 1 - hi);  // lanes <= hi
  return V::blend(from, to, V::zero());
}

// The insertion chains of step t of a haplotype-major bundle (column m on
// group t - m), for its columns lo .. hi: v holds the chain inputs, one
// vector per column, and receives the values before each position; chain
// holds the chain values, one lane per column (the other columns keep
// theirs). Runs of N columns with none on a group are left alone. Falling
// positions when kDown.
template <class V, bool kDown>
__attribute__((always_inline)) inline void runChains(const ChainTable<V>& table, int t, int lo,
                                                     int hi, typename V::Vec* v,
                                                     typename V::Vec* chain) {
  using T = typename V::T;
  using Vec = typename V::Vec;
  constexpr int N = V::kLanes;
  const int row = table.row();
  for (int b = lo / N; b <= hi / N; ++b) {
    Vec* u = v + b * N;
    V::transpose(u);
    const T* xs = table.step(t - b * N);
    Vec c = chain[b];
    if (kDown) {
#pragma GCC unroll 8
      for (int k = N - 1; k >= 0; --k) {
        const Vec before = c;
        c = V::add(V::mul(V::load(xs + k * row), c), u[k]);
        u[k] = before;
      }
    } else {
#pragma GCC unroll 8
      for (int k = 0; k < N; ++k) {
        const Vec before = c;
        c = V::add(u[k], V::mul(V::load(xs + k * row), c));
        u[k] = before;
      }
    }
    // Lanes whose column is not on a group ran on stale inputs: they keep
    // their chain values.
    const int first = lo - b * N, last = hi - b * N;
    chain[b] = first <= 0 && last >= N - 1 ? c : V::blend(laneRange<V>(first, last), c, chain[b]);
    V::transpose(u);
  }
}

// The emission of every read position against each of the haplotype bases
// A, C, G, T and N, chosen group by group by the byte-wise rule, so that a
// column of the haplotype-major kernels loads its emissions instead of
// choosing them again; other haplotype bytes have no row.
template <class V>
class EmissionTable {
  using T = typename V::T;
  static constexpr int N = V::kLanes;

 public:
  EmissionTable(const char* x, int L, const T* pM, const T* pX) : L_(L) {
    const size_t n = kBases * static_cast<size_t>(L);
    at_ = n <= kOnStack ? onStack_ : static_cast<T*>(::operator new(n * sizeof(T)));
    for (int b = 0; b < kBases; ++b) {
      const char base = "ACGTN"[b];
      T* row = at_ + b * L;
      int i = 0;
      for (; i + N <= L; i += N) {
        V::store(row + i, V::blend(V::match(bytesUp(x + i, N), base), V::load(pM + i),
                                   V::load(pX + i)));
      }
      for (; i < L; ++i) row[i] = emission(x[i], base, pM[i], pX[i]);
    }
  }
  ~EmissionTable() {
    if (at_ != onStack_) ::operator delete(at_);
  }
  EmissionTable(const EmissionTable&) = delete;
  EmissionTable& operator=(const EmissionTable&) = delete;
  // The row of haplotype base b, or null.
  const T* row(char b) const {
    const int k = kRow[static_cast<unsigned char>(b)];
    return k < 0 ? nullptr : at_ + k * L_;
  }
  // Row k of the kBases rows, and the row number of base b (-1: none).
  static constexpr int kBases = 5;
  const T* rowAt(int k) const { return at_ + k * L_; }
  static int index(char b) { return kRow[static_cast<unsigned char>(b)]; }

 private:
  // Row of each byte (a lookup: a switch would be an indirect jump that
  // mispredicts on every base change).
  static constexpr struct Rows {
    signed char at[256];
    constexpr Rows() : at() {
      for (int i = 0; i < 256; ++i) at[i] = -1;
      at[static_cast<unsigned char>('A')] = 0;
      at[static_cast<unsigned char>('C')] = 1;
      at[static_cast<unsigned char>('G')] = 2;
      at[static_cast<unsigned char>('T')] = 3;
      at[static_cast<unsigned char>('N')] = 4;
    }
    int operator[](unsigned char b) const { return at[b]; }
  } kRow{};
  static constexpr size_t kOnStack = kBases * 512;
  int L_;
  T* at_;
  T onStack_[kOnStack];
};

// The backward pass's gm x e and mm x e for each haplotype base with an
// emission row. The scalar order multiplies the transition by the emission
// first, so each product is formed once per read position, not per column.
template <class V>
class BackwardProducts {
  using T = typename V::T;
  static constexpr int N = V::kLanes;
  static constexpr int kBases = EmissionTable<V>::kBases;

 public:
  BackwardProducts(const EmissionTable<V>& e, int L, const T* gm, const T* mm) : L_(L) {
    const size_t n = 2 * kBases * static_cast<size_t>(L);
    at_ = n <= kOnStack ? onStack_ : static_cast<T*>(::operator new(n * sizeof(T)));
    for (int b = 0; b < kBases; ++b) {
      const T* er = e.rowAt(b);
      T* g = at_ + (2 * b) * L;
      T* m = g + L;
      int i = 0;
      for (; i + N <= L; i += N) {
        V::store(g + i, V::mul(V::load(gm + i), V::load(er + i)));
        V::store(m + i, V::mul(V::load(mm + i), V::load(er + i)));
      }
      for (; i < L; ++i) {
        g[i] = gm[i] * er[i];
        m[i] = mm[i] * er[i];
      }
    }
  }
  ~BackwardProducts() {
    if (at_ != onStack_) ::operator delete(at_);
  }
  BackwardProducts(const BackwardProducts&) = delete;
  BackwardProducts& operator=(const BackwardProducts&) = delete;
  // gm x e for haplotype base b (mm x e follows it), or null.
  const T* row(char b) const {
    const int k = EmissionTable<V>::index(b);
    return k < 0 ? nullptr : at_ + (2 * k) * L_;
  }
  int length() const { return L_; }

 private:
  static constexpr size_t kOnStack = 2 * kBases * 512;
  int L_;
  T* at_;
  T onStack_[kOnStack];
};

// Haplotype-major: six transition arrays of maxRead values each.
//
// A column needs only the column before it, group by group, so a bundle of B
// columns runs skewed by one group: at step t column m of the bundle is on
// group t - m. The columns' insertion chains are independent, so they run
// together, one lane per column: the chain inputs (match x mx, one vector per
// column) are transposed, each chain runs serially through its group's
// positions in its own lane, and the values before each position are
// transposed back for the match update. The bundle is wide enough that a
// read of 150 bases keeps every column of a step busy; wider steps cost fewer
// instructions per cell, which is what bounds these kernels.
template <class V>
double hrSum(State<typename V::T>& st, bool debug) {
  using T = typename V::T;
  using Vec = typename V::Vec;
  constexpr int N = V::kLanes;
  constexpr int B = kChainVectors * N;
  const int L = st.L, H = st.H, p = st.p, q = st.q, s = st.s, w = st.w;
  const char* x = st.x;
  const char* y = st.y;
  const size_t stride = st.stride;
  const size_t R = st.maxRead;
  T* fM = st.fM;
  T* fX = st.fX;
  T* fY = st.fY;
  T* bM = st.bM;
  T* bY = st.bY;
  const T* mm = st.trans + kMM * R;
  const T* gm = st.trans + kGM * R;
  const T* mx = st.trans + kMX * R;
  const T* xx = st.trans + kXX * R;
  const T* my = st.trans + kMY * R;
  const T* yy = st.trans + kYY * R;
  const T* pM = st.pM;
  const T* pX = st.pX;
  const bool fresh = p + q < H;
  // Per column of a step:
  Vec v[B] = {};  // chain inputs, then the chain values before each position
  Vec mps[B];  // forward, mm x previous match values; backward, mm x e x match
  Vec ys[B];   // forward, previous deletion values; backward, gm x e x match
  Vec chain[kChainVectors];

  const EmissionTable<V> emissions(x, L, pM, pX);

  if (fresh) {
    const int groups = L / N;  // read positions 0 .. groups x N - 1 go in groups
    ChainTable<V> table(groups);
    for (int g = 0; g < groups; ++g) table.set(g, xx + g * N);
    for (int j0 = p + 1; j0 <= s; j0 += B) {
      const int cols = s - j0 + 1 < B ? s - j0 + 1 : B;
      for (int b = 0; b < kChainVectors; ++b) chain[b] = V::zero();
      const int steps = groups > 0 ? groups + cols - 1 : 0;
      const T* rows[B];
      for (int m = 0; m < cols; ++m) rows[m] = emissions.row(y[j0 + m - 1]);
      // From a column's group to the next column's, which is one group back.
      const ptrdiff_t columnStep = static_cast<ptrdiff_t>(stride) - N;
      const auto prepare = [&](int t) __attribute__((always_inline)) {
        const int lo = t - groups + 1 > 0 ? t - groups + 1 : 0;
        const int hi = t < cols - 1 ? t : cols - 1;
        Vec* pv = v;
        Vec* pm = mps;
        Vec* py = ys;
        // Column m's previous column at read position r = i + 1 is at a in
        // fM and fY; both step by one column and one group back per m.
        ptrdiff_t a = static_cast<ptrdiff_t>((j0 + lo - 1) * stride) + (t - lo) * N + 1;
        int i = (t - lo) * N;
        for (int m = lo; m <= hi; ++m, a += columnStep, i -= N) {
          // The previous column's match and deletion values at r - 1, from
          // a group it stored and one value of the group before.
          const Vec mr = V::load(fM + a);
          const Vec yr = V::load(fY + a);
          const Vec mp = V::shiftUp(fM[a - 1], mr);
          py[m] = V::shiftUp(fY[a - 1], yr);
          V::store(fY + a + stride,
                   V::add(V::mul(V::load(my + i), mr), V::mul(V::load(yy + i), yr)));
          pm[m] = V::mul(V::load(mm + i), mp);
          pv[m] = V::mul(V::load(mx + i), mp);
        }
        runChains<V, false>(table, t, lo, hi, pv, chain);
      };
      const auto finish = [&](int t) __attribute__((always_inline)) {
        const int lo = t - groups + 1 > 0 ? t - groups + 1 : 0;
        const int hi = t < cols - 1 ? t : cols - 1;
        const Vec* pv = v;
        const Vec* pm = mps;
        const Vec* py = ys;
        ptrdiff_t a = static_cast<ptrdiff_t>((j0 + lo) * stride) + (t - lo) * N + 1;
        int i = (t - lo) * N;
        for (int m = lo; m <= hi; ++m, a += columnStep, i -= N) {
          const T* er = rows[m];
          const Vec e = er != nullptr ? V::load(er + i)
                                      : V::blend(V::match(bytesUp(x + i, N), y[j0 + m - 1]),
                                                 V::load(pM + i), V::load(pX + i));
          V::store(fM + a,
                   V::mul(e, V::add(pm[m], V::mul(V::load(gm + i), V::add(pv[m], py[m])))));
        }
      };
      for (int t = 0; t < steps; ++t) {
        prepare(t);
        finish(t);
      }
      T ins[B];
      for (int b = 0; b < kChainVectors; ++b) V::store(ins + b * N, chain[b]);
      // The positions after the last group, a column at a time (a column's
      // positions need the previous column's, which are done).
      for (int m = 0; m < cols; ++m) {
        const int j = j0 + m;
        const T* mPrev = fM + (j - 1) * stride;
        const T* yPrev = fY + (j - 1) * stride;
        T* mCur = fM + j * stride;
        T* yCur = fY + j * stride;
        const T* er = rows[m];
        T in = ins[m];
        const auto positions = [&](auto e) __attribute__((always_inline)) {
          for (int r = groups * N + 1; r <= L; ++r) {
            const int i = r - 1;
            mCur[r] = e(i) * (mm[i] * mPrev[r - 1] + gm[i] * (in + yPrev[r - 1]));
            in = mx[i] * mPrev[r - 1] + xx[i] * in;
            yCur[r] = my[i] * mPrev[r] + yy[i] * yPrev[r];
          }
        };
        if (er != nullptr) {
          positions([er](int i) { return er[i]; });
        } else {
          positions([&](int i) { return emission(x[i], y[j - 1], pM[i], pX[i]); });
        }
        ins[m] = in;
      }
      for (int m = 0; m < cols; ++m) fX[(j0 + m - 1) * stride + L] = ins[m];
    }
    st.forwardColumns = s - p;
  }

  double sum = 0;
  for (int j = 0; j < s; ++j) {
    sum += static_cast<double>(static_cast<T>(fX[j * stride + L] + fM[(j + 1) * stride + L]));
  }

  if (fresh) {
    const int c0 = q == 0 ? 0 : q + 1;
    const BackwardProducts<V> products(emissions, L, gm, mm);
    if (c0 == 0) {
      T ins = st.bX[L];
      for (int r = L - 1; r >= 0; --r) {
        bM[r] = mx[r] * ins;
        ins = xx[r] * ins;
        bY[r] = 0;
      }
    }
    // Groups from the read's end, bundled as in the forward pass; position 0
    // has no deletion terms and is left to the tail.
    const int groups = (L - 1) / N;
    ChainTable<V> table(groups);
    for (int g = 0; g < groups; ++g) table.set(g, xx + L - (g + 1) * N);
    for (int c1 = c0 == 0 ? 1 : c0; c1 <= w; c1 += B) {
      const int cols = w - c1 + 1 < B ? w - c1 + 1 : B;
      T ins[B] = {};
      for (int m = 0; m < cols; ++m) ins[m] = st.bX[(c1 + m) * stride + L];
      for (int b = 0; b < kChainVectors; ++b) chain[b] = V::load(ins + b * N);
      const int steps = groups > 0 ? groups + cols - 1 : 0;
      const T* rows[B];
      for (int m = 0; m < cols; ++m) rows[m] = emissions.row(y[H - c1 - m]);
      const T* scaled[B];
      for (int m = 0; m < cols; ++m) scaled[m] = products.row(y[H - c1 - m]);
      const auto prepare = [&](int t) __attribute__((always_inline)) {
        const int lo = t - groups + 1 > 0 ? t - groups + 1 : 0;
        const int hi = t < cols - 1 ? t : cols - 1;
        Vec* pv = v;
        Vec* pm = mps;
        Vec* py = ys;
        // Column m's group starts at g, and at a in its previous column;
        // both step by one group forward (and a by one column) per m.
        int g = L - (t - lo + 1) * N;
        size_t a = (c1 + lo - 1) * stride + g;
        for (int m = lo; m <= hi; ++m, g += N, a += stride + N) {
          // The previous column's match values at r + 1: a group it stored
          // and the first value of the group after.
          const Vec mp = V::shiftDown(V::load(bM + a), bM[a + N]);
          const T* ge = scaled[m];
          if (ge != nullptr) {
            pv[m] = py[m] = V::mul(V::load(ge + g), mp);
            pm[m] = V::mul(V::load(ge + products.length() + g), mp);
          } else {
            const Vec e = V::blend(V::match(bytesUp(x + g, N), y[H - c1 - m]), V::load(pM + g),
                                   V::load(pX + g));
            pv[m] = py[m] = V::mul(V::mul(V::load(gm + g), e), mp);
            pm[m] = V::mul(V::mul(V::load(mm + g), e), mp);
          }
        }
        runChains<V, true>(table, t, lo, hi, pv, chain);
      };
      const auto finish = [&](int t) __attribute__((always_inline)) {
        const int lo = t - groups + 1 > 0 ? t - groups + 1 : 0;
        const int hi = t < cols - 1 ? t : cols - 1;
        const Vec* pv = v;
        const Vec* pm = mps;
        const Vec* py = ys;
        int g = L - (t - lo + 1) * N;
        size_t a = (c1 + lo - 1) * stride + g;
        for (int m = lo; m <= hi; ++m, g += N, a += stride + N) {
          const Vec yp = V::load(bY + a);
          Vec mv = V::add(V::mul(V::load(mx + g), pv[m]), pm[m]);
          mv = V::add(mv, V::mul(V::load(my + g - 1), yp));
          V::store(bM + a + stride, mv);
          V::store(bY + a + stride, V::add(py[m], V::mul(V::load(yy + g - 1), yp)));
        }
      };
      for (int t = 0; t < steps; ++t) {
        prepare(t);
        finish(t);
      }
      for (int b = 0; b < kChainVectors; ++b) V::store(ins + b * N, chain[b]);
      // The positions before the first group, a column at a time.
      const int tail = L - groups * N;
      for (int m = 0; m < cols; ++m) {
        const int c = c1 + m;
        const T* mPrev = bM + (c - 1) * stride;
        const T* yPrev = bY + (c - 1) * stride;
        T* mCur = bM + c * stride;
        T* yCur = bY + c * stride;
        const T* er = rows[m];
        T in = ins[m];
        const auto positions = [&](auto emit) __attribute__((always_inline)) {
          for (int r = tail - 1; r >= 0; --r) {
            const T e = emit(r);
            T mv = mx[r] * in + mm[r] * e * mPrev[r + 1];
            T d = gm[r] * e * mPrev[r + 1];
            if (r > 0) {
              mv += my[r - 1] * yPrev[r];
              d += yy[r - 1] * yPrev[r];
            }
            in = xx[r] * in + gm[r] * e * mPrev[r + 1];
            mCur[r] = mv;
            yCur[r] = d;
          }
        };
        if (er != nullptr) {
          positions([er](int r) { return er[r]; });
        } else {
          positions([&](int r) { return emission(x[r], y[H - c], pM[r], pX[r]); });
        }
      }
    }
    st.backwardColumns = w - c0 + 1;
  }

  const double start = static_cast<double>(fY[0]);
  const int back = H - s;
  const T* fMs = fM + s * stride;
  const T* fYs = fY + s * stride;
  const T* bMb = bM + back * stride;
  const T* bYb = bY + back * stride;
  for (int k = 1; k < L; ++k) {
    const int i = L - k;
    const double m = static_cast<double>(fMs[i]) * static_cast<double>(bMb[i]);
    const double d = static_cast<double>(fYs[i]) * static_cast<double>(bYb[i]);
    sum += (m + d) / start;
  }
  for (int c = 1; c <= back; ++c) sum += static_cast<double>(bY[c * stride]);

  if (debug) {
    for (int j = 0; j < s; ++j) {
      fprintf(stderr, "fx[%d,%d] = %f\n", L, j, static_cast<double>(fX[j * stride + L]));
      fprintf(stderr, "fm[%d,%d] = %f\n", L, j + 1, static_cast<double>(fM[(j + 1) * stride + L]));
    }
    for (int k = 1; k < L; ++k) {
      const int i = L - k;
      fprintf(stderr, "fm[%d,%d] = %f\tbm[%d,%d] = %f\n", i, s, static_cast<double>(fMs[i]), k,
              back, static_cast<double>(bMb[i]));
      fprintf(stderr, "fy[%d,%d] = %f\tby[%d,%d] = %f\n", i, s, static_cast<double>(fYs[i]), k,
              back, static_cast<double>(bYb[i]));
    }
    for (int c = 1; c <= back; ++c) {
      fprintf(stderr, "by[%d,%d] = %f\n", L, c, static_cast<double>(bY[c * stride]));
    }
    fprintf(stderr, "sum = %f\n", sum);
  }
  return sum;
}

}  // namespace phmm_vector

// The compute of vector engine class E with policy V and body SUM (rhSum or
// hrSum; STRIDE is the member whose value + 1 is the matrix stride): the
// scalar steps around the passes, which need the engine's protected members.
#define PHMM_VECTOR_COMPUTE(E, V, SUM, STRIDE)                                               \
  template <typename T>                                                                      \
  double E<T>::compute(int L, const char* x, int H, const char* y, bool debug) {             \
    this->forwardColumns_ = this->backwardColumns_ = 0;                                      \
    if (L == 0) return 0.0;                                                                  \
    if (H == 0) return -__builtin_inf();                                                     \
    assert(L <= this->maxRead_ && H <= this->maxHap_);                                       \
    int p, q;                                                                                \
    this->splitHaplotype(H, y, p, q);                                                        \
    phmm_vector::State<T> st{this->fM_,                                                      \
                             this->fX_,                                                      \
                             this->fY_,                                                      \
                             this->bM_,                                                      \
                             this->bX_,                                                      \
                             this->bY_,                                                      \
                             this->trans_,                                                   \
                             this->pM_,                                                      \
                             this->pX_,                                                      \
                             static_cast<size_t>(this->maxRead_),                            \
                             static_cast<size_t>(this->STRIDE) + 1,                          \
                             L, H, p, q, this->split_, this->width_, x, y,                   \
                             this->startWeight()};                                           \
    const double sum = phmm_vector::SUM<V<T>>(st, debug);                                    \
    this->forwardColumns_ = st.forwardColumns;                                               \
    this->backwardColumns_ = st.backwardColumns;                                             \
    return this->finish(sum, H);                                                             \
  }
