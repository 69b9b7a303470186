// Circular binary segmentation of one sample's per-probe values (log2 copy
// ratios of targets, or allele fractions of het sites) into stretches of
// constant level, contig by contig: maximal arc statistics, permutation
// p-values with the hybrid tail approximation and a sequential stopping
// boundary, the undo rules "prune" and "sdundo", and the segment means.
//
// Calling order: construct, setParameters (optional), prepare, segment.
// The permutations draw from one process-wide generator and stop on one
// process-wide boundary, neither locked: segmentation runs only inside the
// algos' finish operations, one at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class MTRandom;
class Segments;
class TextOutput;
struct JointSegment;
struct IntervalRecord;

// What segmentation reads of a caller's probe record: the contig name (the
// caller's text, which must outlive the object) and the 0-based, half-open
// span. The probes come in genomic order, each contig's together.
struct SegmentProbe {
  const char* contig;
  int64_t start;
  int64_t end;
};

// The probes of target records (which must outlive them), in list order.
std::vector<SegmentProbe> probesOf(const std::vector<const IntervalRecord*>& targets);

struct SegmentParams {
  int minWidth = 2;
  double alpha = 0.01;
  int nperm = 10000;
  std::string pMethod = "hybrid";
  int kmax = 25;
  int nmin = 200;
  double eta = 0.05;
  double trim = 0.025;
  double undoPrune = 0.05;
  int undoSD = 3;
  int outlierSDScale = 4;
  int smoothSDScale = 2;
  int smoothRegion = 10;
};

// Probes start .. end - 1 of the owner's list, with a working copy of their
// values (centered in place while the segment is being split).
class Segment {
 public:
  // Adopts values (end - start of them), or copies the owner's.
  Segment(std::string contigName, int first, int last, const Segments* ownerObject,
          std::unique_ptr<double[]> values = nullptr);
  // The owner's values a .. b - 1, with from's contig and parameters.
  Segment(const Segment& from, int a, int b);
  Segment(const Segment& other);
  Segment& operator=(const Segment&) = delete;
  ~Segment();

  // To [a, b): the working copy is kept (its first b - a values) when a is
  // the start and b does not pass the end, else copied afresh from the owner.
  void resize(int a, int b);
  // {index - start, the working value there}. Throws InvalidArgument outside
  // [start, end) or without a working copy.
  std::pair<int, double> valueAt(int index) const;
  // Subtracts the mean from the working copy and stores its sum of squares.
  void center();

  // Over the centered working copy (tss set by center): a new segment over
  // the best arc whose maximal statistic is that arc's T; empty (start = end)
  // with T = 0 for a constant segment.
  std::unique_ptr<Segment> maxStatistic() const;
  // T of the best arc whose length, or whose complement's, is at most kmax.
  double maxShortArcStatistic(int kmax) const;
  // The two-sample permutation p-value of nL values against the nR after
  // them, with this segment's nperm; draws from the process-wide generator.
  double twoSampleP(int nL, int nR, const double* values) const;

  std::string contig;
  const Segments* owner;
  int start, end, count;
  double maxStat = -1.0;
  double tss = -1.0;
  std::unique_ptr<double[]> work;
  double mean = 0;
  double sum = 0;
  double median = 0;
  SegmentParams params;
  bool hybrid = false;
  double delta = 0;
  int ngrid = 100;
  double tol = 1e-6;
  int call = 0;  // +1 gained, -1 lost, 0 neutral
};

class Segments {
 public:
  struct ContigRun {
    std::string contig;
    int count;
  };
  using SegmentList = std::vector<std::unique_ptr<Segment>>;

  // Copies the probe list and, when source is not null, its n values;
  // otherwise the caller installs values with setValues before prepare.
  Segments(std::vector<SegmentProbe> probeList, const double* source);
  Segments(const std::vector<const IntervalRecord*>& targets, const double* source);
  virtual ~Segments();
  Segments(const Segments&) = delete;
  Segments& operator=(const Segments&) = delete;

  // undoSD is truncated. Throws InvalidArgument for minWidth, kmax or nperm
  // below 1, alpha outside [0, 1] or trim outside [0, 0.5).
  void setParameters(int minWidth, double alpha, int nperm, int kmax, int nmin, const std::string& undoSplits,
                     double eta, double trim, double undoPrune, double undoSD);
  // log2 transform (optional), contig runs, outlier smoothing (optional),
  // trimmed standard deviation, stopping boundary.
  void prepare(bool smooth, bool log2);
  // Segments every contig run (runs in byte order of their names); the
  // segment list then holds all segments in probe order with their means.
  // Throws InvalidArgument when a contig's probes come in two runs.
  void segment();

