/*
 * Runs structural variant detection as a fixed table of stages that share one SvCoreRun. RunSvCore
 * derives the settings, then walks kStages; a predicate on the settings and the map command
 * decides whether a stage runs, and its afterward hook runs either way. Evidence becomes record
 * lists, the lists become groups, candidates and pairs, and the calls go to an unsorted temporary
 * file that the last stage sorts into the output. Stages hand results on only through the run's
 * fields, so their order in the table matters: the output must be open before a stage that calls,
 * and the score table and read support must be set before pairing. Failures travel as exceptions.
 */
#include "algo/sv/sv_core.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "algo/sv/called_position_maps.h"
#include "algo/sv/read_pair_ranges.h"
#include "algo/sv/sv_cluster_pairs.h"
#include "algo/sv/sv_core_load.h"
#include "algo/sv/sv_coverage.h"
#include "algo/sv/sv_evidence_lines.h"
#include "algo/sv/sv_group_merge.h"
#include "algo/sv/sv_insertion_calls.h"
#include "algo/sv/sv_local_passes.h"
#include "algo/sv/sv_realign.h"
#include "algo/sv/sv_score_table.h"
#include "algo/sv/sv_stage_two.h"
#include "algo/sv/sv_type_list.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/shell_command.h"
#include "base/system_info.h"
#include "base/tempfile.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_sorter.h"

