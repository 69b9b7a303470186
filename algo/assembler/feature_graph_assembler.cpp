// Colours from scaffolds, haplotypes from colours, the debug dumps and the
// driver of one region.
#include "algo/assembler/feature_graph_assembler.h"

#include <algorithm>
#include <cassert>
#include <memory>

#include "base/logger.h"

namespace {

Logger logger("FeatureGraphAssembler");

void mergeElement(Cigar& cigar, uint32_t op, uint32_t len) { mergeCigarElement(cigar, cigarElement(op, len)); }

// Appends reference [x, y) of the region starting at start.
void copyReference(const char* refBases, Locus start, Locus x, Locus y, std::string& bases, Cigar& cigar) {
  // Adjacent features leave nothing between them: after one at 100, x is 101, and a feature at 101
  // makes the range empty.
  if (y <= x) return;
  bases.append(refBases + (x - start), y - x);
  mergeElement(cigar, kCigarM, y - x);
}

// When counts is given it must run parallel to alleles and replaces their own counts; null prints
// those. An empty allele, which stands for a deletion, is shown as a dash.
void printAlleleList(FILE* out, const std::vector<FeatureAllele>& alleles, const std::vector<int>* counts) {
  for (size_t i = 0; i < alleles.size(); ++i) {
    const int n = counts ? (*counts)[i] : alleles[i].count;
    if (alleles[i].seq.empty()) {
      std::fprintf(out, "-(%d) ", n);
    } else {
      std::fprintf(out, "%s(%d) ", alleles[i].seq.c_str(), n);
    }
  }
  std::fputc('\n', out);
}

void printGenerated(FILE* out, const SoftClipGroup& g) {
  for (const LocusAllele& la : g.generated) std::fprintf(out, "%d:%s ", static_cast<int>(la.pos), la.allele.c_str());
  std::fputc('\n', out);
}

void printExtensions(FILE* out, const char* contig, Locus start, const std::vector<SoftClipExtension>& extensions) {
  for (size_t k = 0; k < extensions.size(); ++k) {
    // Extensions are indexed by offset from the region start, so entry 3 of a region starting at
    // 100 belongs to position 103.
    const unsigned pos = start + static_cast<unsigned>(k);
    for (const SoftClipGroup& g : extensions[k].leading) {
      std::fprintf(out, "leading softclip at %s:%u %s generates ", contig, pos, g.clip.c_str());
      printGenerated(out, g);
    }
    for (const SoftClipGroup& g : extensions[k].trailing) {
      std::fprintf(out, "trailing softclip at %s:%u %s generates ", contig, pos, g.clip.c_str());
      printGenerated(out, g);
    }
  }
}

// Records the half-open range that encloses the decided features: {-1, 2, -1, 0, -1} gives first 1
// and end 4. A key with nothing decided gives first equal to its size and end 0, an empty range.
Scaffold makeScaffold(const std::vector<int>& key, int support) {
  Scaffold s;
  s.vertexInfo.scaffold = key;
  s.support = support;
  s.first = static_cast<int>(key.size());
  s.end = 0;
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == -1) continue;
    s.first = std::min(s.first, static_cast<int>(i));
    s.end = static_cast<int>(i) + 1;
  }
  return s;
}

bool anyCompatible(const std::vector<Color>& colors, const Scaffold& s) {
  return std::any_of(colors.begin(), colors.end(), [&](const Color& c) { return colorCompatible(c.alleles, s); });
}

// Adds a copy of h to set, then deletes h.
void addAndDelete(AssemblyResultSet& set, Haplotype* h) {
  // Ownership is taken before add runs, so h is freed even if add throws.
  std::unique_ptr<Haplotype> owned(h);
  set.add(owned.get());
}

}  // namespace

// An undecided feature (-1) on either side agrees with anything, so a colour and a scaffold that
// share no decided feature are compatible. {1, -1, 0} fits {1, 2, -1} but not {0, 2, -1}. Outside
// [first, end) the scaffold is undecided, so nothing there needs checking.
bool colorCompatible(const std::vector<int>& color, const Scaffold& s) {
  const std::vector<int>& key = s.vertexInfo.scaffold;
  for (int k = s.first; k < s.end; ++k) {
    const int a = color[static_cast<size_t>(k)];
    const int b = key[static_cast<size_t>(k)];
    if (a != -1 && b != -1 && a != b) return false;
  }
  return true;
}

