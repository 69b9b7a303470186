// The second stage of the SV core: breakpoint records seeded with the k bases
// around their junction, then every selected record compared with every later
// one, anywhere in the genome, until its first partner: the two ends of a
// deletion, duplication, inversion or translocation junction. Records are
// compared through the k-mer index of their reverse complement.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/bnd_index.h"
#include "algo/sv/sv_junction_match.h"
#include "algo/sv/sv_point_record.h"

class thread_coop;

namespace sv {

// The seed length k for minMatchLen: minMatchLen below 20, else 20, rounded
// up to a multiple of 4 (0 for minMatchLen 0 or less). Seeds are k / 2 bases
// either side of the junction.
int32_t stageTwoKmerSize(int32_t minMatchLen);

// The records the second stage compares: contig name to pointers into that
// contig's record list, in list order. A task's index is a position in one of
// these lists.
using StageTwoRecords = std::map<std::string, std::vector<PointMtStruct*>, std::less<>>;

struct StageTwoSelection {
  StageTwoRecords records;
  uint64_t count = 0;        // selected records, n
  uint64_t bufferWords = 0;  // the largest packed word count among them
};

// The seeding pass over every record of lists, active or not: a record whose
// anchor and clip are both at least 10 b, together at least minMatchLen and
// whose clip is at least k / 2 gets seedOffset clipLen - k / 2 (else -1).
// Those whose support is above minReadSupport also get their junctionSeed
// (the k bases from seedOffset) and are selected.
StageTwoSelection seedStageTwo(SvRecordLists& lists, uint32_t minMatchLen, int32_t k, int32_t minReadSupport);

// Entry v: the reverse complement of the 8 bases packed in v (first base in
// the lowest bits). Built once.
const std::array<uint16_t, 65536>& reverseComplementChunks();

// Writes R, the reverse complement of record's packed sequence, to words
// (packedWordCount(L) of them, L = anchorLen + clipLen) after reversePad(L)
// padding bases; returns L.
uint32_t writeReverseComplement(const PointMtStruct& record, uint64_t* words);

// Writes R, the reverse complement of record's packed sequence, to words (at
// least packedWordCount(L) of them, L = anchorLen + clipLen), after
// reversePad(L) padding bases, and indexes every k-mer of R (code 2 bits a
// base, first base lowest) under its start in R, highest start first. Returns
// the index (empty when L < k) and L.
std::pair<KmerIndex, uint32_t> buildKmerIndex(const PointMtStruct& record, int32_t k, uint64_t* words);

// Word buffers of the tasks of one stage: taken by a task, given back at its
// end, grown when a record needs more words, all freed with the stage. At
// most one is in use per running task, so one per thread that runs them.
class StageWordBuffers {
 public:
  explicit StageWordBuffers(uint64_t initialWords) : initialWords_(initialWords) {}
  std::vector<uint64_t> take();
  void give(std::vector<uint64_t> buffer) noexcept;

 private:
  std::mutex mutex_;
  uint64_t initialWords_;
  std::vector<std::vector<uint64_t>> free_;
};

// What the tasks of one second stage share. The records, groups, selection
// and contig numbers are read-only while tasks run; results and progress are
// written under the two process-wide mutexes of the stage.
struct SvStageTwoArgs {
  const std::vector<PMUGroup>* groups = nullptr;
  int32_t minReadSupport = 0;
  uint32_t minMatchLen = 0;
  int32_t kmerSize = 0;
  const StageTwoRecords* records = nullptr;
  uint32_t minSvSize = 0;
  uint32_t maxDistance = 2147483647;
  int32_t seedSlack = 10;
  int32_t matchFloor = 60;  // handed to the pair test, where it has no effect
  BndPairMap* results = nullptr;
  const std::map<std::string, int32_t, std::less<>>* contigIndex = nullptr;
  uint64_t totalPairs = 0;
  uint64_t* progress = nullptr;
  double startTime = 0;
  uint64_t bufferWords = 0;
  StageWordBuffers* buffers = nullptr;
};

// The task of the record at index of contigEntry: when the record is active,
// its support above minReadSupport, its contig numbered and its length at
// least minMatchLen, tries the later records of its contig, then those of
// every later numbered contig, with testSeedPair until the first pair, which
// it files as results[contig][index]. Adds the candidates passed over to
// *progress and prints a progress line at each 5% step.
void SvStageTwoWorker(const SvStageTwoArgs& args, StageTwoRecords::const_iterator contigEntry, uint32_t index);

// Called with each selected record's contig and index before its task works
// on it; a test's way to make a task fail. Null by default.
using StageTwoRecordHook = void (*)(const std::string& contig, uint32_t index);
void setStageTwoRecordHook(StageTwoRecordHook hook);

// Runs the worker for every selected record: on the pool in tasks of a few
// records each, waiting for them in submission order while helping with
// queued tasks, or in selection order on this thread without a pool. Zeroes
// *args.progress first. Every task has finished when it returns or throws;
// the first failure of a task, in submission order, is thrown again.
void runStageTwoTasks(thread_coop* pool, const SvStageTwoArgs& args);

}  // namespace sv
