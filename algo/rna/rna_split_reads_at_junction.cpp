/*
 * Splits RNA reads into pieces at their splice junctions and writes the pieces in coordinate
 * order, optionally checking overhangs against the reference and replacing one mapq value by
 * another. The constructor parses and checks the options, and init opens the histogram outputs
 * before the pass. In each step an engine fetches reads around an output range that trails the
 * input by the readahead; splitReads fills cigars_, pieces_ and order_, and process turns them
 * into records. writtenTo_ carries the end of the written range from step to step, so a piece is
 * not written twice. Step counts travel from end through merge to finish, which writes the
 * histograms.
 */
#include "algo/rna/rna_split_reads_at_junction.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "base/string_util.h"
#include "readdata/fa_handle.h"
#include "readdata/read_cache.h"

namespace {

// The parser reports an option as an index into this table and the constructor then branches on
// its name, so a new row does nothing until a branch with the same name exists.
const OptionSpec kRnaSplitOptions[] = {
    {"bam_compression", 1, 0, "BAM compression: 0-9, 0-faster, 9-better (default: 6)"},
    {"output_format", 1, 0, nullptr},
    {"cram_write_options", 1, 0, "CRAM output options"},
    {"readahead", 1, 0, nullptr},
    {"readbehind", 1, 0, nullptr},
    {"splices_hist", 1, 0, nullptr, kOutputFile},
    {"reads_hist", 1, 0, nullptr, kOutputFile},
    {"reassign_mapq", 1, 0, "Set mapq mapping as mapq_from:mapq_to"},
    {"ignore_overhang", 0, 0, "Do not fix overhanging sections of the reads"},
    {"overhang_max_bases", 1, 0, "Maximum bases in overhang, no clip if > (default: 40)"},
    {"overhang_max_mismatches", 1, 0, "Maximum mismatches in overhang, clip if > (default: 1)"},
    {nullptr, 0, 0, nullptr},
};

// x - y, stopping at 0.
int64_t minus0(int64_t x, int64_t y) { return std::max<int64_t>(x - y, 0); }

// Brings 64-bit arithmetic back into the position type: -5 becomes 0, and a sum past UINT32_MAX
// stops there instead of wrapping to a small position.
uint32_t toPosition(int64_t v) { return static_cast<uint32_t>(std::clamp<int64_t>(v, 0, UINT32_MAX)); }

// Histogram keeps its keys sorted, so the last one is the largest.
int32_t maxKey(const RNASplitReadsAtJunction::Histogram& h) { return h.empty() ? 0 : h.rbegin()->first; }

}  // namespace

// --- Construction -------------------------------------------------------------