// Greedy merge in order of the first decided feature. A scaffold joins the best scoring colour it
// fits, or else founds a new one. Joining fixes more features of that colour, so the order of
// processing decides what can join later. For example, {0, -1} with support 5 founds a colour, and
// {-1, 1} with support 3 then turns it into {0, 1} with score 8.
std::vector<Color> mergeScaffolds(const ScaffoldMap& scaffolds, size_t nFeatures, int maxHaplotype) {
  std::vector<Scaffold> list;
  list.reserve(scaffolds.size());
  for (const auto& [key, support] : scaffolds) list.push_back(makeScaffold(key, support));
  std::vector<Color> colors;
  size_t i = 0;
  for (int p = 0; p < static_cast<int>(nFeatures); ++p) {
    // The run [i, j) is the scaffolds starting at feature p. This needs the map to yield keys in
    // ascending order of first: a key with a smaller first after a larger one would never match p
    // again and would block the rest. Keys with nothing decided match no p and are left out.
    size_t j = i;
    while (j < list.size() && list[j].first == p) ++j;
    // Stronger scaffolds go first and so shape the colours. Equal support falls back to the larger
    // key, which keeps the order well defined.
    std::sort(list.begin() + static_cast<std::ptrdiff_t>(i), list.begin() + static_cast<std::ptrdiff_t>(j),
              [](const Scaffold& a, const Scaffold& b) {
                if (a.support != b.support) return a.support > b.support;
                return a.vertexInfo.scaffold > b.vertexInfo.scaffold;
              });
    for (; i < j; ++i) {
      const Scaffold& s = list[i];
      Color* best = nullptr;
      for (Color& c : colors) {
        // The strict comparison leaves a tie with the colour created earlier.
        if (colorCompatible(c.alleles, s) && (!best || c.score > best->score)) best = &c;
      }
      if (best) {
        for (size_t iF = 0; iF < nFeatures; ++iF) {
          if (s.vertexInfo.scaffold[iF] == -1) continue;
          const int f_dst = best->alleles[iF];
          // Holds because colorCompatible has accepted this pair, so the write below fills an
          // undecided feature or repeats the same allele.
          assert(f_dst < 0 || f_dst == s.vertexInfo.scaffold[iF]);
          best->alleles[iF] = s.vertexInfo.scaffold[iF];
        }
        best->score += s.support;
      } else {
        colors.push_back(Color{s.vertexInfo.scaffold, static_cast<double>(s.support)});
      }
    }
  }
  std::stable_sort(colors.begin(), colors.end(), [](const Color& a, const Color& b) {
    if (a.score != b.score) return a.score > b.score;
    return ScaffoldKeyLess()(b.alleles, a.alleles);
  });
  // The cast turns a negative maxHaplotype into a huge limit, so -1 keeps all colours, while 0
  // keeps none.
  if (colors.size() > static_cast<uint32_t>(maxHaplotype)) colors.resize(static_cast<uint32_t>(maxHaplotype));
  return colors;
}

// Gives undecided features a default, the highest allele index with a positive count, or 0 when no
// count is positive. Counts {7, 0, 3, 0} give allele 2. A feature without alleles stays at -1,
// which createHaplotype passes over, leaving the reference base.
void fillUndecided(std::vector<Color>& colors, const std::vector<Feature>& features) {
  for (size_t l = 0; l < features.size(); ++l) {
    const std::vector<FeatureAllele>& alleles = features[l].alleles;
    if (alleles.empty()) continue;
    int def = 0;
    for (size_t a = alleles.size(); a-- > 0;) {
      if (alleles[a].count > 0) {
        def = static_cast<int>(a);
        break;
      }
    }
    for (Color& c : colors) {
      if (c.alleles[l] == -1) c.alleles[l] = def;
    }
  }
}

// In each case exactly one reference base is consumed, which is why callers go on at pos + 1. An
// empty allele gives 1D, T gives 1M, and ACG gives 2I1M, with the extra bases placed before the
// feature's own base. The index must be valid, so callers filter out -1 first.
void appendAllele(const std::vector<FeatureAllele>& alleles, int a, std::string& bases, Cigar& cigar) {
  const std::string& t = alleles[static_cast<size_t>(a)].seq;
  if (t.empty()) {
    mergeElement(cigar, kCigarD, 1);
  } else if (t.size() == 1) {
    bases += t;
    mergeElement(cigar, kCigarM, 1);
  } else {
    bases += t;
    mergeElement(cigar, kCigarI, static_cast<uint32_t>(t.size() - 1));
    mergeElement(cigar, kCigarM, 1);
  }
}