namespace sv {

// Turns the raw parameters into the values the stages use. A limit counts as given only when its
// _set flag is nonzero; otherwise syn_mode picks the default.
SvCoreSettings svCoreSettings(const TNsv::OncoSVAlgoParam& param) {
  SvCoreSettings s;
  s.block = param.block;
  s.svType = param.sv_type;
  const TNsvParamBlock& b = param.block;
  // An explicit value wins in either mode. With neither flag set, syn_mode 1 gives a size limit of
  // 1000000 and a quality of -1, and syn_mode 0 gives 2147483647 and 6.
  s.maxSvSize = b.MaxSVSize_set != 0 ? b.MaxSVSize : b.syn_mode != 0 ? 1000000 : 2147483647;
  s.minMapQ = b.min_mapQ_set != 0 ? static_cast<float>(b.min_mapQ) : b.syn_mode == 0 ? 6.0f : -1.0f;
  // With no type list the mode chooses: DEL, INV and DUP together, or FUS alone. A given list
  // replaces that choice whole, so a type it leaves out is off whatever the mode.
  if (param.sv_type.empty()) {
    s.del = s.inv = s.dup = b.syn_mode != 0;
    s.fus = b.syn_mode == 0;
  } else {
    const int bits = parseSvTypeList(param.sv_type);
    s.del = (bits & kSvTypeDel) != 0;
    s.inv = (bits & kSvTypeInv) != 0;
    s.dup = (bits & kSvTypeDup) != 0;
    s.fus = (bits & kSvTypeFus) != 0;
  }
  s.seedLength = stageTwoKmerSize(b.minMatchLen);
  return s;
}

SvTempFile openSvTempFile(const std::string& dir, const std::string& name, int suffixLength) {
  // tempfile names its own failure differently; a directory that cannot take
  // the file is reported as the file that could not be opened.
  const size_t slash = name.rfind('/');
  // With a directory, only the last part of name is kept: dir "tmp" and name "out/a.vcf.unsorted"
  // are shown as "tmp/a.vcf.unsorted". Without one, name is shown unchanged.
  const std::string shown = (dir.empty() ? std::string() : dir + "/") +
                            (dir.empty() || slash == std::string::npos ? name : name.substr(slash + 1));
  if (!dir.empty() && access(dir.c_str(), W_OK | X_OK) != 0)
    throw RuntimeError(formatErrorMessage("Failed to open file %s: %s", shown.c_str(), std::strerror(errno)));
  SvTempFile f;
  f.path = tempfile(dir, name, suffixLength);
  // Never through a link planted at the name after tempfile made it.
  const int fd = openCreatedFileForWriting(f.path);
  // From here the stream owns the descriptor, and closing the stream closes both.
  f.stream = fdopen(fd, "w");
  if (f.stream == nullptr) {
    // errno is saved first because close may overwrite it before the message is built.
    const int err = errno;
    close(fd);
    throw RuntimeError(formatErrorMessage("Failed to open file %s: %s", f.path.c_str(), std::strerror(err)));
  }
  return f;
}

// Deletes the file at most once: the path is cleared at the end, and an empty path returns at
// once. The result of the deletion is ignored.
void SvRemovedFile::remove() noexcept {
  if (path.empty()) return;
  (void)std::remove(path.c_str());
  keepOnFailure(path);
  path.clear();
}

// Closes the stream and reports any write error since it was opened. A second call finds a null
// stream and does nothing.
void closeSvTempFile(SvTempFile& file) {
  if (file.stream == nullptr) return;
  FILE* f = file.stream;
  // Cleared before anything can throw, so that the destructor of SvCoreRun does not close the same
  // stream again.
  file.stream = nullptr;
  // Reset so that a stale code from some earlier call is not reported. If the stream's error flag
  // is set but errno stays 0, EIO stands in.
  errno = 0;
  // Writers never check the stream: a write error shows here or at the close.
  int err = std::fflush(f) != 0 || std::ferror(f) != 0 ? (errno != 0 ? errno : EIO) : 0;
  // fclose runs even after a failed flush, since the stream must be given up either way; the first
  // error is the one kept.
  if (std::fclose(f) != 0 && err == 0) err = errno != 0 ? errno : EIO;
  if (err != 0)
    throw RuntimeError(formatErrorMessage("Failed to close file %s: %s", file.path.c_str(), std::strerror(err)));
}

namespace {

// The shift divides by 1048576, so 3221225472 is printed as 3072.
void printMemory(const char* lead) {
  fprintf(stderr, "%s%lld; peak mem: %lld\n", lead, static_cast<long long>(residentMemory() >> 20),
          static_cast<long long>(peakMemory() >> 20));
}

// What RunSvCore was given.
struct SvCoreInputs {
  const std::string& name;
  thread_coop* pool;
  const std::string& dataPath;
  const std::string& matePath;
  const std::string& outPath;
  const std::array<std::string, 2>& samples;  // normal, tumor
  const std::optional<std::string>& mapCommand;
  const std::string& referencePath;
  const std::string& realignBase;
  const std::vector<std::string>& prefixes;
  const std::vector<Contig>& contigs;
  bool verbose;
  FAHandle* reference;
  ReadCache* reads;
  int32_t tumorSample;
  const TNsv::OncoSVAlgoParam& algoParam;
  const std::string& tempDir;
};

// Everything a core run shares between its stages.
struct SvCoreRun {
  SvCoreRun(const SvCoreInputs& inputs, const TNsv::OncoSVAlgoParam& param)
      : in(inputs), settings(svCoreSettings(param)), verbose(inputs.verbose) {}
  // Not copyable: it owns a raw stream, and the stage contexts hold pointers to its members.
  SvCoreRun(const SvCoreRun&) = delete;
  SvCoreRun& operator=(const SvCoreRun&) = delete;
  // Matters when a stage throws while the output is open; after a normal run sortOutput has
  // already closed the stream and set it to null. The body runs before the members are destroyed,
  // so the stream is closed before unsortedCleanup goes away.
  ~SvCoreRun() {
    if (unsorted.stream != nullptr) (void)std::fclose(unsorted.stream);
  }

  const SvCoreInputs& in;
  const SvCoreSettings settings;
  const bool verbose;

