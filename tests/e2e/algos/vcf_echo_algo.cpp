// Test-only algo that drives the VCF writers end to end: it reads a VCF
// through VCFCache and writes its records back out through VCFWriter, or
// through GVCFWriter (reference blocks taken apart into GQ blocks and joined
// again) or VCFSplitWriter, per shard as the variant callers do. --merge
// joins partial outputs of sharded runs instead.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "algo/algo_builder.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/version.h"
#include "readdata/gq_block.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_split_writer.h"

namespace {

// Copies VCF records shard by shard, each shard through a temporary part file that is later joined
// to the output. The algo picks one of three writers, reads the input header and lends its input
// cache to the engines as a template to copy. An engine opens a part in start, fills it in process
// and hands it over from end in a result; merge appends that part and deletes it. In gvcf mode the
// first and last blocks of a shard travel in the result rather than the part, so they can be
// joined with a neighbour's. Merge mode reads no VCF input and does its work in finish.
const OptionSpec kEchoOptions[] = {
    {"vcf", 1, 'v', "VCF input (indexed)", kInputFile},
    {"gvcf", 0, 0, "Reference blocks through GQ blocks and the GVCF writer"},
    {"split", 1, 0, "GROUP_OUTPUT=COLUMN[,COLUMN...]: a sample group of a split output"},
    {"merge", 0, 0, "Merge the partial outputs given after the output"},
    {"fail_at_shard", 1, 0, "Shard whose end fails (after --part_after_sweep's shard is waiting)"},
    {"part_after_sweep", 1, 0, "Shard that makes its part only once a failed run's sweep has begun"},
    {nullptr, 0, 0, nullptr},
};

// The line of a cached event with its separators put back, newline included.
std::string lineText(const VCFCacheEvent& e) {
  // The cached line has zero bytes where its tabs were, so the length comes from the stored end
  // offset; a plain C string would stop after the first column.
  std::string text(e.line, e.columnOffset[VCFCacheEvent::kLineEnd]);
  for (char& c : text)
    if (c == '\0') c = '\t';
  text += '\n';
  return text;
}

// A reference block record: the only ALT is "<NON_REF>".
bool isBlockRecord(const VCFCacheEvent& e) {
  // The column count is tested first, since addBlock goes on to read FORMAT and the first sample.
  return e.columnCount > VCFCacheEvent::kSamples && std::strcmp(e.column(VCFCacheEvent::kAlt), "<NON_REF>") == 0;
}

class VcfEchoAlgo;

// Serves two users at once: the framework carries it as an algo result, while the writer reads the
// head and tail blocks it holds.
class EchoResult : public Algo::Result, public GVCFWriter::Result {
 public:
  // Names a file that end leaves on disk; the algo's merge must remove it.
  std::string partPath;
};

class VcfEchoAlgo : public Algo {
 public:
  VcfEchoAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
    OptionTable table;
    table.add(kEchoOptions);
    if (context->mode == kModeHelp) {
      fprintf(stderr, "Usage for %s:\n  driver -r ref.fa --algo %s -v in.vcf.gz [options] out.vcf[.gz]\n",
              name_.c_str(), name_.c_str());
      table.printUsage(stderr, "Options for %s:\n", name_.c_str());
      markHelpOnly();
      return;
    }
    commandLine_ = "\"" + context->commandLine + " --algo";
    for (int i = 0; i < argc; ++i) commandLine_ += std::string(" ") + argv[i];
    commandLine_ += "\"";
    int index = 0;
    for (int c; (c = table.parse(argc, argv, &index)) != -1;) {
      // getopt sets the index for long options alone, so -v is pointed at row 0, which must remain
      // the "vcf" row.
      if (c == 'v') index = 0;
      if (c != 0 && c != 'v') throw InvalidArgument(formatErrorMessage("%s: unknown option", name_.c_str()));
      const std::string option = kEchoOptions[index].name;
      if (option == "vcf") {
        input_ = optarg;
      } else if (option == "gvcf") {
        gvcf_ = true;
      } else if (option == "merge") {
        merge_ = true;
      } else if (option == "fail_at_shard") {
        failAtShard_ = std::stoi(optarg);
      } else if (option == "part_after_sweep") {
        partAfterSweep_ = std::stoi(optarg);
      } else if (option == "split") {
        std::string spec = optarg;
        size_t eq = spec.find('=');
        if (eq == std::string::npos || eq == 0) throw InvalidArgument(name_ + ": invalid --split " + spec);
        // Naming a group again adds to its columns instead of replacing them.
        std::vector<int32_t>& columns = groups_[spec.substr(0, eq)];
        // For "A=1,2" at starts at 2, takes "1", moves to 4, takes "2" and ends at 6, past the
        // size of 5. An empty item, as in "A=" or "A=1,", reaches stoi as an empty string and
        // throws.
        for (size_t at = eq + 1; at <= spec.size();) {
          size_t comma = std::min(spec.find(',', at), spec.size());
          columns.push_back(std::stoi(spec.substr(at, comma - at)));
          at = comma + 1;
        }
      }
    }
    if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
    output_ = argv[optind++];
    for (; optind < argc; ++optind) partials_.push_back(argv[optind]);
    if (!merge_ && !partials_.empty()) throw InvalidArgument(name_ + ": extra argument after output");
    if (!merge_ && input_.empty()) throw InvalidArgument(name_ + ": missing -v input");
    supportedModes_ |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  }

