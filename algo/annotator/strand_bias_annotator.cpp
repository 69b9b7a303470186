// Strand bias: Fisher's exact test (FS) and the symmetric odds ratio (SOR) of
// the forward / reverse counts of REF and ALT reads, per site, per ALT and as
// the raw per-sample (SB, SAC) and per-allele (AS_SB_TABLE) tables.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "algo/annotator/raw_data.h"
#include "algo/annotator/read_support.h"
#include "algo/annotator/record_values.h"
#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/annotation_context.h"
#include "base/log10_math.h"
#include "readdata/read/read_clip.h"
#include "readdata/vcf_record.h"

namespace {

// Probability of the table given its row and column sums. Working with log10 factorials keeps
// large counts from overflowing; {1, 1, 1, 1} gives 16 / 24, about 0.667.
double hypergeometric(const int t[4]) {
  const int a = t[0], b = t[1], c = t[2], d = t[3];
  return std::pow(10.0, log10Factorial(a + b) + log10Factorial(c + d) + log10Factorial(a + c) +
                            log10Factorial(b + d) - log10Factorial(a) - log10Factorial(b) - log10Factorial(c) -
                            log10Factorial(d) - log10Factorial(a + b + c + d));
}

// Sum of the probabilities, not above threshold, of the tables reached from t
// by repeated steps of (-s, +s, +s, -s) while every cell stays non-negative.
double walkTail(const int t[4], int s, double threshold) {
  int w[4] = {t[0], t[1], t[2], t[3]};
  double sum = 0;
  while (true) {
    // The step leaves all row and column sums unchanged. From {3, 1, 1, 3} with s = 1 it visits
    // {2, 2, 2, 2}, {1, 3, 3, 1} and {0, 4, 4, 0}; the starting table is not counted, so the
    // caller adds it.
    w[0] -= s;
    w[1] += s;
    w[2] += s;
    w[3] -= s;
    if (w[0] < 0 || w[1] < 0 || w[2] < 0 || w[3] < 0) break;
    const double p = hypergeometric(w);
    if (p <= threshold) sum += p;
  }
  return sum;
}

int total(const int t[4]) { return t[0] + t[1] + t[2] + t[3]; }

void addTo(int into[4], const int t[4]) {
  for (int i = 0; i < 4; ++i) into[i] += t[i];
}

// Site tables summed over samples, with cells in the order REF forward, REF reverse, ALT forward,
// ALT reverse. A sample needs more than two reads to enter fs, while any read is enough for sor.
// addSample does not touch hqFs, which the pileup path fills itself.
struct Tables {
  int fs[4] = {0, 0, 0, 0};
  int sor[4] = {0, 0, 0, 0};
  int hqFs[4] = {0, 0, 0, 0};

  void addSample(const int t[4]) {
    if (total(t) != 0) addTo(sor, t);
    if (total(t) > 2) addTo(fs, t);
  }
};

// The base of a pileup read at pos inside its adaptor window, with its
// quality; false when no aligned base is there.
bool pileupBase(Read& read, int32_t pos, char& base, int& quality) {
  uint32_t start, end;
  adaptorWindow(read, start, end);
  CigarWalk w;
  cigarWalkInit(read, w, read.pos, read.end, kCigarKindMatch);
  w.winStart = start;
  w.winEnd = end;
  const uint32_t site = static_cast<uint32_t>(pos);
  while (cigarWalkNext(read, w)) {
    // Only match pieces are requested, so a site inside a deletion matches none and the function
    // ends with false.
    if (site < w.refStart || site >= w.refEnd) continue;
    const int offset = static_cast<int>(w.queryStart + (site - w.refStart));
    if (offset < 0 || offset >= read.seqLen) return false;
    base = read.getSeq()[offset];
    quality = read.qual[offset];
    return true;
  }
  return false;
}

}  // namespace