RNASplitReadsAtJunction::RNASplitReadsAtJunction(AlgoContext* context, int argc, char** argv)
    : ReadWriterAlgo(context, argc > 0 && argv[0] ? argv[0] : "RNASplitReadsAtJunction") {
  setCommandLine(argc, argv);
  const char* name = name_.c_str();
  OptionTable table;
  table.add(kRnaSplitOptions);
  // Help mode leaves before the checks for output file, reference and input, none of which a usage
  // request has to supply.
  if (context->mode == kModeHelp) {
    markHelpOnly();
    fprintf(stderr,
            "Usage for %s:\n  driver -i input.bam -r reference.fasta [driver_options] \\\n"
            "         --algo %s --reassign_mapq 255:60 [algo_options] \\\n         output.bam\n\n",
            name, name);
    table.printUsage(stderr, "Options for %s:\n", name);
    return;
  }
  int index = 0;
  int c;
  while ((c = table.parse(argc, argv, &index)) != -1) {
    // A return of 0 means a row of the table matched and index is set; any other value before the
    // final -1 is an error.
    if (c != 0) throw InvalidArgument(name_ + ": invalid option " + static_cast<char>(c));
    const std::string option = kRnaSplitOptions[index].name;
    if (option == "bam_compression") {
      writerOptions_["bam_compression"] = bamCompressionOption(name_, optarg);
    } else if (option == "output_format") {
      outputFormat_ = optarg;
    } else if (option == "cram_write_options") {
      addCramWriteOptions(optarg, writerOptions_);
    } else if (option == "readahead") {
      // Negative margins would leave reads out of the steps that must write them.
      readahead_ = wholeIntOption(name_, option, optarg, 0);
    } else if (option == "readbehind") {
      readbehind_ = wholeIntOption(name_, option, optarg, 0);
    } else if (option == "splices_hist") {
      splicesHistFile_ = optarg;
    } else if (option == "reads_hist") {
      readsHistFile_ = optarg;
    } else if (option == "reassign_mapq") {
      const std::string text = optarg;
      const size_t colon = text.find(':');
      int32_t from = 0, to = 0;
      // "255:60" splits at offset 3 into from 255 and to 60. A missing colon or a side that is not
      // a whole number is refused before either member changes.
      if (colon == std::string::npos || !wholeInt(text.substr(0, colon).c_str(), from) ||
          !wholeInt(text.substr(colon + 1).c_str(), to))
        throw InvalidArgument(name_ + ": invalid reassign_mapq value, \"from:to\" expected");
      if (from < 0 || from > 255 || to < 0 || to > 255)
        throw InvalidArgument(name_ + ": invalid mapq values, [0,255] expected");
      mapqFrom_ = from;
      mapqTo_ = to;
    } else if (option == "ignore_overhang") {
      ignoreOverhang_ = true;
    } else if (option == "overhang_max_bases") {
      overhangMaxBases_ = parseDecimalOption(name_, "overhang_max_bases", optarg, 0);
    } else if (option == "overhang_max_mismatches") {
      overhangMaxMismatches_ = parseDecimalOption(name_, "overhang_max_mismatches", optarg, 0);
    }
  }
  // Parsing leaves optind at the first argument that is not an option, and exactly one must
  // remain: the output path.
  if (optind >= argc) throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  // A step splits reads from its output start minus twice the readahead;
  // reads evicted before that would be lost.
  if (int64_t{readbehind_} < 2 * int64_t{readahead_}) {
    // With a readahead of 1000, a readbehind of 500 is raised to 2000. The doubling is done in 64
    // bits and capped, since twice a large readahead does not fit an int32_t.
    const int64_t raised = std::min<int64_t>(2 * int64_t{readahead_}, INT32_MAX);
    fprintf(stderr, "%s: readbehind %d is below twice the readahead, using %lld\n", name, readbehind_,
            static_cast<long long>(raised));
    readbehind_ = static_cast<int32_t>(raised);
  }
  outputFile_ = argv[optind];
  supportedModes_ |= 1u << kModeShardedTraversal | 1u << kModeNonTraversal;
  if (!context->reference) {
    if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing reference and bam input", name));
    throw InvalidArgument(formatErrorMessage("%s: Missing reference", name));
  }
  if (!context->readCache) throw InvalidArgument(formatErrorMessage("%s: Missing bam input", name));
}

RNASplitReadsAtJunction::~RNASplitReadsAtJunction() = default;

// --- Run ----------------------------------------------------------------------

void RNASplitReadsAtJunction::init() {
  // The histogram files are checked before the long pass, not after it.
  auto open = [this](const std::string& file, std::unique_ptr<PendingOutput>& out) {
    // Without a file name the pointer stays null, which is how finish knows that no histogram was
    // asked for.
    if (file.empty()) return;
    try {
      out = std::make_unique<PendingOutput>(file);
    } catch (const RuntimeError&) {
      throw RuntimeError(name_ + ": cannot open file " + file + ", " + strerror(errno));
    }
  };
  open(readsHistFile_, readsHistOut_);
  open(splicesHistFile_, splicesHistOut_);
  ReadWriterAlgo::init();
}

void RNASplitReadsAtJunction::merge(const Shard& shard, Algo::Result* result) {
  // Counts are added key by key, so the histograms do not depend on the order in which shards are
  // merged. The base merge gets the result in either case.
  if (auto* r = dynamic_cast<Result*>(result)) {
    for (const auto& [key, steps] : r->readsHist) readsHist_[key] += steps;
    for (const auto& [key, steps] : r->splicesHist) splicesHist_[key] += steps;
  }
  ReadWriterAlgo::merge(shard, result);
}

void RNASplitReadsAtJunction::finish() {
  ReadWriterAlgo::finish();
  fprintf(stderr, "max reads per step %d\n", maxKey(readsHist_));
  fprintf(stderr, "max splices per step %d\n", maxKey(splicesHist_));
  if (readsHistOut_) writeHistogramFile(*readsHistOut_, readsHist_);
  if (splicesHistOut_) writeHistogramFile(*splicesHistOut_, splicesHist_);
}

