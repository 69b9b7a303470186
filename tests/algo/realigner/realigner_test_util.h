// Helpers of the realigner tests: reads from CIGAR text at given positions,
// a writer that keeps what it is given, and known-site records from text.
#pragma once

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/bam_writer/read_writer.h"
#include "readdata/read/read_test_util.h"
#include "readdata/vcf_field_iterator.h"
#include "tests/base/printed_text.h"

// Keeps a copy of every record written; fails every write when told to.
class CapturingWriter : public ReadWriter {
 public:
  CapturingWriter() : ReadWriter("captured.bam", WriterOptions()) { currentPath_ = "captured.bam"; }
  ~CapturingWriter() override {
    for (BamRecord* b : records) freeBamRecord(b);
  }
  int close() override { return 0; }
  int write(const BamRecord& record) override {
    if (fail) {
      setError(5, "Input/output error");
      return -1;
    }
    records.push_back(bam1_dup(&record));
    return 0;
  }
  void setAsync(thread_coop*) override {}

  std::vector<BamRecord*> records;
  bool fail = false;
};

// A known-sites line ("chr\tpos\tid\tref\talt...") parsed in place.
struct SiteLine {
  explicit SiteLine(const std::string& line) : text(line.begin(), line.end()) {
    text.push_back('\0');
    if (event.parse(text.data()) != 0) std::abort();
  }
  std::vector<char> text;
  VCFCacheEvent event;
};

// Text of a tag's value as SAM prints it ("i:5", "Z:10M"), "" when absent.
inline std::string tagText(const BamRecord* b, const char tag[2]) {
  const uint8_t* p = bam1_aux_get(b, tag);
  if (!p) return "";
  char buf[256];
  bam1_aux_format(buf, sizeof buf, p - 2);
  return std::string(buf).substr(3);
}

// A read with the given bases and qualities (Phred values); "" qualities
// give 30 everywhere.
inline std::unique_ptr<BAMRead> makeSeqRead(const char* name, uint32_t pos, const char* cigar, const std::string& bases,
                                            const std::vector<uint8_t>& quals = {}, uint32_t flag = 0,
                                            uint32_t mapq = 60) {
  std::vector<uint32_t> ops = parseCigarText(cigar);
  int rlen = 0;
  for (uint32_t w : ops)
    if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int>(w >> 4);
  std::vector<uint8_t> q = quals.empty() ? std::vector<uint8_t>(bases.size(), 30) : quals;
  RecordPtr rec(newBamRecord());
  if (bam1_build(rec.get(), name, static_cast<int>(strlen(name)), flag, 0, static_cast<int32_t>(pos),
                 static_cast<int32_t>(pos) + (rlen ? rlen : 1), mapq, static_cast<int>(ops.size()), ops.data(), -1,
                 -1, 0, static_cast<int32_t>(bases.size()), bases.data(), q.data(), 0, nullptr) != 0)
    std::abort();
  return std::make_unique<BAMRead>(rec.get(), nullptr, false);
}
