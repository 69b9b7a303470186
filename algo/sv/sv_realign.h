// The realignment round trip of the SV core: the poorly mapped candidates and
// the unexplained clips go to the user's read-mapping command as one FASTQ
// file, its SAM output comes back, and the calls the alignments confirm are
// written. The command runs as "/bin/sh -c '<command> "$1"' sh <reference>"
// with the FASTQ on its standard input and the SAM on its standard output;
// both exchange files are unique temporary files, removed at the end.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "algo/sv/sv_candidate.h"
#include "algo/sv/sv_coverage.h"
#include "algo/sv/sv_facing_clips.h"
#include "algo/sv/sv_point_record.h"
#include "algo/sv/sv_record_lines.h"

namespace sv {

struct RealignContext {
  const std::string* mapCommand = nullptr;
  const std::string* referencePath = nullptr;
  const std::string* realignBase = nullptr;  // the exchange files are named after it
  const std::string* tempDir = nullptr;      // where they go (beside realignBase when empty)
  bool verbose = false;                      // keeps the command's standard error
  SvRecordLists* lists = nullptr;
  std::vector<PMUGroup>* groups = nullptr;
  std::vector<JunctionSequence>* junctions = nullptr;
  // Candidates by read-name prefix.
  std::vector<SvCandidate>* candidatesIS = nullptr;
  std::vector<SvCandidate>* candidatesID = nullptr;
  std::vector<SvCandidate>* candidatesDS = nullptr;
  std::vector<SvCandidate>* candidatesDD = nullptr;
  std::vector<CoverageFileCache>* caches = nullptr;
  const std::vector<std::string>* prefixes = nullptr;
  SvOutput* out = nullptr;
  int32_t* counter = nullptr;
  int32_t minMutLen = 0, minReadSupport = 0, initMinMutLen = 0, initMinReadSupport = 0;
  uint32_t minSvSize = 0;
  int32_t maxSvSize = 0;
  bool fusionSelected = false;
  bool inversionSelected = false;
};

// The whole round trip. A command that fails (a non-zero exit, a signal, an
// empty command) is reported and counts as one that wrote nothing: the
// candidates' lines are still written. A command that cannot be started
// gives "Error in realigning" and no candidate or clip line. Throws
// RuntimeError when an exchange file cannot be made, opened or written.
void runRealignRoundTrip(const RealignContext& ctx);

// The size-filtered lines of the candidates, "IS", "ID", "DS", "DD" in turn.
void writeCandidateCalls(const RealignContext& ctx);

}  // namespace sv