// The text goes to the pending path, and commit is reached only once writing and closing have both
// succeeded; a failure throws before it.
void RNASplitReadsAtJunction::writeHistogramFile(PendingOutput& out, const Histogram& histogram) {
  FILE* f = fopen(out.path().c_str(), "w");
  if (!f) throw RuntimeError(name_ + ": cannot open file " + out.target());
  writeHistogram(f, histogram);
  const bool written = !ferror(f);
  // errno is saved before fclose can change it. If the writing went well and only the close
  // failed, the value from fclose is used instead.
  int err = errno;
  if (fclose(f) != 0 || !written) {
    if (written) err = errno;
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", name_.c_str(), out.target().c_str(),
                                          strerror(err)));
  }
  out.commit();
}

// Aims at roughly twenty bins with a width of 1, 2, 5 or 10 times a power of ten. For a largest
// key of 500, 510 / 20 gives 25, which reduces to 2 with scale 10, so the width is 20. For 1234 it
// is 62, then 6 with scale 10, and the width becomes 100.
int32_t RNASplitReadsAtJunction::histogramBinWidth(int32_t maxKey) {
  int64_t v = (int64_t{maxKey} + 10) / 20;
  if (v <= 0) return 1;  // the rule gives 0 below 10: one bin per key
  int64_t scale = 1;
  while (v >= 10) {
    v /= 10;
    scale *= 10;
  }
  // Leading digits 1 and 2 stay, 3 to 5 become 5, and 6 to 9 become 10.
  const int64_t lead = v <= 2 ? v : v <= 5 ? 5 : 10;
  return static_cast<int32_t>(std::min<int64_t>(lead * scale, INT32_MAX));
}

void RNASplitReadsAtJunction::writeHistogram(FILE* out, const Histogram& histogram) {
  if (histogram.empty()) return;
  const int32_t m = maxKey(histogram);
  const int32_t w = histogramBinWidth(m);
  // The extra bin holds the largest key itself: for 45 the width is 2, giving 23 bins, and key 45
  // falls in the last, labelled 44.
  std::vector<int64_t> bins(static_cast<size_t>(m / w) + 1, 0);
  for (const auto& [key, steps] : histogram)
    if (key >= 0) bins[static_cast<size_t>(key / w)] += steps;
  // Each row is the lower edge of a bin and its number of steps; empty bins are written too, as 0.
  for (size_t i = 0; i < bins.size(); ++i)
    fprintf(out, "%zu %d\n", i * static_cast<size_t>(w), static_cast<int>(bins[i]));
}

Algo::Engine* RNASplitReadsAtJunction::createEngine(AlgoContext* context) { return new Engine(context, this); }

// --- Engine -------------------------------------------------------------------

RNASplitReadsAtJunction::Engine::Engine(AlgoContext* context, RNASplitReadsAtJunction* algo)
    : ReadWriterAlgo::Engine(context, algo) {
  // Deep RNA loci queue tens of thousands of pieces a step; start there
  // rather than regrow in every new engine.
  pieces_.reserve(1u << 14);
  keys_.reserve(1u << 14);
  reads_.reserve(1u << 14);
}

RNASplitReadsAtJunction::Engine::~Engine() = default;

void RNASplitReadsAtJunction::Engine::start() {
  ReadWriterAlgo::Engine::start();
  const Shard& shard = context_->shard;
  // Both window ends are computed in 64 bits and clamped, so shards near position 0 or the top of
  // the range do not wrap.
  windowStart_ = toPosition(minus0(shard.start, rna()->readbehind()));
  windowEnd_ = toPosition(int64_t{shard.end} + rna()->readahead());
  readsHist_.clear();
  splicesHist_.clear();
  // loadReference compares positions but not contigs, so bases left from an earlier shard must not
  // be taken as valid.
  refValid_ = false;
  // Pieces that start in the gap before a region belong to its first step.
  writtenTo_ = countFrom(shard.start);
  // The four records are allocated once and reused by later shards. record_ receives the output,
  // left_ and right_ serve comparisons in keyLess, and scratch_ is shared by all builds.
  if (!record_) record_.reset(newBamRecord());
  if (!scratch_) scratch_.reset(newBamRecord());
  if (!left_) left_.reset(newBamRecord());
  if (!right_) right_.reset(newBamRecord());
  if (!record_ || !scratch_ || !left_ || !right_) throw std::bad_alloc();
}

