// The first stages of the SV core: the data evidence read back into
// breakpoint records, the contig numbering every stage uses, and the read
// support threshold chosen from the amount of evidence.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "algo/sv/packed_word_arena.h"
#include "algo/sv/sv_point_record.h"
#include "algo/sv/sv_record_lines.h"
#include "readdata/contig.h"

class VCFCache;

namespace sv {

// Lines read (loaded or dropped), records made, lines skipped among those
// read (readDataEvidence refuses them; scanEvidenceFile reports them), and
// lines beside them on contigs the reference does not have.
struct SvLoadCounts {
  uint64_t read = 0;
  uint64_t loaded = 0;
  uint64_t skipped = 0;
  uint64_t offReference = 0;
};

// Reads the evidence of every contig of contigs, in 1,000-base windows, into
// records appended to lists[contig] (a line is taken from the window that
// holds its start). In symbolic-call mode every record is kept; otherwise only
// those whose mean mapping quality, as floats, is above minMapQ. Lines that
// readDataEvidence refuses are skipped without a word (scanEvidenceFile
// reports them); lines on contigs not in contigs are counted with a warning
// naming path (countOffReference). Throws what the cache throws.
SvLoadCounts loadBreakpoints(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs,
                             bool symbolic, float minMapQ, PackedWordArena& arena, SvRecordLists& lists);

// The lines of the cache's contigs that are not in contigs, which no load
// reaches; warns naming path and the count when there are any.
uint64_t countOffReference(VCFCache& cache, const std::string& path, const std::vector<Contig>& contigs);

// Refuses evidence whose contig lines are not the reference's (each mismatch
// is printed on standard error): nothing of it would be loaded. No contigs:
// nothing to check. Throws RuntimeError naming name and path.
void checkEvidenceContigs(const std::string& name, VCFCache& cache, const std::string& path,
                          const std::vector<Contig>& contigs);

// Records, over all contigs, whose support is above minSupport.
uint64_t countSupportAbove(const SvRecordLists& lists, uint32_t minSupport);
// The automatic min_read_support for c3 records of support above 3.
int32_t autoMinReadSupport(uint64_t c3);
// The third stage's minSeedSupport for the same count.
int32_t minSeedSupportFor(uint64_t c3);

// Numbers the contigs of lists (name order) that are reference contigs
// (contigs; the last of a repeated name) 0, 1, ...; contigList receives a
// pointer to each numbered contig, in number order. Other names are left out.
std::map<std::string, int32_t, std::less<>> buildContigTable(const std::vector<Contig>& contigs,
                                                             const SvRecordLists& lists, SvContigList& contigList);

}  // namespace sv
