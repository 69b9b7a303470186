#include "algo/realigner/consensus.h"

#include <algorithm>
#include <climits>
#include <future>

#include "algo/realigner/aligned_read.h"
#include "algo/realigner/realigner.h"
#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "readdata/bam_record.h"
#include "readdata/read/read.h"

namespace {

bool isMatchOp(uint32_t op) { return op == kCigarM || op == kCigarEq || op == kCigarX; }
bool isIndelOp(uint32_t op) { return op == kCigarI || op == kCigarD; }
uint32_t opOf(uint32_t w) { return w & 0xf; }
int32_t lenOf(uint32_t w) { return static_cast<int32_t>(w >> 4); }
uint32_t word(int64_t len, uint32_t op) { return static_cast<uint32_t>(len) << 4 | op; }

// Appends w to out, an M merging into a preceding M.
void appendMerging(std::vector<uint32_t>& out, uint32_t w) {
  if (!out.empty() && opOf(w) == kCigarM && opOf(out.back()) == kCigarM) {
    out.back() = word(lenOf(out.back()) + lenOf(w), kCigarM);
  } else {
    out.push_back(w);
  }
}

bool isACGT(char c) { return Realigner::baseCode(c) <= 3; }

// The best score of a read on a consensus and the shift that gives it.
int32_t bestShift(AlignedRead& a, const Consensus& c, int32_t w, int32_t& shift) {
  Read& r = *a.read();
  const int32_t L = a.leadingClip, T = a.trailingClip;
  const int64_t n = int64_t{r.seqLen} - L - T;
  const int64_t consLen = static_cast<int64_t>(c.sequence.size());
  int32_t best = mismatchQualitySum(r, c.sequence, w, L, T, 0, INT32_MAX);
  shift = 0;
  if (n > consLen || best == 0) return best;
  const int64_t first = int64_t{w} - r.pos;
  const int64_t last = first + consLen - n;
  for (int64_t k = first; k <= last; ++k) {
    if (k == 0) continue;
    const int32_t s = mismatchQualitySum(r, c.sequence, w, L, T, static_cast<int32_t>(k), best);
    if (s < best) {
      best = s;
      shift = static_cast<int32_t>(k);
      if (best == 0) break;
    }
  }
  return best;
}

// Scores one consensus until its running total exceeds limit() (read after
// every read); realigned(i, offset) receives each read realigned to it.
template <class Limit, class Realigned>
int32_t scoreOne(std::string_view, int32_t w, const std::vector<AlignedRead*>& reads, Consensus& c, Limit limit,
                 Realigned realigned) {
  int64_t total = 0;
  for (size_t i = 0; i < reads.size(); ++i) {
    AlignedRead& a = *reads[i];
    int32_t shift = 0;
    const int32_t b = bestShift(a, c, w, shift);
    int32_t contribution = a.mismatchScore;
    if (b <= a.alignedScore && b < a.mismatchScore) {
      contribution = b;
      realigned(static_cast<int32_t>(i), static_cast<int32_t>(int64_t{shift} + a.read()->pos - w));
    }
    // Duplicates are realigned like the others but do not vote.
    if (!(a.read()->flag & 0x400)) total += contribution;
    if (total > limit()) break;
  }
  c.total = static_cast<int32_t>(std::min<int64_t>(total, INT32_MAX));
  return c.total;
}

}  // namespace

void createConsensus(std::string_view text, int32_t w, int32_t indelPos, int32_t refLength, std::string_view alt,
                     Consensus& out) {
  const int64_t altLength = static_cast<int64_t>(alt.size());
  if (altLength == refLength) throw RuntimeError("altLen == refLen in createConsensus");
  const int64_t at = int64_t{indelPos} - w;
  const int64_t textLength = static_cast<int64_t>(text.size());
  out.offset = 0;
  out.total = 0;
  out.sequence.assign(text.substr(0, static_cast<size_t>(at)));
  out.sequence.append(alt);
  out.sequence.append(text.substr(static_cast<size_t>(std::min(at + refLength, textLength))));
  out.cigar.clear();
  if (altLength > refLength) {
    out.cigar.push_back(word(at + refLength, kCigarM));
    out.cigar.push_back(word(altLength - refLength, kCigarI));
  } else {
    out.cigar.push_back(word(at + altLength, kCigarM));
    out.cigar.push_back(word(refLength - altLength, kCigarD));
  }
  out.cigar.push_back(word(textLength - at - refLength, kCigarM));
}