// Loads [start, end) but keeps the bases it already has. With 1000-5000 in the buffer and
// 3000-7000 wanted, the last 2000 bases move to the front and only 5000-7000 is read.
void RNASplitReadsAtJunction::Engine::loadReference(int64_t start, int64_t end) {
  const char* contig = context_->shard.contig;
  FAHandle* reference = context_->reference;
  if (refBuffer_.size() < static_cast<size_t>(end - start)) refBuffer_.resize(static_cast<size_t>(end - start));
  int64_t keep = 0;
  // Reuse needs the old range to cover start and to end no later than end; otherwise everything is
  // read afresh. The second condition also ensures that the kept bases fit the buffer.
  if (refValid_ && start >= refStart_ && start <= refEnd_ && refEnd_ <= end) {
    keep = refEnd_ - start;
    std::memmove(refBuffer_.data(), refBuffer_.data() + (start - refStart_), static_cast<size_t>(keep));
  }
  int n = 0;
  if (start + keep < end)
    n = reference ? reference->getSequence(contig, toPosition(start + keep), toPosition(end), refBuffer_.data() + keep)
                  : -1;
  // Fewer bases than asked for are accepted, and refEnd_ then records where they stop. The old
  // contents may have been moved by now, so a failure has to mark the buffer invalid.
  if (n < 0 || keep + n <= 0) {
    refValid_ = false;
    throw RuntimeError(formatErrorMessage("%s: Failed to read the reference bases of %s:%lld-%lld\n",
                                          algo_->name().c_str(), contig, static_cast<long long>(start + 1),
                                          static_cast<long long>(end)));
  }
  refStart_ = start;
  refEnd_ = start + keep + n;
  refValid_ = true;
}

void RNASplitReadsAtJunction::Engine::process(uint32_t a, uint32_t b) {
  const Shard& shard = context_->shard;
  const int64_t ra = rna()->readahead();
  // The next step starts at b and fetches from b minus twice the readahead, which the minimum set
  // for readbehind is there to cover.
  windowStart_ = toPosition(minus0(b, rna()->readbehind()));
  // With a readahead of 1000, a step 10,000-20,000 inside a larger shard writes 9,000-19,000 from
  // reads fetched over 8,000-20,000. The following step starts its output at 19,000, and the last
  // one runs up to the shard's end.
  const int64_t outStart = std::max<int64_t>(minus0(a, ra), shard.start);
  const int64_t outEnd = b == shard.end ? int64_t{b} : minus0(b, ra);
  reads_.clear();
  context_->readCache->getReads(toPosition(minus0(outStart, ra)), toPosition(outEnd + ra), 0, reads_);
  const int64_t lo = writtenTo_;
  splitReads(outStart, outEnd, lo, reads_);
  // A first step shorter than the readahead can have an outEnd before the shard's start, and the
  // max keeps the mark from moving back.
  writtenTo_ = std::max(writtenTo_, outEnd);

  const int32_t from = rna()->mapqFrom(), to = rna()->mapqTo();
  BamRecord* record = record_.get();
  for (uint32_t i : order_) {
    // Pieces refer to the cigars_ pool, so records must be built before the next splitReads clears
    // it.
    if (buildPieceRecord(pieces_[i].read, cigars_, record, scratch_.get()) != 0) throwWriteError();
    // A negative from means no reassignment was requested; otherwise only an exact match is
    // replaced.
    if (from >= 0 && static_cast<int32_t>(record->mapq) == from) record->mapq = static_cast<uint32_t>(to) & 0xff;
    if (writeRead(*record) < 0) throwWriteError();
  }
}

