/*
 * Writes the reads that pass the output filters to a BAM or CRAM file, with engines working on
 * separate parts. init settles the format, prepares the filters, builds the header and opens the
 * main writer. Each engine's start opens a part file, process writes the reads of a window, and
 * end closes the part and returns its path and data for merge, which gives them to the main
 * writer. finishWith closes that writer and commits the file, its indexes and any companion
 * outputs; discardOutput drops the temporaries of a run that did not get that far.
 */
#include "algo/read_writer_algo.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/option_table.h"
#include "base/string_util.h"
#include "base/tempfile.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/output_sam_header.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/read_filter.h"

// The parse serves as a range check and its value is dropped; the option keeps the user's own
// text.
const char* bamCompressionOption(const std::string& algo, const char* text) {
  parseDecimalOption(algo, "bam_compression", text, 0, 9);
  return text;
}

namespace {

// The index kinds a CRAM output may get beside it.
constexpr const char* kCramIndexExtensions[] = {".crai", ".bai"};

bool isRegularFile(const std::string& path) {
  struct stat st;
  // lstat does not follow links, so a symbolic link under an index name does not count as a file
  // the writer made.
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const OptionSpec kReadWriterOptions[] = {
    {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", 1, 0, nullptr},
    {"cram_write_options", 1, 0, "CRAM output options"},
    {"output_flag_filter", 1, 0,
     "Output only reads whole flag bits in MASK match one\nlisted value: MASK:V1[,V2,V3 ...].\n"
     "Ref to \"driver --help read_flag_bits\" for read flag descr"},
    {"output_mapq_filter", 1, 0, "Filter output by mapq using min_map_qual/max_map_qual"},
    {nullptr, 0, 0, nullptr},
};

// Runs write, which writes the temporary file part: a failure that names the
// part names the output it was for too, as the part's name means nothing to
// the user.
template <class Write>
void namingOutput(const std::string& part, const std::string& output, const std::string& algo, Write&& write) {
  // A message without the part's name passes unchanged. The exception is thrown again as
  // InvalidArgument or RuntimeError, as it was caught, so handlers that tell the two apart still
  // work; other types pass through untouched.
  auto named = [&](const Exception& e) {
    const std::string message = e.what();
    return message.find(part) == std::string::npos ? message : withPartOfOutput(message, output, algo);
  };
  try {
    write();
  } catch (const InvalidArgument& e) {
    throw InvalidArgument(named(e));
  } catch (const RuntimeError& e) {
    throw RuntimeError(named(e));
  }
}

bool endsWith(const std::string& s, const char* suffix) {
  const size_t n = strlen(suffix);
  return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

}  // namespace

// --- Construction -------------------------------------------------------------

ReadWriterAlgo::ReadWriterAlgo(AlgoContext* context, const char* name) : Algo(context, 0, nullptr) {
  // This form parses no options and sets neither the command line nor the output name;
  // setCommandLine can supply the former.
  name_ = name;
}

ReadWriterAlgo::ReadWriterAlgo(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  commandLine_ = shardedCommandLine(context->commandLine, argc, argv);
  OptionTable table;
  table.add(kReadWriterOptions);
  const char* name = name_.c_str();
  // Help returns before the input and output checks, so it works without a BAM file or an output
  // name.
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam [driver_options] \\\n         --algo %s [algo_options] output.bam\n\n",
            name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    return;
  }
  // The destructor does not run for a constructor that throws.
  try {
    auto addFilter = [&](const char* filterName, const char* label, const char* value) {
      ReadFilterBuilder* builder = findReadFilterBuilder(filterName);
      // An unknown filter leaves filter null, so it ends in the same exception as a value the
      // builder rejects.
      if (!builder) fprintf(stderr, "Unknown ReadFilter %s\n", filterName);
      ReadFilter* filter = builder ? builder->create(label, value) : nullptr;
      if (!filter) throw InvalidArgument(name_ + ": invalid " + label + " " + value);
      outputFilters_.push_back(filter);
    };
    int index = 0;
    int c;
    while ((c = table.parse(argc, argv, &index)) != -1) {
      if (c != 0) throw InvalidArgument(name_ + ": unknown option");
      const std::string option = kReadWriterOptions[index].name;
      if (option == "bam_compression") {
        writerOptions_["bam_compression"] = bamCompressionOption(name_, optarg);
      } else if (option == "output_format") {
        outputFormat_ = optarg;
      } else if (option == "cram_write_options") {
        addCramWriteOptions(optarg, writerOptions_);
      } else if (option == "output_flag_filter") {
        addFilter("ReadFlagFilter", "output_flag_filter", optarg);
      } else if (option == "output_mapq_filter") {
        addFilter("MapQualFilter", "output_mapq_filter", optarg);
      }
    }
    if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
    if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
    if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
    outputFile_ = argv[optind];
  } catch (...) {
    for (ReadFilter* f : outputFilters_) delete f;
    outputFilters_.clear();
    throw;
  }
  supportedModes_ |= 1u << kModeShardedTraversal;
}

ReadWriterAlgo::~ReadWriterAlgo() {
  for (ReadFilter* f : outputFilters_) delete f;
  // A run that never reached finish leaves no output that looks complete.
  if (writer_) discardOutput();
  freeOutputHeader();
}

// Runs that differ only in their shard and output name record the same text. "driver --shard
// 1:1-100 -i in.bam" with the arguments "ReadWriter out.bam" becomes "driver -i in.bam --algo
// ReadWriter" followed by kShardedBamOutputWord; without --shard, the driver's line and the output
// name are kept.
std::string ReadWriterAlgo::shardedCommandLine(const std::string& driverCommandLine, int argc, char** argv) {
  std::string out;
  const bool sharded = driverCommandLine.find("--shard") != std::string::npos;
  if (!sharded) {
    out = driverCommandLine;
  } else {
    // Drop every "--shard", the blanks after it, the next word and the blanks after that.
    const std::string& s = driverCommandLine;
    size_t i = 0;
    while (i < s.size()) {
      if (s.compare(i, 7, "--shard") == 0) {
        i += 7;
        while (i < s.size() && s[i] == ' ') ++i;
        while (i < s.size() && s[i] != ' ') ++i;
        while (i < s.size() && s[i] == ' ') ++i;
      } else {
        out += s[i++];
      }
    }
  }
  out += " --algo";
  for (int i = 0; i + 1 < argc; ++i) out += std::string(" ") + argv[i];
  if (!sharded && argc > 0) out += std::string(" ") + argv[argc - 1];
  if (sharded) out += std::string(" ") + kShardedBamOutputWord;
  // A CR or LF in an argument would end the line it is recorded on.
  return escapeLineEnds(out);
}

void ReadWriterAlgo::setCommandLine(int argc, char** argv) {
  commandLine_ = shardedCommandLine(context_->commandLine, argc, argv);
}

// --- Run ----------------------------------------------------------------------

void ReadWriterAlgo::init() {
  Algo::init();
  if (outputFile_ == "-")
    throw InvalidArgument(formatErrorMessage("%s: Don't support using \"-\" as output file name; give a file name, or "
                                             "/dev/stdout",
                                             name_.c_str()));
  // The constructor without options does not check the read cache, so it is tested here, along
  // with its header.
  if (!context_->readCache || !context_->readCache->header()) throw InvalidArgument(name_ + ": missing bam input");
  if (!outputFormat_.empty()) {
    // Either letter case is accepted, then lowered because later code compares with "cram"
    // exactly.
    if (strcasecmp(outputFormat_.c_str(), "bam") && strcasecmp(outputFormat_.c_str(), "cram"))
      throw InvalidArgument(name_ + ": Invalid output_format " + outputFormat_);
    for (char& ch : outputFormat_) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  } else {
    outputFormat_ = endsWith(outputFile_, ".cram") ? "cram" : "bam";
    // Only BAM and CRAM are written: a name that says SAM would mislead.
    if (endsWith(outputFile_, ".sam"))
      fprintf(stderr,
              "Warning: %s: the output %s is written as BAM, not SAM; name it .bam, or convert it with "
              "samtools view -h -o out.sam %s\n",
              name_.c_str(), outputFile_.c_str(), outputFile_.c_str());
  }
  // The &= does not short-circuit, so each filter's init runs even after one has failed.
  bool filtersOk = true;
  for (ReadFilter* f : outputFilters_)
    filtersOk &= f->init(context_->readCache->header(), context_->reference, context_->pool);
  if (!filtersOk) throw RuntimeError(name_ + ": failed to initialize read filters");

  OutputSamHeader header(context_->readCache->header());
  makeHeader(header);
  freeOutputHeader();
  outputHeader_ = makeBamHeader(header);


  // The output and its index carry temporary names until finish has closed
  // them, so that a run that fails part-way never leaves a file that looks
  // complete; a device or FIFO is written directly and gets no index.
  discardOutput();
  pendingOutput_ = std::make_unique<PendingOutput>(outputFile_);
  // Index settings go into a copy, so writerOptions_ keeps what the user gave and a later init
  // starts from the same values.
  WriterOptions options = writerOptions_;
  if (pendingOutput_->direct()) {
    options["output_index_file"] = "";
  } else if (outputFormat_ == "cram") {
    // Without a name of the user's, the writer derives the index names from
    // the temporary file: the .crai, the .bai or both, as the environment says.
    if (options.count("output_index_file") == 0) {
      // The flag tells finishWith and discardOutput to look for these files. Their names are
      // registered here because the writer, not this class, creates them.
      cramIndexes_ = true;
      for (const char* ext : kCramIndexExtensions) removeOnFailure(pendingOutput_->path() + ext);
    }
  } else {
    pendingIndex_ = std::make_unique<PendingOutput>(outputFile_ + (outputFormat_ == "cram" ? ".crai" : ".bai"));
    options["output_index_file"] = pendingIndex_->path();
  }
  writer_.reset(ParallelReadWriter::create(pendingOutput_->path(), context_->reference, options, outputFormat_));
  writer_->setFinalName(outputFile_);
  writer_->open(outputHeader_);
}

void ReadWriterAlgo::finish() { finishWith({}); }

void ReadWriterAlgo::finishWith(const std::vector<PendingOutput*>& companions) {
  freeOutputHeader();
  // Without an open writer, as on a second call, only the companions remain to be committed.
  if (!writer_) {
    commitInOrder(companions);
    return;
  }
  // Closing comes first, as the size check and the renames below need finished files.
  writer_->close();
  writer_.reset();
  // A writer that made no index leaves its temporary empty; an older index
  // beside the new file would describe another file, so it goes all the same.
  std::vector<std::string> stale;
  struct stat st;
  if (pendingIndex_ && (stat(pendingIndex_->path().c_str(), &st) != 0 || st.st_size == 0)) {
    stale.push_back(pendingIndex_->finalPath());
    pendingIndex_->discard();
    pendingIndex_.reset();
  }
  std::vector<std::unique_ptr<PendingOutput>> cramIndexes;
  try {
    if (cramIndexes_) stageCramIndexes(cramIndexes, stale);
  } catch (...) {
    // A failed CRAM index drops the data file too, so the new file does not appear without it.
    discardOutput();
    throw;
  }
  // The file first, then its indexes, the earlier ones removed before the
  // file takes its name: an index is never newer, nor older, than the file.
  std::vector<PendingOutput*> outputs{pendingOutput_.get(), pendingIndex_.get()};
  for (const auto& index : cramIndexes) outputs.push_back(index.get());
  outputs.insert(outputs.end(), companions.begin(), companions.end());
  commitInOrder(outputs, stale);
}

// Moves each index the writer left beside the temporary file into a PendingOutput for its final
// name. For out.cram the targets are out.cram.crai and out.cram.bai; a target whose temporary does
// not exist goes on the stale list instead.
void ReadWriterAlgo::stageCramIndexes(std::vector<std::unique_ptr<PendingOutput>>& indexes,
                                      std::vector<std::string>& stale) {
  // Cleared at once because the loop renames or removes each temporary itself; a discardOutput
  // after a failure then skips them.
  cramIndexes_ = false;
  std::string failed;
  int err = 0;
  for (const char* ext : kCramIndexExtensions) {
    const std::string temp = pendingOutput_->path() + ext;
    const std::string target = pendingOutput_->finalPath() + ext;
    if (isRegularFile(temp)) {
      // After one failure the remaining indexes are only unlinked, not staged, and the exception
      // waits until the loop has dealt with each extension.
      if (failed.empty()) {
        std::unique_ptr<PendingOutput> index;
        try {
          index = std::make_unique<PendingOutput>(target);
        } catch (const RuntimeError&) {
          err = errno;
        }
        // errno is saved at once, since the unlink below may change it.
        if (index && rename(temp.c_str(), index->path().c_str()) != 0) err = errno;
        if (err != 0)
          failed = outputFile_ + ext;
        else
          indexes.push_back(std::move(index));
      }
      if (!failed.empty()) unlink(temp.c_str());
    } else {
      // An index of an earlier file must not be taken for this one's.
      stale.push_back(target);
    }
    // Answers the removeOnFailure call in init: by now this name has been renamed away, unlinked,
    // or was not a regular file.
    keepOnFailure(temp);
  }
  if (!failed.empty()) throw RuntimeError(formatErrorMessage("Failed to write to %s: %s\n", failed.c_str(), strerror(err)));
}

void ReadWriterAlgo::discardOutput() {
  // The writer is destroyed before its files are removed. Resetting the pointers and the flag lets
  // init, the destructor and error paths call this repeatedly without effect.
  writer_.reset();
  if (cramIndexes_ && pendingOutput_) {
    for (const char* ext : kCramIndexExtensions) {
      const std::string temp = pendingOutput_->path() + ext;
      if (isRegularFile(temp)) unlink(temp.c_str());
      keepOnFailure(temp);
    }
  }
  cramIndexes_ = false;
  if (pendingOutput_) pendingOutput_->discard();
  if (pendingIndex_) pendingIndex_->discard();
  pendingOutput_.reset();
  pendingIndex_.reset();
}

void ReadWriterAlgo::freeOutputHeader() {
  // init, finishWith and the destructor all come here, so a null pointer is accepted, and one is
  // left behind after freeing.
  if (!outputHeader_) return;
  freeBamHeader(outputHeader_);
  free(outputHeader_);
  outputHeader_ = nullptr;
}

void ReadWriterAlgo::merge(const Shard&, Algo::Result* result) {
  // A result of another type, or null, is deleted here; only this class's own results reach the
  // writer.
  auto* part = dynamic_cast<ReadWriterAlgo::Result*>(result);
  if (!part) {
    delete result;
    return;
  }
  // Copied because the writer takes over part, yet namingOutput needs the path afterwards to
  // recognise it in an error message.
  const std::string path = part->path;
  namingOutput(path, outputFile_, name_, [this, part] { writer_->merge(part); });  // takes the part over
}

Algo::Engine* ReadWriterAlgo::createEngine(AlgoContext* context) { return new Engine(context, this); }

void ReadWriterAlgo::reportStats(StatsMap& stats) {
  // The final name is measured, so for an output written under a temporary name the size is this
  // run's only after finish has committed it.
  stats["output file size"].push_back(std::to_string(getFileSize(outputFile_.c_str())));
}

void ReadWriterAlgo::makeHeader(OutputSamHeader& header) {
  addProgramRecord(header, "quorvale-" + name_, commandLine_, "");
}

Read* ReadWriterAlgo::filterRead(Read* read) {
  // The filters act as tests here: a null result drops the read, and otherwise the original read
  // is returned, not what apply gave.
  for (ReadFilter* f : outputFilters_)
    if (!f->apply(read)) return nullptr;
  return read;
}

// --- Engine -------------------------------------------------------------------

ReadWriterAlgo::Engine::~Engine() = default;

void ReadWriterAlgo::Engine::start() {
  Algo::Engine::start();
  ReadWriterAlgo* algo = owner();
  // The writer is made once and reused; each start opens a new part with it.
  if (!writer_)
    writer_.reset(ReadWriter::create(algo->outputFile(), context_->reference, algo->writerOptions(),
                                     algo->outputFormat()));
  const std::string part = tempfile(algo->outputFile(), 0);
  namingOutput(part, algo->outputFile(), algo->name(),
               [&] { writer_->open(part.c_str(), algo->outputHeader(), 0, 1); });
  if (context_->pool) writer_->setAsync(context_->pool);
}

void ReadWriterAlgo::Engine::process(uint32_t start, uint32_t end) {
  windowStart_ = end;
  std::list<Read*> reads;
  // The cache returns reads that overlap the window, so some may begin before it. writeReads skips
  // those below minStart: with minStart 1000, a read starting at 950 is not written.
  context_->readCache->getReads(start, end, owner()->readFlagMask(), reads);
  writeReads(reads, countFrom(start));
}

void ReadWriterAlgo::Engine::exec_no_coor() {
  std::list<Read*> reads;
  context_->readCache->getAllReads(owner()->readFlagMask(), reads);
  writeReads(reads, 0);
}

void ReadWriterAlgo::Engine::writeReads(std::list<Read*>& reads, uint32_t minStart) {
  if (!record_) record_.reset(newBamRecord());
  if (!record_) throw std::bad_alloc();
  for (Read* read : reads) {
    Read* r = owner()->filterRead(read);
    if (!r || r->pos < minStart) continue;
    if (r->toRecord(record_.get()) != 0 || writeRead(*record_) < 0) throwWriteError();
  }
}

int ReadWriterAlgo::Engine::writeRead(const BamRecord& record) {
  // namingOutput returns nothing, so the result leaves the lambda by reference; a negative value
  // is left for the caller to handle.
  int written = 0;
  namingOutput(writer_->currentPath(), owner()->outputFile(), algo_->name(),
               [&] { written = writer_->write(record); });
  return written;
}

// Called outside namingOutput, so the message has to add the final output's name itself.
void ReadWriterAlgo::Engine::throwWriteError() {
  throw RuntimeError(formatErrorMessage("%s: Failed to write to %s: %s%s\n", algo_->name().c_str(),
                                        writer_->currentPath().c_str(), writer_->errorString().c_str(),
                                        partOfOutputText(owner()->outputFile(), algo_->name()).c_str()));
}

Algo::Result* ReadWriterAlgo::Engine::end() {
  int closed = 0;
  namingOutput(writer_->currentPath(), owner()->outputFile(), algo_->name(), [&] { closed = writer_->close(); });
  if (closed < 0) throwWriteError();
  // The part is closed before its path goes into the result, as merge works on the file later.
  // writer_ stays with the engine for another start.
  return new Result(writer_->currentPath(), writer_->takeData());
}

QV_REGISTER_ALGO("ReadWriter", ReadWriterAlgo)