// Merges two position-sorted feature lists into one sequence, copying reference between them; x is
// the first reference position not yet handled. For a region [100, 110) with a feature at 104,
// allele T gives 4M, 1M and 5M, merged to 10M, and an empty allele gives 4M1D5M. Single features
// contribute their allele 0. The caller owns the returned object.
Haplotype* createHaplotype(const std::vector<Feature>& features, const std::vector<int>& colorAlleles,
                           const std::vector<Feature>& singleFeatures, Locus start, Locus stop,
                           const char* refBases, bool realignHaplotype) {
  std::string bases;
  Cigar cigar;
  Locus x = start;
  // A single feature rules out the reference flag at once; for the others the chosen allele is
  // compared with the reference base below.
  bool isRef = singleFeatures.empty();
  size_t c = 0;
  size_t sf = 0;
  // An empty colour means that features is ignored, so the loop handles the single features alone.
  const size_t nf = colorAlleles.empty() ? 0 : features.size();
  while (c < nf || sf < singleFeatures.size()) {
    const bool takeSingle =
        sf < singleFeatures.size() && (c >= nf || singleFeatures[sf].pos < features[c].pos);
    if (takeSingle) {
      const Feature& f = singleFeatures[sf++];
      copyReference(refBases, start, x, f.pos, bases, cigar);
      appendAllele(f.alleles, 0, bases, cigar);
      x = f.pos + 1;
      continue;
    }
    if (sf < singleFeatures.size() && singleFeatures[sf].pos == features[c].pos) assert(0);
    const Feature& f = features[c];
    const int a = colorAlleles[c++];
    // x stays where it is, so the next copy brings in the reference base of the undecided feature.
    if (a < 0) continue;
    copyReference(refBases, start, x, f.pos, bases, cigar);
    appendAllele(f.alleles, a, bases, cigar);
    const std::string& t = f.alleles[static_cast<size_t>(a)].seq;
    if (!(t.size() == 1 && t[0] == f.refBase)) isRef = false;
    x = f.pos + 1;
  }
  copyReference(refBases, start, x, stop, bases, cigar);

  auto* h = new Haplotype();
  h->len = bases.size();
  h->bases = copyBases(bases.data(), bases.size());
  h->ownsBases = true;
  h->isRef = isRef;
  // Location and score are placeholders here; colorScaffolds fills them in before storing the
  // haplotype.
  h->genomeLoc = GenomeLoc{0, 0, nullptr};
  h->score = 0;
  Cigar aligned;
  // An empty region has nothing to align against.
  if (realignHaplotype && stop > start &&
      alignToReference(refBases, static_cast<int32_t>(stop - start), h->bases, static_cast<int32_t>(h->len),
                       aligned)) {
    h->cigar = std::move(aligned);
  } else {
    h->cigar = std::move(cigar);
  }
  return h;
}

// Writes index:position_allele+ for each decided feature: a second feature at 205 with allele T
// gives 1:205_T+. A deletion appears as a dash.
std::string scaffoldToString(const std::vector<int>& key, const std::vector<Feature>& features) {
  std::string out;
  char buf[64];
  for (size_t i = 0; i < key.size(); ++i) {
    if (key[i] == -1) continue;
    std::snprintf(buf, sizeof buf, "%lu:%d_", static_cast<unsigned long>(i), static_cast<int>(features[i].pos));
    out += buf;
    const std::string& t = features[i].alleles[static_cast<size_t>(key[i])].seq;
    out += t.empty() ? "-" : t;
    out += '+';
  }
  return out;
}

void printFeature(FILE* out, const char* prefix, const char* contig, const Feature& f) {
  std::fprintf(out, "%s %s:%u(%c,%d) ", prefix, contig, static_cast<unsigned>(f.pos), f.refBase, f.depth);
  printAlleleList(out, f.alleles, nullptr);
}

// Recounts allele support from the scaffolds that fit at least one of the given colours. A
// scaffold that fits several colours is added once, and one that fits none adds nothing, so the
// counts show what the colour limit left uncovered.
void printColorCoverage(FILE* out, const char* contig, const std::vector<Feature>& features,
                        const ScaffoldMap& scaffolds, const std::vector<Color>& colors) {
  std::vector<std::vector<int>> cover(features.size());
  for (size_t l = 0; l < features.size(); ++l) cover[l].assign(features[l].alleles.size(), 0);
  for (const auto& [key, support] : scaffolds) {
    if (!anyCompatible(colors, makeScaffold(key, support))) continue;
    for (size_t l = 0; l < key.size(); ++l) {
      if (key[l] >= 0) cover[l][static_cast<size_t>(key[l])] += support;
    }
  }
  std::fputs("Features covered by color:\n", out);
  for (size_t l = 0; l < features.size(); ++l) {
    const Feature& f = features[l];
    std::fprintf(out, "Features at %s:%u(%c,%d) ", contig, static_cast<unsigned>(f.pos), f.refBase, f.depth);
    printAlleleList(out, f.alleles, &cover[l]);
  }
}