void RNASplitReadsAtJunction::Engine::splitReads(int64_t outStart, int64_t outEnd, int64_t lo,
                                                 const std::vector<Read*>& reads) {
  const RNASplitReadsAtJunction* algo = rna();
  const bool ignore = algo->ignoreOverhang();
  const int64_t ra = algo->readahead();
  cigars_.clear();
  pieces_.clear();
  order_.clear();
  // splice_ keeps working on cigars_, so the pool is cleared first. The reference stays null until
  // junctions are known to exist.
  splice_.reset(algo->overhangMaxBases(), algo->overhangMaxMismatches(), nullptr, 0, 0, &cigars_);
  splice_.setKeepRange(lo, outEnd);
  const int64_t windowStart = minus0(outStart, ra), windowEnd = outEnd + ra;
  // With overhangs ignored there is no context, so splitRead alone has to fill pieces_; takePieces
  // is skipped below.
  SpliceContext* context = ignore ? nullptr : &splice_;
  for (Read* read : reads) splitRead(*read, windowStart, windowEnd, context, cigars_, pieces_);

  const int32_t pieceCount = ignore ? 0 : static_cast<int32_t>(splice_.pieceCount());
  const int32_t junctionCount = ignore ? 0 : static_cast<int32_t>(splice_.junctionCount());
  // When overhangs are ignored both counts are 0, so each step lands on key 0 of both histograms.
  ++readsHist_[pieceCount];
  ++splicesHist_[junctionCount];
  if (!ignore) {
    // Only overhang decisions read the reference: a step without junctions
    // needs none.
    if (junctionCount > 0) {
      // This range extends one readahead further on each side than the window the reads were split
      // for.
      loadReference(minus0(outStart, 2 * ra), outEnd + 2 * ra);
      splice_.setReference(refBuffer_.data(), refStart_, refEnd_);
    }
    splice_.takePieces(pieces_, lo, outEnd);
  }
  keys_.clear();
  for (uint32_t i = 0; i < pieces_.size(); ++i) {
    PieceEntry& e = pieces_[i];
    // The clip is finished before the position and end of the piece are used to select and sort
    // it.
    finishPieceClip(e, cigars_);
    const int64_t end = e.read.end == e.read.pos ? e.read.end + 1 : e.read.end;
    // lo is where the previous step stopped, so a piece starting at outEnd is left for the next
    // step. A piece that ends at or before outStart is dropped even if it starts after lo.
    if (lo <= e.read.pos && e.read.pos < outEnd && end > outStart) {
      const Read* r = e.read.source;
      // The contig sits above bit 32, the position in bits 1 to 32 and the strand in bit 0, so one
      // integer comparison orders all three. At position 100 the low part is 200 forward and 201
      // reverse.
      keys_.push_back(SortKey{(static_cast<uint64_t>(static_cast<uint32_t>(r->tid)) << 33) |
                                  static_cast<uint64_t>(e.read.pos) << 1 | ((r->flag >> 4) & 1u),
                              r->name, i});
    }
  }
  std::stable_sort(keys_.begin(), keys_.end(), [this](const SortKey& x, const SortKey& y) { return keyLess(x, y); });
  for (const SortKey& k : keys_) order_.push_back(k.index);
}

// The order of bam1_compare at level 4 on the records the pieces become:
// contig, position and strand, name, then the whole records, built only for
// pieces that tie on all of those.
bool RNASplitReadsAtJunction::Engine::keyLess(const SortKey& a, const SortKey& b) {
  if (a.placeStrand != b.placeStrand) return a.placeStrand < b.placeStrand;
  const PieceRead& x = pieces_[a.index].read;
  const PieceRead& y = pieces_[b.index].read;
  // Pieces of the same read share its name, so comparing names is useful only between different
  // reads.
  if (x.source != y.source) {
    const int c = strcmp(a.name, b.name);
    if (c != 0) return c < 0;
  }
  // A failed build counts as a tie, so the sort carries on; process builds each selected piece
  // again and throws if that fails.
  if (buildPieceRecord(x, cigars_, left_.get(), scratch_.get()) != 0 ||
      buildPieceRecord(y, cigars_, right_.get(), scratch_.get()) != 0)
    return false;
  return bam1_compare(left_.get(), right_.get(), 4, nullptr) < 0;
}

Algo::Result* RNASplitReadsAtJunction::Engine::end() {
  // The writer is closed before its path and data are taken, so an error on the final write
  // surfaces here and no result is made.
  if (writer_->close() < 0) throwWriteError();
  auto* result = new Result(writer_->currentPath(), writer_->takeData());
  result->readsHist = readsHist_;
  result->splicesHist = splicesHist_;
  return result;
}

QV_REGISTER_ALGO("RNASplitReadsAtJunction", RNASplitReadsAtJunction)