double fisherExactTest(int cap, int table[4], bool oneSided) {
  const int n = total(table);
  if (n > 2 * cap) {
    const double scale = static_cast<double>(cap) / static_cast<double>(n);
    // With cap 200, {300, 300, 150, 50} has 800 reads and a scale of 0.25, which gives {75, 75,
    // 37, 12}. The caller's array is overwritten, so anything that needs the full counts must use
    // them before this call.
    for (int i = 0; i < 4; ++i) table[i] = static_cast<int>(table[i] * scale);
  }
  const double p0 = hypergeometric(table);
  double p;
  if (oneSided) {
    // Every table of a tail counts, however likely.
    const double everything = std::numeric_limits<double>::infinity();
    p = p0 + std::min(walkTail(table, 1, everything), walkTail(table, -1, everything));
  } else {
    // The small slack keeps equally likely tables from being lost to rounding. For {3, 1, 1, 3},
    // p0 is 16/70; the mirrored table and the two extreme ones add 18/70, for a p-value of about
    // 0.486.
    const double threshold = p0 + 1e-10 * p0;
    p = p0 + walkTail(table, 1, threshold) + walkTail(table, -1, threshold);
  }
  return std::min(1.0, p);
}

double phredStrandBias(double pValue) {
  const double v = -10 * std::log10(pValue);
  // For a p-value of 1 the product is -0.0, and this test turns it into 0.0, so it does not print
  // as "-0.000".
  return v > 0 ? v : 0.0;
}

double symmetricOddsRatio(const int table[4]) {
  // Adding one to each cell rules out division by zero. {19, 19, 19, 0} gives x = 20, refRatio 1
  // and altRatio 0.05, so the result is ln(20.05 / 0.05), about 5.99.
  const double rf = table[0] + 1.0, rr = table[1] + 1.0, af = table[2] + 1.0, ar = table[3] + 1.0;
  const double x = (rr * af) / (rf * ar);
  const double refRatio = std::min(rr, rf) / std::max(rr, rf);
  const double altRatio = std::min(ar, af) / std::max(ar, af);
  return std::log(refRatio * (x + 1 / x) / altRatio);
}

