// libFuzzer target for the merge-part reader and the merges behind it: the
// input is a partial output of a sharded run. It is read as an evidence part
// and merged as one; then indexed and merged as a GVCF partial after a
// partial made of its own header and a few blocks of its first contig (so
// that the headers agree and the input's blocks meet an open block).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/failure_cleanup.h"
#include "fuzz/fuzz_file.h"
#include "readdata/gvcf_writer.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/vcf_file_indexer.h"
#include "readdata/vcf_file_merge.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_part_scan.h"

namespace {

void removeWithIndexes(const std::string& path) {
  for (const char* index : {"", ".idx", ".tbi"}) {
    unlink((path + index).c_str());
    keepOnFailure(path + index);
  }
}

// The input's header, its first contig line's ID and its column count.
std::string headerOf(const std::string& text, std::string& contig, int& columns) {
  std::string header;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;
    const std::string line = text.substr(at, nl + 1 - at);
    if (line[0] != '#') break;
    header += line;
    if (contig.empty() && line.starts_with("##contig=<ID=")) contig = line.substr(13, line.find_first_of(",>") - 13);
    if (line.starts_with("#CHROM")) {
      columns = 1;
      for (char c : line) columns += c == '\t';
      break;
    }
    at = nl + 1;
  }
  return header;
}

// Blocks [0, 10) and [10, 20) of contig, the second left open.
std::string firstPartial(const std::string& header, const std::string& contig, int columns) {
  std::string body = "#FGQB\t5\t20\t30\t" + contig + "\t1\tA4\t7x5\t25x5\t0,25,250\n";
  std::string line = contig + "\t6\t.\tC\t<NON_REF>\t.\t.\tEND=10";
  if (columns >= 10) line += "\tGT:DP:GQ:MIN_DP:PL";
  for (int c = 10; c <= columns; ++c) line += "\t0/0:8:25:8:0,25,250";
  body += line + "\n";
  body += "#FGQB\t10\t20\t30\t" + contig + "\t11\tG9\t6x10\t24x10\t0,24,240\n";
  return header + body;
}

void evidenceMerge(const std::string& part) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(part.c_str(), "r"));
  VCFHeader header;
  if (!in || !header.read(in.get())) return;
  const auto groups = header.getContigs();
  if (groups.empty()) return;
  const std::vector<Contig>& contigs = groups.begin()->second;
  std::map<std::string, uint32_t> numbers;
  for (size_t i = 0; i < contigs.size(); ++i) numbers.emplace(contigs[i].name, static_cast<uint32_t>(i));
  VcfPartRules rules;
  rules.blockLines = false;
  rules.contigNumbers = &numbers;
  rules.skipUnlistedContigs = true;
  (void)scanVcfPart(in.get(), "fuzz", part, rules);
  const std::string out = part + ".merged.vcf";
  try {
    mergeVcfFilesByRegion("fuzz", contigs, {part}, out.c_str(), nullptr, 1, nullptr);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s", e.what());
  }
  removeWithIndexes(out);
}

void gvcfMerge(const std::string& text, const std::string& part) {
  std::string contig;
  int columns = 0;
  const std::string header = headerOf(text, contig, columns);
  if (contig.empty() || columns < 8) return;
  const std::string firstText = firstPartial(header, contig, columns);
  const std::string firstPath = fuzzFile(reinterpret_cast<const uint8_t*>(firstText.data()), firstText.size(),
                                         ".first.g.vcf");
  const std::string out = part + ".merged.g.vcf";
  GVCFWriter writer("fuzz", {"vcf", false, true, false});
  try {
    indexVcfFile({"fuzz", nullptr}, firstPath.c_str(), nullptr);
    indexVcfFile({"fuzz", nullptr}, part.c_str(), nullptr);
    writer.open(out.c_str());
    writer.merge(firstPath.c_str());
    writer.merge(part.c_str());
    writer.close();
  } catch (const std::exception& e) {
    fprintf(stderr, "%s", e.what());
    writer.closeAfterFailure(true);
  }
  removeWithIndexes(firstPath);
  removeWithIndexes(out);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string part = fuzzFile(data, size, ".g.vcf");
  // The messages go to the replay's log.
  try {
    evidenceMerge(part);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s", e.what());
  }
  try {
    gvcfMerge(std::string(reinterpret_cast<const char*>(data), size), part);
  } catch (const std::exception& e) {
    fprintf(stderr, "%s", e.what());
  }
  removeWithIndexes(part);
  return 0;
}
