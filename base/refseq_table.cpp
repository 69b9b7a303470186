#include "base/refseq_table.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/string_util.h"

namespace {

constexpr int kColumns = 16;
constexpr const char* kCdsStats[] = {"none", "unk", "incmpl", "cmpl"};

// atoi's reading (leading blanks, sign, digits; 0 without digits), but
// saturating instead of overflowing.
int32_t toInt(const std::string& text) {
  long long v = std::strtoll(text.c_str(), nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// Every value between commas counts, so "100,200," gives 100, 200 and 0.
std::vector<int32_t> toIntList(const std::string& text) {
  std::vector<int32_t> values;
  for (const std::string& value : splitByChar(text, ',')) values.push_back(toInt(value));
  return values;
}

int cdsStat(const std::string& word) {
  for (int i = 0; i < 4; ++i) {
    if (word == kCdsStats[i]) return i;
  }
  return -1;
}

bool overlaps(int32_t aStart, int32_t aEnd, int32_t start, int32_t end) {
  return aStart < end && aEnd > start;
}

}  // namespace

bool RefSeqTable::load(const char* path) {
  FILE* file = std::fopen(path, "r");
  if (file == nullptr) {
    std::fprintf(stderr, "Failed to open RefSeq file %s, %s\n", path, std::strerror(errno));
    return false;
  }
  char* buf = nullptr;
  size_t cap = 0;
  bool ok = true;
  int32_t nextNumber = static_cast<int32_t>(genes_.size());
  while (getline(&buf, &cap, file) != -1) {
    if (buf[0] == '#') continue;
    std::string line = buf;
    while (!line.empty() && line.back() == '\n') line.pop_back();

    // Empty fields count; the last keeps the line feed, which atoi ignores.
    std::vector<std::string> fields = splitByChar(buf, '\t');
    if (fields.size() < kColumns) {
      std::fprintf(stderr,
                   "Failed to parse transcripts in RefSeq file %s, expecting at least 16 columns\n",
                   path);
      ok = false;
      break;
    }

    auto tx = std::make_unique<RefSeqTranscript>();
    tx->txStart = toInt(fields[4]);
    tx->txEnd = toInt(fields[5]);
    tx->cdsStart = toInt(fields[6]);
    tx->cdsEnd = toInt(fields[7]);
    tx->exonCount = toInt(fields[8]);
    tx->exonStarts = toIntList(fields[9]);
    tx->exonEnds = toIntList(fields[10]);
    tx->exonFrames = toIntList(fields[15]);
    tx->cdsStartStat = cdsStat(fields[13]);
    tx->cdsEndStat = cdsStat(fields[14]);
    if (tx->cdsStartStat < 0 || tx->cdsEndStat < 0) {
      std::fprintf(stderr, "Unknown cds stat descr at line \"%s\" in RefSeq file %s\n",
                   line.c_str(), path);
      ok = false;
      break;
    }
    bool countsMatch = tx->exonCount >= 0;
    for (auto* list : {&tx->exonStarts, &tx->exonEnds, &tx->exonFrames}) {
      if (!countsMatch) break;
      if (list->size() > static_cast<size_t>(tx->exonCount)) list->resize(tx->exonCount);
      countsMatch = list->size() == static_cast<size_t>(tx->exonCount);
    }
    if (!countsMatch) {
      std::fprintf(stderr,
                   "Exon starts or ends or frames count does not match exonCount at line \"%s\" "
                   "in RefSeq file %s\n",
                   line.c_str(), path);
      ok = false;
      break;
    }
    if (tx->cdsStartStat <= RefSeqTranscript::kUnknown ||
        tx->cdsEndStat <= RefSeqTranscript::kUnknown || tx->cdsStart == tx->cdsEnd) {
      continue;  // not a coding transcript with a known coding region
    }

    std::unique_ptr<RefSeqGene>& gene = genes_[fields[12]];
    if (!gene) {
      gene = std::make_unique<RefSeqGene>();
      gene->name = fields[12];
    }
    if (gene->number < 0) gene->number = nextNumber++;
    tx->gene = gene.get();
    gene->transcripts.push_back(tx.get());
    auto contig = contigs_.try_emplace(fields[2]).first;
    tx->chrom = contig->first.c_str();
    contig->second.push_back(std::move(tx));
  }
  std::free(buf);
  std::fclose(file);
  if (!ok) return false;

  genesByNumber_.assign(genes_.size(), nullptr);
  for (auto& [name, gene] : genes_) genesByNumber_[gene->number] = gene.get();
  return true;
}

bool RefSeqTable::findTranscripts(const char* contig, int32_t start, int32_t end,
                                  std::vector<RefSeqTranscript*>& out) const {
  out.clear();
  auto it = contigs_.find(contig);
  if (it == contigs_.end()) return false;
  for (const auto& tx : it->second) {
    if (!overlaps(tx->txStart, tx->txEnd, start, end)) continue;
    for (int32_t i = 0; i < tx->exonCount; ++i) {
      if (overlaps(tx->exonStarts[i], tx->exonEnds[i], start, end)) {
        out.push_back(tx.get());
        break;
      }
    }
  }
  return !out.empty();
}

bool RefSeqTable::query(const char* contig, int32_t start, int32_t end,
                        std::vector<RefSeqGene*>& out, bool countMultiple) const {
  out.clear();
  std::vector<RefSeqTranscript*> found;
  if (!findTranscripts(contig, start, end, found)) return false;
  for (RefSeqTranscript* tx : found) {
    if (countMultiple || std::find(out.begin(), out.end(), tx->gene) == out.end()) {
      out.push_back(tx->gene);
    }
  }
  return !out.empty();
}
