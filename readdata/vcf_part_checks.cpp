#include "readdata/vcf_part_checks.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/url_mask.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/iohandle/genome_index_internal.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/merge_output_check.h"

namespace {

// The first bytes of the file's data (decompressed when it is BGZF); false
// when they cannot be read.
bool readStart(IOHandle* in, char* head, size_t size, size_t& got) {
  got = 0;
  while (got < size) {
    const int64_t n = in->read(head + got, static_cast<int64_t>(size - got));
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return true;
}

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

void checkVcfMergeParts(const std::string& name, const std::string& outputPath, const std::vector<std::string>& parts,
                        VcfPartReading reading, const std::function<std::string(const std::string&)>& recordKind) {
  // A part taken as the output (part*.vcf.gz puts the first job's first),
  // of this kind or any other, or a group. The parts' ranges are read only
  // when there is a file to compare them with.
  struct stat st;
  if (stat(outputPath.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    std::vector<RangedPart> ranged;
    for (const std::string& part : parts) ranged.push_back({part, vcfFileRanges(part, name), {}, false});
    MergeOutputKind own;
    if (!parts.empty()) own.vcfPart = parts[0];
    own.recordKind = recordKind;
    refuseOutputThatIsAPart(name, outputPath, ranged, "part*.vcf.gz", own);
  }
  const bool outputCompressed = gindex_detail::lastExtension(outputPath.c_str()) == "gz";
  for (const std::string& part : parts) {
    const char* path = part.c_str();
    std::unique_ptr<IOHandle> in(openIOHandle(path, "r"));
    if (!in) continue;
    const bool compressed = isBgzfFile(path);
    if (compressed) {
      auto* bgzf = new BGZFHandle(in.release(), -1);
      in.reset(bgzf);
      // Blocks cut off at a block boundary leave whole lines and a valid
      // file: only the missing end-of-file block tells.
      if (!bgzf->hasEOFMarker())
        throw RuntimeError(formatErrorMessage(
            "%s: Cannot merge file %s: the BGZF end-of-file marker is absent: the file is cut short (write the part "
            "again)\n",
            name.c_str(), path));
    }
    char head[16];
    size_t got = 0;
    if (!readStart(in.get(), head, sizeof head, got)) continue;
    const std::string_view start(head, got);
    if (!start.starts_with("##fileformat=VCF")) {
      const char* what = start.starts_with(std::string_view("BAM\1", 4)) ? "it is a BAM file, not a VCF"
                                                                          : "it is not a VCF (it does not begin with "
                                                                            "\"##fileformat=VCF\")";
      if (reading == VcfPartReading::kIndexedAsOutput)
        throw RuntimeError(formatErrorMessage("%s: Failed to load index for file %s: %s, and so no part of this merge\n",
                                              name.c_str(), path, what));
      throw RuntimeError(formatErrorMessage("%s: Cannot merge file %s: %s, and so no part of this merge\n",
                                            name.c_str(), path, what));
    }
    // The parts are read as files of the output's kind, their indexes
    // looked for under the names that kind has.
    if (reading == VcfPartReading::kIndexedAsOutput && compressed != outputCompressed)
      throw RuntimeError(formatErrorMessage(
          "%s: Failed to load index for file %s: the parts and the output of a merge must both be compressed or both "
          "plain, and %s is %s while the output %s is %s (%s)\n",
          name.c_str(), path, path, compressed ? "compressed" : "plain", outputPath.c_str(),
          outputCompressed ? "compressed" : "plain",
          outputCompressed ? "name the output without .gz" : "name the output with .gz"));
  }
}

std::string missingPartText(const char* path) {
  struct stat st;
  if (isRemoteName(path) || stat(path, &st) == 0 || errno != ENOENT) return std::string();
  return std::string(": the partial file ") + path + " does not exist";
}

std::string failedPartIndexText(const char* path, const GenomeIndex& loaded) {
  if (loaded.dataChanged()) return std::string("; the index of file ") + path + " does not match it: index it again";
  return missingPartText(path);
}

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