bool consensusFromRead(std::string_view text, int32_t w, AlignedRead& a, Consensus& out) {
  const int64_t start = a.start();
  if (start < 0 || start < w || a.newCigar.empty()) return false;
  const char* bases = a.read()->getSeq();
  const int64_t textLength = static_cast<int64_t>(text.size());
  int64_t readPos = a.leadingClip;
  int64_t winPos = start - w;
  if (winPos > textLength) return false;
  out.offset = static_cast<int32_t>(winPos);
  out.total = 0;
  out.sequence.assign(text.substr(0, static_cast<size_t>(winPos)));
  out.cigar.clear();
  int indels = 0;
  for (uint32_t wd : a.newCigar) {
    const uint32_t op = opOf(wd);
    const int64_t len = lenOf(wd);
    if (isMatchOp(op) || op == kCigarN) {
      if (isMatchOp(op)) readPos += len;
      if (winPos + len > textLength) return false;
      out.sequence.append(text.substr(static_cast<size_t>(winPos), static_cast<size_t>(len)));
      out.cigar.push_back(word(len, kCigarM));
      winPos += len;
    } else if (op == kCigarI) {
      if (readPos + len > a.read()->seqLen) return false;
      for (int64_t i = 0; i < len; ++i)
        if (!isACGT(bases[readPos + i])) return false;
      out.sequence.append(bases + readPos, static_cast<size_t>(len));
      readPos += len;
      ++indels;
      out.cigar.push_back(wd);
    } else if (op == kCigarD) {
      ++indels;
      out.cigar.push_back(wd);
      winPos += len;
    }
  }
  if (indels != 1 || winPos > textLength) return false;
  out.sequence.append(text.substr(static_cast<size_t>(winPos)));
  return true;
}

