#include "algo/sv/tnsv.h"

#include <getopt.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "algo/tumor_normal_samples.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/tempfile.h"
#include "readdata/fa_handle.h"
#include "readdata/pending_vcf_index.h"
#include "readdata/read_cache.h"
#include "readdata/read_flag_filter.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_sorter.h"

namespace {

// No short letters and no help: the composite caller's options are the public ones.
const OptionSpec kOptions[] = {
    {"normal_sample", 1, 0, nullptr},
    {"tumor_sample", 1, 0, nullptr},
    {"max_locus_gap", 1, 0, nullptr},
    {"min_read_support", 1, 0, nullptr},
    {"max_seq_padding", 1, 0, nullptr},
    {"min_mut_len", 1, 0, nullptr},
    {"init_min_read_support", 1, 0, nullptr},
    {"min_maq_sv", 1, 0, nullptr},
    {"data_tmp_output", 1, 0, nullptr, kOutputFile},
    {"bam_tmp_output", 1, 0, nullptr, kOutputFile},
    {"mate_tmp_output", 1, 0, nullptr, kOutputFile},
    {"read_flag_mask", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr uint32_t kDefaultMask = 0x360604;
constexpr uint32_t kFixedBits = 0x360204;
constexpr int32_t kChunkLines = 1000000;
constexpr int kMergeFanIn = 256;

}  // namespace

TNsv::TNsv(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv), fromCommandLine_(true) {
  OptionTable table;
  table.add(kOptions);
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta -i tumor.bam -i normal.bam [driver_options] \\\n"
            "         --algo %s --tumor_sample NAME [--normal_sample NAME] [--data_tmp_output data.vcf.gz] \\\n"
            "         [--mate_tmp_output mate.vcf.gz] output\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  // By name: a repeated option keeps its last value.
  std::map<std::string, std::string> options;
  int index = 0;
  for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
    if (c != 0) {
      char text[16];
      std::snprintf(text, sizeof text, "option %c", c);
      errno = 0;  // no stale cause after getopt's own message
      perror(text);
      throw InvalidArgument(name_ + ": unknown option ");
    }
    options[table.rows()[static_cast<size_t>(index)].name] = optarg != nullptr ? optarg : "";
  }
  applyOptions(options, argc - optind, argv + optind);
}

TNsv::TNsv(AlgoContext* context, const std::string& name, const OncoSVAlgoParam& param,
           const std::array<std::string, 5>& names)
    : Algo(context, 0, nullptr) {
  name_ = name;
  param_ = param;
  param_.block.read_flag_mask = kDefaultMask;
  param_.block.read_flag_fixed_bits = kFixedBits;
  normalSample_ = names[0];
  tumorSample_ = names[1];
  output_ = names[2];
  dataPath_ = names[3];
  matePath_ = names[4];
  checkSamples();
}

TNsv::~TNsv() {
  if (dataSorter_) dataSorter_->discard();
  if (mateSorter_) mateSorter_->discard();
}

void TNsv::applyOptions(const std::map<std::string, std::string>& options, int count, char** positional) {
  TNsvParamBlock& b = param_.block;
  // Whole numbers only: a size read from "12x" or "-1" would silently mean
  // something else (a negative gap loops over four billion positions).
  auto number = [&](const std::string& option, const std::string& value, int32_t max) {
    return wholeIntOption(name_, option, value.c_str(), 0, max);
  };
  for (const auto& [option, value] : options) {
    if (option == "normal_sample") {
      normalSample_ = value;
    } else if (option == "tumor_sample") {
      tumorSample_ = value;
    } else if (option == "data_tmp_output") {
      dataPath_ = value;
    } else if (option == "mate_tmp_output") {
      matePath_ = value;
    } else if (option == "read_flag_mask") {
      param_.read_flag_mask_text = value;
    } else if (option == "max_locus_gap") {
      b.max_locus_gap = number(option, value, INT32_MAX);
    } else if (option == "min_read_support") {
      b.min_read_support = number(option, value, INT32_MAX);
    } else if (option == "max_seq_padding") {
      b.max_seq_padding = number(option, value, INT32_MAX);
    } else if (option == "min_mut_len") {
      b.min_mut_len = number(option, value, INT32_MAX);
    } else if (option == "init_min_read_support") {
      b.init_min_read_support = number(option, value, INT32_MAX);
    } else if (option == "min_maq_sv") {
      b.min_mapQ = number(option, value, 255);
    }
    // bam_tmp_output: accepted for old command lines; no effect.
  }
  if (count < 1 || positional[0][0] == '\0') throw InvalidArgument(name_ + ": missing output file");
  if (count > 1) throw InvalidArgument(name_ + ": extra argument after output");
  output_ = positional[0];
  supportedModes_ |= 1u << kModeShardedTraversal;
  checkSamples();
}

void TNsv::checkSamples() {
  TNsvParamBlock& b = param_.block;
  b.read_flag_mask = param_.read_flag_mask_text.empty()
                         ? kDefaultMask
                         : parseReadFlagMask(kDefaultMask, param_.read_flag_mask_text.c_str(), b.read_flag_fixed_bits);
  if (context_->reference == nullptr) {
    if (context_->readCache != nullptr)
      throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name_.c_str()));
  }
  if (context_->readCache == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name_.c_str()));
  const SamHeader& header = *context_->readCache->header();
  // One name given for both: whichever check fails, that is the cause.
  const std::string sameName = !normalSample_.empty() && normalSample_ == tumorSample_
                                   ? "; " + sameSampleCause(tumorSample_, readGroupSampleNames(header))
                                   : std::string();
  for (const ReadGroupRecord& rg : header.readGroups) {
    const int32_t id = rg.sampleIndex;
    if ((tumorId_ >= 0 && id == tumorId_) || (normalId_ >= 0 && id == normalId_)) continue;
    const char* sample = rg.sample != nullptr ? rg.sample : "";
    if (tumorSample_ == sample) {
      if (tumorId_ >= 0) throw InvalidArgument(name_ + ": multiple tumor sample id");
      tumorId_ = id;
    } else if (normalSample_ == sample) {
      if (normalId_ >= 0) throw InvalidArgument(name_ + ": multiple normal sample id");
      normalId_ = id;
    } else {
      throw InvalidArgument(name_ + ": unmatched sample name" + sameName);
    }
  }
  if (tumorId_ < 0) throw InvalidArgument(name_ + ": tumor sample id not initialized" + sameName);
  if (!normalSample_.empty() && normalId_ < 0)
    throw InvalidArgument(name_ + ": normal sample id not initialized" + sameName);
  supportedModes_ |= 1u << kModeShardedTraversal;
}