  void init() override {
    Algo::init();
    const bool sharded = context_->mode == kModeShardedTraversal;
    GenomeIndex::Param param{"vcf", sharded, gvcf_, false};
    // Split groups win over gvcf in choosing the writer. The split writer is opened here with its
    // groups, so the plain open further down must skip it.
    if (!groups_.empty()) {
      auto* split = new VCFSplitWriter(name_, param);
      writer_.reset(split);
      split->open(output_.c_str(), groups_);
    } else if (gvcf_) {
      writer_ = std::make_unique<GVCFWriter>(name_, param);
    } else {
      writer_ = std::make_unique<VCFWriter>(name_);
      writer_->setIndexParam(param);
    }
    if (merge_) return;  // finish opens the output and merges
    input_cache_ = std::make_unique<VCFCache>(input_, GenomeIndex::Param{});
    VCFHeader header;
    input_cache_->readHeader(header);
    // The variadic list of key and value pairs must end in nullptr. The literal date keeps the
    // header from changing with the time of the run.
    header.addDefinition(("QuorvaleCommandLine." + name_).c_str(), name_.c_str(), "Version",
                         (std::string("\"") + kVersionString + "\"").c_str(), "Date", "\"2026-01-01T00:00:00Z\"",
                         "CommandLine", commandLine_.c_str(), nullptr);
    if (!groups_.empty()) {
      header.addInfo("RECID", "1", "Integer", "\"ID to link records split by sample\"");
    } else {
      writer_->open(output_.c_str());
    }
    if (context_->pool) writer_->setAsync(context_->pool);
    writer_->writeHeader(header);
  }

  void finish() override {
    if (merge_) {
      writer_->open(output_.c_str());
      // Partial outputs are joined in the order given on the command line, so they must be listed
      // in the order wanted in the output.
      for (const std::string& path : partials_) writer_->merge(path.c_str());
    }
    writer_->close();
  }

  void merge(const Shard&, Result* result) override {
    // Takes ownership before the cast, so the result is freed on each way out, and r stays usable
    // until the method returns.
    std::unique_ptr<Result> owned(result);
    auto* r = dynamic_cast<EchoResult*>(result);
    if (r == nullptr) return;
    writer_->appendTempFile(r, r->partPath.c_str());
    // The part goes only once it has been appended; a throw from the append leaves it on disk at
    // this point.
    std::remove(r->partPath.c_str());
  }

  Engine* createEngine(AlgoContext* context) override;

