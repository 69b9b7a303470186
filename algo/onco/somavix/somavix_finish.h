// The closing steps of Somavix: the structural-variant core run over the
// evidence the read pass collected, the merge of the small-variant and the
// passing structural-variant calls into the one output VCF (small variants
// near a structural variant masked out), the clean-up of side files, and the
// merge runs that join the partial files of sharded jobs.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "algo/sv/tnsv.h"
#include "readdata/contig.h"

struct AlgoContext;
struct VCFCacheEvent;
class VCFWriter;

// What the closing steps read and set of the composite.
struct SomavixFiles {
  std::string name = "Somavix";    // the algo name, for messages
  std::string outputPath;          // the final VCF
  std::string snvIndelOutputPath;  // the small-variant VCF
  std::string svDataTmpOutputPath;
  std::string svMateTmpOutputPath;
  std::string svCallsPath;  // set by runSvStep
  // The user named these files (--pre_output, --sv_data_tmp_output,
  // --sv_mate_tmp_output): they are never removed.
  bool preOutputGiven = false;
  bool svDataGiven = false;
  bool svMateGiven = false;
  bool svDisabled = false;
  bool keepTmpOutput = false;
  bool outputSvPileup = false;
  bool svDebug = false;
  int32_t svMaskExt = 0;
  const char* svMapCmd = nullptr;  // null when not given
  int mergeMode = 0;               // 1 --merge, 2 --merge_sv_data, 3 --merge_sv_mate
  TNsv::OncoSVAlgoParam svParam;
  std::array<std::string, 5> svNames;  // normal, tumor, data path, data and mate outputs
};

// One data line as the output merge handles it.
struct MergeRecord {
  std::string text;  // the whole line, newline included
  int32_t contig = -1;  // the line's CHROM as a reference contig number
  int32_t start = 0;    // 0-based
  int32_t end = 0;      // exclusive: INFO END, or start + REF length
  // The mask interval of a structural-variant record; 64-bit, as the
  // extension reaches 2^31 - 1.
  int64_t maskStart = 0;
  int64_t maskEnd = 0;
};

struct HalfOpenInterval {
  int64_t start;
  int64_t end;
};

// Fills record from one data line (newline included); maskExt -1 leaves the
// mask interval unset. True when FILTER is "." or "PASS". Throws
// RuntimeError naming path when CHROM is not in contigNumbers or the line is
// malformed.
bool readMergeRecord(MergeRecord& record, const std::string& line,
                     const std::map<std::string, uint32_t>& contigNumbers, int64_t maskExt,
                     const std::string& path);
// The mask interval of a parsed structural-variant line: its extent (INFO
// END; widened by CIPOS and CIEND when IMPRECISE) extended by maskExt on both
// sides, the start not below 0.
std::pair<int64_t, int64_t> svMaskInterval(const VCFCacheEvent& line, int64_t maskExt);
// Half-open intervals share a position.
bool intervalsOverlap(HalfOpenInterval a, HalfOpenInterval b);
// Writes the record's text and indexes it; contig is the output's current
// contig (-1 before the first record), whose index block is completed when
// the record starts another. Throws RuntimeError on a write failure.
void writeMergeRecord(const MergeRecord& record, VCFWriter& writer, int32_t& contig,
                      const std::vector<Contig>& contigs);
// Removes path and the index files its name implies (".bam" ".bai", ".cram"
// ".crai" and ".bai", ".vcf" and ".gvcf" ".idx", ".gz" ".tbi"). Every name is
// tried; one that does not exist is skipped. Throws RuntimeError naming the
// first file that exists but could not be removed, after trying the others.
void removeOutputWithIndexes(const std::string& path);

// Registers the index a VCF writer saves beside path (".tbi" after ".gz",
// else ".idx") for removal should the run fail, before it exists; nothing for
// an empty path.
void removeIndexOnFailure(const std::string& path);
// Registers path and its index (as removeIndexOnFailure) for removal should
// the run fail; nothing for an empty path. keepWithIndexOnFailure forgets
// both registrations.
void removeWithIndexOnFailure(const std::string& path);
void keepWithIndexOnFailure(const std::string& path);
// Before the solver run reads them: refuses a --pre_output that is a --shard
// job's part (to be merged first) or holds evidence lines, and evidence
// whose ranges do not hold what the --pre_output holds (one job's evidence
// given for the merge of all jobs'), naming the file and the range. A file
// that cannot be read is left to the steps that read it. Throws RuntimeError.
void checkSolverInputs(const SomavixFiles& files);
// Names files.svCallsPath (a temporary file beside the output or in the job's
// temporary directory) and writes the structural-variant calls there with
// RunSvCore. Does nothing when the detector is off.
void runSvStep(SomavixFiles& files, AlgoContext* context, int32_t tumorSampleIndex,
               const TNsv::OncoSVAlgoParam& svParamCopy);
// Writes files.outputPath from the small-variant VCF and the passing calls of
// files.svCallsPath, in genome order, then removes the temporary side files
// (unless keepTmpOutput). The output and its index get their names only once
// both inputs were read to their end. contigs are the reference's, in order.
// Does nothing when the detector is off. Throws RuntimeError.
void mergeOutputs(const SomavixFiles& files, const std::vector<Contig>& contigs);
// The merge run of files.mergeMode over the partial files of sharded runs, in
// order: --merge joins the small-variant VCFs, --merge_sv_data and
// --merge_sv_mate the evidence files (by position; ties keep part order).
// Throws RuntimeError.
void mergePartialOutputs(const SomavixFiles& files, const std::vector<std::string>& parts);
