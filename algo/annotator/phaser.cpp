/*
 * Phases the sites of a region by comparing which haplotypes carry each site's ALT. add turns each
 * usable site into a bit key relative to an anchor haplotype plus a signed record number; phase
 * then groups equal keys and writes the group fields into the records. The two halves share keys_
 * and siteIds_, which grow in step, and the caller's record list. That list must outlive the
 * phaser and keep its order, because sites are found again by position in it.
 */
#include "algo/annotator/phaser.h"

#include <cassert>
#include <cstdlib>
#include <string>

#include "readdata/vcf_record.h"

namespace {

bool isNonRef(const Allele& a) { return a.length == 1 && a.bases[0] == kSymbolicNonRef; }

}  // namespace

Phaser::~Phaser() = default;

BuggyPhaser::BuggyPhaser(int numHaplotypes, int refHaplotype, std::vector<VCFRecord>* records)
    : numHaplotypes_(numHaplotypes), refHaplotype_(refHaplotype), records_(records) {}

BuggyPhaser::~BuggyPhaser() = default;

void BuggyPhaser::setWritePhaseSet(bool value) { writePhaseSet_ = value; }

void BuggyPhaser::add(const std::vector<Allele>& alts, const std::vector<std::vector<int>>& alleleHaplotypes) {
  int alt = -1;
  for (size_t i = 0; i < alts.size(); ++i) {
    if (alts[i].length == 0 || isNonRef(alts[i])) continue;
    if (alt >= 0) return;  // several real ALTs: not phased
    alt = static_cast<int>(i);
  }
  if (alt < 0) return;
  assert(static_cast<size_t>(alt) + 1 < alleleHaplotypes.size());
  const std::vector<int>& carriers = alleleHaplotypes[static_cast<size_t>(alt) + 1];
  // The anchor is the first haplotype that is not the reference.
  const int anchor = refHaplotype_ == 0 ? 1 : 0;
  bool anchorCarries = false;
  for (int h : carriers) anchorCarries |= h == anchor;

  // Bit h: haplotype h differs from the anchor in carrying the ALT.
  scratch_.assign(static_cast<size_t>(numHaplotypes_), anchorCarries);
  for (int h : carriers) {
    assert(h >= 0 && h < numHaplotypes_);
    // With four haplotypes, reference 0 and anchor 1, carriers {1, 3} and carriers {2} both give
    // the key 0010, so complementary sites compare equal. The sign of the site id tells them
    // apart.
    scratch_[static_cast<size_t>(h)] = !anchorCarries;
  }
  // The reference bit is cleared so that it cannot make two keys differ.
  if (refHaplotype_ >= 0 && refHaplotype_ < numHaplotypes_) scratch_[static_cast<size_t>(refHaplotype_)] = false;
  keys_.push_back(scratch_);
  // The record must already be in the list: the number is then at least 1, and the sign can carry
  // the anchor's state.
  const int number = static_cast<int>(records_->size());
  siteIds_.push_back(anchorCarries ? number : -number);
}

void BuggyPhaser::phase(const char* sample) {
  const size_t n = keys_.size();
  if (n == 0) return;
  std::vector<int> group(n, 0);
  int groups = 0;
  const std::vector<bool> zero(static_cast<size_t>(numHaplotypes_), false);
  for (size_t i = 0; i < n; ++i) {
    for (size_t j = i + 1; j < n; ++j) {
      // An all-zero key means that no other haplotype differs from the anchor, so the site matches
      // any other with sign 1.
      const bool zi = keys_[i] == zero;
      const bool zj = keys_[j] == zero;
      const bool eq = keys_[i] == keys_[j];
      const bool same = (siteIds_[i] > 0) == (siteIds_[j] > 0);
      int sign;
      if (zi || zj || (eq && same)) {
        sign = 1;
      } else if (eq) {
        sign = -1;
      } else {
        continue;
      }
      if (group[i] == 0 && group[j] == 0) {
        ++groups;
        group[i] = groups;
        // A negative group number marks the opposite phase and later becomes 1|0.
        group[j] = sign * groups;
      } else if (group[i] == 0) {
        // This happens with keys A, B, zero: A and zero form a group, then B links to the grouped
        // zero site. Nothing has been written at this point, so the records stay untouched.
        return;  // groups never merge: the region stays unphased
      } else if (group[j] == 0) {
        group[j] = sign * group[i];
      }
    }
  }
  for (int g = 1; g <= groups; ++g) {
    std::string pid;
    int32_t firstPos = 0;
    int32_t lastPos = 0;
    bool first = true;
    for (size_t k = 0; k < n; ++k) {
      if (std::abs(group[k]) != g) continue;
      VCFRecord& r = (*records_)[static_cast<size_t>(std::abs(siteIds_[k])) - 1];
      if (first) {
        // All members share the id of the group's first site: position 99 with A to T gives
        // 100_A_T.
        pid = std::to_string(static_cast<int64_t>(r.pos) + 1) + "_" + std::string(r.ref.bases, r.ref.length) + "_";
        if (!r.alt.empty()) pid += alleleToString(r.alt[0]);
        firstPos = r.pos;
        first = false;
      }
      lastPos = r.pos;
      r.addFormatf(sample, "PID", "%s", pid.c_str());
      r.addFormatf(sample, "PGT", "%s", group[k] > 0 ? "0|1" : "1|0");
      if (writePhaseSet_) r.addFormatf(sample, "PS", "%u", static_cast<unsigned>(firstPos + 1));
    }
    // The span adds up over calls and is not reset here.
    phasedSpan_ += lastPos - firstPos;
  }
}
