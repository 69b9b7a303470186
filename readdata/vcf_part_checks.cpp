#include "readdata/vcf_part_checks.h"

#include <algorithm>
#include <cstring>

#include "base/line_buffer.h"
#include "readdata/iohandle/io_handle.h"

namespace {

// Gives a contig index back to its index however the caller leaves.
struct HeldContig {
  GenomeIndex& index;
  GenomeIndex::ContigIndex* ci;
  HeldContig(GenomeIndex& i, const char* name) : index(i), ci(i.getContigIndex(name)) {}
  ~HeldContig() { index.releaseContigIndex(ci); }
  HeldContig(const HeldContig&) = delete;
  HeldContig& operator=(const HeldContig&) = delete;
  bool hasRecords() const { return ci != nullptr && ci->count() > 0; }
};

// Empty when the contig's range in the index begins with its first record; a
// stale index (the file changed after it was made) would have the merge copy
// other bytes.
std::string startMismatch(IOHandle* in, const GenomeIndex::ContigIndex* ci, const std::string& firstRecord) {
  LineBuffer line;
  int64_t got = in->seek(ci->startOffset(), 0) < 0 ? -1 : 0;
  // A peer's index (tabix) starts a range after the record before it, so at
  // the block lines of a partial GVCF that was compressed again (bgzip).
  while (got >= 0 && (got = in->getline(&line.data, &line.capacity, '\n')) > 0 && line.data[0] == '#') {
  }
  if (got >= 0 && static_cast<size_t>(got) >= firstRecord.size() &&
      std::memcmp(line.data, firstRecord.data(), firstRecord.size()) == 0)
    return {};
  // An offset of another file can lie where no compressed block starts.
  const std::string cause = got < 0 ? std::string(" (") + in->errorString() + ")" : std::string();
  return "contig " + ci->name() + " does not begin where the index says" + cause + "; index the file again";
}

}  // namespace

std::string vcfPartIndexMismatch(GenomeIndex& index, const VcfPartLayout& layout, IOHandle* in,
                                 const VcfPartRules& rules) {
  // The records of contigs the scan skips are not in the layout.
  auto scanned = [&](const char* contig) {
    return !rules.skipUnlistedContigs || rules.contigNumbers == nullptr || rules.contigNumbers->count(contig) != 0;
  };
  for (const Contig& contig : index.contigs()) {
    const HeldContig held(index, contig.name);
    if (held.hasRecords() && scanned(contig.name) &&
        std::none_of(layout.contigs.begin(), layout.contigs.end(),
                     [&](const VcfPartContig& pc) { return pc.name == contig.name; }))
      return "contig " + std::string(contig.name) + " has records in the index, none in the file; index the file again";
  }
  for (const VcfPartContig& pc : layout.contigs) {
    const HeldContig held(index, pc.name.c_str());
    // A loaded .tbi tells only whether a contig has records, not how many.
    if (held.hasRecords() != (pc.records > 0))
      return "contig " + pc.name + " has " + (held.hasRecords() ? "some" : "no") + " records in the index, " +
             std::to_string(pc.records) + " in the file; index the file again";
    if (pc.records == 0) continue;
    std::string cause = startMismatch(in, held.ci, pc.firstRecord);
    if (!cause.empty()) return cause;
    // Where the reader stands after the last line is the furthest an index
    // of the whole file can point (a writer may name the next block's start).
    if (held.ci->endOffset() > layout.end)
      return "contig " + pc.name +
             " reaches past the end of the file in the index: the file was cut short, or the index is of another "
             "file (index the file again if it is whole, else write the part again)";
  }
  return {};
}
