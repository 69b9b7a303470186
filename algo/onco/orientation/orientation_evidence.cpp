/*
 * Condenses base counts at reference positions into evidence of read-orientation bias and moves it
 * to and from text files. summarizeSite reduces one position to reference and alternate counts;
 * DepthHistogramSet bins depths through DepthBins, and the fold functions merge reverse-complement
 * histograms into canonical ones. Sites go out through writeAltSite and come back through
 * readAltTable, which turns them to the canonical strand. The context tables built at start-up
 * supply the names and keys. DepthBins::build must run before DepthHistogramSet::init, and the
 * bins must outlive the set, which keeps only a pointer to them.
 */
#include "algo/onco/orientation/orientation_evidence.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "algo/text_output.h"
#include "base/exception.h"

namespace orientation {

namespace {

const char kBases[] = "ACGT";

std::vector<std::string> makeContexts() {
  std::vector<std::string> out;
  // Two bits of i select each base: 27 is 01 10 11 in binary, giving CGT.
  for (int i = 0; i < 64; ++i) out.push_back({kBases[i >> 4], kBases[(i >> 2) & 3], kBases[i & 3]});
  return out;
}

std::map<std::string, std::string> makeCanonical(const std::vector<std::string>& contexts) {
  std::map<std::string, std::string> out;
  for (const std::string& c : contexts) out[c] = std::min(c, reverseComplement(c));
  return out;
}

// A middle base is never its own complement, so no context equals its reverse complement and
// exactly one of each pair is kept: AAA stays, TTT goes.
std::vector<std::string> makeCanonicalList(const std::vector<std::string>& contexts) {
  std::vector<std::string> out;
  for (const std::string& c : contexts)
    if (c <= reverseComplement(c)) out.push_back(c);
  return out;
}

std::vector<std::string> makeAltNames(const std::vector<std::string>& contexts) {
  std::vector<std::string> out;
  for (const std::string& c : contexts)
    for (const char b : std::string(kBases))
      if (b != c[1]) {
        // foldAltHistograms picks these names apart by position: context at 0 to 2, base at 4,
        // orientation in the last four characters.
        out.push_back(c + "_" + b + "_F1R2");
        out.push_back(c + "_" + b + "_F2R1");
      }
  return out;
}

constexpr std::array<uint8_t, 256> makeBaseIndex() {
  std::array<uint8_t, 256> v{};
  // Unlisted characters need a value above 5: summarizeSite rejects indexes over 3 and
  // complementBase clamps to 5, which yields N.
  for (uint8_t& x : v) x = 78;
  const char* letters = "ACGTND";
  for (int i = 0; i < 6; ++i) {
    v[static_cast<unsigned char>(letters[i])] = static_cast<uint8_t>(i);
    v[static_cast<unsigned char>(letters[i] + ('a' - 'A'))] = static_cast<uint8_t>(i);
  }
  return v;
}

// Bins are matched by index alone, so both histograms must come from the same DepthBins.
void addInto(DepthHistogram& to, const DepthHistogram& from) {
  if (to.counts.size() < from.counts.size()) to.counts.resize(from.counts.size(), 0);
  for (size_t i = 0; i < from.counts.size(); ++i) to.counts[i] += from.counts[i];
  to.total += from.total;
}

// Adds each partner histogram into its name's and removes the partner.
template <class Partner>
void fold(DepthHistogramSet& set, const std::vector<std::string>& names, Partner partnerOf) {
  for (const std::string& name : names) {
    auto partner = set.histograms.find(partnerOf(name));
    // The self check keeps a histogram from being doubled and then erased.
    if (partner == set.histograms.end() || partner->first == name) continue;
    // operator[] may insert a missing canonical entry; std::map insertion leaves the partner
    // iterator valid for the erase.
    addInto(set.histograms[name], partner->second);
    set.histograms.erase(partner);
  }
  set.names = names;
}

// Returns 0 at a plain end of file. EIO stands in when errno is 0, so a stream error always gives
// a nonzero result.
int readError(FILE* f) { return ferror(f) ? (errno ? errno : EIO) : 0; }

}  // namespace

constexpr std::array<uint8_t, 256> baseIndex = makeBaseIndex();

char complementBase(char c) { return "TGCANN"[std::min<int>(baseIndex[static_cast<unsigned char>(c)], 5)]; }

std::string reverseComplement(const std::string& context) {
  std::string out(context.rbegin(), context.rend());
  for (char& c : out) c = complementBase(c);
  return out;
}

// These tables initialize in the order written, and the later ones read the earlier ones, so keep
// the order. baseIndex is a compile-time constant and is ready before them.
const std::vector<std::string> orientationContexts = makeContexts();
const std::map<std::string, std::string> canonicalContextOf = makeCanonical(orientationContexts);
const std::vector<std::string> canonicalContexts = makeCanonicalList(orientationContexts);
const std::vector<std::string> altHistogramNames = makeAltNames(orientationContexts);
const std::vector<std::string> canonicalAltHistogramNames = makeAltNames(canonicalContexts);

void summarizeSite(OrientationSite& s) {
  std::vector<int>& q = s.mapQuals;
  const size_t n = q.size();
  if (n == 0) {
    s.medianMapQual = 0;
  } else {
    // Only a partial sort: everything before position n / 2 is no larger than the element there,
    // so the largest of that part is the lower middle value. For 20, 60, 30, 41 the middle values
    // are 30 and 41, and the median is 35.
    std::nth_element(q.begin(), q.begin() + n / 2, q.end());
    s.medianMapQual = q[n / 2];
    // Even: the integer half of the two middle values.
    if (n % 2 == 0) s.medianMapQual = (*std::max_element(q.begin(), q.begin() + n / 2) + s.medianMapQual) / 2;
  }
  q.clear();
  // Returning here leaves the count fields and altBase as they were; only the median has been set
  // and mapQuals emptied.
  if (s.context.find('N') != std::string::npos || s.context.size() < 2) return;
  const int r = baseIndex[static_cast<unsigned char>(s.context[1])];
  if (r > 3) return;
  s.refCount = s.baseCounts[r];
  s.refF1r2 = s.f1r2Counts[r];
  // Counts all four bases, including a third or fourth one that is neither reference nor the
  // chosen alternate.
  s.depth = s.baseCounts[0] + s.baseCounts[1] + s.baseCounts[2] + s.baseCounts[3];
  // The most frequent non-reference base wins; on a tie the strict comparison keeps the earlier
  // one in A, C, G, T order.
  int alt = -1;
  for (int b = 0; b < 4; ++b)
    if (b != r && s.baseCounts[b] >= 1 && (alt < 0 || s.baseCounts[b] > s.baseCounts[alt])) alt = b;
  if (alt >= 0) {
    s.altCount = s.baseCounts[alt];
    s.altF1r2 = s.f1r2Counts[alt];
    s.altBase = kBases[alt];
  }
}

// Needs lim above lo and a positive n, since edges.back() is read below. For 0, 100, 40 the step
// is 2.5 and the edges start 0, 2, 5, 8, because nearbyint rounds halves to even in the default
// rounding mode.
void DepthBins::build(int lo, int lim, int n) {
  lowest = lo;
  limit = lim;
  count = n;
  double step = (static_cast<double>(limit) - lowest) / count;
  // More bins than depths would repeat edges, so count shrinks to one bin per depth: 1, 200, 200
  // gives 199 bins with edges 1 to 199.
  if (step < 1) {
    count = limit - lowest;
    step = 1;
  }
  edges.resize(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) edges[i] = lowest + static_cast<int>(std::nearbyint(i * step));
  lookup.assign(static_cast<size_t>(edges.back()) + 1, -1);
  for (int i = 1; i < count; ++i)
    for (int v = edges[i - 1]; v < edges[i]; ++v) lookup[static_cast<size_t>(v)] = i - 1;
  // The loop stops short of the last edge, which opens the final bin.
  lookup[static_cast<size_t>(edges.back())] = count - 1;
}

int DepthBins::binOf(int depth) const {
  if (depth < lowest) return 0;
  // The table ends at the last edge; depths beyond it, whether below limit or not, fall through to
  // the last bin.
  if (depth < limit && static_cast<size_t>(depth) < lookup.size()) return lookup[static_cast<size_t>(depth)];
  return static_cast<int>(edges.size()) - 1;
}

void DepthHistogramSet::init(const std::vector<std::string>& list, const DepthBins* depthBins) {
  names = list;
  bins = depthBins;
  histograms.clear();
  for (const std::string& name : names) histograms[name].counts.assign(bins->edges.size(), 0);
}

void DepthHistogramSet::addCounts(const std::map<std::string, std::map<int, int>>& counts) {
  for (const auto& [name, depths] : counts) {
    auto it = histograms.find(name);
    if (it == histograms.end()) continue;
    for (const auto& [depth, n] : depths) {
      it->second.counts[static_cast<size_t>(bins->binOf(depth))] += static_cast<uint32_t>(n);
      it->second.total += n;
    }
  }
}

void DepthHistogramSet::write(FILE* out) const {
  fputs("depth", out);
  for (const std::string& name : names) fprintf(out, "\t%s", name.c_str());
  fputc('\n', out);
  std::vector<const DepthHistogram*> columns;
  // Columns follow names, not the map's sorted order. at() throws when a name has no histogram.
  for (const std::string& name : names) columns.push_back(&histograms.at(name));
  for (const int e : bins->edges) {
    const size_t bin = static_cast<size_t>(bins->binOf(e));
    fprintf(out, "%d", e);
    for (const DepthHistogram* h : columns) fprintf(out, "\t%u", bin < h->counts.size() ? h->counts[bin] : 0u);
    fputc('\n', out);
  }
}

void writeHistogramFile(const DepthHistogramSet& set, const std::string& path, const std::string& tumorSample,
                        const std::string& algoName) {
  TextOutput out;
  if (int err = out.tryOpen(path))
    throw InvalidArgument(algoName + ": cannot open file " + path + ", " + strerror(err));
  // The stream is filled before finish, which completes the output.
  writeHistogramFile(set, out.stream(), tumorSample);
  out.finish(algoName);
}

void writeHistogramFile(const DepthHistogramSet& set, FILE* out, const std::string& tumorSample) {
  fprintf(out, "## htsjdk.samtools.metrics.StringHeader\n# %s\n\n## HISTOGRAM    java.lang.Integer\n",
          tumorSample.c_str());
  set.write(out);
}

void foldRefHistograms(DepthHistogramSet& set) {
  fold(set, canonicalContexts, [](const std::string& c) { return reverseComplement(c); });
}

// Seen from the other strand, context and alternate base are complemented and the read orientation
// swaps: AAC_G_F1R2 takes in GTT_C_F2R1.
void foldAltHistograms(DepthHistogramSet& set) {
  fold(set, canonicalAltHistogramNames, [](const std::string& name) {
    // context_base_F1R2 -> revcomp(context)_complement(base)_F2R1
    const std::string other = name.compare(name.size() - 4, 4, "F1R2") == 0 ? "F2R1" : "F1R2";
    return reverseComplement(name.substr(0, 3)) + "_" + complementBase(name[4]) + "_" + other;
  });
}

void writeAltTableHeader(FILE* out, const std::string& tumorSample) {
  fprintf(out, "#<METADATA>SAMPLE=%s\ncontext\tref_count\talt_count\tref_f1r2\talt_f1r2\tdepth\talt\n",
          tumorSample.c_str());
}

// The depth column is reference plus alternate only, so it can be below site.depth: counts of 30,
// 3 and 1 give 33, not 34.
void writeAltSite(FILE* out, const OrientationSite& s) {
  fprintf(out, "%s\t%d\t%d\t%d\t%d\t%d\t%c\n", s.context.c_str(), s.refCount, s.altCount, s.refF1r2, s.altF1r2,
          s.refCount + s.altCount, s.altBase);
}

// On the other strand F1R2 reads become F2R1, so each F1R2 count becomes its complement within the
// total: 2 of 5 turns into 3 of 5. A second call changes nothing, as the context is then
// canonical. baseCounts and f1r2Counts are not turned.
void canonicalizeAltSite(OrientationSite& s) {
  auto it = canonicalContextOf.find(s.context);
  if (it == canonicalContextOf.end() || it->second == s.context) return;
  s.context = it->second;
  s.altBase = complementBase(s.altBase);
  s.altF1r2 = s.altCount - s.altF1r2;
  s.refF1r2 = s.refCount - s.refF1r2;
}

AltSiteMap readAltTable(const std::string& path, const std::string& algoName) {
  AltSiteMap map;
  // Creates an empty list per canonical context, so a later find fails only for contexts outside
  // ACGT.
  for (const std::string& c : canonicalContexts) map.byContext[c];
  FILE* f = fopen(path.c_str(), "r");
  if (!f) throw InvalidArgument(algoName + ": cannot open file " + path + ", " + strerror(errno));
  char buffer[1024];
  bool headingSeen = false, midLine = false;
  while (fgets(buffer, sizeof buffer, f)) {
    const size_t len = strlen(buffer);
    const bool whole = len > 0 && buffer[len - 1] == '\n';
    // The rest of an over-long line is skipped.
    const bool continuation = midLine;
    // A last line without a newline is complete, not cut, hence the feof test.
    midLine = !whole && !feof(f);
    // Must precede the '#' and heading tests, or the tail of a long line could pass for a comment
    // or the heading.
    if (continuation) continue;
    if (buffer[0] == '#') continue;
    if (!headingSeen) {
      headingSeen = true;
      continue;
    }
    char* p = buffer;
    char* end = buffer + len;
    while (p < end && isspace(static_cast<unsigned char>(*p))) ++p;
    while (end > p && isspace(static_cast<unsigned char>(end[-1]))) --end;
    *end = '\0';
    std::vector<std::string> fields;
    while (true) {
      const char* start = p;
      while (*p && *p != '\t' && *p != ' ') ++p;
      // Two tabs in a row therefore cut the row short, and it is dropped if fewer than seven
      // fields were found.
      if (p == start) break;  // an empty field ends the splitting
      fields.emplace_back(start, static_cast<size_t>(p - start));
      if (*p == '\t') ++p;
      else
        while (*p == ' ') ++p;
    }
    if (fields.size() < 7) continue;
    OrientationSite s;
    s.context = fields[0].substr(0, 3);
    // atoi turns non-numeric text into 0 without an error.
    s.refCount = atoi(fields[1].c_str());
    s.altCount = atoi(fields[2].c_str());
    s.refF1r2 = atoi(fields[3].c_str());
    s.altF1r2 = atoi(fields[4].c_str());
    s.depth = atoi(fields[5].c_str());
    s.altBase = fields[6][0];
    // Must come before the lookup, because byContext has canonical keys only.
    canonicalizeAltSite(s);
    auto it = map.byContext.find(s.context);
    if (it != map.byContext.end()) it->second.push_back(std::move(s));
    else map.apart.push_back(std::move(s));
  }
  // fgets returns null for both end of file and failure. The error is taken before fclose, which
  // ends the stream and may change errno.
  const int err = readError(f);
  fclose(f);
  if (err) throw RuntimeError(algoName + ": cannot read file " + path + ", " + strerror(err));
  return map;
}

}  // namespace orientation