  // State.
  std::unique_ptr<VCFCache> dataCache;
  std::unique_ptr<VCFCache> mateCache;
  SvRecordLists lists;
  PackedWordArena arena;
  std::vector<PMUGroup> groups;
  std::map<std::string, int32_t, std::less<>> contigNumbers;
  // Filled by the same call as contigNumbers; the third stage takes a contig's place in this list
  // as its number in a chunk.
  SvContigList contigList;
  std::vector<CoverageFileCache> coverage;
  std::vector<JunctionSequence> junctions;
  // Candidates by the read-name prefix of the realignment round trip.
  std::vector<SvCandidate> candidatesIS, candidatesID, candidatesDS, candidatesDD;
  SvScoreTable scoreTable;
  CalledPositionMaps called;
  BndPairMap bndPairs;
  InsertionPairMap insertionPairs;
  ReadPairRanges ranges;
  uint32_t maxRangeWidth = 0;
  // Shared by the inversion, facing-clip and realignment stages, so counting carries on from one
  // to the next.
  int32_t symbolicCounter = 0;
  int32_t breakendCounter = 0;
  int32_t insertionCounter = 0;
  // Owns the stream; out.stream is only a second pointer to it and must be cleared before the file
  // is closed.
  SvTempFile unsorted;
  SvRemovedFile unsortedCleanup;
  SvOutput out;
  SvLoadCounts loadCounts;
  // Chosen from the evidence in stage 3, but used only if the parameters give no value of their
  // own; makeCallState decides and stores the result in minReadSupport.
  int32_t autoReadSupport = 3;
  int32_t minReadSupport = 3;
  int32_t minSeedSupport = 2;
  // Set only in verbose runs, and moved forward by each report, so an elapsed time covers the span
  // since the report before it.
  double mark = 0;  // start of the current elapsed-time report