  // The steps, public for the callers that need one of them and for tests.
  void log2Transform();
  void buildContigRuns();
  void smoothOutliers();
  double trimmedSD(double trim) const;
  // Builds the process-wide boundary unless it was built for this object's
  // nperm, alpha and eta.
  void computeBoundary() const;
  SegmentList findChangePoints(std::unique_ptr<Segment> s) const;

  // Calls every segment gained (+1), lost (-1) or neutral (0): the neutral
  // candidates (log2 mean below outlierCutoff) give the spread of neutral
  // values from the source values, and a log2 mean beyond it is a change.
  // Without two kept values the spread is 0 (a warning says so).
  void callSegments(double outlierCutoff, double neutralThreshold);
  // The segment table: rows grouped by contig in contigOrder. Throws
  // RuntimeError "CNV: Failed to open file ..." / "... close file ..."; the
  // file is written under a temporary name and renamed into place.
  void writeTable(const std::string& path, const std::string& sampleName,
                  const std::vector<std::string>& contigOrder) const;
  // The same, left complete and closed under its temporary name in out, for
  // the caller to commit with the files it belongs to.
  void writeTable(const std::string& path, const std::string& sampleName, const std::vector<std::string>& contigOrder,
                  TextOutput& out) const;
  // A segment table of sampleName over probeList and its values (copied).
  // Throws InvalidArgument "Failed to open file segment file.", RuntimeError
  // "CNV result file  is ill-formed." (not seven fields), "Sample name of the
  // CNV result file does not match." or "Interval list contig/start/end locus
  // does not match those in the CNV result file." (also for rows past the
  // last probe).
  static std::unique_ptr<Segments> readTable(const std::string& sampleName, const std::string& path,
                                             std::vector<SegmentProbe> probeList, const double* values);
  // Merges adjacent neutral segments of one contig; the first keeps its mean.
  void mergeNeutral();
  // Rebuilds the segment list, one segment per joint segment over its site
  // range (start = end = -1 and no values for one without sites).
  void resetSegments(const std::vector<JointSegment>& joint);
  void undoPrune(SegmentList& list) const;
  void undoSD(SegmentList& list) const;

  void setValues(std::unique_ptr<double[]> values) { values_ = std::move(values); }
  int probeCount() const { return n_; }
  const std::vector<SegmentProbe>& probes() const { return probes_; }
  const double* values() const { return values_.get(); }
  double* values() { return values_.get(); }
  const SegmentParams& params() const { return params_; }
  SegmentParams& params() { return params_; }
  const std::string& undoSplits() const { return undoSplits_; }
  const std::string& name() const { return name_; }
  double trimmedStandardDeviation() const { return trimmedSD_; }
  const std::vector<ContigRun>& contigRuns() const { return contigRuns_; }
  SegmentList& segments() { return segments_; }
  const SegmentList& segments() const { return segments_; }

 private:
  int n_;
  std::vector<SegmentProbe> probes_;
  const double* source_;
  std::unique_ptr<double[]> values_;
  std::string name_ = "CNV";
  SegmentParams params_;
  double trimmedSD_ = 0;
  std::string undoSplits_;
  SegmentList segments_;
  std::vector<ContigRun> contigRuns_;
};

// The process-wide generator of the permutations, made with seed 25.
MTRandom& segmentationRandom();
// The process-wide stopping boundary (empty until a computeBoundary).
const std::vector<int32_t>& segmentationBoundary();

// What a hook (tests, the benchmark) learns of each permutation test: the
// segment, the arc, the hybrid tail probability (0 for full permutation), the
// rejections counted in the permutations run, the decision, and the CPU
// seconds of the permutations (measured only while a hook is set).
struct SplitTest {
  int start, end, arcStart, arcEnd;
  bool hybrid;
  double tailP;
  int rejections, permutations;
  bool split;
  double seconds;
};
using SplitTestHook = void (*)(const SplitTest& test, void* context);
// Null: no hook (the default).
void setSplitTestHook(SplitTestHook hook, void* context);
