/*
 * Turns one region's haplotypes and reads into tagged BAM records and queues them on the writer.
 * Older queued records are flushed first, then the haplotypes go in, then one record per clip.
 * Haplotype and read tags share the region's span as prefix, so a read can be matched to its
 * haplotype. The clips, realigned reads, status bits and likelihood rows are parallel, all indexed
 * by clip.
 */
#include "algo/onco/core/somatic_hap_bam.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "algo/assembler/haplotype.h"
#include "algo/onco/core/somatic_read_evidence.h"
#include "algo/onco/core/somatic_region.h"
#include "algo/vcall/hap_bam_writer.h"
#include "base/exception.h"
#include "readdata/bam_record.h"

void queueRegionHapBam(HapBamWriter& writer, const std::string& who, const std::string& path, int32_t pieceStart,
                       const Haplotype& refHaplotype, const std::vector<const Haplotype*>& haplotypes,
                       const std::vector<ReadClip>& clips, const std::vector<ReadClip>& realigned,
                       const std::vector<int32_t>& clipstatus, const std::vector<double>& likelihoods,
                       const HapBamReadRules& rules) {
  // Haplotype records need a read as template, so a region without clips writes nothing.
  if (clips.empty()) return;
  using Record = std::unique_ptr<BamRecord, BamRecordFree>;
  const int32_t s = refHaplotype.genomeLoc.start;
  auto make = [&](Read& read, const char* what) {
    Record b(newBamRecord());
    if (read.toRecord(b.get()) != 0) throw RuntimeError(who + ": Failed to write " + what + " of " + path);
    if (b->pos < s) throw RuntimeError(who + ": internal error writing " + what + " of " + path + ": b->core.pos >= (int)s");
    return b;
  };
  auto tag = [&](BamRecord* b, const char* key, const char* value) {
    // The length includes the terminating zero, which a Z tag stores.
    if (bam1_aux_append(b, key, 'Z', static_cast<int>(strlen(value)) + 1, value) != 0)
      throw RuntimeError(who + ": Failed to write a record of " + path);
  };
  writer.flush(std::max(0, pieceStart - static_cast<int32_t>(kSomaticWindowPad)));
  const unsigned start = static_cast<unsigned>(s), end = static_cast<unsigned>(refHaplotype.genomeLoc.stop);
  const size_t nHap = haplotypes.size();
  char text[96];
  const Read& templ = *clips.front().read;
  for (size_t i = 0; i < nHap; ++i) {
    HapRead hr(*haplotypes[i], templ);
    Record b = make(hr, "a haplotype record");
    snprintf(text, sizeof text, "A%u_%u_H%zu", start, end, i);
    tag(b.get(), "ZH", text);
    writer.push(b.release());
  }
  for (size_t j = 0; j < clips.size(); ++j) {
    // The null row avoids indexing an empty matrix when there are no haplotypes; NaN in the first
    // cell marks a read without likelihoods.
    const double* row = nHap > 0 ? &likelihoods[j * nHap] : nullptr;
    const bool scored = row != nullptr && !std::isnan(row[0]);
    const bool good = !rules.wellModelledOnly || (clipstatus[j] & CLIP_PASS_LIKELIHOOD) != 0;
    // The cast gives null for a read that was not realigned, which then takes the clipped path
    // below.
    auto* rr = good ? dynamic_cast<RealignedRead*>(realigned[j].read) : nullptr;
    std::unique_ptr<RealignedRead> made;
    if (rr == nullptr) {
      made = std::make_unique<RealignedRead>(false, clips[j]);
      rr = made.get();
    }
    Record b = make(*rr, "a read record");
    snprintf(text, sizeof text, "A%u_%u_H%d", start, end, rr->hapIndex);
    tag(b.get(), "ZH", text);
    snprintf(text, sizeof text, "A%u_%u_H%d_R%zu", start, end, rr->hapIndex, j);
    tag(b.get(), "ZR", text);
    // With wellModelledOnly, a scored read written from its clip gets 0, since its likelihoods do
    // not describe that alignment.
    if (scored)
      b->mapq = rules.wellModelledOnly && made != nullptr ? 0 : realignedMapq(row, nHap, rules.singleHaplotypeMapqZero);
    else if (!rules.leftOutKeepsMapq && nHap > 0)
      b->mapq = 0;
    // Ownership passes to the writer here; until then an exception frees the record.
    writer.push(b.release());
  }
}
