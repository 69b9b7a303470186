// Hand-built reads and read groups for the metrics tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "readdata/read/read_test_util.h"
#include "readdata/sam_header.h"

// A read group whose header knows two contigs, c1 and c2, of 100000 bases.
struct MetricsTestGroup {
  MetricsTestGroup() {
    header = std::make_unique<SamHeader>(std::vector<SamHeaderSource>{}, std::vector<ReadHeaderModifier*>{}, 1);
    header->contigs.push_back({"c1", 0, 1000000});
    header->contigs.push_back({"c2", 0, 1000000});
    group.header = header.get();
  }
  std::unique_ptr<SamHeader> header;
  ReadGroupRecord group;
};

// A read with the given bases (its CIGAR must fit them).
inline std::unique_ptr<BAMRead> makeReadWithBases(RecordSpec spec, const std::string& bases,
                                                  const ReadGroupRecord* group, const std::vector<uint8_t>& quals = {}) {
  std::vector<uint32_t> cigar = parseCigarText(spec.cigar);
  int rlen = 0;
  for (uint32_t w : cigar)
    if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int>(w >> 4);
  std::vector<uint8_t> q = quals.empty() ? std::vector<uint8_t>(bases.size(), static_cast<uint8_t>(spec.qual)) : quals;
  RecordPtr rec(newBamRecord());
  const int32_t end = static_cast<int32_t>(spec.pos) + (rlen ? rlen : 1);
  if (bam1_build(rec.get(), spec.name, static_cast<int>(std::strlen(spec.name)), spec.flag, spec.tid,
                 static_cast<int32_t>(spec.pos), end, spec.mapq, static_cast<int>(cigar.size()), cigar.data(), spec.mtid,
                 spec.mpos, spec.isize, static_cast<int>(bases.size()), bases.data(), q.data(),
                 static_cast<int32_t>(spec.aux.size()), reinterpret_cast<const uint8_t*>(spec.aux.data())) != 0)
    std::abort();
  return std::make_unique<BAMRead>(rec.get(), group, false);
}

// Raw bytes of one integer tag (type 'i').
inline std::string intTag(const char* tag, int32_t value) {
  std::string t(tag, 2);
  t += 'i';
  t.append(reinterpret_cast<const char*>(&value), 4);
  return t;
}

// The values of one tab-separated row.
inline std::vector<std::string> fieldsOf(const std::string& row) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t tab; (tab = row.find('\t', at)) != std::string::npos; at = tab + 1) out.push_back(row.substr(at, tab - at));
  out.push_back(row.substr(at));
  return out;
}