  VCFWriter* writer() const { return writer_.get(); }
  const VCFCache* inputCache() const { return input_cache_.get(); }
  const std::string& output() const { return output_; }
  bool gvcf() const { return gvcf_; }
  int failAtShard() const { return failAtShard_; }
  int partAfterSweep() const { return partAfterSweep_; }
  // Set once the --part_after_sweep shard waits for the sweep.
  std::atomic<bool> lateShardWaiting{false};

 private:
  std::string input_;
  std::string output_;
  std::string commandLine_;
  std::vector<std::string> partials_;
  std::map<std::string, std::vector<int32_t>> groups_;
  int failAtShard_ = -1;
  int partAfterSweep_ = -1;
  bool gvcf_ = false;
  bool merge_ = false;
  std::unique_ptr<VCFWriter> writer_;
  std::unique_ptr<VCFCache> input_cache_;
};

class VcfEchoEngine : public Algo::Engine {
 public:
  // Each engine copies the algo's cache, so that its contig and loaded window are its own.
  VcfEchoEngine(AlgoContext* context, VcfEchoAlgo* algo)
      : Algo::Engine(context, algo), cache_(*algo->inputCache()) {}

  void start() override {
    Algo::Engine::start();
    const Shard& shard = context_->shard;
    result_ = std::make_unique<EchoResult>();
    const std::string& output = owner()->output();
    // The length of ".vcf.gz" or ".vcf", which is passed on to tempfile. A name no longer than
    // that, such as "x.gz", gets 0.
    int suffix = output.ends_with(".gz") ? 7 : 4;
    if (static_cast<int>(output.size()) <= suffix) suffix = 0;
    // The race of a worker making its part while a failed run ends, made
    // certain: the part is asked for only after the sweep has begun.
    if (shard.index == owner()->partAfterSweep()) {
      owner()->lateShardWaiting = true;
      while (!failedRunSweepStarted()) usleep(1000);
      // Waits 20 ms more, so that the part is requested when the sweep is already under way.
      usleep(20000);
    }
    result_->partPath = tempfile(output, suffix);
    part_.reset(owner()->writer()->create());
    part_->open(result_->partPath.c_str());
    part_->setContig(shard.contig);
    cache_.setContig(shard.contig);
    haveHead_ = false;
    // Equal start and end make the block empty; the tests for start < end then keep it from being
    // written.
    open_ = GQBlock();
    open_.start = open_.end = shard.start;
  }

  void process(uint32_t start, uint32_t end) override {
    windowStart_ = end;
    cache_.load(static_cast<int32_t>(start), static_cast<int32_t>(end));
    events_.clear();
    cache_.query(static_cast<int32_t>(start), static_cast<int32_t>(end), events_);
    for (const VCFCacheEvent* e : events_) {
      // POS 0 (a telomere) belongs to the step at the contig's start; an
      // empty POS to none.
      const bool telomere = e->pos == -1 && std::strcmp(e->line + std::strlen(e->line) + 1, "0") == 0;
      if (e->pos < 0 && !telomere) continue;
      if (telomere) {
        if (start == 0) addLine(*e);
      } else if (owner()->gvcf() && isBlockRecord(*e)) {
        addBlock(*e, start, end);
      } else if (e->pos >= static_cast<int32_t>(start)) {
        // The query can return a record that began in an earlier step. Writing it just where it
        // starts avoids copies: one covering 95-105 is written by step 0-100 and skipped by step
        // 100-200.
        addLine(*e);
      }
    }
  }

  Algo::Result* end() override {
    const Shard& shard = context_->shard;
    if (shard.index == owner()->failAtShard()) {
      while (owner()->partAfterSweep() >= 0 && !owner()->lateShardWaiting) usleep(1000);
      throw RuntimeError(algo_->name() + ": shard " + std::to_string(shard.index) + " failed on purpose");
    }
    if (!haveHead_) {
      // No variant and at most one block: it is the head, nothing follows.
      result_->head = open_;
      result_->tail = GQBlock();
      result_->tail.start = result_->tail.end = shard.end;
    } else {
      // The last block is still open here and may continue in the next shard, so it goes into the
      // result and not the part.
      result_->tail = open_;
    }
    part_->flush(result_.get());
    part_->close();
    part_.reset();
    return result_.release();
  }

