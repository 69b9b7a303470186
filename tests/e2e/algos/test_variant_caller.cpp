// A minimal pileup caller for the end-to-end tier: it drives the variant-call
// base (options, header, writer, per-site pipeline, reference blocks and
// --merge) with simple base-count genotype likelihoods. Test-only; the
// shipped driver never registers it.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <list>
#include <utility>
#include <algorithm>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/annotator/read_support.h"
#include "algo/vcalgo/variant_call_algo.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"

namespace {

// Calls single-base variants by counting bases and summing genotype likelihoods over the reads of
// a window. The algo's constructor settles the options and either queues a merge job or prepares
// for calling; the engine then handles one window at a time. Its process method loads the
// reference, known sites and reads, fills two tables indexed by position and sample, and passes
// each position to callSite. That method emits a variant, a reference-confidence record or
// nothing. The tables and allele pointers are scratch state that holds for the current window
// alone.
const OptionSpec kOwnOptions[] = {
    {"merge", 0, 0, "Merge the partial outputs that follow the output"},
    {"split_by_sample", 1, 0, "Split configuration file"},
    {"model", 1, 0, "Variant-model file"},
    {nullptr, 0, 0, nullptr},
};

// The order must match baseIndex, since an allele's index is used to look up its letter here. ALT
// alleles point straight into this array, whose static storage keeps them valid.
constexpr char kBases[] = "ACGT";

// Gives -1 for N and any other letter outside ACGT; callers must test for it before indexing a
// table.
int baseIndex(char c) {
  switch (c) {
    case 'A': case 'a': return 0;
    case 'C': case 'c': return 1;
    case 'G': case 'g': return 2;
    case 'T': case 't': return 3;
    default: return -1;
  }
}

class TestVariantCaller : public VariantCallAlgo {
 public:
  class Engine;

  TestVariantCaller(AlgoContext* context, int argc, char** argv) : VariantCallAlgo(context, argv[0]) {
    OptionTable table;
    table.add(kCommonOptions).add(kOwnOptions);
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n  driver -r ref.fa -i in.bam --algo %s [options] out.vcf\n", name_.c_str(),
              name_.c_str());
      table.printUsage(stderr, "Options for %s:\n", name_.c_str());
      markHelpOnly();
      return;
    }
    loadModelOption(argc, argv, &table);
    bool merge = false;
    int index = 0;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
      if (c == '?') throw InvalidArgument(name_ + ": unknown option");
      // A short option leaves getopt's long-option index unset, so 'd' is mapped to its name by
      // hand and the index is used for the rest.
      const char* option = c == 'd' ? "dbsnp" : table.rows()[index].name;
      if (!strcmp(option, "merge"))
        merge = true;
      else if (!strcmp(option, "split_by_sample"))
        loadSplitConfig(optarg);
      else
        parseCommonOption(option, optarg, true);
    }
    if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
    outputPath_ = argv[optind];
    if (merge) {
      for (int i = optind + 1; i < argc; ++i) partials_.push_back(argv[i]);
      // The job runs after the constructor has returned, so the paths are kept in partials_ and
      // the pointer array is built from them when the job starts. A merge skips the reference and
      // bam checks below, as it reads neither here.
      nonTraversalJob_ = [this] {
        std::vector<char*> paths;
        for (std::string& p : partials_) paths.push_back(p.data());
        mergePartialOutputs(static_cast<int>(paths.size()), paths.data());
      };
    } else {
      if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
      if (context->reference == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
      if (context->readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name_.c_str()));
    }
    addCommandLine(argc, argv);
  }

  Algo::Engine* createEngine(AlgoContext* context) override;

 private:
  std::vector<std::string> partials_;
};

class TestVariantCaller::Engine : public VariantCallAlgo::Engine {
 public:
  Engine(AlgoContext* context, TestVariantCaller* algo) : VariantCallAlgo::Engine(context, algo) {}

