// Test-only algo that writes the variant model's feature vectors of every
// record of an indexed VCF, for the independent feature oracle: per contig
// the records' features, their neighbourhood features, then each record's
// encoded row and, for a two-ALT indel, its mirrored row. One line per row:
// CHROM, POS, 0 (own row) or 1 (mirrored), the type, then name=bits with the
// 64 bits of each double in hexadecimal.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/text_output.h"
#include "algo/vmodel/dna_model_apply.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record.h"

namespace {

using namespace DNAModelData;

const OptionSpec kDumpOptions[] = {
    {"vcf", 1, 'v', "VCF input (indexed)"},
    {nullptr, 0, 0, nullptr},
};

class VModelFeatureDump : public Algo {
 public:
  VModelFeatureDump(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    OptionTable table;
    table.add(kDumpOptions);
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n  driver --algo %s -v in.vcf.gz out.txt\n", name_.c_str(), name_.c_str());
      table.printUsage(stderr, "Options for %s:\n", name_.c_str());
      markHelpOnly();
      return;
    }
    int index = 0;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
      if (c != 'v') throw InvalidArgument(name_ + ": unknown option");
      input_ = optarg;
    }
    if (optind + 1 != argc || input_.empty()) throw InvalidArgument(name_ + ": need -v input and one output");
    output_ = argv[optind];
    supportedModes_ = 1u << kModeNonTraversal;  // no reference, no reads
  }

  void merge(const Shard&, Result* result) override { delete result; }
  Engine* createEngine(AlgoContext*) override { return nullptr; }

  void finish() override {
    VCFCache cache(input_, GenomeIndex::Param{});
    VCFHeader header;
    cache.readHeader(header);
    const SNPEncoders snp;
    const INDELEncoders indel;
    TextOutput out;
    out.open(output_);
    for (const Contig& contig : cache.contigs()) {
      cache.setContig(contig.name);
      cache.load(0, INT32_MAX);
      std::vector<VCFCache::Event*> events;
      cache.query(0, INT32_MAX, events);
      std::vector<VariantFeatureRecord> records(events.size());
      VCFRecord record;
      for (size_t i = 0; i < events.size(); ++i)
        extractFeatures(copyVCFRecord(*events[i], header, record), header, records[i]);
      size_t at = 0;
      setDBPresent(records, header.findDefinition("INFO", "DB", at) ? 1 : 0);
      computeNeighbourFeatures(records);
      for (VariantFeatureRecord& r : records) {
        encodeFeatures(r, snp, indel);
        write(out.stream(), r, 0);
        if (mirrorRecord(r)) {
          encodeFeatures(r, snp, indel);
          write(out.stream(), r, 1);
        }
      }
    }
    out.finish(name_);
  }

 private:
  static void write(FILE* f, const VariantFeatureRecord& r, int mirrored) {
    fprintf(f, "%s\t%d\t%d\t%d", r.chrom.c_str(), r.pos + 1, mirrored, r.type);
    for (size_t i = 0; i < r.values.size(); ++i) {
      uint64_t bits = 0;
      std::memcpy(&bits, &r.values[i], sizeof(bits));
      fprintf(f, "\t%s=%016" PRIx64, (*r.names)[i].c_str(), bits);
    }
    fputc('\n', f);
  }

  std::string input_;
  std::string output_;
};

}  // namespace

QV_REGISTER_ALGO("TestVModelFeatures", VModelFeatureDump)
