// Test-only algo standing in for the SV half of the composite tumor/normal
// caller: the engines of a TNsv built from a settings block collect the
// evidence, and finish runs the SV core on it and moves the calls to the
// output. With --data_in and --mate_in the pass is skipped and the core runs
// on the given evidence, which the run leaves as it was.
//
//   driver -r ref.fa -i tumor.bam -i normal.bam --algo _SvCore --tumor_sample T
//          [--normal_sample N] [--<settings field> V ...] [--sv_type LIST] [--sv_map_cmd CMD]
//          [--sv_debug] [--coverage_prefix P ...] [--data_in D --mate_in M]
//          [--stage_two_fault INDEX] out.vcf.gz
// --stage_two_fault makes the second-stage task of every selected record at
// INDEX of its contig's list throw.
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/sv/sv_core.h"
#include "algo/sv/sv_stage_two.h"
#include "algo/sv/tnsv.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "base/tempfile.h"
#include "readdata/fa_handle.h"

namespace {

// Settings fields by option name, and the flag byte an option sets with it.
struct BlockField {
  const char* name;
  int32_t TNsvParamBlock::*field;
  uint8_t TNsvParamBlock::*set;
};
const BlockField kFields[] = {
    {"max_locus_gap", &TNsvParamBlock::max_locus_gap, nullptr},
    {"min_read_support", &TNsvParamBlock::min_read_support, nullptr},
    {"max_seq_padding", &TNsvParamBlock::max_seq_padding, nullptr},
    {"min_mut_len", &TNsvParamBlock::min_mut_len, nullptr},
    {"init_min_read_support", &TNsvParamBlock::init_min_read_support, nullptr},
    {"gaptolinit", &TNsvParamBlock::gaptolinit, nullptr},
    {"SVIntrusionThres", &TNsvParamBlock::SVIntrusionThres, &TNsvParamBlock::SVIntrusionThres_set},
    {"MinSVSize", &TNsvParamBlock::MinSVSize, &TNsvParamBlock::MinSVSize_set},
    {"MaxSVSize", &TNsvParamBlock::MaxSVSize, &TNsvParamBlock::MaxSVSize_set},
    {"MinMutLen", &TNsvParamBlock::MinMutLen, nullptr},
    {"MinReadSupport", &TNsvParamBlock::MinReadSupport, nullptr},
    {"InitMinMutLen", &TNsvParamBlock::InitMinMutLen, nullptr},
    {"InitMinReadSupport", &TNsvParamBlock::InitMinReadSupport, nullptr},
    {"minMatchLen", &TNsvParamBlock::minMatchLen, nullptr},
    {"minReadPairSupport", &TNsvParamBlock::minReadPairSupport, nullptr},
    {"isize_margin", &TNsvParamBlock::isize_margin, nullptr},
    {"min_mapQ", &TNsvParamBlock::min_mapQ, &TNsvParamBlock::min_mapQ_set},
    {"syn_mode", &TNsvParamBlock::syn_mode, nullptr},
    {"MinGap", &TNsvParamBlock::MinGap, nullptr},
    {"MaxGap", &TNsvParamBlock::MaxGap, nullptr},
    {"pairend_mode", &TNsvParamBlock::pairend_mode, nullptr},
    {"core_min_read_support", &TNsvParamBlock::core_min_read_support, nullptr},
};

const OptionSpec kOwnOptions[] = {
    {"tumor_sample", 1, 0, "Tumor sample name"},
    {"normal_sample", 1, 0, "Normal sample name"},
    {"sv_type", 1, 0, "SV types to call (DEL,INV,DUP,FUS, ALL, -TYPE)"},
    {"sv_map_cmd", 1, 0, "Read-mapping command of the realignment round trip"},
    {"sv_debug", 0, 0, "Reports of the SV core"},
    {"coverage_prefix", 1, 0, "Sample prefix of coverage files (repeatable)"},
    {"data_in", 1, 0, "Data evidence file: skip the read pass"},
    {"mate_in", 1, 0, "Mate evidence file (with --data_in)"},
    {"data_tmp_output", 1, 0, "Keep the data evidence of the pass at this path"},
    {"mate_tmp_output", 1, 0, "Keep the mate evidence of the pass at this path"},
    {"stage_two_fault", 1, 0, "Second-stage tasks of records at this index throw"},
    {nullptr, 0, 0, nullptr},
};

int64_t faultIndex = -1;
void failStageTwoTask(const std::string& contig, uint32_t index) {
  if (index == faultIndex)
    throw RuntimeError("_SvCore: second-stage task of " + contig + " #" + std::to_string(index) + " failed on request");
}

// src to dst (same or another file system); src is gone afterwards.
void moveFile(const std::string& src, const std::string& dst) {
  if (std::rename(src.c_str(), dst.c_str()) == 0) {
    // tempfile made it private; an output gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    chmod(dst.c_str(), 0666 & ~mask);
    return;
  }
  if (errno != EXDEV) throw RuntimeError("_SvCore: cannot move " + src + " to " + dst + ": " + std::strerror(errno));
  PendingOutput out(dst);
  FILE* in = std::fopen(src.c_str(), "rb");
  FILE* to = std::fopen(out.path().c_str(), "wb");
  bool ok = in != nullptr && to != nullptr;
  char buf[65536];
  for (size_t n; ok && (n = std::fread(buf, 1, sizeof buf, in)) > 0;) ok = std::fwrite(buf, 1, n, to) == n;
  ok = ok && !std::ferror(in);
  if (in != nullptr) std::fclose(in);
  if (to != nullptr && std::fclose(to) != 0) ok = false;
  if (!ok) throw RuntimeError("_SvCore: cannot copy " + src + " to " + dst);
  out.commit();
  std::remove(src.c_str());
}

class SvCoreAlgo : public Algo {
 public:
  class Engine;

  SvCoreAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    OptionTable table;
    table.add(kOwnOptions);
    for (const BlockField& f : kFields) table.add(OptionSpec{f.name, 1, 0, "Settings field of the same name"});
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n  driver -r ref.fa -i tumor.bam [-i normal.bam] --algo %s [options] out.vcf.gz\n",
              name_.c_str(), name_.c_str());
      table.printUsage(stderr, "Options for %s:\n", name_.c_str());
      markHelpOnly();
      return;
    }
    TNsv::OncoSVAlgoParam param;
    int index = 0;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
      if (c != 0) throw InvalidArgument(name_ + ": unknown option ");
      const std::string option = table.rows()[static_cast<size_t>(index)].name;
      const char* value = optarg != nullptr ? optarg : "";
      if (option == "tumor_sample") {
        tumor_ = value;
      } else if (option == "normal_sample") {
        normal_ = value;
      } else if (option == "sv_type") {
        param.sv_type = value;
      } else if (option == "sv_map_cmd") {
        mapCommand_ = value;
      } else if (option == "sv_debug") {
        debug_ = true;
      } else if (option == "coverage_prefix") {
        prefixes_.push_back(value);
      } else if (option == "data_in") {
        dataIn_ = value;
      } else if (option == "mate_in") {
        mateIn_ = value;
      } else if (option == "data_tmp_output") {
        dataOut_ = value;
      } else if (option == "mate_tmp_output") {
        mateOut_ = value;
      } else if (option == "stage_two_fault") {
        int32_t x = 0;
        if (!wholeInt(value, x) || x < 0) throw InvalidArgument(name_ + ": invalid " + option + " " + value);
        faultIndex = x;
        sv::setStageTwoRecordHook(failStageTwoTask);
      } else {
        for (const BlockField& f : kFields) {
          if (option != f.name) continue;
          int32_t x = 0;
          if (!wholeInt(value, x)) throw InvalidArgument(name_ + ": invalid " + option + " " + value);
          param.block.*f.field = x;
          if (f.set != nullptr) param.block.*f.set = 1;
        }
      }
    }
    if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
    if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
    output_ = argv[optind];
    if (dataIn_.empty() != mateIn_.empty()) throw InvalidArgument(name_ + ": --data_in and --mate_in go together");
    if (!dataIn_.empty()) dataOut_ = dataIn_, mateOut_ = mateIn_;
    tnsv_ = std::make_unique<TNsv>(context, name_, param,
                                   std::array<std::string, 5>{normal_, tumor_, output_ + "_sv.data", dataOut_, mateOut_});
  }

  bool replay() const { return !dataIn_.empty(); }
  TNsv* tnsv() const { return tnsv_.get(); }

  void init() override {
    Algo::init();
    tnsv_->init();
  }

  void merge(const Shard& shard, Algo::Result* result) override {
    if (replay()) {
      delete result;
      return;
    }
    tnsv_->merge(shard, result);
  }

  void finish() override {
    // A replayed run leaves the given evidence as it was: its TNsv is never
    // finished, and destroying it discards what its sorters hold.
    if (!replay()) tnsv_->finish();
    // Evidence this run named itself is temporary: a run that fails or is
    // ended from here on takes it along.
    for (const auto& [given, path] : {std::pair{&dataOut_, &tnsv_->dataPath()}, std::pair{&mateOut_, &tnsv_->matePath()}})
      if (given->empty())
        for (const char* suffix : {"", ".tbi"}) removeOnFailure(*path + suffix);
    const std::string& tmp = context_->tempDir;
    const bool gz = output_.ends_with(".gz");
    const std::string svOut = tempfile(tmp, output_ + (gz ? "_sv.vcf.gz" : "_sv.vcf"), gz ? 7 : 4);
    const std::string realignBase = tempfile(tmp, svOut + "_map_tmp", 0);
    std::vector<Contig> contigs;
    std::map<std::string, uint32_t> positions;
    if (context_->reference != nullptr) context_->reference->getContigs(contigs, positions);
    sv::RunSvCore(name_, context_->pool, tnsv_->dataPath(), tnsv_->matePath(), svOut, tnsv_->param(),
                  {normal_, tumor_}, mapCommand_, context_->reference->path(), realignBase, prefixes_, contigs, debug_,
                  context_->reference, context_->readCache, tnsv_->tumorSampleId(), tnsv_->param(), tmp);
    moveFile(svOut, output_);
    const std::string index = gz ? ".tbi" : ".idx";
    moveFile(svOut + index, output_ + index);
    // Evidence this run named itself is its own temporary output.
    for (const auto& [given, path] : {std::pair{&dataOut_, &tnsv_->dataPath()}, std::pair{&mateOut_, &tnsv_->matePath()}})
      if (given->empty())
        for (const char* suffix : {"", ".tbi"}) {
          std::remove((*path + suffix).c_str());
          keepOnFailure(*path + suffix);
        }
  }

  Algo::Engine* createEngine(AlgoContext* context) override;

 private:
  std::string tumor_, normal_, output_, dataIn_, mateIn_, dataOut_, mateOut_;
  std::optional<std::string> mapCommand_;
  std::vector<std::string> prefixes_;
  bool debug_ = false;
  std::unique_ptr<TNsv> tnsv_;
};

// Drives the TNsv engine, or nothing in a replayed run.
class SvCoreAlgo::Engine : public Algo::Engine {
 public:
  Engine(AlgoContext* context, SvCoreAlgo* algo) : Algo::Engine(context, algo) {
    if (!algo->replay()) sub_ = std::make_unique<TNsv::Engine>(context, algo->tnsv());
  }
  void start() override {
    Algo::Engine::start();
    if (!sub_) return;
    sub_->start();
    windowStart_ = sub_->windowStart();
    windowEnd_ = sub_->windowEnd();
  }
  void process(uint32_t start, uint32_t end) override {
    windowStart_ = start;
    if (!sub_) return;
    sub_->process(start, end);
    windowStart_ = sub_->windowStart();
  }
  Algo::Result* end() override { return sub_ ? sub_->end() : nullptr; }

 private:
  std::unique_ptr<TNsv::Engine> sub_;
};

Algo::Engine* SvCoreAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

}  // namespace

QV_REGISTER_ALGO("_SvCore", SvCoreAlgo)