 private:
  VcfEchoAlgo* owner() const { return static_cast<VcfEchoAlgo*>(algo_); }

  // A block finished inside the shard: the first one is the shard's head,
  // kept out of the part so that the writer can join it across the boundary.
  void finished(GQBlock& block) {
    if (!haveHead_) {
      result_->head = block;
      haveHead_ = true;
    } else {
      // The cast is unchecked and needs a part that is a GVCFWriter; blocks are collected in gvcf
      // mode alone.
      static_cast<GVCFWriter*>(part_.get())->writeBlock(block, 0);
    }
  }

  void addBlock(const VCFCacheEvent& e, uint32_t start, uint32_t end) {
    GQBlock b;
    // Clips the record to this step, since a long block can span several. A block 90-150 seen in
    // step 100-200 becomes 100-150, and the piece before 100 belongs to the earlier step.
    b.start = std::max(static_cast<uint32_t>(e.pos), start);
    b.end = std::min(static_cast<uint32_t>(e.end), end);
    if (b.start >= b.end) return;
    const char* sample = e.column(VCFCacheEvent::kSamples);
    // Cuts at the first tab or the end of the string, so further samples are left out.
    std::string first(sample, std::strcspn(sample, "\t"));
    if (!parseGQBlock(b, e.column(VCFCacheEvent::kFormat), first.c_str()))
      throw RuntimeError(formatErrorMessage("%s: reference block at %s:%d without DP or GQ\n", algo_->name().c_str(),
                                            e.line, e.pos + 1));
    // REF gives the base at the record's own start, so a piece clipped at the front must not take
    // it.
    if (b.start == static_cast<uint32_t>(e.pos)) b.refs[0] = e.column(VCFCacheEvent::kRef)[0];
    mergeGQBlock(open_, b);
    // What the merge leaves in open_ can grow no further and is finished; an empty one is dropped.
    // The swap then makes b the open block.
    if (open_.start < open_.end) finished(open_);
    std::swap(open_, b);
  }

  void addLine(const VCFCacheEvent& e) {
    if (owner()->gvcf()) {
      // The open block must be finished before the line is written, or it would land in the part
      // after a variant that follows it.
      if (open_.start < open_.end) finished(open_);
      if (!haveHead_) {
        // A marker: the variant's position is taken.
        result_->head.start = static_cast<uint32_t>(e.pos) + 1;
        result_->head.end = static_cast<uint32_t>(e.pos);
        haveHead_ = true;
      }
      open_ = GQBlock();
      // Start is one past end, so the block counts as empty while still recording the variant's
      // place: pos 99 gives start 100 and end 99. If nothing follows, it becomes the shard's tail.
      open_.start = static_cast<uint32_t>(e.pos) + 1;
      open_.end = static_cast<uint32_t>(e.pos);
    }
    std::string text = lineText(e);
    if (part_->out()->write(text.data(), static_cast<int64_t>(text.size())) != static_cast<int64_t>(text.size()))
      throw RuntimeError(formatErrorMessage("%s: Failed to write to %s\n", algo_->name().c_str(),
                                            part_->path().c_str()));
    // A telomere has pos -1, which as an unsigned number would be 4294967295, so it is indexed at
    // 0.
    part_->indexRecord(static_cast<uint32_t>(std::max(e.pos, 0)), static_cast<uint32_t>(e.end));
  }

  VCFCache cache_;
  std::vector<VCFCacheEvent*> events_;
  std::unique_ptr<VCFWriter> part_;
  std::unique_ptr<EchoResult> result_;
  // The block still being extended; it carries over from one process call to the next within a
  // shard.
  GQBlock open_;
  // Once set, later finished blocks go to the part. It must be cleared in start, since an engine
  // may run several shards.
  bool haveHead_ = false;
};

Algo::Engine* VcfEchoAlgo::createEngine(AlgoContext* context) { return new VcfEchoEngine(context, this); }

}  // namespace

QV_REGISTER_ALGO("TestVcfEcho", VcfEchoAlgo)
