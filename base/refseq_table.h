// RefSeq gene table: coding transcripts of a 16-column refGene file, looked up
// by range to find the genes whose exons overlap it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct RefSeqGene;

// One kept line of the file. Coordinates are as written: 0-based, end exclusive.
struct RefSeqTranscript {
  // Values of the cdsStartStat and cdsEndStat columns.
  enum CdsStat { kNone = 0, kUnknown = 1, kIncomplete = 2, kComplete = 3 };

  const char* chrom = nullptr;  // a key of the table's contig map
  int32_t txStart = 0;
  int32_t txEnd = 0;
  int32_t cdsStart = 0;
  int32_t cdsEnd = 0;
  int32_t exonCount = 0;
  std::vector<int32_t> exonStarts;  // each exactly exonCount long
  std::vector<int32_t> exonEnds;
  std::vector<int32_t> exonFrames;
  int cdsStartStat = kNone;
  int cdsEndStat = kNone;
  RefSeqGene* gene = nullptr;
};

// One distinct name2 value, numbered from 0 in order of its first kept transcript.
struct RefSeqGene {
  int32_t number = -1;
  std::string name;
  std::vector<RefSeqTranscript*> transcripts;  // in file order
};

class RefSeqTable {
 public:
  RefSeqTable() = default;
  RefSeqTable(const RefSeqTable&) = delete;
  RefSeqTable& operator=(const RefSeqTable&) = delete;

  // Loads a local, uncompressed refGene file. Keeps transcripts whose cds start
  // and end status are "incmpl" or "cmpl" and whose cdsStart != cdsEnd. On
  // failure prints the reason naming the file and returns false; transcripts
  // kept so far stay.
  bool load(const char* path);

  // Genes of the transcripts on contig that have an exon overlapping
  // [start, end): once per transcript with countMultiple, else once per gene in
  // order of first appearance. out is cleared first; true when not empty.
  bool query(const char* contig, int32_t start, int32_t end, std::vector<RefSeqGene*>& out,
             bool countMultiple) const;

  // Transcripts on contig, in file order, with an exon overlapping
  // [start, end). out is cleared first; true when not empty.
  bool findTranscripts(const char* contig, int32_t start, int32_t end,
                       std::vector<RefSeqTranscript*>& out) const;

  // Indexed by gene number; filled at the end of a successful load.
  const std::vector<RefSeqGene*>& genes() const { return genesByNumber_; }

 private:
  std::map<std::string, std::vector<std::unique_ptr<RefSeqTranscript>>> contigs_;
  std::map<std::string, std::unique_ptr<RefSeqGene>> genes_;
  std::vector<RefSeqGene*> genesByNumber_;
};
