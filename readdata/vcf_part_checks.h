// Checks of a merge's partial outputs as files, apart from the lines the scan
// checks: what each part is (a VCF, compressed or plain, whole up to its BGZF
// end-of-file block), before the merge opens its output; and whether a part's
// own index still describes its text.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "readdata/iohandle/genome_index.h"
#include "readdata/vcf_part_scan.h"

class IOHandle;

// How a merge reads its parts.
enum class VcfPartReading {
  // Through each part's index, as files of the output's kind (compressed
  // when the output's name ends in ".gz"): the VCF writers' --merge.
  kIndexedAsOutput,
  // Whole, compressed or plain as their bytes are: the evidence merges.
  kWhole,
};

// Refuses, before anything is read for the merge or written, an output that
// names an existing part or group of any kind whose ranges are not the parts'
// (the first job's part that a glob put first: refuseOutputThatIsAPart), a
// part that is
// not a VCF (a BAM that a glob caught), a compressed part without its BGZF
// end-of-file block (cut short), and, kIndexedAsOutput, a part compressed
// where the output is plain or the reverse. A part that cannot be opened is
// left to the merge, which names it. Throws RuntimeError naming the part.
// recordKind: what tells the merge's own kind of output from another kind
// whose headers are the same (MergeOutputKind::recordKind).
void checkVcfMergeParts(const std::string& name, const std::string& outputPath, const std::vector<std::string>& parts,
                        VcfPartReading reading,
                        const std::function<std::string(const std::string&)>& recordKind = nullptr);

// What a merge adds to "Failed to load index for file PATH" when the part
// itself is not there, which its index's absence would hide: ": the partial
// file PATH does not exist"; empty otherwise (and for a remote part).
std::string missingPartText(const char* path);
// The whole cause after "Failed to load index for file PATH" once loaded
// failed to load PATH's index: missingPartText, or, for a plain part changed
// after its .idx was written (a .tbi records no size), "; the index of file
// PATH does not match it: index it again".
std::string failedPartIndexText(const char* path, const GenomeIndex& loaded);

// Where a part's own index disagrees with its text (scanVcfPart's layout of
// it under rules, read through in): a contig with records in one and none in
// the other, a contig whose records do not begin where the index says, or
// records that reach past the file's end in the index. Returns the cause and
// its remedy; empty when they agree. Moves in.
std::string vcfPartIndexMismatch(GenomeIndex& index, const VcfPartLayout& layout, IOHandle* in,
                                 const VcfPartRules& rules);
