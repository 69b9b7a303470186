// RunSvCore: the structural-variant core, run once after the read pass. It
// loads the tumor breakpoint evidence, runs the calling stages in a fixed
// order over the run's shared state, writes every call unsorted and sorts the
// file into the SV VCF.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "algo/sv/tnsv.h"
#include "readdata/contig.h"

class FAHandle;
class ReadCache;
class thread_coop;

namespace sv {

// The settings the core works with, derived once from the caller's record.
struct SvCoreSettings {
  TNsvParamBlock block;    // the caller's values
  std::string svType;      // the sv_type text as given
  int32_t maxSvSize = 0;   // MaxSVSize when set, else 1,000,000 (symbolic) or 2,147,483,647
  float minMapQ = 0;       // min_mapQ when set, else 6 (breakend mode) or -1
  bool del = false, inv = false, dup = false, fus = false;
  int32_t seedLength = 0;  // minMatchLen rounded up to a multiple of 4, at most 20
  bool symbolic() const { return block.syn_mode != 0; }
};
SvCoreSettings svCoreSettings(const TNsv::OncoSVAlgoParam& param);

// The stage numbers a run with these settings goes through, in order.
std::vector<int> svCoreStagesToRun(const SvCoreSettings& settings, bool hasMapCommand);

// Runs the core (see the stage table in sv_core.cpp). samples holds the
// normal name (may be empty: single-sample output) then the tumor name;
// realignBase is an existing temporary file, removed at the end, after which
// the realignment round trip names its exchange files (in tempDir); with
// mapCommand that round trip runs the command on them with referencePath as
// its argument (sv_realign.h), and a command that fails is reported and
// survived; prefixes name the coverage files (may be empty); contigs are the
// reference's, in order.
// Leaves the sorted SV VCF (with its index when outPath ends in ".gz") at
// outPath and no temporary file. Returns 0. Throws RuntimeError when a stage
// the settings ask for is not built yet, when a temporary file cannot be made
// ("Failed to open file %s: %s") or written ("Failed to close file %s: %s"),
// and what the evidence readers and the sort throw.
int RunSvCore(const std::string& name, thread_coop* pool, const std::string& dataPath, const std::string& matePath,
              const std::string& outPath, const TNsv::OncoSVAlgoParam& param, const std::array<std::string, 2>& samples,
              const std::optional<std::string>& mapCommand, const std::string& referencePath,
              const std::string& realignBase, const std::vector<std::string>& prefixes,
              const std::vector<Contig>& contigs, bool verbose, FAHandle* reference, ReadCache* reads,
              int32_t tumorSample, const TNsv::OncoSVAlgoParam& algoParam, const std::string& tempDir);

// A temporary file of the core, made by tempfile in dir and open for writing.
struct SvTempFile {
  std::string path;
  FILE* stream = nullptr;
};
// Throws RuntimeError "Failed to open file %s: %s" when dir cannot take it.
SvTempFile openSvTempFile(const std::string& dir, const std::string& name, int suffixLength);
// Flushes and closes; a write error or a failed close throws RuntimeError
// "Failed to close file %s: %s" (the stream is closed either way).
void closeSvTempFile(SvTempFile& file);

// Removes a file at the end of the run or when the run fails.
struct SvRemovedFile {
  std::string path;
  void remove() noexcept;
  ~SvRemovedFile() { remove(); }
};

}  // namespace sv