  const TNsvParamBlock& block() const { return settings.block; }
};

// ---- stages ----

void loadEvidence(SvCoreRun& run) {
  run.dataCache = std::make_unique<VCFCache>(run.in.dataPath, GenomeIndex::Param());
  checkEvidenceContigs(run.in.name, *run.dataCache, run.in.dataPath, run.in.contigs);
  (void)scanEvidenceFile(run.in.name, run.in.dataPath, EvidenceFile::kData);
  // Always the reference's contigs, so that the debug switch cannot change
  // what is loaded.
  run.loadCounts = loadBreakpoints(*run.dataCache, run.in.dataPath, run.in.contigs, run.settings.symbolic(),
                                   run.settings.minMapQ, run.arena, run.lists);
  // An evidence file without lines gives no warning; one with lines of which none was loaded does.
  // The run goes on in both cases and still writes an output file.
  if (run.loadCounts.loaded == 0 && run.loadCounts.read + run.loadCounts.offReference > 0)
    fprintf(stderr, "Warning: %s: none of the %llu lines of evidence file %s was loaded: no SV can be called\n",
            run.in.name.c_str(), static_cast<unsigned long long>(run.loadCounts.read + run.loadCounts.offReference),
            run.in.dataPath.c_str());
}

void numberContigs(SvCoreRun& run) {
  run.contigNumbers = buildContigTable(run.in.contigs, run.lists, run.contigList);
  if (run.verbose) fprintf(stderr, "Read %llu records\n", static_cast<unsigned long long>(run.loadCounts.read));
}

// Whether the third stage runs: the only one that reads the mate lines.
bool pairStage(const SvCoreSettings& s, bool) { return !s.symbolic() && s.block.pairend_mode != 0; }

void openMatesAndThreshold(SvCoreRun& run) {
  // The mate file is opened and its contigs checked even when the third stage will not run; only
  // the full scan below depends on that stage.
  run.mateCache = std::make_unique<VCFCache>(run.in.matePath, GenomeIndex::Param());
  checkEvidenceContigs(run.in.name, *run.mateCache, run.in.matePath, run.in.contigs);
  (void)countOffReference(*run.mateCache, run.in.matePath, run.in.contigs);
  // Damaged mate lines are found before the stages that take long.
  if (pairStage(run.settings, false)) (void)scanEvidenceFile(run.in.name, run.in.matePath, EvidenceFile::kMate);
  // One count drives two thresholds: the read support for the pairing stages and the seed support
  // for the third stage's index.
  const uint64_t c3 = countSupportAbove(run.lists, 3);
  run.autoReadSupport = autoMinReadSupport(c3);
  run.minSeedSupport = minSeedSupportFor(c3);
  if (!run.verbose) return;
  fprintf(stderr, "With default min_read_support (3), there are %llu breaking points\n",
          static_cast<unsigned long long>(c3));
  fprintf(stderr, "With min_read_support %d, there are %llu breaking points\n", run.autoReadSupport,
          static_cast<unsigned long long>(countSupportAbove(run.lists, static_cast<uint32_t>(run.autoReadSupport))));
  fprintf(stderr, "With MapQ threshold %g, there are %llu breaking points\n", run.settings.minMapQ,
          static_cast<unsigned long long>(run.loadCounts.loaded));
  printMemory("Current mem: ");
  fprintf(stderr, "\rLoad %llu.%21s\n", static_cast<unsigned long long>(run.loadCounts.loaded), "");
}

void mergeGroups(SvCoreRun& run) { mergeClipGroups(run.lists, run.groups, run.arena, run.verbose); }

// Has to run before any stage that writes a call, because it sets the stream and writes the header
// ahead of the records.
void openOutput(SvCoreRun& run) {
  // 9 is the length of ".unsorted".
  run.unsorted = openSvTempFile(run.in.tempDir, run.in.outPath + ".unsorted", 9);
  run.unsortedCleanup.path = run.unsorted.path;
  run.out.stream = run.unsorted.stream;
  run.out.reference = run.in.reference;
  // The tumor sample, index 1, is passed before the normal one, index 0, the reverse of their
  // order in the array.
  writeSvHeader(run.out, run.settings.symbolic(), run.in.contigs, run.in.samples[1], run.in.samples[0]);
}

// Returned by value but made of pointers into run, so it is usable only while run lives. It also
// fixes which candidate lists the inversion passes fill: IS and ID, leaving DS and DD to the
// facing-clip passes.
InversionContext inversionContext(SvCoreRun& run) {
  InversionContext ctx;
  ctx.out = &run.out;
  ctx.junctions = &run.junctions;
  ctx.groups = &run.groups;
  ctx.lists = &run.lists;
  ctx.counter = &run.symbolicCounter;
  ctx.caches = &run.coverage;
  ctx.prefixes = &run.in.prefixes;
  ctx.candidatesOne = &run.candidatesIS;
  ctx.candidatesTwo = &run.candidatesID;
  ctx.minSvSize = static_cast<uint32_t>(run.block().MinSVSize);
  ctx.maxSvSize = static_cast<uint32_t>(run.settings.maxSvSize);
  return ctx;
}

void callInversions(SvCoreRun& run) { runInversionPasses(run.lists, inversionContext(run), run.block().gaptolinit); }

void callFacingClips(SvCoreRun& run) {
  FacingClipContext ctx;
  ctx.out = &run.out;
  ctx.junctions = &run.junctions;
  ctx.groups = &run.groups;
  // The realignment stage later receives these same two lists by name, so they must not be
  // exchanged with the inversion lists.
  ctx.candidatesOne = &run.candidatesDS;
  ctx.candidatesTwo = &run.candidatesDD;
  ctx.counter = &run.symbolicCounter;
  ctx.minSvSize = static_cast<uint32_t>(run.block().MinSVSize);
  ctx.maxSvSize = static_cast<uint32_t>(run.settings.maxSvSize);
  runFacingClipPasses(run.lists, ctx);
}

// Puts the state shared by the calling stages into a known start. It runs in each mode, so when
// breakend pairing is skipped the insertion stage still gets a score table, empty ranges and a
// range width of 0.
void makeCallState(SvCoreRun& run) {
  run.scoreTable = makeSvScoreTable();
  run.called = CalledPositionMaps();
  run.bndPairs.clear();
  // Values of -1000 and below mean that nothing was chosen: -1000 takes the automatic support,
  // while 2 or even 0 is used as given.
  run.minReadSupport =
      run.block().core_min_read_support > -1000 ? run.block().core_min_read_support : run.autoReadSupport;
  if (run.verbose) fprintf(stderr, "\rmin_read_support = %d%16s\n", run.minReadSupport, "");
  run.ranges = ReadPairRanges();
  run.maxRangeWidth = 0;
  run.breakendCounter = 0;
}

// Selects and seeds the records, compares them pair by pair on the pool, then turns the pairs
// found into calls and ranges. The pairs stay in run.bndPairs for the closing passes of the third
// stage.
void pairBreakends(SvCoreRun& run) {
  const TNsvParamBlock& b = run.block();
  const int32_t k = run.settings.seedLength;
  const uint32_t minMatchLen = static_cast<uint32_t>(b.minMatchLen);
  StageTwoSelection selection = seedStageTwo(run.lists, minMatchLen, k, run.minReadSupport);
  if (run.verbose) {
    const double now = wallClockSeconds();
    fprintf(stderr, "Elapsed time in preparation %g seconds; KmerSize = %u", now - run.mark, static_cast<unsigned>(k));
    run.mark = now;
    printMemory("; After setassem: Current mem: ");
  }
  // This and progress are locals that args points to, so the tasks must be done before the
  // function returns.
  StageWordBuffers buffers(selection.bufferWords);
  uint64_t progress = 0;
  SvStageTwoArgs args;
  args.groups = &run.groups;
  args.minReadSupport = run.minReadSupport;
  args.minMatchLen = minMatchLen;
  args.kmerSize = k;
  args.records = &selection.records;
  args.minSvSize = static_cast<uint32_t>(b.MinSVSize);
  args.results = &run.bndPairs;
  args.contigIndex = &run.contigNumbers;
  // Number of unordered pairs: 5 records give 5 * 4 / 2 = 10. The test keeps count - 1 from being
  // formed for 0 records; 1 record gives 0 pairs.
  args.totalPairs = selection.count * (selection.count > 0 ? selection.count - 1 : 0) / 2;
  args.progress = &progress;
  args.startTime = wallClockSeconds();
  args.bufferWords = selection.bufferWords;
  args.buffers = &buffers;
  runStageTwoTasks(run.in.pool, args);
  // The returned ranges and the width written through the pointer are kept in run, since the
  // insertion stage receives both and the third stage reads them.
  run.ranges = GenerateIntervalsFromConnectedBNDs(run.bndPairs, run.groups, b.pairend_mode, 100, true, 30.0, 30.0, 0,
                                                  run.scoreTable, run.called, run.out, run.in.reference,
                                                  &run.maxRangeWidth, run.contigList, &run.breakendCounter);
}

void callInsertionPairs(SvCoreRun& run) {
  makeInsertionPairs(run.lists, run.contigNumbers, run.minReadSupport, run.groups, run.insertionPairs);
  // Works on the ranges, called positions and width left by breakend pairing, or on the empty ones
  // from makeCallState if that stage was skipped.
  GenerateIntervalsFromConnectedBNDs(run.insertionPairs, run.block().pairend_mode, run.out, run.groups, run.called,
                                     true, 30.0, 30.0, run.ranges, run.scoreTable, &run.insertionCounter, 100,
                                     run.in.reference, &run.maxRangeWidth);
  if (run.verbose) printMemory("After INS pairng: Current mem: ");
}

// The third stage on the run's state.
void clusterPairs(SvCoreRun& run) {
  // Mostly wiring: a points into run, and the calls and counters changed through it stay in run.
  // The gaps, switches and pair support of a.closing are not set here, as ClusterPairs fills them
  // from the block.
  ClusterPairsArgs a;
  a.pool = run.in.pool;
  a.mates = run.mateCache.get();
  a.reads = run.in.reads;
  a.reference = run.in.reference;
  a.contigs = &run.contigList;
  a.contigNumbers = &run.contigNumbers;
  a.lists = &run.lists;
  a.block = &run.block();
  a.maxSvSize = run.settings.maxSvSize;
  a.breakendCalling = run.settings.fus;
  a.minSeedSupport = run.minSeedSupport;
  a.ranges = &run.ranges;
  a.maxRangeWidth = run.maxRangeWidth;
  a.tumorSample = run.in.tumorSample;
  // The flag mask and mapping quality come from algoParam, not from the settings used for the rest
  // of the core; settings.minMapQ governs the loading of evidence instead.
  a.readFlagMask = run.in.algoParam.block.read_flag_mask;
  a.minMapq = run.in.algoParam.block.min_mapQ;
  a.closing.scoreTable = &run.scoreTable;
  a.closing.called = &run.called;
  a.closing.out = &run.out;
  a.closing.reference = run.in.reference;
  a.closing.contigs = &run.contigList;
  a.closing.groups = &run.groups;
  a.closing.breakendCounter = &run.breakendCounter;
  a.closing.insertionCounter = &run.insertionCounter;
  // With breakendCalling on, the closing passes free the pairs in this map, so no stage after this
  // one may rely on them.
  a.bndPairs = &run.bndPairs;
  a.insertionPairs = &run.insertionPairs;
  a.verbose = run.verbose;
  if (run.verbose) {
    fprintf(stderr, "Cluster pairs\n");
    const double now = wallClockSeconds();
    fprintf(stderr, "Elapsed time before clustering %g seconds; ", now - run.mark);
    run.mark = now;
    printMemory("After INS pairng: Current mem: ");
  }
  ClusterPairs(a);
  if (run.verbose) fprintf(stderr, "Elapsed time during clustering %g seconds; \n", wallClockSeconds() - run.mark);
}

void realign(SvCoreRun& run) {
  RealignContext ctx;
  // Reading an empty optional is undefined, so this depends on the stage's predicate, which lets
  // it run only when there is a map command.
  ctx.mapCommand = &*run.in.mapCommand;
  ctx.referencePath = &run.in.referencePath;
  ctx.realignBase = &run.in.realignBase;
  ctx.tempDir = &run.in.tempDir;
  ctx.verbose = run.verbose;
  ctx.lists = &run.lists;
  ctx.groups = &run.groups;
  ctx.junctions = &run.junctions;
  // These lists are filled by stages 6 and 7. If those did not run they are handed over empty.
  ctx.candidatesIS = &run.candidatesIS;
  ctx.candidatesID = &run.candidatesID;
  ctx.candidatesDS = &run.candidatesDS;
  ctx.candidatesDD = &run.candidatesDD;
  ctx.caches = &run.coverage;
  ctx.prefixes = &run.in.prefixes;
  ctx.out = &run.out;
  // The same counter as in the symbolic passes, so calls made here continue their count.
  ctx.counter = &run.symbolicCounter;
  const TNsvParamBlock& b = run.block();
  ctx.minMutLen = b.MinMutLen;
  ctx.minReadSupport = b.MinReadSupport;
  ctx.initMinMutLen = b.InitMinMutLen;
  ctx.initMinReadSupport = b.InitMinReadSupport;
  ctx.minSvSize = static_cast<uint32_t>(b.MinSVSize);
  ctx.maxSvSize = run.settings.maxSvSize;
  ctx.fusionSelected = run.settings.fus;
  ctx.inversionSelected = run.settings.inv;
  runRealignRoundTrip(ctx);
}

void sortOutput(SvCoreRun& run) {
  // Cleared before the close so that out is not left with a pointer to a closed stream.
  run.out.stream = nullptr;
  // Throws if any write failed, which keeps a cut-off file from being sorted into a
  // finished-looking output.
  closeSvTempFile(run.unsorted);
  sortVcfFile(run.in.name, &run.in.contigs, {run.unsorted.path}, run.in.outPath.c_str(), run.in.tempDir, nullptr, run.in.pool);
  // Reached only after the sort returned, so the unsorted records are not deleted here while the
  // output is incomplete.
  run.unsortedCleanup.remove();
}

// ---- reports between stages ----

void printParams(const SvCoreRun& run, bool final) {
  const TNsvParamBlock& b = run.block();
  fprintf(stderr, final ? "Final params: \n" : "Input params: \n");
  fprintf(stderr, "\tsyn_mode=%d\n\tpairend_mode=%d\n", b.syn_mode, b.pairend_mode);
  if (!final) fprintf(stderr, "\tsv_type=%s\n", run.settings.svType.c_str());
  if (final) {
    fprintf(stderr, "\tmin_mapQ=%g\n", run.settings.minMapQ);
  } else {
    fprintf(stderr, "\tmin_mapQ=%d\n", b.min_mapQ);
    fprintf(stderr, "\tNormal sample=%s\n\tTumor_sample=%s\n", run.in.samples[0].c_str(), run.in.samples[1].c_str());
  }
  const auto u = [](int32_t v) { return static_cast<unsigned>(v); };
  fprintf(stderr, "\tgaptolinit=%u\n\tMinSVSize=%u\n\tMaxSVSize=%u\n\tMinMutLen=%u\n\tMinReadSupport=%u\n",
          u(b.gaptolinit), u(b.MinSVSize), u(run.settings.maxSvSize), u(b.MinMutLen), u(b.MinReadSupport));
  fprintf(stderr, "\tInitMinMutLen=%u\n\tInitMinReadSupport=%u\n\tminMatchLen=%u\n\tMaxGap=%d\n\tMinGap=%d\n",
          u(b.InitMinMutLen), u(b.InitMinReadSupport), u(b.minMatchLen), b.MaxGap, b.MinGap);
  // The final report prints this as signed and the input report as unsigned: -1 shows as -1 in one
  // and 4294967295 in the other.
  if (final) {
    fprintf(stderr, "\tisize_margin=%d\n", b.isize_margin);
  } else {
    fprintf(stderr, "\tisize_margin=%u\n", u(b.isize_margin));
  }
  fprintf(stderr, "\tminReadPairSupport=%u\n\tmin_read_support=%d\n", u(b.minReadPairSupport),
          final ? run.minReadSupport : b.core_min_read_support);
}

// Hook of stage 4, so it prints in breakend mode as well, where no groups are merged. The padding
// overwrites what is left of the line before it.
void printDetecting(SvCoreRun& run) {
  if (run.verbose) fprintf(stderr, "\rDetecting%33s", "");
}

// Hook of stage 9: it comes after stage 8 has fixed the read support, and it prints even when
// breakend pairing was skipped. It also restarts the clock for the clustering report.
void printFinalParams(SvCoreRun& run) {
  if (!run.verbose) return;
  printParams(run, true);
  printMemory("After BND pairng: Current mem: ");
  const double now = wallClockSeconds();
  fprintf(stderr, "Elapsed time in BND pairing %g seconds; \n\r", now - run.mark);
  run.mark = now;
}

// ---- the stage table ----

struct SvCoreStage {
  // Used in messages and in the result of svCoreStagesToRun; the order of execution comes from the
  // row's place in the table.
  int number;
  const char* what;
  bool (*runsWhen)(const SvCoreSettings&, bool hasMapCommand);
  void (*run)(SvCoreRun&);         // null: not built yet
  void (*afterward)(SvCoreRun&);   // runs whether or not the stage did
};

bool always(const SvCoreSettings&, bool) { return true; }
// Opposite of breakendMode: a run has either stage 4 or stage 10, not both.
bool symbolicMode(const SvCoreSettings& s, bool) { return s.symbolic(); }
bool breakendMode(const SvCoreSettings& s, bool) { return !s.symbolic(); }

// Stages run in this order over the run's shared state.
constexpr SvCoreStage kStages[] = {
    {1, "load the data evidence", always, loadEvidence, nullptr},
    {2, "number the contigs", always, numberContigs, nullptr},
    {3, "open the mate evidence, choose the read support", always, openMatesAndThreshold, nullptr},
    {4, "merge overlapping clips into groups", symbolicMode, mergeGroups, printDetecting},
    {5, "open the SV output", always, openOutput, nullptr},
    {6, "inversion passes", [](const SvCoreSettings& s, bool) { return s.inv; }, callInversions, nullptr},
    {7, "facing-clip passes", [](const SvCoreSettings& s, bool) { return s.del || s.dup; }, callFacingClips, nullptr},
    {8, "scores, called positions, read support", always, makeCallState, nullptr},
    {9, "breakend pairing (second stage)", [](const SvCoreSettings& s, bool) { return s.fus; }, pairBreakends,
     printFinalParams},
    {10, "insertion pairs", breakendMode, callInsertionPairs, nullptr},
    {11, "read-pair clustering (third stage)", pairStage, clusterPairs, nullptr},
    {12, "realignment round trip", [](const SvCoreSettings&, bool map) { return map; }, realign, nullptr},
    {13, "sort the SV output", always, sortOutput, nullptr},
};

}  // namespace

// Applies the same predicates as RunSvCore. With only FUS on, breakend mode, a nonzero
// pairend_mode and no map command, the result is 1, 2, 3, 5, 8, 9, 10, 11, 13.
std::vector<int> svCoreStagesToRun(const SvCoreSettings& settings, bool hasMapCommand) {
  std::vector<int> v;
  for (const SvCoreStage& s : kStages)
    if (s.runsWhen(settings, hasMapCommand)) v.push_back(s.number);
  return v;
}

// Checks the stage table, reports the settings, runs the stages in order and closes the coverage
// files. It returns 0 whenever it returns; a failure leaves as an exception. The settings come
// from param, while algoParam supplies only the third stage's read flag mask and mapping quality.
int RunSvCore(const std::string& name, thread_coop* pool, const std::string& dataPath, const std::string& matePath,
              const std::string& outPath, const TNsv::OncoSVAlgoParam& param, const std::array<std::string, 2>& samples,
              const std::optional<std::string>& mapCommand, const std::string& referencePath,
              const std::string& realignBase, const std::vector<std::string>& prefixes,
              const std::vector<Contig>& contigs, bool verbose, FAHandle* reference, ReadCache* reads,
              int32_t tumorSample, const TNsv::OncoSVAlgoParam& algoParam, const std::string& tempDir) {
  // Declared before run, so it is destroyed after run and everything the stages opened there.
  SvRemovedFile realignFile{realignBase};
  // Must keep the member order of SvCoreInputs.
  const SvCoreInputs inputs{name,   pool,      dataPath,  matePath, outPath,     samples,   mapCommand, referencePath, realignBase,
                            prefixes, contigs, verbose, reference, reads, tumorSample, algoParam, tempDir};
  SvCoreRun run(inputs, param);
  // A stage that is asked for but missing would leave calls out silently.
  for (const SvCoreStage& s : kStages)
    if (s.run == nullptr && s.runsWhen(run.settings, mapCommand.has_value()))
      throw RuntimeError(name + ": SV stage " + std::to_string(s.number) + " (" + s.what +
                         ") is not built; choose settings that do not need it");
  if (verbose) {
    printParams(run, false);
    printMemory("Current mem: ");
    run.mark = wallClockSeconds();
  }
  // One cache per prefix. It is sized before the stages start, because they receive a pointer to
  // this vector along with the prefixes.
  run.coverage.resize(prefixes.size());
  fprintf(stderr, "SV detections with ");
  const SvCoreSettings& s = run.settings;
  for (const auto& [on, type] :
       {std::pair{s.del, "DEL"}, std::pair{s.inv, "INV"}, std::pair{s.dup, "DUP"}, std::pair{s.fus, "FUS"}})
    if (on) fprintf(stderr, "%s ", type);
  fprintf(stderr, "\n");

  for (const SvCoreStage& stage : kStages) {
    // The two tests are separate so that a skipped stage still gets its hook, which the reports of
    // stages 4 and 9 rely on.
    if (stage.runsWhen(s, mapCommand.has_value())) stage.run(run);
    if (stage.afterward != nullptr) stage.afterward(run);
  }

  for (CoverageFileCache& c : run.coverage) c.closeAll();
  if (verbose) {
    // Every record written: the symbolic counter alone misses the breakend
    // and insertion records.
    fprintf(stderr, "\rIdentified %llu SVs%13s\n", static_cast<unsigned long long>(run.out.records), "");
    printMemory("Current mem: ");
  }
  return 0;
}

}  // namespace sv