void TNsv::init() {
  Algo::init();
  if (output_.empty()) return;
  dataMade_ = dataPath_.empty();
  mateMade_ = matePath_.empty();
  if (dataMade_) dataPath_ = tempfile(context_->tempDir, output_ + ".data.vcf.gz", 7);
  if (mateMade_) matePath_ = tempfile(context_->tempDir, output_ + ".mat.vcf.gz", 7);
  if (fromCommandLine_ && (dataMade_ || mateMade_)) {
    const char* missing = !mateMade_ ? "--data_tmp_output" : !dataMade_ ? "--mate_tmp_output"
                                                                        : "--data_tmp_output and --mate_tmp_output";
    fprintf(stderr,
            "Warning: %s: without %s the evidence is written to temporary files, removed at the end of the run; "
            "give both options to keep it\n",
            name_.c_str(), missing);
  }
  contigs_.clear();
  std::map<std::string, uint32_t> positions;
  context_->reference->getContigs(contigs_, positions);
  for (auto* sorter : {&dataSorter_, &mateSorter_}) {
    const std::string& path = sorter == &dataSorter_ ? dataPath_ : matePath_;
    *sorter = std::make_unique<VcfSorter>(name_, &contigs_, path, kChunkLines, kMergeFanIn);
    (*sorter)->setPool(context_->pool);
    (*sorter)->setTmpDir(context_->tempDir);
  }
  // A sharded job's evidence names its shards, so that the merge of the jobs'
  // evidence can tell a part left out or given twice, and counts its lines.
  const PartRanges shards = runShardRanges(context_);
  if (shards.known) {
    VCFHeader header;
    header.addContigDefinitions(contigs_, "unknown");
    for (auto* sorter : {&dataSorter_, &mateSorter_}) {
      (*sorter)->setHeader(header);
      (*sorter)->markJobPart(shards);
    }
  }
}

void TNsv::merge(const Shard&, Algo::Result* result) {
  std::unique_ptr<Result> parts(static_cast<Result*>(result));
  if (!parts) return;
  auto take = [this](const std::string& path, VcfSorter* sorter) {
    if (path.empty()) return;
    if (sorter != nullptr) {
      FILE* in = std::fopen(path.c_str(), "r");
      if (in == nullptr)
        throw InvalidArgument(name_ + ": cannot open file " + path + ", " + std::strerror(errno));
      try {
        sorter->addRecords(in);
      } catch (...) {
        std::fclose(in);
        throw;
      }
      std::fclose(in);
    }
    std::remove(path.c_str());
  };
  take(parts->dataPart, dataSorter_.get());
  take(parts->matePart, mateSorter_.get());
}

void TNsv::finish() {
  if (!dataSorter_ || !mateSorter_) return;
  // Standalone, evidence under the names init made is read by nobody: like
  // the job's temporary folder it goes when the run ends, and a run that
  // fails first takes it with its index. The composite caller reads the
  // files after this finish and removes them itself.
  const bool dropData = fromCommandLine_ && dataMade_;
  const bool dropMate = fromCommandLine_ && mateMade_;
  if (dropData) removeOnFailure(PendingVcfIndex::indexName(dataPath_));
  if (dropMate) removeOnFailure(PendingVcfIndex::indexName(matePath_));
  // Both files are written whole under temporary names before either takes
  // its name, and the mate file and the indexes follow the data file as its
  // companions: a failed or killed run leaves the earlier pair as it was, or
  // at worst the new data file alone, never one evidence file of another run
  // beside it (evidence is the costly part of a sharded job that is retried).
  dataSorter_->closeFile();
  mateSorter_->closeFile();
  signalTestPoint("tnsv_evidence_written");
  dataSorter_->commit(mateSorter_->companionOutputs());
  dataSorter_.reset();
  mateSorter_.reset();
  if (dropData) removeEvidence(dataPath_);
  if (dropMate) removeEvidence(matePath_);
}

void TNsv::removeEvidence(const std::string& path) {
  // Each name stays registered (by tempfile, by finish) until it is gone.
  for (const std::string& file : {path, PendingVcfIndex::indexName(path)}) {
    if (std::remove(file.c_str()) != 0 && errno != ENOENT)
      throw RuntimeError(formatErrorMessage("%s: Failed to remove file %s: %s\n", name_.c_str(), file.c_str(),
                                            std::strerror(errno)));
    keepOnFailure(file);
  }
}

Algo::Engine* TNsv::createEngine(AlgoContext* context) { return new Engine(context, this); }

QV_REGISTER_ALGO("TNsv", TNsv)