int32_t mismatchQualitySum(Read& read, std::string_view text, int32_t w, int32_t leading, int32_t trailing,
                           int32_t shift, int32_t limit) {
  const char* bases = read.getSeq();
  const uint8_t* quals = read.getQual();
  const int64_t n = int64_t{read.seqLen} - leading - trailing;
  if (n <= 0) return 0;
  const int64_t o = int64_t{read.pos} + shift - w;
  const int64_t textLength = static_cast<int64_t>(text.size());
  // Bases off the text cost 99 each.
  const int64_t from = std::clamp<int64_t>(-o, 0, n);
  const int64_t to = std::clamp<int64_t>(textLength - o, from, n);
  int64_t sum = 99 * (from + (n - to));
  if (sum > limit) return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
  const char* b = bases + leading;
  const uint8_t* q = quals + leading;
  const char* t = text.data();
  for (int64_t i = from; i < to; ++i) {
    const char c = t[o + i];
    if (b[i] != c && isACGT(b[i]) && isACGT(c)) {
      sum += q[i];
      if (sum > limit) break;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

int32_t alignedMismatchQualitySum(Read& read, std::string_view text, int32_t w) {
  const char* bases = read.getSeq();
  const uint8_t* quals = read.getQual();
  const int64_t textLength = static_cast<int64_t>(text.size());
  int64_t refPos = int64_t{read.pos} - w;
  int64_t readPos = 0;
  int64_t sum = 0;
  for (int i = 0; i < read.nCigar; ++i) {
    const uint32_t op = read.cigarOp(i);
    const int64_t len = read.cigarLen(i);
    if (isMatchOp(op)) {
      for (int64_t k = 0; k < len; ++k) {
        const int64_t p = refPos + k;
        if (p >= 0 && p < textLength && readPos + k < read.seqLen && bases[readPos + k] != text[static_cast<size_t>(p)])
          sum += quals[readPos + k];
      }
      refPos += len;
      readPos += len;
    } else if (op == kCigarI || op == kCigarS) {
      readPos += len;
    } else if (op == kCigarD || op == kCigarN) {
      refPos += len;
    }
  }
  return static_cast<int32_t>(std::min<int64_t>(sum, INT32_MAX));
}

std::vector<uint32_t> leftAlignIndel(const std::vector<uint32_t>& cigar, std::string_view ref, std::string_view seq,
                                     int32_t refPos, int32_t seqPos) {
  if (std::count_if(cigar.begin(), cigar.end(), [](uint32_t wd) { return isIndelOp(opOf(wd)); }) != 1) return cigar;
  std::vector<uint32_t> out;
  std::vector<uint32_t> pending;
  int64_t r = refPos;
  int64_t q = seqPos;
  const int64_t refLength = static_cast<int64_t>(ref.size());
  const int64_t seqLength = static_cast<int64_t>(seq.size());
  size_t k = 0;
  for (; k < cigar.size(); ++k) {
    const uint32_t wd = cigar[k];
    if (!isIndelOp(opOf(wd))) {
      appendMerging(pending, wd);
      continue;
    }
    pending.push_back(wd);
    if (pending.size() == 2 && isMatchOp(opOf(pending[0])) && lenOf(pending[0]) + lenOf(wd) <= refLength) {
      const int64_t c = lenOf(pending[0]);
      const int64_t u = lenOf(wd);
      const bool del = opOf(wd) == kCigarD;
      int64_t j = 0;
      while (j < c) {
        const int64_t a = r + c - 1 - j;
        if (del) {
          if (a < 0 || a + u >= refLength || ref[static_cast<size_t>(a)] != ref[static_cast<size_t>(a + u)]) break;
        } else {
          const int64_t s = q + c - 1 - j;
          if (s < 0 || s + u >= seqLength || a < 0 || a >= refLength ||
              seq[static_cast<size_t>(s)] != seq[static_cast<size_t>(s + u)] ||
              seq[static_cast<size_t>(s)] != ref[static_cast<size_t>(a)])
            break;
        }
        ++j;
      }
      if (j > 0) {
        pending.clear();
        if (c - j > 0) pending.push_back(word(c - j, kCigarM));
        pending.push_back(wd);
        pending.push_back(word(j, kCigarM));
      }
    }
    ++k;
    break;
  }
  for (uint32_t wd : pending) {
    appendMerging(out, wd);
    if (cigarConsumesRef(opOf(wd))) r += lenOf(wd);
    if (cigarConsumesQuery(opOf(wd))) q += lenOf(wd);
  }
  for (; k < cigar.size(); ++k) appendMerging(out, cigar[k]);
  return out;
}

bool placeReadOnConsensus(const Consensus& c, int32_t w, AlignedRead& a, int32_t o) {
  if (c.cigar.size() < 2) return false;
  const uint32_t first = opOf(c.cigar[0]);
  const uint32_t second = opOf(c.cigar[1]);
  int64_t d;
  uint32_t indel;
  int64_t u;
  if (first == kCigarM && isIndelOp(second)) {
    d = int64_t{c.offset} + lenOf(c.cigar[0]);
    indel = second;
    u = lenOf(c.cigar[1]);
  } else if (first == kCigarI && second == kCigarM) {
    d = c.offset;
    indel = kCigarI;
    u = lenOf(c.cigar[0]);
  } else {
    return false;
  }
  const int64_t n = int64_t{a.read()->seqLen} - a.leadingClip - a.trailingClip;
  const int64_t e = o + n;
  auto clear = [&a] {
    a.newCigar.clear();
    return true;
  };
  std::vector<uint32_t> body;
  if (o < d) {
    a.newStart = static_cast<int32_t>(w + o);
    if (e <= d) return clear();
    body.push_back(word(d - o, kCigarM));
  }
  if (indel == kCigarD) {
    if (o >= d) return clear();
    body.push_back(word(u, kCigarD));
  } else {
    const int64_t m = d + u;
    if (e < m) {
      // The read ends inside the insertion; one wholly inside keeps its start.
      if (o >= d) a.newStart = -1;
      body.push_back(o < d ? word(e - d, kCigarI) : word(n, kCigarI));
      a.setCigar(body);
      return true;
    }
    if (o >= m) return clear();
    if (o >= d) {
      a.newStart = static_cast<int32_t>(w + d);
      body.push_back(word(m - o, kCigarI));
    } else {
      body.push_back(word(u, kCigarI));
    }
  }
  int64_t used = 0;
  for (uint32_t wd : body)
    if (opOf(wd) != kCigarD) used += lenOf(wd);
  if (n - used > 0) body.push_back(word(n - used, kCigarM));
  a.setCigar(body);
  return true;
}

bool reducesMismatchColumns(const std::vector<AlignedRead*>& reads, std::string_view text, int32_t w, bool trace) {
  const size_t size = text.size();
  // Per position: input mismatch and total, cleaned mismatch and total.
  std::vector<int64_t> u(size), v(size), x(size), y(size);
  for (AlignedRead* a : reads) {
    if (!a) continue;
    Read& r = *a->read();
    int matches = 0;
    for (int i = 0; i < r.nCigar; ++i) matches += isMatchOp(r.cigarOp(i));
    if (matches > 1) continue;
    const char* bases = r.getSeq();
    const uint8_t* quals = r.getQual();
    for (int64_t i = a->leadingClip; i < r.seqLen; ++i) {
      const int64_t p = int64_t{r.pos} + (i - a->leadingClip) - w;
      if (p < 0 || p >= static_cast<int64_t>(size)) continue;
      v[static_cast<size_t>(p)] += quals[i];
      if (bases[i] != text[static_cast<size_t>(p)]) u[static_cast<size_t>(p)] += quals[i];
    }
    int64_t p = int64_t{a->start()} - w;
    int64_t i = a->leadingClip;
    auto clean = [&](uint32_t op, int64_t len) {
      if (isMatchOp(op)) {
        for (int64_t k = 0; k < len; ++k, ++p, ++i) {
          if (p < 0 || p >= static_cast<int64_t>(size) || i >= r.seqLen) continue;
          y[static_cast<size_t>(p)] += quals[i];
          if (bases[i] != text[static_cast<size_t>(p)]) x[static_cast<size_t>(p)] += quals[i];
        }
      } else if (op == kCigarI) {
        i += len;
      } else if (op == kCigarD) {
        p += len;
      }
    };
    if (!a->newCigar.empty()) {
      for (uint32_t wd : a->newCigar) clean(opOf(wd), lenOf(wd));
    } else {
      for (int k = 0; k < r.nCigar; ++k) clean(r.cigarOp(k), r.cigarLen(k));
    }
  }
  int original = 0;
  int cleaned = 0;
  for (size_t p = 0; p < size; ++p) {
    if (x[p] == u[p]) continue;
    // Exact integer forms of u > 0.15 v, x v > 0.25 u y and x > 0.15 y.
    if (20 * u[p] > 3 * v[p]) {
      ++original;
      if (4 * static_cast<__int128>(x[p]) * v[p] > static_cast<__int128>(u[p]) * y[p]) ++cleaned;
    } else if (20 * x[p] > 3 * y[p]) {
      ++cleaned;
    }
  }
  const bool pass = original == 0 || cleaned < original;
  if (trace) fprintf(stderr, "nOrgMismatch=%d nCleanedMismatch=%d reduce?%c\n", original, cleaned, pass ? 't' : 'f');
  return pass;
}

void scoreConsensusRange(std::string_view text, int32_t w, const std::vector<AlignedRead*>& reads,
                         std::vector<Consensus>& consensuses, std::vector<int32_t>& offsets, size_t first, size_t end,
                         std::atomic<int32_t>& best) {
  const size_t n = reads.size();
  for (size_t c = first; c < end; ++c) {
    int32_t* row = offsets.data() + c * n;
    const int32_t total = scoreOne(
        text, w, reads, consensuses[c], [&best] { return best.load(std::memory_order_relaxed); },
        [row](int32_t i, int32_t offset) { row[i] = offset; });
    int32_t seen = best.load(std::memory_order_relaxed);
    while (total < seen && !best.compare_exchange_weak(seen, total, std::memory_order_relaxed)) {
    }
  }
}

namespace {

// The best complete consensus: the smallest total, the earliest of equals.
int32_t smallestTotal(const std::vector<Consensus>& consensuses) {
  int32_t best = -1;
  for (size_t c = 0; c < consensuses.size(); ++c)
    if (best < 0 || consensuses[c].total < consensuses[static_cast<size_t>(best)].total) best = static_cast<int32_t>(c);
  return best;
}

}  // namespace

int32_t scoreConsensusesParallel(std::string_view text, int32_t w, const std::vector<AlignedRead*>& reads,
                                 std::vector<Consensus>& consensuses, int32_t chunkSize, thread_coop& pool,
                                 RealignedList& realigned) {
  realigned.clear();
  const size_t n = reads.size();
  if (consensuses.empty()) return -1;
  std::vector<int32_t> offsets(consensuses.size() * n, INT32_MIN);
  std::atomic<int32_t> best{INT32_MAX};
  const size_t per = std::max<size_t>(1, (static_cast<size_t>(chunkSize) + n - 1) / std::max<size_t>(n, 1));
  std::vector<std::future<void>> tasks;
  for (size_t first = 0; first < consensuses.size(); first += per) {
    const size_t end = std::min(consensuses.size(), first + per);
    tasks.push_back(pool.submit([&, first, end] {
      scoreConsensusRange(text, w, reads, consensuses, offsets, first, end, best);
    }));
  }
  // Waiting in submission order, helping with the queue first. Every task
  // is waited for before an exception leaves: they refer to this frame.
  std::exception_ptr failure;
  for (std::future<void>& t : tasks) {
    pool.runTasks(0);
    try {
      t.get();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  // Partial totals exceed some complete one, so the smallest is complete.
  const int32_t b = smallestTotal(consensuses);
  const int32_t* row = offsets.data() + static_cast<size_t>(b) * n;
  for (size_t i = 0; i < n; ++i)
    if (row[i] != INT32_MIN) realigned.emplace_back(static_cast<int32_t>(i), row[i]);
  return b;
}

int32_t scoreConsensuses(std::string_view text, int32_t w, const std::vector<AlignedRead*>& reads,
                         std::vector<Consensus>& consensuses, RealignedList& realigned) {
  realigned.clear();
  int32_t best = -1;
  int64_t bestTotal = INT64_MAX;
  RealignedList current;
  for (size_t c = 0; c < consensuses.size(); ++c) {
    current.clear();
    const int32_t total = scoreOne(
        text, w, reads, consensuses[c], [bestTotal] { return bestTotal; },
        [&current](int32_t i, int32_t offset) { current.emplace_back(i, offset); });
    if (total < bestTotal) {
      bestTotal = total;
      best = static_cast<int32_t>(c);
      realigned.swap(current);
    }
  }
  return best;
}

void printConsensus(FILE* out, const Consensus& c) {
  fprintf(out, "Consensus(%d:%s:", c.offset, c.sequence.c_str());
  printCigarOps(out, static_cast<int>(c.cigar.size()), c.cigar.data());
  fprintf(out, ":%d)", c.total);
}

void printAlignedRead(FILE* out, AlignedRead& a) {
  Read& r = *a.read();
  fprintf(out, "ns=%d mismatchScore=%d alignedScore=%d realignedMappingQual=%d\t", a.start() + 1, a.mismatchScore,
          a.alignedScore, a.realignedMappingQual);
  fprintf(out, "%s\t", r.name);
  fwrite(r.getSeq(), 1, static_cast<size_t>(r.seqLen), out);
  fputc('\t', out);
  const uint8_t* q = r.getQual();
  for (int32_t i = 0; i < r.seqLen; ++i) fputc(q[i] + 33, out);
  fputc('\t', out);
  if (!a.newCigar.empty()) {
    printCigarOps(out, static_cast<int>(a.newCigar.size()), a.newCigar.data());
  } else {
    fputs(r.cigarString().c_str(), out);
  }
  fputc('\n', out);
}
