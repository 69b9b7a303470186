/*
 * Sets up, merges and finishes a duplicate-marking run, whose work on the reads is left to Engine.
 * The constructor parses the options and picks the job: it builds a LocusCollector for score info,
 * a ReadWriterAlgo for read output, or neither when only duplicate names are written, and in merge
 * mode it reads partial counts instead of reads. Then init opens the outputs, merge folds each
 * shard's Result into the per-library counters and the outputs, and finish writes the metrics and
 * commits. The inner algorithms are driven from here, so each of these steps must be passed on to
 * them.
 */
#include "algo/dedup/dedup.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/run_files.h"
#include "readdata/iohandle/genome_index.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/merge_output_check.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"
#include "readdata/sam_header.h"
#include "readdata/string_mdb_set.h"
#include "readdata/vcf_cache.h"

namespace {

// The parser reports an option by its index in this table and the constructor then goes by the
// name, so entries can be reordered freely, but the null entry must stay last.
const OptionSpec kDedupOptions[] = {
    {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", 1, 0, nullptr},
    {"cram_write_options", 1, 0, "CRAM output options"},
    {"clip", 1, 0, nullptr},
    {"fun", 1, 0, nullptr},
    {"merge", 0, 0, nullptr},
    {"metrics", 1, 0, "Output dedup metrics file", kOutputFile},
    {"optical_dup_pix_dist", 1, 0, "Optical duplicate distance (default: 100)"},
    {"pair_start_dist_thr", 1, 0, nullptr},
    {"readahead", 1, 0, nullptr},
    {"readbehind", 1, 0, nullptr},
    {"optical_dup_histogram", 0, 0, nullptr},
    {"rmdup", 0, 0, "Remove duplicates"},
    {"fixmate", 0, 0, nullptr},
    {"fixisize", 0, 0, nullptr},
    {"score_info", 1, 0, "Input score info file, output from algo LocusCollector", kInputFile},
    {"output_dup_read_name", 0, 0, "Output duplicated read name in output"},
    {"dup_read_name", 1, 0, "Input file for duplicated read name", kInputFile},
    {"score_info_reduce", 1, 0, nullptr},
    {"block_size", 1, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr size_t kNameDbMapSize = 10485760;
constexpr size_t kCopyChunk = 16384;

// argv of a word list, valid while the list lives.
std::vector<char*> argvOf(std::vector<std::string>& words) {
  // The pointers lead into the strings' own buffers, so the list must not grow or change while
  // they are in use. The closing null is not part of the argument count that callers pass.
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  return argv;
}

// Why path cannot be read at all, or "" when its first byte can.
std::string unreadableCause(const std::string& path) {
  std::unique_ptr<IOHandle> h(openIOHandle(path.c_str(), "r"));
  if (!h) return std::strerror(errno);
  char c;
  // Only a negative read counts as a failure. An empty file gives 0 bytes and therefore no cause,
  // which leaves the verdict on it to the caller.
  const std::string cause = h->read(&c, 1) < 0 ? h->errorString() : "";
  (void)h->close();
  return cause;
}

}  // namespace

// --- Construction -----------------------------------------------------------------

Dedup::Dedup(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  const char* name = name_.c_str();
  if (context->intervals) throw InvalidArgument(name_ + ": interval not supported.");
  commandLine_ = ReadWriterAlgo::shardedCommandLine(context->commandLine, argc, argv);
  OptionTable table;
  table.add(kDedupOptions);
  // Help leaves before any input is checked, so usage can be printed without a BAM or an output
  // name. The object then has neither collector nor writer.
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam [driver_options] \\\n"
            "         --algo %s --score_info score.txt[.gz] [algo_options] output.bam\n\n",
            name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    return;
  }
  decide_.opticalDupPixDist = 100;
  // Both inner algorithms parse an argv of their own. These lists start with the algorithm name in
  // the place of argv[0] and receive just the options meant for each, then the positional
  // arguments.
  collectorArgs_.push_back(name_);
  writerArgs_.push_back(name_);
  int index = 0;
  int c;
  while ((c = table.parse(argc, argv, &index)) != -1) {
    if (c != 0) throw InvalidArgument(name_ + ": invalid option " + static_cast<char>(c));
    const std::string option = kDedupOptions[index].name;
    // Flags such as --fixmate have no value, so optarg is added only when it is set. A null here
    // could not be turned into a string.
    auto toCollector = [&] {
      collectorArgs_.push_back("--" + option);
      if (optarg) collectorArgs_.push_back(optarg);
    };
    // No null test is needed, because the three options sent here all require a value.
    auto toWriter = [&] {
      writerArgs_.push_back("--" + option);
      writerArgs_.push_back(optarg);
    };
    if (option == "bam_compression" || option == "output_format" || option == "cram_write_options") {
      if (option == "bam_compression") bamCompressionOption(name_, optarg);
      toWriter();
    } else if (readCollectOption(name_, option, optarg, collect_)) {
      // An option that readCollectOption accepts has been stored in collect_ for this class and is
      // also replayed to the collector. It never reaches the branches below.
      toCollector();
    } else if (option == "clip") {
      decide_.clip = parseDecimalOption(name_, "clip", optarg);
    } else if (option == "fun") {
      if (!strcmp(optarg, "dedup")) {
        fun_ = kDedup;
      } else if (!strcmp(optarg, "fixmate")) {
        fun_ = kFixmate;
      } else if (!strcmp(optarg, "score_info")) {
        fun_ = kScoreInfo;
      } else {
        throw InvalidArgument(std::string("Dedup: unknown function ") + optarg);
      }
      // The collector knows score_info and fixmate; its own function stays the default otherwise.
      if (fun_ != kDedup) toCollector();
    } else if (option == "merge") {
      merge_ = true;
    } else if (option == "metrics") {
      metricsFile_ = optarg;
    } else if (option == "optical_dup_pix_dist") {
      decide_.opticalDupPixDist = parseDecimalOption(name_, "optical_dup_pix_dist", optarg, 0);
    } else if (option == "optical_dup_histogram") {
      opticalHistogram_ = true;
    } else if (option == "rmdup") {
      rmdup_ = true;
    } else if (option == "fixmate") {
      fixmate_ += 1;
      toCollector();
    } else if (option == "fixisize") {
      fixisize_ = true;
    } else if (option == "score_info") {
      scoreInfoFiles_.push_back(optarg);
    } else if (option == "output_dup_read_name") {
      decide_.outputDupReadName = 1;
    } else if (option == "dup_read_name") {
      dupReadNameFiles_.push_back(optarg);
    }
  }
  // The two requests add up to different values: one --fixmate gives 1, --fun fixmate gives 2 and
  // both together give 3. Any nonzero value selects the fixmate mask.
  if (fun_ == kFixmate) fixmate_ += 2;
  // A name list overrides --fun wherever it stood on the command line. This must follow the line
  // above, which still needs the function that was asked for; --fun fixmate with a name list
  // therefore keeps its 2.
  if (!dupReadNameFiles_.empty()) fun_ = kListedNames;
  decide_.mask = fixmate_ ? kDedupFixmateMask : kDedupReadMask;
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (!merge_ && optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  // The positional arguments are copied now because building the collector or writer resets optind
  // and parses again, after which optind no longer refers to this argv.
  std::vector<std::string> positional(argv + optind, argv + argc);
  for (const std::string& p : positional) {
    collectorArgs_.push_back(p);
    writerArgs_.push_back(p);
  }

  if (context->mode != kModeNonTraversal) {
    if (merge_) throw InvalidArgument("Dedup: --merge must not have input reference or bam files");
    // The library table and the contig check below both read the header through readCache, so a
    // run without reads has to stop here.
    if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
    applyWindowDefaults(name_, collect_.readahead, collect_.readbehind);
    decide_.pairStartDistThr = collect_.pairStartDistThr;
    if (fun_ == kListedNames && decide_.outputDupReadName)
      throw InvalidArgument("Dedup: --dup_read_name and --output_dup_read_name are exclusive");
    if (fun_ == kListedNames && !scoreInfoFiles_.empty())
      throw InvalidArgument(name_ + ": --score_info and --dup_read_name are exclusive\n");
    // Name output needs no inner algorithm: the first positional argument is the name file itself,
    // not a BAM. With --fun score_info this branch is not taken, even if names were asked for.
    if (decide_.outputDupReadName && fun_ == kDedup) {
      nameOutput_ = positional[0];
    } else if (fun_ == kScoreInfo) {
      std::vector<char*> cargv = argvOf(collectorArgs_);
      // Setting optind to 0 makes getopt start afresh. Without it the inner parser would go on
      // from where this constructor's own parsing stopped, in a different argv.
      optind = 0;
      collector_ = std::make_unique<LocusCollector>(context, static_cast<int>(collectorArgs_.size()), cargv.data());
      // Score collection is complete here. It returns before the library table and the score info
      // check, since it produces that file and does not read it.
      supportedModes_ |= 1u << kModeShardedTraversal;
      return;
    } else {
      std::vector<char*> wargv = argvOf(writerArgs_);
      optind = 0;
      writer_ = std::make_unique<ReadWriterAlgo>(context, static_cast<int>(writerArgs_.size()), wargv.data());
      // The writer was built from the reduced argument list, so it is given the full one
      // separately for its command line.
      writer_->setCommandLine(argc, argv);
    }
    buildLibraries();
    if (fun_ != kListedNames) {
      if (scoreInfoFiles_.empty())
        throw InvalidArgument(
            "Dedup: missing score_info file; give it with --score_info: the score file that LocusCollector writes "
            "(driver -i in.bam --algo LocusCollector --fun score_info score.txt.gz)");
      // Without a metrics file the distance becomes -1, even if --optical_dup_pix_dist gave
      // another value.
      if (metricsFile_.empty()) decide_.opticalDupPixDist = -1;
      for (const std::string& path : scoreInfoFiles_) {
        try {
          scoreInfo_.push_back(std::make_unique<VCFCache>(path, GenomeIndex::Param()));
        } catch (const Exception& e) {
          // A file that cannot be read at all is the score info file the user
          // gave, not "a vcf file"; its content is judged by the VCF reader.
          if (const std::string cause = unreadableCause(path); !cause.empty())
            throw InvalidArgument("Dedup: cannot read score info file " + path + ": " + cause +
                                  " (give the file LocusCollector wrote)");
          // Trailing newlines are cut so that the file path can follow the reader's message on the
          // same line.
          std::string text = e.what();
          while (!text.empty() && text.back() == '\n') text.pop_back();
          throw InvalidArgument(text + " (score info file " + path + ")");
        }
        // The records are looked up by the input's contigs.
        const std::vector<Contig>& own = context->readCache->header()->contigs;
        // The check runs from the score file to the input: each of its contigs must exist there,
        // while the input may have more. A length of 0 counts as not stated and is not compared;
        // otherwise 1000 against 1001 is refused.
        for (const Contig& sc : scoreInfo_.back()->contigs()) {
          auto it = context->readCache->header()->contigIndex.find(sc.name);
          if (it == context->readCache->header()->contigIndex.end() ||
              (sc.end != 0 && own[static_cast<size_t>(it->second)].end != sc.end))
            throw InvalidArgument("Dedup: contig " + std::string(sc.name) + " of score info file " + path +
                                  " does not match the input");
        }
      }
      // One entry per library, in the order of libraryNames_. This relies on buildLibraries having
      // run, which leaves at least one name even without read groups.
      counters_.assign(libraryNames_.size(), DedupCounters());
      stats_.assign(libraryNames_.size(), LocusStat());
      hasStats_ = true;
    }
    supportedModes_ |= 1u << kModeShardedTraversal;
    return;
  }
  supportedModes_ |= 1u << kModeNonTraversal;
  if (merge_) {
    // In merge mode the first positional argument is the output and replaces any --metrics value.
    // For "out.metrics a.metrics b.metrics" the parts are a.metrics and b.metrics.
    metricsFile_ = positional[0];
    if (positional.size() < 2) throw InvalidArgument("Dedup: no partial files for merge");
    mergeCounts(std::vector<std::string>(positional.begin() + 1, positional.end()));
  }
}

Dedup::~Dedup() {
  for (ReadFilter* f : filters_) delete f;
}

// Numbers the libraries in order of first appearance and maps each read group to its number. Read
// groups with libraries A, B, A get 0, 1, 0, and those without a library share the unnamed one.
// The numbers index the counters and statistics, so they must not change once those are sized.
void Dedup::buildLibraries() {
  const SamHeader* header = context_->readCache->header();
  for (const ReadGroupRecord& rg : header->readGroups) {
    const std::string lb = rg.library ? rg.library : "";
    auto it = libraryIndex_.find(lb);
    int32_t index;
    if (it == libraryIndex_.end()) {
      index = static_cast<int32_t>(libraryNames_.size());
      libraryIndex_[lb] = index;
      libraryNames_.push_back(lb);
    } else {
      index = it->second;
    }
    // A read group without a valid index cannot be looked up later, though its library is still
    // listed. Gaps left by the resize point to library 0.
    if (rg.index >= 0) {
      if (libraryOf_.size() <= static_cast<size_t>(rg.index)) libraryOf_.resize(static_cast<size_t>(rg.index) + 1, 0);
      libraryOf_[static_cast<size_t>(rg.index)] = index;
    }
  }
  if (libraryNames_.empty()) libraryNames_.push_back("");
}

// Adds up the partial metrics of sharded runs. A part given twice would be counted twice, so
// repeats are refused first, and a failure in any check leaves the counters untouched.
void Dedup::mergeCounts(const std::vector<std::string>& files) {
  refuseRepeatedParts(name_, files);
  // Every file read and checked, and their ranges, before any count is added.
  std::vector<PartialCounts> parts;
  std::vector<RangedPart> ranged;
  for (const std::string& f : files) {
    parts.push_back(readPartialCounts(f));
    ranged.push_back({f, parts.back().ranges, parts.back().digest, parts.back().holdsData});
  }
  // An output that is itself a part (a glob put it first) stays as it is.
  refuseOutputThatIsAPart(name_, metricsFile_, ranged, "part*.metrics");
  // The metrics count the unplaced reads too.
  (void)checkPartRanges(name_, ranged, MergedOutput::kFinalTable, true);
  for (const PartialCounts& part : parts) addPartialCounts(part, counters_, libraryNames_);
}

// --- Run ----------------------------------------------------------------------------

void Dedup::init() {
  // The metrics file is probed before the collector, the writer and the name output are opened, so
  // a bad path stops the run before those outputs are begun.
  Algo::init();
  // An unwritable metrics file fails before any read is processed.
  if (!metricsFile_.empty() && context_->mode != kModeNonTraversal) {
    TextOutput probe;
    if (int err = probe.tryOpen(metricsFile_)) {
      char buf[256];
      snprintf(buf, sizeof buf, "Failed to open file %s for write, %s\n", metricsFile_.c_str(), strerror(err));
      throw RuntimeError(buf);
    }
    // The probe only answers whether the file can be opened. It is discarded here, and finish
    // opens the real output again.
    probe.discard();
  }
  if (collector_) collector_->init();
  if (writer_) writer_->init();
  if (!nameOutput_.empty()) {
    if (nameOutput_.ends_with(".db")) {
      // Built new (names of an earlier run would flag reads of later ones)
      // under a temporary name, committed like any output: a failed or
      // killed run leaves the earlier database, never one cut short.
      try {
        nameDbOutput_ = PendingOutput(nameOutput_);
        if (!nameDbOutput_.direct())
          nameDb_ = std::make_unique<StringMdbSet>(nameDbOutput_.path(), "w", kNameDbMapSize);
      } catch (const RuntimeError&) {
        // A failure that leaves errno at 0 is reported as an input/output error, so the message
        // does not end in "Success".
        throw RuntimeError("Dedup: cannot open file " + nameOutput_ + ", " + strerror(errno ? errno : EIO));
      }
      // A database is no stream: in a FIFO or device it would hang or be lost.
      if (!nameDb_) throw RuntimeError("Dedup: cannot open file " + nameOutput_ + ", " + strerror(ESPIPE));
    } else if (int err = nameText_.tryOpen(nameOutput_)) {
      throw RuntimeError("Dedup: cannot open file " + nameOutput_ + ", " + strerror(err));
    }
  }
  if (fun_ == kListedNames) {
    std::string joined;
    // Several lists become one filter argument: a.txt and b.txt give
    // "read_name_file=a.txt|b.txt,exclude=true".
    for (const std::string& f : dupReadNameFiles_) joined += (joined.empty() ? "" : "|") + f;
    ReadFilterBuilder* builder = findReadFilterBuilder("ReadNameFilter");
    if (!builder) fprintf(stderr, "Unknown ReadFilter %s\n", "ReadNameFilter");
    const std::string options = "read_name_file=" + joined + ",exclude=true";
    ReadFilter* filter = builder ? builder->create("ReadNameFilter", options.c_str()) : nullptr;
    // A missing builder, a failed create and a failed init all end in the same error. Deleting a
    // null filter is harmless, so the three cases can share the cleanup.
    if (!filter || !filter->init(context_->readCache->header(), context_->reference, context_->pool)) {
      delete filter;
      throw InvalidArgument(name_ + ": Cannot open files " + joined);
    }
    // Stored only after init succeeded. From here on the destructor of Dedup frees it.
    filters_.push_back(filter);
  }
}

Algo::Engine* Dedup::createEngine(AlgoContext* context) { return new Engine(context, this); }

void Dedup::destroyEngine(Algo::Engine* engine) {
  auto* e = static_cast<Engine*>(engine);
  if (!e) return;
  // An engine made by the collector has to go back to the collector. It is detached before the
  // wrapper is deleted and then destroyed by its maker, so it is not freed along with the wrapper.
  if (e->collectorEngine()) {
    LocusCollector::Engine* c = e->collectorEngine();
    e->releaseCollectorEngine();
    delete e;
    collector_->destroyEngine(c);
    return;
  }
  delete e;
}

// Frees whatever was not handed on. The name part file belongs to the result as well, so it is
// removed even if the result is dropped without being merged.
Dedup::Result::~Result() {
  delete writerResult;
  delete collectorResult;
  if (!namePart.empty()) unlink(namePart.c_str());
}

void Dedup::merge(const Shard& shard, Algo::Result* result) {
  auto* r = static_cast<Result*>(result);
  for (size_t l = 0; l < r->lib.counters.size(); ++l) {
    // A result may hold more libraries than have been set up so far, so the totals grow to fit and
    // new entries start from a default counter.
    if (counters_.size() <= l) counters_.resize(l + 1);
    counters_[l] += r->lib.counters[l];
  }
  for (size_t l = 0; l < r->lib.stats.size(); ++l) {
    if (stats_.size() <= l) stats_.resize(l + 1);
    stats_[l] += r->lib.stats[l];
  }
  if (writer_ && r->writerResult) {
    Algo::Result* w = r->writerResult;
    // The pointer is cleared before the hand-over, so deleting r at the end does not free a result
    // that the writer has taken.
    r->writerResult = nullptr;
    writer_->merge(shard, w);
  }
  // Without writer and collector the shard's output is its list of names. It is loaded into the
  // database or appended to the text file here, in the order of the merge calls, and must be read
  // before r is deleted, which unlinks the part file.
  if (!writer_ && !collector_ && !r->namePart.empty()) {
    if (nameDb_) {
      if (!nameDb_->load(r->namePart.c_str()))
        throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", nameOutput_.c_str(), strerror(errno)));
    } else {
      FILE* in = fopen(r->namePart.c_str(), "r");
      if (!in)
        throw RuntimeError(formatErrorMessage("Failed to open file %s: %s\n", r->namePart.c_str(), strerror(errno)));
      std::vector<char> buf(kCopyChunk);
      size_t n;
      while ((n = fread(buf.data(), 1, buf.size(), in)) > 0) {
        if (fwrite(buf.data(), 1, n, nameText_.stream()) != n) {
          // The error number is saved first because fclose may change errno before the message is
          // built.
          const int err = errno;
          fclose(in);
          throw RuntimeError(formatErrorMessage("Failed to write to file %s, %s\n", nameOutput_.c_str(), strerror(err)));
        }
      }
      fclose(in);
    }
  }
  if (collector_ && r->collectorResult) {
    Algo::Result* c = r->collectorResult;
    r->collectorResult = nullptr;
    collector_->merge(shard, c);
  }
  delete r;
}

void Dedup::printCounts() {
  for (size_t l = 0; l < counters_.size(); ++l) {
    fprintf(stderr, "library %s:\n", l < libraryNames_.size() ? libraryNames_[l].c_str() : "");
    // Counters at zero are left out, so a library without any prints just its heading.
    for (int k = 0; k < DedupCounters::kCount; ++k)
      if (counters_[l][k]) fprintf(stderr, "%s %ld\n", DedupCounters::kNames[k], static_cast<long>(counters_[l][k]));
    // Statistics exist only when score info files were opened. A merge of partial metrics has none
    // and stops at the counters.
    if (!hasStats_) continue;
    const LocusStat s = l < stats_.size() ? stats_[l] : LocusStat();
    fprintf(stderr, "optical dup clusters %lld, maxdup %ld, total optical dup pairs %ld\n",
            static_cast<long long>(s.total()), static_cast<long>(s.bins.size()),
            static_cast<long>(counters_[l][DedupCounters::kOpticalDup]));
    if (opticalHistogram_) {
      fprintf(stderr, "optical duplicates histogram:\n");
      // Each bin is labelled by its offset from the minimum: with min 1 and binsize 2, bin 3
      // prints 7.000000 and its count.
      for (size_t j = 0; j < s.bins.size(); ++j)
        fprintf(stderr, "%f %d\n", s.min + static_cast<double>(j) * s.binsize, s.bins[j]);
    }
  }
}

void Dedup::finish() {
  if (collector_) {
    collector_->finish();
    collector_.reset();
  }
  // Runs by listed names and score collection keep no duplicate counts, so they skip the metrics
  // and leave once their inner algorithm is finished. A merge is counted even if --fun score_info
  // was given.
  const bool counted = fun_ != kListedNames && !(fun_ == kScoreInfo && !merge_);
  // With an output BAM the metrics are written first and follow it (and its
  // index) as a companion, the earlier metrics removed before it takes its
  // name: a kill between the renames never leaves them beside the new BAM.
  TextOutput metrics;
  if (counted && !metricsFile_.empty())
    writeDedupMetrics(metricsFile_, counters_, libraryNames_, context_->mode, commandLine_, runShardRanges(context_),
                      writer_ ? &metrics : nullptr);
  if (writer_) {
    // The writer receives the pending metrics so that both outputs are committed together. When no
    // metrics were written, metrics was never opened.
    writer_->finishWith({metrics.pending()});
    writer_.reset();
  }
  if (!counted) return;
  printCounts();
  scoreInfo_.clear();
  if (nameText_.isOpen()) {
    if (int err = nameText_.close())
      throw RuntimeError("Dedup: Failed to write to file " + nameOutput_ + ", " + strerror(err));
    // The text takes its final name only after close has reported no error, so a write that fails
    // while flushing leaves any earlier file in place.
    nameText_.commit();
  }
  if (nameDb_) {
    // The database is closed and released before the rename, so that nothing is still writing to
    // the temporary file when it takes its final name.
    nameDb_->close();
    nameDb_.reset();
    // An earlier version's lock file described the earlier database.
    PendingOutput* db = &nameDbOutput_;
    commitInOrder(&db, 1, {nameOutput_ + "-lock"});
  }
}

QV_REGISTER_ALGO("Dedup", Dedup)