  void process(uint32_t start, uint32_t end) override {
    windowStart_ = end;
    const char* contig = context_->shard.contig;
    // The window holds the step and the base after it.
    const uint32_t refEnd = std::min(end + 1, context_->currentContig->end);
    // The buffer is sized before the read, one base longer than the window unless the contig ends
    // there: a window 100-200 takes 101 bases, or 100 if the contig ends at 200.
    refBases_.assign(refEnd - start, 'N');
    if (context_->reference->getSequence(contig, start, refEnd, refBases_.data()) < 0)
      throw RuntimeError(algo_->name() + ": failed to read the reference");
    refStart_ = static_cast<int32_t>(start);
    refEnd_ = static_cast<int32_t>(refEnd);
    if (dbsnp_ != nullptr) {
      dbsnp_->load(static_cast<int32_t>(start), static_cast<int32_t>(end));
      events_.clear();
      dbsnp_->query(static_cast<int32_t>(start), static_cast<int32_t>(end), events_);
      knownSites_.assign(events_.begin(), events_.end());
    }
    reads_.clear();
    context_->readCache->getReads(start, end, 0x704, reads_);  // no secondary, failing or duplicate reads

    // Per position and sample: base counts and the log10 likelihoods of one base under each allele.
    const size_t n = end - start;
    const size_t nSamples = owner()->sampleNames().size();
    // Both tables are flat, with 4 counts and 10 genotype sums per position and sample. Refilling
    // them with zeros clears the last window's evidence.
    counts_.assign(n * nSamples * 4, 0);
    pairLik_.assign(n * nSamples * 10, 0.0);
    for (Read* read : reads_) {
      const int sample = readSampleNumber(*read);
      if (sample < 0 || sample >= static_cast<int>(nSamples)) continue;
      const char* seq = read->getSeq();
      const uint8_t* qual = read->getQual();
      CigarWalk walk;
      // Walks just the aligned stretches of the read. The indexing below needs each stretch to lie
      // within start and end, or it would run outside the tables.
      cigarWalkInit(*read, walk, start, end, kCigarKindMatch);
      while (cigarWalkNext(*read, walk)) {
        for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) {
          const uint32_t q = walk.queryStart + (p - walk.refStart);
          const int b = baseIndex(seq[q]);
          if (b < 0) continue;
          // With start 100, p 102, three samples and sample 1, the row is 2 * 3 + 1 = 7, so counts
          // begin at 28 and likelihoods at 70.
          const size_t at = ((p - start) * nSamples + static_cast<size_t>(sample)) * 4;
          ++counts_[at + b];
          // The floor of 6 caps the error at about 0.25. A quality of 0 would give an error of 1,
          // and a matching homozygote would then take log10(0), which is minus infinity. At
          // quality 30 one base adds about -0.0004 to its own homozygote, -0.30 to a heterozygote
          // holding it and -3.48 to the others.
          const double e = std::pow(10.0, -std::max<int>(qual[q], 6) / 10.0);
          double* lik = &pairLik_[at / 4 * 10];
          for (int y = 0; y < 4; ++y)
            for (int x = 0; x <= y; ++x)
              lik[pairIndex(x, y)] += std::log10(0.5 * (x == b ? 1 - e : e / 3) + 0.5 * (y == b ? 1 - e : e / 3));
        }
      }
    }
    for (uint32_t p = start; p < end; ++p) callSite(p, (p - start) * nSamples);
  }

 private:
  // One position: candidate ALTs are the non-REF bases seen at least twice.
  void callSite(uint32_t pos, size_t row) {
    const size_t nSamples = owner()->sampleNames().size();
    const char refBase = refBases_[pos - static_cast<uint32_t>(refStart_)];
    const int r = baseIndex(refBase);
    // Stays empty when the reference base is not one of ACGT, so such a position cannot become a
    // variant.
    std::vector<int> alleles;  // base indexes, REF first
    if (r >= 0) {
      alleles.push_back(r);
      // Counts are pooled over samples, so one read in each of two samples is enough to propose an
      // ALT.
      std::vector<int> total(4, 0);
      for (size_t s = 0; s < nSamples; ++s)
        for (int b = 0; b < 4; ++b) total[b] += counts_[(row + s) * 4 + b];
      for (int b = 0; b < 4; ++b)
        if (b != r && total[b] >= 2) alleles.push_back(b);
    }
    if (alleles.size() >= 2) {
      // Points into refBases_, so it is valid until the next window refills that buffer.
      refAllele_ = Allele{&refBases_[pos - static_cast<uint32_t>(refStart_)], 1, 1};
      alts_.clear();
      for (size_t i = 1; i < alleles.size(); ++i) alts_.push_back(Allele{&kBases[alleles[i]], 1, 0});
      samples_.assign(nSamples, SampleLikelihoods());
      for (size_t s = 0; s < nSamples; ++s) {
        SampleLikelihoods& sl = samples_[s];
        sl.ploidy = 2;
        const int* c = &counts_[(row + s) * 4];
        // A sample without counted bases keeps an empty likelihood list, though its ploidy is set.
        if (c[0] + c[1] + c[2] + c[3] == 0) continue;
        const double* lik = &pairLik_[(row + s) * 10];
        // Genotypes go out in VCF order: 0/0, 0/1, 1/1, 0/2 and so on. For REF G and ALT A the
        // alleles are {2, 0}, which reads slots 5, 3 and 0.
        for (size_t g = 0; g < alleles.size(); ++g)
          for (size_t j = 0; j <= g; ++j) sl.likelihoods.push_back(lik[pairIndex(alleles[j], alleles[g])]);
      }
      double qual = 0;
      const int decision = computeAlleleCounts(refAllele_, alts_, samples_, qual, emitMode_, callConf_, emitConf_,
                                               genotypeModel_, true);
      // Given alleles force a record even when the decision is 0. Otherwise a rejected site falls
      // through to the reference-confidence path.
      if (decision != 0 || given_ != nullptr) {
        pileup_.clear();
        for (Read* read : reads_)
          if (read->pos <= pos && read->end > pos) pileup_.push_back(read);
        emitVariant(static_cast<int32_t>(pos), refAllele_, alts_, samples_, &pileup_, qual, nullptr, nullptr);
        return;
      }
    }
    if (emitMode_ != kEmitGvcf) return;
    // Reference confidence: hom-REF, the best het with REF, the best hom other.
    const double* lik = &pairLik_[row * 10];
    // The zeros stay in place when the reference base is not one of ACGT, giving flat likelihoods
    // at depth 0.
    double gl[3] = {0, 0, 0};
    int depth = 0;
    if (r >= 0) {
      for (int b = 0; b < 4; ++b) depth += counts_[row * 4 + b];
      gl[0] = lik[pairIndex(r, r)];
      // Starts below any real sum, so the loop's first other base replaces it.
      gl[1] = gl[2] = -1e300;
      for (int b = 0; b < 4; ++b) {
        if (b == r) continue;
        gl[1] = std::max(gl[1], lik[pairIndex(r, b)]);
        gl[2] = std::max(gl[2], lik[pairIndex(b, b)]);
      }
    }
    const char base = refBase;
    emitRefConfidence(static_cast<int32_t>(pos), static_cast<int32_t>(pos) + 1, &base, &depth, gl, 2);
  }

  // Unordered base pair (x, y) -> its slot among the 10 diploid genotypes over ACGT.
  static int pairIndex(int x, int y) {
    // The swap matters because alleles are listed REF first, not by base index. For (3, 1) it
    // gives x = 1, y = 3 and slot 6 + 1 = 7.
    if (x > y) std::swap(x, y);
    return y * (y + 1) / 2 + x;
  }

  std::list<Read*> reads_;
  std::list<Read*> pileup_;
  std::vector<int> counts_;
  std::vector<double> pairLik_;
  std::vector<VCFCache::Event*> events_;
  Allele refAllele_;
  std::vector<Allele> alts_;
  std::vector<SampleLikelihoods> samples_;
};

Algo::Engine* TestVariantCaller::createEngine(AlgoContext* context) { return new Engine(context, this); }

}  // namespace

QV_REGISTER_ALGO("_TestVariantCaller", TestVariantCaller)