// Drives one region: observations are collected, soft clips may add more, features are selected,
// and haplotypes are built from them. Two or more features need scaffolds to tell which alleles go
// together; with one or none that step is skipped. Haplotypes gather in a local set that starts
// with the reference, and are then sorted and added to result. The assembler's param must be set.
void colorScaffolds(const FeatureGraphAssembler& assembler, const Haplotype& refHaplotype,
                    const std::vector<ReadClip>& reads, AssemblyResultSet& result) {
  const FeatureGraphParam& param = *assembler.param;
  const bool verbose = (assembler.debugFlags & 4) != 0;
  FILE* out = stderr;
  AssemblyResultSet local;
  local.add(&refHaplotype);

  const GenomeLoc& loc = refHaplotype.genomeLoc;
  const char* contig = loc.contigName ? loc.contigName : "";
  const Locus start = static_cast<Locus>(loc.start);
  // An inverted range becomes an empty region instead of making stop - start wrap or go negative.
  const Locus stop = std::max(start, static_cast<Locus>(loc.stop));
  assert(refHaplotype.len >= stop - start);
  const char* ref = refHaplotype.bases;

  std::vector<Feature> observations;
  std::vector<SoftClipSite> softClips;
  std::vector<SoftClipExtension> extensions;
  collectObservations(start, stop, reads, ref, observations, softClips, param.minBaseQual, param.extendSoftclip,
                      param.minReadLength, param.minMapQual);
  if (param.extendSoftclip) {
    // Has to run before selectFeatures, because it takes the observations that the selection
    // reads. The extensions it receives are used again by buildScaffolds.
    handleSoftClips(start, stop, ref, softClips, observations, extensions, param.extendSoftclipThresh);
  }
  std::vector<Feature> features;
  std::vector<Feature> singleFeatures;
  selectFeatures(observations, features, singleFeatures, param);
  if (verbose) {
    if (param.extendSoftclip) printExtensions(out, contig, start, extensions);
    for (const Feature& f : features) printFeature(out, "Features at", contig, f);
    for (const Feature& f : singleFeatures) printFeature(out, "Single Features at", contig, f);
  }

  // Takes over h and deletes it, so the caller must not touch it afterwards. Location and score
  // are set first so that the stored copy carries them.
  auto finish = [&](Haplotype* h, double score) {
    h->genomeLoc = loc;
    h->score = score;
    if (verbose) std::fprintf(out, "haplotype: %s \n", h->toString(true).c_str());
    addAndDelete(local, h);
  };
  // With one feature there is nothing to link, so each allele yields its own haplotype with score
  // 0.
  if (features.size() == 1) {
    for (size_t a = 0; a < features[0].alleles.size(); ++a) {
      finish(createHaplotype(features, {static_cast<int>(a)}, singleFeatures, start, stop, ref,
                             param.realignHaplotype),
             0);
    }
  } else if (features.empty()) {
    // Without features a single haplotype results: the reference sequence changed by the single
    // features, or the plain reference when there are none of those either.
    finish(createHaplotype(features, {}, singleFeatures, start, stop, ref, param.realignHaplotype), 0);
  } else {
    ScaffoldMap scaffolds;
    buildScaffolds(start, stop, reads, param.minBaseQual, features, extensions, scaffolds,
                   param.minScaffoldSupport, param.extendSoftclip, param.minReadLength, param.minMapQual);
    if (verbose) {
      for (const auto& [key, support] : scaffolds) {
        std::fprintf(out, "%s(%d)\n", scaffoldToString(key, features).c_str(), support);
      }
    }
    std::vector<Color> colors = mergeScaffolds(scaffolds, features.size(), param.maxHaplotype);
    // Runs while undecided features are still -1. After fillUndecided they could conflict with
    // scaffolds that fit now, and the printed counts would drop. Any nonzero debugFlags prints
    // this, whereas the other dumps need the bit 4.
    if (assembler.debugFlags != 0) printColorCoverage(out, contig, features, scaffolds, colors);
    fillUndecided(colors, features);
    for (const Color& c : colors) {
      finish(createHaplotype(features, c.alleles, singleFeatures, start, stop, ref, param.realignHaplotype),
             c.score);
    }
    if (verbose && logger.level() > 1) {
      char line[128];
      std::snprintf(line, sizeof line, "%lu features, %lu scaffolds, %lu colors",
                    static_cast<unsigned long>(features.size()), static_cast<unsigned long>(scaffolds.size()),
                    static_cast<unsigned long>(colors.size()));
      logger.log(kLogInfo, line);
    }
  }
  if (verbose) std::fprintf(out, "total haplotype: %d \n", static_cast<int>(local.haplotypes.size()));

  // Copies pointers, not haplotypes, so sorting leaves the order inside local unchanged and the
  // list must not outlive local.
  std::vector<Haplotype*> sorted = local.haplotypes;
  stableSortHaplotypes(sorted);
  for (Haplotype* h : sorted) result.add(h);
  if (verbose) {
    std::fprintf(out, "select %d haplotypes\n", static_cast<int>(result.haplotypes.size()));
    for (size_t i = 0; i < result.haplotypes.size(); ++i) {
      std::fprintf(out, "haplotype %d : %s \n", static_cast<int>(i), result.haplotypes[i]->toString(true).c_str());
    }
  }
}
