// Small VCF files written with their genome index the way the VCF writers
// build one, read back through an index, and checked against a plain filter.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "readdata/iohandle/genome_index.h"
#include "readdata/iohandle/io_handle.h"

namespace index_fixture {

struct Record {
  std::string chrom;
  uint32_t start;  // 0-based
  uint32_t end;    // exclusive: start + REF length
  std::string id;
  std::string line;  // with its newline
};

inline std::vector<std::string> splitByTab(const std::string& line) {
  std::vector<std::string> fields;
  size_t at = 0;
  for (size_t tab; (tab = line.find('\t', at)) != std::string::npos; at = tab + 1)
    fields.push_back(line.substr(at, tab - at));
  fields.push_back(line.substr(at));
  return fields;
}

// What identifies a record across tools: CHROM, POS, ID, REF and ALT.
inline std::string recordKey(const std::string& line) {
  size_t at = 0;
  for (int i = 0; i < 5 && at != std::string::npos; ++i) at = line.find('\t', at + (i ? 1 : 0));
  std::string key = line.substr(0, at);
  while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
  return key;
}

struct ContigSpec {
  std::string name;
  uint32_t length;
};

// Deterministic little generator (the same stream on every platform).
class Lcg {
 public:
  explicit Lcg(uint64_t seed) : x_(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t next(uint32_t bound) {
    x_ = x_ * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>((x_ >> 33) % bound);
  }

 private:
  uint64_t x_;
};

// perContig records per contig in position order: mostly SNVs, some
// deletions up to 80 bases, clusters of records at one position, and gaps.
inline std::vector<Record> makeRecords(const std::vector<ContigSpec>& contigs, int perContig, uint64_t seed) {
  Lcg rng(seed);
  std::vector<Record> out;
  int id = 0;
  for (const ContigSpec& c : contigs) {
    uint32_t pos = rng.next(20000);
    for (int i = 0; i < perContig; ++i) {
      uint32_t step = rng.next(10) == 0 ? rng.next(200000) : rng.next(3000);
      if (rng.next(20) == 0) step = 0;
      pos += step;
      if (pos + 100 >= c.length) break;
      uint32_t len = rng.next(8) == 0 ? 1 + rng.next(80) : 1;
      std::string ref(len, 'A');
      for (char& b : ref) b = "ACGT"[rng.next(4)];
      Record r{c.name, pos, pos + len, "r" + std::to_string(id++), ""};
      r.line = c.name + "\t" + std::to_string(pos + 1) + "\t" + r.id + "\t" + ref + "\t" + (ref[0] == 'T' ? "G" : "T") +
               "\t50\tPASS\tDP=" + std::to_string(rng.next(100)) + "\n";
      out.push_back(r);
    }
  }
  return out;
}

inline std::string vcfHeader(const std::vector<ContigSpec>& contigs) {
  std::string h = "##fileformat=VCFv4.2\n##INFO=<ID=DP,Number=1,Type=Integer,Description=\"Depth\">\n";
  for (const ContigSpec& c : contigs) h += "##contig=<ID=" + c.name + ",length=" + std::to_string(c.length) + ">\n";
  return h + "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\n";
}

inline std::vector<Contig> contigList(const std::vector<ContigSpec>& contigs) {
  std::vector<Contig> list;
  for (const ContigSpec& c : contigs) list.push_back({c.name.c_str(), 0, c.length});
  return list;
}

// Writes records through out and returns one per-contig index per contig
// met, each opened at the contig's first record and closed after its last,
// in the writers' calling order. Does not register them.
inline std::vector<GenomeIndex::ContigIndex*> writeRecords(IOHandle* out, const GenomeIndex& index,
                                                           const std::vector<Record>& records, size_t from,
                                                           size_t to) {
  std::vector<GenomeIndex::ContigIndex*> made;
  for (size_t i = from; i < to; ++i) {
    const Record& r = records[i];
    if (made.empty() || made.back()->name() != r.chrom) {
      if (!made.empty()) made.back()->startBin();
      made.push_back(index.newContigIndex(r.chrom.c_str()));
      made.back()->setOffset(out->seek(0, 1));
    }
    EXPECT_EQ(out->write(r.line.data(), static_cast<int64_t>(r.line.size())), static_cast<int64_t>(r.line.size()));
    made.back()->add(r.start, r.end, out->seek(0, 1));
  }
  if (!made.empty()) made.back()->startBin();
  return made;
}

// A whole file in one pass: header, records, index saved beside it.
inline void writeIndexedFile(const std::string& path, GenomeIndex& index, const std::vector<ContigSpec>& contigs,
                             const std::vector<Record>& records) {
  std::unique_ptr<IOHandle> out(openIOHandleByName(path.c_str(), "w"));
  ASSERT_TRUE(out);
  index.setContigs(contigList(contigs));
  std::string header = vcfHeader(contigs);
  ASSERT_EQ(out->write(header.data(), static_cast<int64_t>(header.size())), static_cast<int64_t>(header.size()));
  for (GenomeIndex::ContigIndex* ci : writeRecords(out.get(), index, records, 0, records.size()))
    index.addContigIndex(ci);
  ASSERT_EQ(out->close(), 0);
  ASSERT_TRUE(index.saveIndices(path.c_str()));
}

// The same file from parts: each part written on its own (no header), then
// appended per contig with copyFrom and its per-contig indexes merged.
inline void writeFromParts(const std::string& path, GenomeIndex& index, const std::vector<ContigSpec>& contigs,
                           const std::vector<Record>& records, const std::vector<size_t>& cuts) {
  std::unique_ptr<IOHandle> out(openIOHandleByName(path.c_str(), "w"));
  ASSERT_TRUE(out);
  index.setContigs(contigList(contigs));
  std::string header = vcfHeader(contigs);
  ASSERT_EQ(out->write(header.data(), static_cast<int64_t>(header.size())), static_cast<int64_t>(header.size()));
  GenomeIndex::ContigIndex* current = nullptr;
  for (size_t p = 0; p + 1 < cuts.size(); ++p) {
    std::string partPath = path + ".part" + std::to_string(p) + (path.ends_with(".gz") ? ".gz" : "");
    std::vector<GenomeIndex::ContigIndex*> parts;
    {
      std::unique_ptr<IOHandle> part(openIOHandleByName(partPath.c_str(), "w"));
      ASSERT_TRUE(part);
      parts = writeRecords(part.get(), index, records, cuts[p], cuts[p + 1]);
      ASSERT_EQ(part->close(), 0);
    }
    std::unique_ptr<IOHandle> in(openIOHandleByName(partPath.c_str(), "r"));
    ASSERT_TRUE(in);
    for (GenomeIndex::ContigIndex* pc : parts) {
      if (current == nullptr || current->name() != pc->name()) {
        if (current != nullptr) {
          current->startBin();
          index.addContigIndex(current);
        }
        current = index.newContigIndex(pc->name().c_str());
        current->setOffset(out->seek(0, 1));
      }
      OffsetMap map;
      ASSERT_EQ(out->copyFrom(in.get(), pc->startOffset(), pc->endOffset(), &map), 0);
      current->addIndex(*pc, map);
      delete pc;
    }
    std::remove(partPath.c_str());
  }
  if (current != nullptr) {
    current->startBin();
    index.addContigIndex(current);
  }
  ASSERT_EQ(out->close(), 0);
  ASSERT_TRUE(index.saveIndices(path.c_str()));
}

// Keys of the records overlapping [start, end) on chrom, found through the
// index's chunks and read from the data file.
inline std::set<std::string> queryKeys(GenomeIndex& index, const std::string& path, const std::string& chrom,
                                       uint32_t start, uint32_t end) {
  std::set<std::string> keys;
  GenomeIndex::ContigIndex* ci = index.getContigIndex(chrom.c_str());
  if (ci == nullptr) return keys;
  std::vector<GenomeIndex::Chunk> chunks;
  bool any = ci->query(start, end, chunks);
  EXPECT_EQ(any, !chunks.empty());
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  EXPECT_TRUE(in);
  char* line = nullptr;
  size_t capacity = 0;
  for (const GenomeIndex::Chunk& c : chunks) {
    EXPECT_EQ(in->seek(c.begin, 0), c.begin);
    while (in->seek(0, 1) < c.end && in->getline(&line, &capacity, '\n') > 0) {
      // Indexes of other tools may point bins before the first record at the header.
      if (line[0] == '#') continue;
      auto fields = splitByTab(line);
      if (fields.size() < 5 || fields[0] != chrom) break;
      uint32_t s = static_cast<uint32_t>(std::stoul(fields[1])) - 1;
      if (s >= end) break;
      if (s + fields[3].size() > start) keys.insert(recordKey(line));
    }
  }
  free(line);
  index.releaseContigIndex(ci);
  return keys;
}

inline std::set<std::string> bruteForce(const std::vector<Record>& records, const std::string& chrom, uint32_t start,
                                        uint32_t end) {
  std::set<std::string> keys;
  for (const Record& r : records)
    if (r.chrom == chrom && r.start < end && r.end > start) keys.insert(recordKey(r.line));
  return keys;
}

struct Region {
  std::string chrom;
  uint32_t start, end;  // 0-based, exclusive
  std::string text() const { return chrom + ":" + std::to_string(start + 1) + "-" + std::to_string(end); }
};

// Random regions: small and large, some on record clusters, some past the data.
inline std::vector<Region> randomRegions(const std::vector<ContigSpec>& contigs, const std::vector<Record>& records,
                                         int n, uint64_t seed) {
  Lcg rng(seed);
  std::vector<Region> out;
  for (int i = 0; i < n; ++i) {
    const ContigSpec* c = &contigs[rng.next(static_cast<uint32_t>(contigs.size()))];
    uint32_t start = rng.next(c->length - 1);
    if (i % 4 == 0 && !records.empty()) {
      const Record& r = records[rng.next(static_cast<uint32_t>(records.size()))];
      for (const ContigSpec& s : contigs)
        if (s.name == r.chrom) c = &s;
      start = r.start + rng.next(3);
    }
    uint32_t len = rng.next(4) == 0 ? 1 + rng.next(2000000) : 1 + rng.next(20000);
    start = std::min(start, c->length - 1);
    out.push_back({c->name, start, std::min(c->length, start + len)});
  }
  return out;
}

}  // namespace index_fixture
