/*
 * Selects the alignment engine for each thread and holds the helpers that engines share. create()
 * takes a kind from the environment or the processor's abilities, engineByName builds it, and the
 * two front objects keep the resulting pointer and forward their calls with a fixed mode.
 * ScoreTables settles which codes, symbols and matrix layout apply, and buildProfile turns them
 * into per-symbol score rows. The dump functions write references and alignments to standard
 * output until a process-wide capture limit is reached.
 */
#include "algo/assembler/sw/sw_engine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "algo/assembler/sw/sw_engine_ar.h"
#include "algo/assembler/sw/sw_engine_internal.h"
#include "algo/assembler/sw/sw_engine_orig.h"
#include "algo/assembler/sw/sw_engine_ra.h"
#include "algo/assembler/sw/sw_engine_sse.h"
#include "base/cigar_text.h"

namespace SMITHWATERMAN {
namespace detail {
namespace {

// The default applies only when the variable is absent; text that is not a number gives 0 through
// atoi.
int envInt(const char* name, int unset) {
  const char* v = std::getenv(name);
  return v ? std::atoi(v) : unset;
}

// Read once when the program starts.
int g_debug = envInt("swdbg", 0);
// In the ar engine 0 turns stitching off, 1 also reuses rows cached from earlier alternates, and
// other values stitch without that reuse.
int g_stitch = envInt("stitch", 1);

// -1 until the first dump decision reads swcap.
std::atomic<int> g_captureLimit{-1};
std::atomic<int> g_captured{0};

int captureLimit() {
  int limit = g_captureLimit.load(std::memory_order_acquire);
  if (limit < 0) {
    int expected = -1;
    // Only the first store succeeds, so racing threads agree on one limit, and a limit set
    // meanwhile is kept. Clamping to 0 matters because a negative value would still mean unread.
    g_captureLimit.compare_exchange_strong(expected, std::max(0, envInt("swcap", 0)));
    limit = g_captureLimit.load(std::memory_order_acquire);
  }
  return limit;
}

void appendBases(std::string& out, const char* bases, int32_t len) {
  // Lines hold 60 bases, so 130 bases become lines of 60, 60 and 10; a length of 0 writes nothing.
  for (int32_t i = 0; i < len; i += 60) {
    out.append(bases + i, static_cast<size_t>(std::min<int32_t>(60, len - i)));
    out.push_back('\n');
  }
}

constexpr std::array<uint8_t, 256> makeCodeTable() {
  std::array<uint8_t, 256> t{};
  for (auto& v : t) v = 4;
  t['A'] = t['a'] = 0;
  t['C'] = t['c'] = 1;
  t['G'] = t['g'] = 2;
  t['T'] = t['t'] = 3;
  return t;
}
constexpr std::array<uint8_t, 256> kStandardCodes = makeCodeTable();

// mnext per src for RA (I-direction is the horizontal state 2) and AR.
constexpr std::array<uint8_t, 16> makeDecode(bool ar) {
  std::array<uint8_t, 16> t{};
  for (int v = 0; v < 16; ++v) {
    const bool open2 = (v >> 3) & 1;
    const bool open1 = ((v >> 2) ^ (v >> 3)) & 1;
    // Undoes the packing of the direction bits: each open flag flips both source bits, and two set
    // flags cancel out.
    const int src = (v & 3) ^ (open1 ? 3 : 0) ^ (open2 ? 3 : 0);
    const int mnext = src == 0 ? 0 : src == 1 ? (ar ? 1 : 2) : (ar ? 2 : 1);
    // Bits 0-1 hold the state before a match, bits 2-3 and 4-5 whether each gap direction was
    // extended (nonzero) or opened (0). For v = 5, open1 is set, open2 is not and src is 2, so the
    // ar entry is 2 | 0 << 2 | 2 << 4 = 34.
    t[v] = static_cast<uint8_t>(mnext | ((open1 ? 0 : 1) << 2) | ((open2 ? 0 : 2) << 4));
  }
  return t;
}
constexpr std::array<uint8_t, 16> kDecodeRA = makeDecode(false);
constexpr std::array<uint8_t, 16> kDecodeAR = makeDecode(true);

}  // namespace

int debugLevel() { return g_debug; }
int stitchSetting() { return g_stitch; }
void setDebugLevel(int level) { g_debug = level; }
void setStitchSetting(int value) { g_stitch = value; }

// Restarts the numbering at seq1. A negative limit makes the next dump decision read swcap again.
void setCaptureLimitForTest(int limit) {
  g_captureLimit.store(limit);
  g_captured.store(0);
}

bool dumpReference(const char* ref, int32_t ref_len, int32_t max_alt_len, const SWParameters& param,
                   int32_t mode) {
  // Only checks the limit; numbers are claimed by dumpAlignment, so a reference record does not
  // use one up.
  if (g_captured.load() >= captureLimit()) return false;
  char head[160];
  std::snprintf(head, sizeof head, ">ref %d %d,%d,%d,%d %d\n", mode, param.w_match,
                param.w_mismatch, param.w_open, param.w_extend, max_alt_len);
  std::string rec(head);
  appendBases(rec, ref, ref_len);
  std::fwrite(rec.data(), 1, rec.size(), stdout);
  return true;
}

void dumpAlignment(const SWResult& result, const char* alt, int32_t alt_len) {
  // Claim a number below the limit; threads may dump at once.
  const int limit = captureLimit();
  // A failed exchange reloads n, so the limit is tested again before each new try. With a limit of
  // 2, seq1 and seq2 are written and later calls return.
  int n = g_captured.load();
  do {
    if (n >= limit) return;
  } while (!g_captured.compare_exchange_weak(n, n + 1));
  std::string rec = ">seq" + std::to_string(n + 1) + " " +
                    (result.cigar ? cigarToString(*result.cigar) : std::string()) + " " +
                    std::to_string(result.alignment_offset) + "," + std::to_string(result.score) +
                    "," + std::to_string(result.ref_end) + "," + std::to_string(result.alt_end) +
                    "\n";
  appendBases(rec, alt, alt_len);
  std::fwrite(rec.data(), 1, rec.size(), stdout);
}

// Rows follow the code table while stride follows the matrix, so they can differ: a 6 x 6 matrix
// with standard codes uses rows 0 to 4 at stride 6. Caller-supplied tables are only pointed to and
// must outlive this object.
ScoreTables::ScoreTables(const SWParameters& param)
    : code(param.code_table ? param.code_table : kStandardCodes.data()),
      symbols(param.symbols ? param.symbols : "ACGTN"),
      rows(param.code_table ? param.n_symbols : 5),
      stride(param.w_matrix && param.n_symbols > 0 ? param.n_symbols : 5) {}

bool scoreRangeFits(const SWParameters& param, int64_t ref_len, int64_t alt_len) {
  auto mag = [](int64_t v) { return v < 0 ? -v : v; };
  // Magnitudes are taken in 64 bits, so neither negating the smallest int32_t nor the product
  // below overflows. A largest weight of 10 with lengths 1000 and 500 gives 10 * 1502 = 15020, far
  // below 2^28.
  int64_t top =
      std::max({mag(param.w_match), mag(param.w_mismatch), mag(param.w_open), mag(param.w_extend)});
  if (param.w_matrix) {
    const ScoreTables t(param);
    for (int64_t i = 0; i < int64_t{t.stride} * t.stride; ++i) {
      top = std::max(top, mag(param.w_matrix[i]));
    }
  }
  // A path has at most ref_len + alt_len steps; kNegInf plus a step must
  // stay below every reachable score.
  return top * (ref_len + alt_len + 2) < (int64_t{1} << 28);
}

// Writes one row per alternate symbol, with the score against cols[c] at index c + 1 and a 0 in
// the border column. The buffer must hold rows * out_stride values, and out_stride must be at
// least n_cols + 1.
void buildProfile(const SWParameters& param, const ScoreTables& tables, const char* cols,
                  int32_t n_cols, int32_t* out, int32_t out_stride) {
  for (int32_t s = 0; s < tables.rows; ++s) {
    int32_t* row = out + static_cast<size_t>(s) * out_stride;
    row[0] = 0;
    for (int32_t c = 0; c < n_cols; ++c) {
      const uint8_t base = static_cast<uint8_t>(cols[c]);
      if (param.w_matrix) {
        row[c + 1] = param.w_matrix[s * tables.stride + tables.code[base]];
      } else {
        // Without a symbol list only the five standard symbols can match.
        const bool known = param.symbols || s < 5;
        // known is tested first so that a code table with more than five symbols never indexes
        // past the default "ACGTN".
        row[c + 1] = known && tables.symbols[s] == cols[c] ? param.w_match : param.w_mismatch;
      }
    }
  }
}

// Tracebacks push elements from the end of the alignment backwards. Only those added since start_
// are reversed, leaving earlier contents in place.
void CigarCollector::finish() {
  std::reverse(cigar_->begin() + static_cast<std::ptrdiff_t>(start_), cigar_->end());
}

const uint8_t* decodeTableRA() { return kDecodeRA.data(); }
const uint8_t* decodeTableAR() { return kDecodeAR.data(); }

}  // namespace detail

// The CIGAR vector stays attached and is only emptied, so the same result can be passed to an
// engine again.
void resetResult(SWResult& result) {
  if (result.cigar) result.cigar->clear();
  result.score = 0;
  result.alignment_offset = -1;
  result.ref_end = -1;
  result.alt_end = -1;
  result.reserved = 0;
  result.ambiguous_gap = 0;
  result.ambiguous_path = 0;
  result.ambiguous_indel = 0;
}

const uint8_t* standardCodeTable() { return detail::kStandardCodes.data(); }

namespace {

std::unique_ptr<SWEngine> engineByName(const char* name) {
  if (std::strcmp(name, "orig") == 0) return std::make_unique<SWEngineOrig>();
  if (std::strcmp(name, "base-ra") == 0) return std::make_unique<SWEngineRA>();
  if (std::strcmp(name, "base-ar") == 0) return std::make_unique<SWEngineAR>();
  if (std::strcmp(name, "sse2-ra") == 0) return std::make_unique<SWEngineRASSE2>();
  if (std::strcmp(name, "sse2-ar") == 0) return std::make_unique<SWEngineARSSE2>();
  if (std::strcmp(name, "sse4-ra") == 0) return std::make_unique<SWEngineRASSE4>();
  if (std::strcmp(name, "sse4-ar") == 0) return std::make_unique<SWEngineARSSE4>();
  return nullptr;
}

}  // namespace

const char* defaultEngineName() {
  if (canRunSse4Engines()) return "sse4-ar";
  // The sse2 engines also need SSSE3; without it the scalar twin.
  return canRunSse2Engines() ? "sse2-ar" : "base-ar";
}

// The returned pointer stays owned by the thread's slot, so callers must not delete it or use it
// after the thread ends. Once the slot is filled, later changes to swimpl have no effect on that
// thread.
SWEngine* create() {
  thread_local std::unique_ptr<SWEngine> engine;
  if (!engine) {
    const char* name = std::getenv("swimpl");
    if (!name) name = defaultEngineName();
    // A vector engine the processor lacks throws here; the slot stays empty.
    engine = engineByName(name);
    if (!engine) assert(0);  // an unknown swimpl
  }
  return engine.get();
}

// The engine is fixed here, so the object depends on the thread that constructed it even if
// another one calls align.
SWPairwiseAlignment::SWPairwiseAlignment(int32_t mode) : mode_(mode), engine_(create()) {}

void SWPairwiseAlignment::align(SWResult& result, const char* ref, int32_t ref_len, const char* alt,
                                int32_t alt_len, const SWParameters& param) {
  engine_->calculateMatrix(result, ref, ref_len, alt, alt_len, param, mode_);
}

SWMultipleAlignment::SWMultipleAlignment(int32_t mode) : mode_(mode), engine_(create()) {}

// The reference, the score block and its tables are used again by later align calls and must stay
// alive and unchanged until the last one.
void SWMultipleAlignment::setReference(const char* ref, int32_t ref_len, int32_t max_alt_len,
                                       const SWParameters& param) {
  engine_->setReference(ref, ref_len, max_alt_len, param, mode_);
}

// Needs a preceding setReference. When the ar engine stitches, an alternate longer than the
// max_alt_len given there fails an assertion, as its row buffers are sized by it.
void SWMultipleAlignment::align(const char* alt, int32_t alt_len, SWResult& result,
                                int32_t split_hint) {
  engine_->align(alt, alt_len, result, split_hint);
}

}  // namespace SMITHWATERMAN
