// The Somavix region phaser (see somavix_phaser.h).
#include "algo/onco/somavix/somavix_phaser.h"

#include <algorithm>
#include <string>

#include "readdata/vcf_record.h"

// Finds calls carried by matching or opposite sets of haplotypes and marks them as phased
// together. add must run right after a call's record is appended, since it takes the current
// record count as the call's one-based number; finish then groups the calls and writes the tags
// for one sample.
TNPhaser::~TNPhaser() = default;

BuggyTNPhaser::BuggyTNPhaser(const std::vector<Haplotype*>* haplotypes_, std::vector<VCFRecord>* records_,
                             const std::vector<int32_t>* selected_)
    : haplotypes(haplotypes_), records(records_), selected(selected_) {}

BuggyTNPhaser::~BuggyTNPhaser() = default;

void BuggyTNPhaser::add(const std::vector<Allele>& alleles, const std::vector<std::vector<int>>& alleleHaplotypes,
                        bool flag) {
  const size_t nonEmpty = static_cast<size_t>(
      std::count_if(alleles.begin(), alleles.end(), [](const Allele& a) { return a.length > 0; }));
  if (flag && nonEmpty != 1) return;
  const size_t nHap = haplotypes->size();
  const auto isSelected = [&](size_t h) { return h < selected->size() && (*selected)[h] != 0; };
  size_t b = nHap;
  // Picks the baseline: the first selected haplotype other than the reference.
  for (size_t i = 0; i < nHap; ++i)
    if (static_cast<int32_t>(i) != ref_haplotype && isSelected(i)) {
      b = i;
      break;
    }
  size_t k = 0;
  while (k < alleles.size() && alleles[k].length <= 0) ++k;
  if (k == alleles.size() || k + 1 >= alleleHaplotypes.size()) return;
  std::vector<bool> carries(nHap, false);
  for (int h : alleleHaplotypes[k + 1])
    if (h >= 0 && static_cast<size_t>(h) < nHap) carries[static_cast<size_t>(h)] = true;
  const bool plus = b < nHap && carries[b];
  std::vector<bool> set(nHap, false);
  // Holds the haplotypes that differ from the baseline, so opposite calls share a key. With four
  // selected and baseline 1, carriers {1,2} and {0,3} both give {0,3}, with ids of opposite sign.
  for (size_t h = 0; h < nHap; ++h) set[h] = (carries[h] != plus) && h != b && isSelected(h);
  const int32_t n = static_cast<int32_t>(records->size());
  call_sets.push_back(std::move(set));
  call_ids.push_back(plus ? n : -n);
  call_flags.push_back(flag);
}

void BuggyTNPhaser::finish(const char* sample) {
  scratch.assign(haplotypes->size(), false);
  std::map<std::vector<bool>, std::vector<int32_t>> flagged, other;
  for (size_t c = 0; c < call_sets.size(); ++c) {
    // An empty set separates no haplotypes, so the call is not phased.
    if (call_sets[c] == scratch) continue;
    (call_flags[c] ? flagged : other)[call_sets[c]].push_back(call_ids[c]);
  }
  std::vector<const std::vector<int32_t>*> groups;
  for (const auto& [set, ids] : flagged) groups.push_back(&ids);
  // Where both maps hold a set, only the flagged calls form the group.
  for (const auto& [set, ids] : other)
    if (flagged.find(set) == flagged.end()) groups.push_back(&ids);
  for (const std::vector<int32_t>* ids : groups) {
    if (ids->size() < 2) continue;
    const int32_t first = ids->front();
    const VCFRecord& R = (*records)[static_cast<size_t>(std::abs(first)) - 1];
    // The first call names the group: zero-based position 99, A to G, gives "100_A_G".
    std::string id = std::to_string(static_cast<unsigned>(R.pos + 1)) + "_" +
                     std::string(R.ref.bases, static_cast<size_t>(std::max(0, R.ref.length))) + "_";
    if (!R.alt.empty()) id.append(R.alt[0].bases, static_cast<size_t>(std::max(0, R.alt[0].length)));
    for (int32_t c : *ids) {
      VCFRecord& rec = (*records)[static_cast<size_t>(std::abs(c)) - 1];
      rec.addFormatf(sample, "PID", "%s", id.c_str());
      rec.addFormatf(sample, "PGT", "%s", (c > 0) == (first > 0) ? "0|1" : "1|0");
    }
    phase_span += (*records)[static_cast<size_t>(std::abs(ids->back())) - 1].pos - R.pos;
  }
}
