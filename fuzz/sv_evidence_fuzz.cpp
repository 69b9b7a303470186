// libFuzzer target for the SV evidence line reader: the input is an evidence
// VCF (data or mate lines), scanned as either kind, indexed in place, checked
// against a two-contig reference and loaded in both call modes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "algo/sv/sv_core_load.h"
#include "algo/sv/sv_evidence_lines.h"
#include "fuzz/fuzz_file.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_file_indexer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Contig> kContigs{{"w20", 0, 30000}, {"x20", 0, 20000}};
  const std::string path = fuzzFile(data, size, ".vcf");
  for (sv::EvidenceFile kind : {sv::EvidenceFile::kData, sv::EvidenceFile::kMate}) {
    try {
      (void)sv::scanEvidenceFile("fuzz", path, kind);
    } catch (const std::exception&) {
    }
  }
  try {
    indexVcfFile({"fuzz", nullptr}, path.c_str(), nullptr);
    for (bool symbolic : {true, false}) {
      VCFCache cache(path, GenomeIndex::Param());
      try {
        sv::checkEvidenceContigs("fuzz", cache, path, kContigs);
      } catch (const std::exception&) {
      }
      sv::PackedWordArena arena;
      sv::SvRecordLists lists;
      (void)sv::loadBreakpoints(cache, path, kContigs, symbolic, symbolic ? -1.0f : 6.0f, arena, lists);
      sv::SvContigList contigList;
      (void)sv::buildContigTable(kContigs, lists, contigList);
      (void)sv::countSupportAbove(lists, 3);
    }
  } catch (const std::exception&) {
  }
  for (const char* index : {"", ".idx", ".tbi"}) unlink((path + index).c_str());
  return 0;
}
