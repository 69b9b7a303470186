// Somatic genotyping of a trimmed region: per event position the locus
// alleles, the tumor and normal log odds, the kept alternates and the record;
// at the region's end the event count, the phasing and the ordered writes.
#include "algo/onco/core/somatic_genotyping.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "algo/annotator/phaser.h"
#include "algo/onco/core/somatic_annotation.h"
#include "algo/onco/core/somatic_likelihood_model.h"
#include "algo/onco/veverazerava2/veverazerava2_algo.h"
#include "base/log10_math.h"
#include "base/logger.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"

namespace {

constexpr double kLn10 = 2.302585092994046;

bool isNonRefAllele(const Allele& a) { return a.length == 1 && a.bases[0] == kSymbolicNonRef; }

bool sameBytes(const char* a, const char* b, int32_t n) { return n <= 0 || std::memcmp(a, b, static_cast<size_t>(n)) == 0; }

int32_t sampleOf(const ReadClip& clip) {
  return clip.read != nullptr && clip.read->readGroup != nullptr ? clip.read->readGroup->sampleIndex : -1;
}

// "%.3g" text of v, "." when v is not finite (a NaN would print "nan" or "-nan").
const char* g3(double v, char (&buffer)[32]) {
  if (!std::isfinite(v)) return ".";
  snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

}  // namespace

void splitUsableRows(const std::vector<double>& matrix, size_t nAllele, const std::vector<int32_t>& rowSample,
                     int32_t tumorSample, std::vector<double>& tumorRows, std::vector<double>& otherRows) {
  tumorRows.clear();
  otherRows.clear();
  const size_t nRow = nAllele == 0 ? 0 : std::min(matrix.size() / nAllele, rowSample.size());
  for (size_t r = 0; r < nRow; ++r) {
    const double* row = matrix.data() + r * nAllele;
    if (std::isnan(row[0])) continue;
    std::vector<double>& out = rowSample[r] == tumorSample ? tumorRows : otherRows;
    out.insert(out.end(), row, row + nAllele);
  }
}

void normalLog10Odds(const std::vector<double>& rows, size_t nAllele, std::vector<double>& out) {
  out.assign(nAllele > 0 ? nAllele - 1 : 0, 0.0);
  if (nAllele < 2) return;
  const size_t nRow = rows.size() / nAllele;
  const double half = std::log10(0.5);
  double reference = 0;
  for (size_t r = 0; r < nRow; ++r) reference += rows[r * nAllele];
  for (size_t k = 1; k < nAllele; ++k) {
    double het = 0;
    for (size_t r = 0; r < nRow; ++r) {
      const double* row = rows.data() + r * nAllele;
      het += approxLog10SumLog10(row[0], row[k]) + half;
    }
    out[k - 1] = reference - het;
  }
}

void computeSomaticLods(const std::vector<double>& tumorRows, const std::vector<double>& otherRows, size_t nAllele,
                        bool hasNormal, SomaticLods& lods) {
  const size_t nAlt = nAllele > 0 ? nAllele - 1 : 0;
  alleleLog10Odds(tumorRows.size() / nAllele, nAllele, tumorRows, lods.tumor);
  if (!hasNormal) {
    lods.normal.assign(nAlt, 0.0);
    lods.normalArtifact.assign(nAlt, 0.0);
    return;
  }
  normalLog10Odds(otherRows, nAllele, lods.normal);
  alleleLog10Odds(otherRows.size() / nAllele, nAllele, otherRows, lods.normalArtifact);
  for (double& v : lods.normalArtifact) v = -v;
}

size_t selectSomaticAlternates(std::vector<Allele>& alts, const std::vector<int>& given, const SomaticLods& lods,
                               const SomaticSelection& settings, std::vector<int>& kept) {
  kept.clear();
  auto isGiven = [&](size_t k) { return k < given.size() && given[k] != 0; };
  if (settings.hasNormal) {
    bool any = false;
    for (size_t k = 0; k < alts.size() && !any; ++k)
      any = alts[k].length > 0 &&
            (isGiven(k) || (lods.normal[k] >= settings.minNormalLod && lods.tumor[k] >= settings.minTumorLod));
    if (!any) return 0;
  }
  for (size_t k = 0; k < alts.size(); ++k) {
    if (alts[k].length > 0 && (isGiven(k) || lods.tumor[k] >= settings.minTumorLod))
      kept.push_back(static_cast<int>(k));
    else
      alts[k].length = 0;
  }
  return kept.size();
}

int32_t trimSharedPadding(std::vector<Allele>& alts, const std::vector<int>& kept, int32_t refLength) {
  int32_t shared = INT32_MAX;
  for (int k : kept) {
    const Allele& a = alts[static_cast<size_t>(k)];
    if (isNonRefAllele(a)) continue;
    shared = std::min(shared, std::max(a.isRef, 0));  // an unpadded indel still holds the sign bit
  }
  const int32_t trim = std::max(0, std::min(refLength - 1, shared));
  for (int k : kept) {
    Allele& a = alts[static_cast<size_t>(k)];
    if (isNonRefAllele(a)) continue;
    a.length -= trim;
    a.isRef = 0;
  }
  return refLength - trim;
}

std::string somaticGenotypeText(size_t nKept) {
  std::string text = "0";
  for (size_t k = 1; k <= nKept; ++k) text += "/" + std::to_string(k);
  return text;
}

bool somaticAlleleFractions(const std::vector<double>& rows, size_t nAllele, const std::vector<int>& kept,
                            std::vector<double>& af) {
  af.clear();
  const size_t nRow = nAllele == 0 ? 0 : rows.size() / nAllele;
  const size_t n = kept.size() + 1;
  std::vector<double> linear(nRow * n);
  for (size_t r = 0; r < nRow; ++r) {
    const double* row = rows.data() + r * nAllele;
    double* out = linear.data() + r * n;
    out[0] = std::pow(10.0, row[0]);
    for (size_t j = 0; j < kept.size(); ++j) out[j + 1] = std::pow(10.0, row[static_cast<size_t>(kept[j]) + 1]);
  }
  std::vector<double> posterior;
  getAlleleFractionsPosterior(nRow, n, linear, std::vector<double>(n, 1.0), posterior);
  return alleleFractionsFromPosterior(posterior, af);
}

bool alleleFractionsFromPosterior(const std::vector<double>& posterior, std::vector<double>& af) {
  af.clear();
  double total = 0;
  for (double a : posterior) total += a;
  if (!(total > 0)) return false;
  for (size_t j = 1; j < posterior.size(); ++j) af.push_back(posterior[j] / total);
  return true;
}

void addInfoG3(VCFRecord& record, const std::string& key, double v) {
  char buffer[32];
  record.addInfof(key, "%s", g3(v, buffer));
}

void addFormatG3(VCFRecord& record, const std::string& sample, const std::string& key, double v) {
  char buffer[32];
  record.addFormatf(sample, key, "%s", g3(v, buffer));
}

bool sameSomaticVariant(const Allele& ref1, const Allele& alt1, const Allele& ref2, const Allele& alt2) {
  const bool firstShorter = ref1.length <= ref2.length;
  const Allele& r1 = firstShorter ? ref1 : ref2;
  const Allele& a1 = firstShorter ? alt1 : alt2;
  const Allele& r2 = firstShorter ? ref2 : ref1;
  const Allele& a2 = firstShorter ? alt2 : alt1;
  if (r1.length == r2.length && a1.length == a2.length && sameBytes(r1.bases, r2.bases, r1.length) &&
      sameBytes(a1.bases, a2.bases, a1.length))
    return true;
  const int32_t extra = r2.length - r1.length;
  if (extra != a2.length - a1.length || extra < 0) return false;
  return sameBytes(r1.bases, r2.bases, r1.length) && sameBytes(a1.bases, a2.bases, a1.length) &&
         sameBytes(r2.bases + r1.length, a2.bases + a1.length, extra);
}

bool parseGermlineFrequency(const char* text, size_t length, double& frequency) {
  if (length == 0 || length > 63) return false;
  char buffer[64];
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  char* end = nullptr;
  const double v = std::strtod(buffer, &end);
  // Zero, NaN, infinities and text would become an infinite or NaN POPAF.
  if (end != buffer + length || !(v > 0 && v <= 1)) return false;
  frequency = v;
  return true;
}

void germlineFrequencies(const std::vector<VCFCacheEvent*>& events, int32_t pos, const Allele& ref,
                         const std::vector<Allele>& alts, double defaultFrequency, std::vector<double>& frequencies) {
  frequencies.assign(alts.size(), defaultFrequency);
  for (const VCFCacheEvent* ev : events) {
    if (ev->pos > pos || ev->end <= pos) continue;
    const char* afText = nullptr;
    size_t afLength = 0;
    for (VCFFieldIterator it(ev, -1); it.state >= 0; it.next()) {
      if (it.keyLength == 2 && it.key[0] == 'A' && it.key[1] == 'F' && it.value != nullptr) {
        afText = it.value;
        afLength = static_cast<size_t>(it.valueLength);
        break;
      }
    }
    if (afText == nullptr) continue;
    const char* refText = ev->column(VCFCacheEvent::kRef);
    const Allele germlineRef{refText, static_cast<int32_t>(std::strlen(refText)), 0};
    const char* alt = ev->column(VCFCacheEvent::kAlt);
    const char* af = afText;
    const char* afEnd = afText + afLength;
    // ALT and AF walked in parallel; the shorter list ends the walk.
    while (*alt != '\0' && af < afEnd) {
      const char* altEnd = std::strchr(alt, ',');
      if (altEnd == nullptr) altEnd = alt + std::strlen(alt);
      const char* valueEnd = static_cast<const char*>(std::memchr(af, ',', static_cast<size_t>(afEnd - af)));
      if (valueEnd == nullptr) valueEnd = afEnd;
      const int32_t altLength = static_cast<int32_t>(altEnd - alt);
      Allele germlineAlt{alt, altLength, 0};
      if (altLength >= 3 && alt[0] == '<' && alt[altLength - 1] == '>')
        germlineAlt = Allele{lookupSymbolicAllele(alt, altLength), 1, 0};
      double f = 0;
      if (parseGermlineFrequency(af, static_cast<size_t>(valueEnd - af), f)) {
        for (size_t k = 0; k < alts.size(); ++k)
          if (alts[k].length > 0 && sameSomaticVariant(germlineRef, germlineAlt, ref, alts[k])) frequencies[k] = f;
      }
      alt = *altEnd == ',' ? altEnd + 1 : altEnd;
      af = valueEnd < afEnd ? valueEnd + 1 : afEnd;
    }
  }
}

bool panelHasSite(const std::vector<VCFCacheEvent*>& events, int32_t pos) {
  for (const VCFCacheEvent* ev : events)
    if (ev->pos == pos) return true;
  return false;
}

void markInformativeReads(std::vector<int32_t>& clipstatus, std::vector<double>& matrix, size_t nAllele) {
  const double unused = std::numeric_limits<double>::quiet_NaN();
  for (size_t i = 0; i < clipstatus.size(); ++i) {
    int32_t& status = clipstatus[i];
    if ((status & CLIP_OVERLAP_LOCUS) != 0 && (status & CLIP_PASS_DOWNSAMPLE) != 0) status |= CLIP_INFORMATIVE;
    if ((status & CLIP_INFORMATIVE) == 0 && (i + 1) * nAllele <= matrix.size()) matrix[i * nAllele] = unused;
  }
}

void setEventCount(std::vector<VCFRecord>& records) {
  for (VCFRecord& r : records) {
    r.info.erase("ECNT");
    r.addInfoInt("ECNT", static_cast<int>(records.size()));
  }
}

// --- The engine step ----------------------------------------------------------------

namespace {

void printLods(const char* title, const std::vector<Allele>& alts, const std::vector<double>& values, double sign) {
  StderrLineLock line;
  fprintf(stderr, "%s", title);
  for (size_t k = 0; k < alts.size(); ++k)
    if (alts[k].length > 0) fprintf(stderr, "\t%.2f", sign * values[k] * kLn10);
  fputc('\n', stderr);
}

}  // namespace

void VEverazerava2::Engine::zurudureVegion(const GenomeLoc& trimmed, const Haplotype&, std::list<Read*>&,
                                           std::vector<ReadClip>& clips, const std::vector<Allele>& hapAlleles,
                                           int32_t debugLevel, std::vector<double>& likelihoods,
                                           HaplotypeEventMap& events, const SomaticEventMap& given,
                                           std::vector<int32_t>& clipstatus, int32_t& phaseSets) {
  const bool debug = (debugLevel & 0x100) != 0;
  const int32_t tumorSample = owner_->tumorSampleNumber();
  const int32_t normalSample = owner_->normalSampleNumber();
  const bool hasNormal = normalSample >= 0;
  const std::string& tumorName = owner_->tumorSample();
  const std::string normalName = owner_->normalSample().empty() ? "NORMAL" : owner_->normalSample();
  const size_t nHap = hapAlleles.size();
  clipstatus.resize(clips.size(), 0);

  // Region start: the alleles' text (never reallocated: alleles and records point into it).
  std::vector<char> text(locusTextSize(events, trimmed.start, trimmed.stop) + 1);
  char* cursor = text.data();
  std::vector<VCFRecord> records;
  std::unique_ptr<BuggyPhaser> phaser;
  if (phasing) {
    int refIndex = -1;
    for (size_t h = 0; h < nHap && refIndex < 0; ++h)
      if (hapAlleles[h].isRef == 1) refIndex = static_cast<int>(h);
    phaser = std::make_unique<BuggyPhaser>(static_cast<int>(nHap), refIndex, &records);
    phaser->setWritePhaseSet(true);
  }
  std::vector<int32_t> rowSample(clips.size());
  for (size_t i = 0; i < clips.size(); ++i) rowSample[i] = sampleOf(clips[i]);
  if (debug) {
    int tumorReads = 0, normalReads = 0;
    for (size_t i = 0; i < clips.size(); ++i)
      if ((clipstatus[i] & 3) == 3) ++(rowSample[i] == tumorSample ? tumorReads : normalReads);
    fprintf(stderr, "Total tumor reads: %d, normal reads: %d\n", tumorReads, normalReads);
  }
  FragmentRows fragments;
  if (!independent_mates) buildFragments(clips, likelihoods, nHap, fragments);

  // The panel and germline windows were loaded by the activity pass; a no-op unless the region reaches past them.
  const int32_t loadFrom = static_cast<int32_t>(windowStart_);
  if (germline_ != nullptr && loadFrom <= trimmed.start) germline_->load(loadFrom, trimmed.stop);
  for (auto& p : pons_)
    if (loadFrom <= trimmed.start) p->load(loadFrom, trimmed.stop);

  LocusInputs inputs;
  inputs.clips = &clips;
  inputs.hapLikelihoods = &likelihoods;
  inputs.nHap = nHap;
  inputs.fragments = independent_mates ? nullptr : &fragments;
  inputs.independentMates = independent_mates;
  inputs.debugLevel = debugLevel;
  inputs.debug = debug ? stderr : nullptr;
  inputs.tumorSample = tumorSample;
  ContaminationSettings contamination;
  contamination.tumorFraction = tumor_contamination_frac;
  contamination.normalFraction = normal_contamination_frac;
  contamination.mode = contamination_downsample_mode;
  contamination.tumorSample = tumorSample;
  contamination.tumorName = tumorName.c_str();
  contamination.normalName = owner_->normalSample().c_str();
  SomaticSelection selection;
  selection.hasNormal = hasNormal;
  selection.minTumorLod = min_tumor_lod;
  selection.minNormalLod = static_cast<double>(min_normal_lod);
  const double defaultFrequency = hasNormal ? default_af_tn : default_af_to;
  const std::vector<SampleLikelihoods> noGenotypes(2);

  SomaticLocus locus;
  SomaticLods lods;
  std::vector<double> tumorRows, otherRows, af, frequencies;
  std::vector<int> kept;
  std::vector<VCFCacheEvent*> found;
  for (auto& [pos, entries] : events) {
    if (pos < trimmed.start) continue;
    if (pos >= trimmed.stop) break;
    const auto g = given.find(pos);
    const std::vector<LocusEvent>* givenHere = g != given.end() ? &g->second : nullptr;
    buildLocusAlleles(pos, entries, givenHere, inputs, cursor, clipstatus, locus);
    bool real = false;
    for (const Allele& a : locus.alts) real |= a.length > 0;
    if (!real) continue;
    downsampleForContamination(clips, locus.names, locus.readLikelihoods, contamination, clipstatus,
                               debug ? stderr : nullptr);

    const size_t nAllele = locus.alts.size() + 1;
    const std::vector<double>& matrix = locus.fragLikelihoods.empty() ? locus.readLikelihoods : locus.fragLikelihoods;
    splitUsableRows(matrix, nAllele, rowSample, tumorSample, tumorRows, otherRows);
    computeSomaticLods(tumorRows, otherRows, nAllele, hasNormal, lods);
    if (debug) {
      printLods("Calculated tumor LOD :", locus.alts, lods.tumor, 1);
      printLods("Calculated normal LOD :", locus.alts, lods.normal, 1);
      printLods("Calculated normal artifact LOD :", locus.alts, lods.normalArtifact, -1);
    }
    if (selectSomaticAlternates(locus.alts, locus.given, lods, selection, kept) == 0) continue;
    const int32_t refLength = trimSharedPadding(locus.alts, kept, locus.refLength);

    records.emplace_back();
    VCFRecord& record = records.back();
    record.chrom = trimmed.contigName;
    record.pos = pos;
    record.end = pos + refLength;
    record.ref = Allele{locus.ref.bases, refLength, 0};
    for (int k : kept) record.alt.push_back(locus.alts[static_cast<size_t>(k)]);
    record.qual = std::numeric_limits<double>::quiet_NaN();
    for (int k : kept) addInfoG3(record, "TLOD", lods.tumor[static_cast<size_t>(k)]);
    if (hasNormal) {
      for (int k : kept) addInfoG3(record, "NLOD", lods.normal[static_cast<size_t>(k)]);
      for (int k : kept) addInfoG3(record, "NALOD", lods.normalArtifact[static_cast<size_t>(k)]);
    }
    record.addFormatf(tumorName, "GT", "%s", somaticGenotypeText(kept.size()).c_str());
    // A tumor-only run has no column for the normal name; a tumor named like it keeps its own GT.
    if (normalName != tumorName) record.addFormatf(normalName, "GT", "%s", "0/0");
    if (somaticAlleleFractions(tumorRows, nAllele, kept, af))
      for (double v : af) addFormatG3(record, tumorName, "AF", v);
    if (hasNormal && somaticAlleleFractions(otherRows, nAllele, kept, af))
      for (double v : af) addFormatG3(record, normalName, "AF", v);

    for (auto& p : pons_) {
      found.clear();
      p->query(pos, pos + 1, found);
      if (panelHasSite(found, pos)) {
        record.setInfoFlag("PON", true);
        break;
      }
    }
    found.clear();
    if (germline_ != nullptr) germline_->query(pos, pos + 1, found);
    germlineFrequencies(found, pos, record.ref, locus.alts, defaultFrequency, frequencies);
    for (int k : kept) addInfoG3(record, "POPAF", -std::log10(frequencies[static_cast<size_t>(k)]));

    markInformativeReads(clipstatus, locus.readLikelihoods, nAllele);
    SomaticAnnotationContext ctx;
    ctx.pos = pos;
    ctx.ref = &record.ref;
    ctx.alts = &locus.alts;
    ctx.qual = 0;
    ctx.samples = &noGenotypes;
    // No pileup: the standard annotators would take it for a pileup caller's site.
    ctx.pileup = nullptr;
    ctx.reads = &clips;
    ctx.readLikelihoods = locus.readLikelihoods.data();
    ctx.refStart = static_cast<int32_t>(regionRefStart_);
    ctx.refEnd = static_cast<int32_t>(regionRefStart_ + regionRef_.size());
    ctx.refBases = &regionRef_;
    ctx.sampleNames = sampleNames_;
    ctx.sampleInputIndex = sampleInputIndex_;
    ctx.sampleOutputIndex = sampleOutputIndex_;
    ctx.variantType = getVariantType(record.ref, locus.alts);
    ctx.context = context_;
    ctx.runContext = context_;
    ctx.normalSample = normalSample;
    ctx.tumorSample = tumorSample;
    annotateSomaticRecord(ctx, *annotators_, record);
    if (phaser != nullptr) phaser->add(locus.alts, locus.haps);
  }

  if (records.empty()) return;
  if (phaser != nullptr) {
    if (tumorSample != -1) phaser->phase(tumorName.c_str());
    if (normalSample != -1) phaser->phase(normalName.c_str());
    phaseSets += phaser->phasedSpan();
  }
  setEventCount(records);
  for (VCFRecord& r : records) writeRecord(r);
}
