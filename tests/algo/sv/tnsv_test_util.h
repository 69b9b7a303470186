// Hand-built reads for the TNsv tests: a random contig "c1" (and "c2"), a
// foreign sequence for clipped ends, tumor (sample 0) and normal (sample 1)
// read groups, and the step evidence run over them.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "algo/sv/tnsv_evidence.h"
#include "readdata/read/read_test_util.h"
#include "readdata/sam_header.h"

inline std::string randomBases(size_t n, uint32_t seed) {
  std::string s(n, 'A');
  uint32_t x = seed * 2654435761u + 97;
  for (char& c : s) {
    x = x * 1664525u + 1013904223u;
    c = "ACGT"[(x >> 24) & 3];
  }
  return s;
}

class SvReads {
 public:
  static constexpr int32_t kTumor = 0;
  static constexpr int32_t kNormal = 1;

  SvReads() {
    header_ = std::make_unique<SamHeader>(std::vector<SamHeaderSource>{}, std::vector<ReadHeaderModifier*>{}, 1);
    header_->contigs.push_back({"c1", 0, 3000});
    header_->contigs.push_back({"c2", 0, 3000});
    for (int s = 0; s < 2; ++s) {
      groups_[s].sampleIndex = s;
      groups_[s].header = header_.get();
    }
    genome = randomBases(3000, 1);
    foreign = randomBases(400, 2);
  }

  // A read with the given bases; its CIGAR must fit them.
  Read* add(RecordSpec spec, const std::string& bases, int32_t sample = kTumor) {
    std::vector<uint32_t> cigar = parseCigarText(spec.cigar);
    int rlen = 0;
    for (uint32_t w : cigar)
      if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int>(w >> 4);
    std::vector<uint8_t> quals(bases.size(), 30);
    RecordPtr rec(newBamRecord());
    const int32_t end = static_cast<int32_t>(spec.pos) + (rlen ? rlen : 1);
    if (bam1_build(rec.get(), spec.name, static_cast<int>(std::strlen(spec.name)), spec.flag, spec.tid,
                   static_cast<int32_t>(spec.pos), end, spec.mapq, static_cast<int>(cigar.size()), cigar.data(),
                   spec.mtid, spec.mpos, spec.isize, static_cast<int>(bases.size()), bases.data(), quals.data(), 0,
                   nullptr) != 0)
      std::abort();
    owned_.push_back(std::make_unique<BAMRead>(rec.get(), &groups_[sample], false));
    return owned_.back().get();
  }

  // aligned bases of the contig up to junction, then clip bases of the
  // foreign sequence from offset: a trailing clip at junction.
  Read* trailing(const char* name, uint32_t junction, uint32_t aligned, uint32_t clip, uint32_t offset = 0,
                 int32_t sample = kTumor, uint32_t mapq = 60) {
    names_.push_back(name);
    const std::string cigar = std::to_string(aligned) + "M" + std::to_string(clip) + "S";
    cigars_.push_back(cigar);
    RecordSpec s;
    s.name = names_.back().c_str();
    s.cigar = cigars_.back().c_str();
    s.pos = junction - aligned;
    s.mapq = mapq;
    return add(s, genome.substr(junction - aligned, aligned) + foreign.substr(offset, clip), sample);
  }
  // clip foreign bases ending at offset, then aligned contig bases from junction: a leading clip.
  Read* leading(const char* name, uint32_t junction, uint32_t clip, uint32_t aligned, uint32_t offset = 200,
                int32_t sample = kTumor, uint32_t mapq = 60) {
    names_.push_back(name);
    const std::string cigar = std::to_string(clip) + "S" + std::to_string(aligned) + "M";
    cigars_.push_back(cigar);
    RecordSpec s;
    s.name = names_.back().c_str();
    s.cigar = cigars_.back().c_str();
    s.pos = junction;
    s.mapq = mapq;
    return add(s, foreign.substr(offset - clip, clip) + genome.substr(junction, aligned), sample);
  }
  // A read of plain contig bases.
  Read* plain(const char* name, uint32_t pos, uint32_t length, int32_t sample = kTumor) {
    names_.push_back(name);
    cigars_.push_back(std::to_string(length) + "M");
    RecordSpec s;
    s.name = names_.back().c_str();
    s.cigar = cigars_.back().c_str();
    s.pos = pos;
    return add(s, genome.substr(pos, length), sample);
  }
  // Names and CIGAR texts that outlive the records built from them.
  const char* keep(const std::string& text) {
    names_.push_back(text);
    return names_.back().c_str();
  }

  // Every read made so far, in position order (the read cache's order).
  std::vector<Read*> reads() const {
    std::vector<Read*> out;
    for (const auto& r : owned_) out.push_back(r.get());
    std::stable_sort(out.begin(), out.end(), [](const Read* a, const Read* b) { return a->pos < b->pos; });
    return out;
  }

  std::string genome;
  std::string foreign;

 private:
  std::unique_ptr<SamHeader> header_;
  ReadGroupRecord groups_[2];
  std::vector<std::unique_ptr<BAMRead>> owned_;
  std::deque<std::string> names_;
  std::deque<std::string> cigars_;
};

// The evidence of one step over the reads made so far.
struct StepLines {
  std::string data;
  std::string mate;
};
inline StepLines runStep(const SvReads& reads, const TNsvParamBlock& param, uint32_t regionStart, uint32_t regionEnd,
                         thread_coop* pool = nullptr, FAHandle* reference = nullptr,
                         std::vector<SoftClipStruct>* consensus = nullptr, uint32_t fetchEnd = 0) {
  TnsvStep step;
  step.contig = "c1";
  step.regionStart = regionStart;
  step.regionEnd = regionEnd;
  step.fetchStart = regionStart > 150 ? regionStart - 150 : 0;
  step.fetchEnd = fetchEnd != 0 ? fetchEnd : regionEnd + 150;
  TnsvEvidence evidence(param, SvReads::kTumor, pool, reference);
  StepLines out;
  evidence.collectReadEvidence(step, reads.reads(), out.data, out.mate);
  if (consensus != nullptr) *consensus = evidence.consensus();
  return out;
}

// The lines of a text.
inline std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> out;
  size_t at = 0;
  for (size_t nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1) out.push_back(text.substr(at, nl - at));
  return out;
}

// The value of key in an INFO text, "" when absent.
inline std::string infoValue(const std::string& line, const std::string& key) {
  const size_t tab = line.rfind('\t');
  const std::string info = ";" + line.substr(tab + 1) + ";";
  const size_t at = info.find(";" + key + "=");
  if (at == std::string::npos) return "";
  const size_t from = at + key.size() + 2;
  return info.substr(from, info.find(';', from) - from);
}