// Uses the first source that applies: the pileup for a pure SNP, then the read likelihoods, then
// raw tables already stored in the record. The first two return without writing anything when no
// read belongs to a listed sample.
void StrandBiasAnnotator::annotate(VCFRecord& record, const AnnotationContext& ctx) const {
  if (!ctx.alts || !ctx.ref) return;
  const std::vector<Allele>& alts = *ctx.alts;
  const size_t nAlleles = alts.size() + 1;
  const size_t nSamples = ctx.sampleNames ? ctx.sampleNames->size() : 0;
  auto sampleNumber = [&](size_t k) {
    return ctx.sampleInputIndex && k < ctx.sampleInputIndex->size() ? (*ctx.sampleInputIndex)[k]
                                                                    : static_cast<int>(k);
  };
  auto writeFsSor = [&](int fsTable[4], const int sorTable[4]) {
    const double fs = phredStrandBias(fisherExactTest(fisherCap_, fsTable));
    setInfo(record, "FS", "%.3f", fs);
    setInfo(record, "SOR", "%.3f", symmetricOddsRatio(sorTable));
  };
  // AS_SOR and AS_FS per kept ALT from per-allele forward / reverse counts.
  auto writeAlleleSpecific = [&](const std::vector<int>& strand) {
    for (size_t a = 1; a < nAlleles; ++a) {
      if (alts[a - 1].length == 0) continue;
      // Each ALT is tested alone against REF, whose two counts sit at the front of strand.
      int t[4] = {strand[0], strand[1], strand[2 * a], strand[2 * a + 1]};
      // The odds ratio has to come first, because fisherExactTest may scale t down in place.
      setInfo(record, "AS_SOR", "%.3f", symmetricOddsRatio(t));
      setInfo(record, "AS_FS", "%.3f", phredStrandBias(fisherExactTest(fisherCap_, t)));
    }
  };

  if (ctx.variantType == 1 && ctx.pileup) {
    Tables tables;
    long readCount = 0;
    for (size_t k = 0; k < nSamples; ++k) {
      const int sample = sampleNumber(k);
      int t[4] = {0, 0, 0, 0}, hq[4] = {0, 0, 0, 0};
      forEachPileupRead(*ctx.pileup, ctx.pos, [&](Read& read) {
        if (readSampleNumber(read) != sample) return;
        // Counted before the quality filters, so a site whose reads are all filtered out still
        // gets FS and SOR, from empty tables.
        ++readCount;
        const int q = read.mapq;
        if (q < 1 || q > 254) return;
        char base;
        int bq;
        if (!pileupBase(read, ctx.pos, base, bq) || bq < 6) return;
        int side = -1;
        if (ctx.ref->length > 0 && base == ctx.ref->bases[0]) {
          side = 0;
        } else {
          for (const Allele& alt : alts)
            if (alt.length != 0 && alt.bases[0] == base) {
              side = 1;
              break;
            }
        }
        if (side < 0) return;
        // Bit 0x10 is the SAM reverse-strand flag; a reverse ALT read lands in cell 1 * 2 + 1 = 3.
        const int cell = side * 2 + ((read.flag & 0x10) ? 1 : 0);
        ++t[cell];
        if (std::min(q, bq) > 16) ++hq[cell];
      });
      tables.addSample(t);
      if (total(hq) > 2) addTo(tables.hqFs, hq);
    }
    if (readCount == 0) return;
    // The larger p-value gives the smaller FS, so a bias has to show both in all reads and in the
    // high-quality ones to score high.
    const double p = std::max(fisherExactTest(fisherCap_, tables.fs), fisherExactTest(fisherCap_, tables.hqFs));
    setInfo(record, "FS", "%.3f", phredStrandBias(p));
    setInfo(record, "SOR", "%.3f", symmetricOddsRatio(tables.sor));
    return;
  }

  if (ctx.reads) {
    Tables tables;
    std::vector<int> alleleStrand(2 * nAlleles, 0);
    long readCount = 0;
    std::vector<int> sac(2 * nAlleles), perAllele(2 * nAlleles);
    for (size_t k = 0; k < nSamples; ++k) {
      const int sample = sampleNumber(k);
      std::fill(sac.begin(), sac.end(), 0);
      std::fill(perAllele.begin(), perAllele.end(), 0);
      int sb[4] = {0, 0, 0, 0};
      for (size_t r = 0; r < ctx.reads->size(); ++r) {
        const Read& read = *(*ctx.reads)[r].read;
        if (readSampleNumber(read) != sample) continue;
        ++readCount;
        const double* row = ctx.readRow(r);
        if (!isInformativeRead(row[0])) continue;
        const int strand = (read.flag & 0x10) ? 1 : 0;
        // The two calls differ when a dropped ALT fits best: SAC may still credit the read to a
        // kept allele, while SB and the per-allele table leave it out.
        const int keptWinner = supportedAllele(row, alts, true);
        if (keptWinner >= 0) ++sac[2 * static_cast<size_t>(keptWinner) + static_cast<size_t>(strand)];
        const int winner = supportedAllele(row, alts, false);
        if (winner >= 0) {
          ++sb[(winner == 0 ? 0 : 2) + strand];
          ++perAllele[2 * static_cast<size_t>(winner) + static_cast<size_t>(strand)];
        }
      }
      const std::string& name = (*ctx.sampleNames)[k];
      // Only keys the algo switched on: its header declares no others.
      for (size_t a = 0; a < nAlleles && hasFormat("SAC"); ++a) {
        if (a > 0 && alts[a - 1].length == 0) continue;
        setFormat(record, name, "SAC", sac[2 * a]);
        setFormat(record, name, "SAC", sac[2 * a + 1]);
      }
      if (hasFormat("SB"))
        for (int c : sb) setFormat(record, name, "SB", c);
      tables.addSample(sb);
      long sum = 0;
      for (int c : perAllele) sum += c;
      // The same threshold as for Tables::fs, applied to the whole sample: one with two assigned
      // reads adds nothing to the per-allele table.
      if (sum > 2)
        for (size_t i = 0; i < perAllele.size(); ++i) alleleStrand[i] += perAllele[i];
    }
    if (readCount == 0) return;
    // GVCF output carries counts instead of AS_FS and AS_SOR, since counts can be added up across
    // inputs and p-values cannot.
    if (gvcfMode()) {
      if (hasInfo("AS_SB_TABLE")) {
        ASSumRawData<int32_t> raw("AS_SB_TABLE", 2);
        for (size_t a = 0; a < nAlleles; ++a) {
          if (a > 0 && alts[a - 1].length == 0) continue;
          raw.values.push_back(alleleStrand[2 * a]);
          raw.values.push_back(alleleStrand[2 * a + 1]);
        }
        std::string key, value;
        if (raw.format(key, value)) setInfo(record, "AS_SB_TABLE", "%s", value.c_str());
      }
    } else if (hasInfo("AS_FS") || hasInfo("AS_SOR")) {
      writeAlleleSpecific(alleleStrand);
    }
    writeFsSor(tables.fs, tables.sor);
    return;
  }

  // Joint genotyping (or a pileup site that is not a pure SNP): rebuild the
  // values from the merged raw tables.
  std::string text;
  if ((hasInfo("AS_FS") || hasInfo("AS_SOR")) && infoText(record, "AS_SB_TABLE", text)) {
    ASSumRawData<int32_t> raw("AS_SB_TABLE", 2);
    // The stored table is read field by field in this record's allele order: with one ALT,
    // "12,9|4,0" becomes {12, 9, 4, 0}.
    std::vector<int> identity(nAlleles);
    for (size_t a = 0; a < nAlleles; ++a) identity[a] = static_cast<int>(a);
    // The old values go before the table is parsed, so a table that does not fit the alleles
    // leaves neither key behind.
    removeInfoKey(record, "AS_FS");
    removeInfoKey(record, "AS_SOR");
    if (raw.accumulate(identity, text.data(), text.size()) && raw.values.size() == 2 * nAlleles)
      writeAlleleSpecific(std::vector<int>(raw.values.begin(), raw.values.end()));
  }
  // Removed even when it was not used, as the raw table is only an intermediate value here.
  removeInfoKey(record, "AS_SB_TABLE");
  if (nSamples == 0) return;
  Tables tables;
  int counted = 0;
  for (size_t k = 0; k < nSamples; ++k) {
    const std::string& name = (*ctx.sampleNames)[k];
    // A sample without likelihoods adds nothing to the tables, though its SB is still removed
    // below.
    const bool hasData = ctx.samples && k < ctx.samples->size() && !(*ctx.samples)[k].likelihoods.empty();
    if (hasData && formatText(record, name, "SB", text)) {
      int t[4] = {0, 0, 0, 0};
      size_t at = 0;
      // Missing numbers stay 0: "3,1" gives {3, 1, 0, 0}, because after the last piece at lies
      // beyond the text and ends the loop.
      for (int i = 0; i < 4 && at <= text.size(); ++i) {
        size_t comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        t[i] = std::atoi(text.substr(at, comma - at).c_str());
        at = comma + 1;
      }
      tables.addSample(t);
      ++counted;
    }
    removeFormatKey(record, name, "SB");
  }
  // Without a single SB table there is nothing to recompute from, so FS and SOR already in the
  // record are kept.
  if (counted == 0) return;
  removeInfoKey(record, "FS");
  removeInfoKey(record, "SOR");
  writeFsSor(tables.fs, tables.sor);
}
