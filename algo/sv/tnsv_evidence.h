// TNsv read evidence of one engine step: abnormal read pairs written as mate
// lines, tumor soft clips gathered into clusters and reduced to one consensus
// clip per cluster side, each consensus checked against the step's other
// reads, and the survivors written as data lines.
//
// Positions are 0-based; the lines carry them 1-based.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/tnsv_param.h"

class FAHandle;
class Read;
class thread_coop;

// The keys of the evidence lines, which the SV core looks up.
inline constexpr const char* kTnsvKeyRct = "rct";
inline constexpr const char* kTnsvKeyType = "type";
inline constexpr const char* kTnsvKeyRef = "ref";
inline constexpr const char* kTnsvKeyAlt = "alt";
inline constexpr const char* kTnsvKeyEnd = "end";
inline constexpr const char* kTnsvKeyTmapq = "tmapq";
inline constexpr const char* kTnsvKeyRd = "rd";
inline constexpr const char* kTnsvKeyAprrname = "aprrname";
inline constexpr const char* kTnsvKeyAprpos = "aprpos";
inline constexpr const char* kTnsvKeyAprend = "aprend";
inline constexpr const char* kTnsvKeyAprmapq = "aprmapq";

// Kinds of abnormal pairs (the AR value of a mate line).
enum TnsvPairKind : int32_t { kPairDistance = 0, kPairSameStrand = 1, kPairMateUnmapped = 2 };

// One soft clip at a read end, and later one consensus of such clips. The
// texts point into the bases of `read`, which outlive the step.
struct SoftClipStruct {
  uint32_t position = 0;  // the junction: first aligned base (side 0) or one past the last (side 1)
  const char* clip = nullptr;
  uint32_t clipLen = 0;
  const char* aligned = nullptr;
  uint32_t alignedLen = 0;
  int32_t side = 0;  // 0: clip left of the junction (leading clip); 1: right (trailing)
  int32_t support = 1;
  int32_t mapqSum = 0;
  int32_t intrusion = 0;
  int32_t supportedClipLen = 0;
  std::map<uint32_t, int32_t> histogram;  // intrusion length -> reads
  int32_t state = 0;                      // 0 open, 1 grouped or checked, 2 rejected
  Read* read = nullptr;                   // whose bases the clip text points into (a consensus: its seed's)
};

// The low and high bound of both sides of one cluster position.
struct ClipBounds {
  uint32_t lo[2] = {2147483647u, 2147483647u};
  uint32_t hi[2] = {0, 0};
};

// The windows of one step: the region whose evidence the step writes and the
// window its reads were fetched for.
struct TnsvStep {
  const char* contig = nullptr;
  uint32_t regionStart = 0;
  uint32_t regionEnd = 0;
  uint32_t fetchStart = 0;
  uint32_t fetchEnd = 0;
};

// The walk window of a read: its aligned span, cut at the fragment's end
// for a pair whose mate maps on the opposite strand (bases past the mate's
// end are adapter, not genome).
void tnsvReadWindow(const Read& read, uint32_t& start, uint32_t& end);

// Checks one consensus against the candidate reads (in list order): tumor
// reads spanning the junction with the clipped sequence add support, reads
// reproducing part of it fill the intrusion histogram, and in syn mode a
// normal read can reject it. Reads only the candidates (whose bases must be
// decoded when several checks run at once); writes only the consensus.
void checkClipSupport(const std::vector<Read*>& candidates, SoftClipStruct& consensus, const ClipBounds& bounds,
                      uint32_t minMutLen, int32_t tumorId, bool synMode);

// The intrusion length of a checked consensus: the longest histogram length
// at which the reads of that length or longer reach threshold, or 0.8 times
// the support; 0 when none does.
uint32_t intrusionLength(const SoftClipStruct& consensus, int32_t threshold);

// The per-engine workspace of the step evidence; buffers keep their capacity
// from step to step.
class TnsvEvidence {
 public:
  // pool and reference may be null.
  TnsvEvidence(const TNsvParamBlock& param, int32_t tumorId, thread_coop* pool, FAHandle* reference);

  // The evidence of one step from its reads (fetch order): the mate lines of
  // reads starting in the region into mateLines, the data lines of the
  // region's junctions into dataLines (both cleared first).
  void collectReadEvidence(const TnsvStep& step, const std::vector<Read*>& reads, std::string& dataLines,
                           std::string& mateLines);

  // The consensus records of the last step, in cluster-position order, side 0
  // before side 1, after their support check.
  const std::vector<SoftClipStruct>& consensus() const { return consensus_; }

 private:
  struct Cluster {
    std::vector<SoftClipStruct> side[2];
    ClipBounds bounds;
  };
  struct MateEntry {
    Read* read;
    int32_t kind;
    int32_t tumor;
    int32_t forward;
  };
  struct DataLine {
    uint32_t start;
    char type;
    const char* ref;
    uint32_t refLen;
    const char* alt;
    uint32_t altLen;
    uint32_t rct;
    uint32_t tmapq;
    uint32_t rd;
  };

  void collectPairs(const TnsvStep& step, const std::vector<Read*>& reads, std::string& mateLines);
  void collectClips(const TnsvStep& step, const std::vector<Read*>& reads);
  void addClip(Read* read, uint32_t position, uint32_t clipStart, uint32_t clipLen, int32_t side,
               std::vector<SoftClipStruct>& out, bool& rejected);
  void buildConsensus(Cluster& cluster, int32_t side);
  void checkSupport();
  void writeDataLines(const TnsvStep& step, std::string& dataLines);
  // Moves a junction off reference "N" bases.
  void shiftOffN(const TnsvStep& step, const SoftClipStruct& c, DataLine& line);

  TNsvParamBlock param_;
  int32_t tumorId_;
  thread_coop* pool_;
  FAHandle* reference_;

  std::vector<MateEntry> mates_;
  std::vector<int64_t> depth_;  // tumor reads per position of the fetch window
  std::vector<Read*> candidates_;
  std::vector<SoftClipStruct> readClips_;
  std::map<uint32_t, Cluster> clusters_;
  std::vector<SoftClipStruct> consensus_;
  std::vector<uint32_t> consensusCluster_;  // the cluster position of each consensus
  std::vector<DataLine> lines_;
  std::string refBases_;
};
