// The known-site lookups of the Somavix caller: the germline-risk test and
// the dbSNP identifier of a call.
#include <cstring>

#include "algo/onco/core/somatic_locus_model.h"
#include "readdata/allele.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_record.h"

namespace {

// A null cache counts as having no record. The caller's scratch buffer is cleared on entry, so one
// buffer can serve several lookups in a row, but its earlier contents are lost.
bool hasRecordAt(VCFCache* cache, int32_t pos, std::vector<VCFCacheEvent*>& scratch) {
  if (cache == nullptr) return false;
  scratch.clear();
  cache->query(pos, pos + 1, scratch);
  // The start is compared exactly, so a returned record that merely spans pos does not count.
  for (const VCFCacheEvent* ev : scratch)
    if (ev->pos == pos) return true;
  return false;
}

// An allele text as the caller holds it: a symbolic one as its code byte.
bool sameText(const char* text, size_t length, const Allele& a) {
  // The length test keeps a bare "<>" out of the symbolic branch. A symbolic text is replaced by
  // its one code byte, hence length 1 for the comparison.
  if (length > 2 && text[0] == '<' && text[length - 1] == '>') {
    text = lookupSymbolicAllele(text, static_cast<int>(length));
    length = 1;
  }
  return a.length == static_cast<int32_t>(length) && std::memcmp(a.bases, text, length) == 0;
}

}  // namespace

// Goes by position alone, never comparing alleles: a dbSNP record at pos gives true, unless one of
// the cosmic files also has a record starting there.
bool isGermlineAtRisk(VCFCache* dbsnp, const std::vector<VCFCache*>& cosmic, int32_t pos,
                      std::vector<VCFCacheEvent*>& scratch, FILE* debug) {
  const bool known = hasRecordAt(dbsnp, pos, scratch);
  bool somatic = false;
  for (VCFCache* c : cosmic)
    if (hasRecordAt(c, pos, scratch)) {
      somatic = true;
      break;
    }
  const bool risk = known && !somatic;
  if (debug != nullptr)
    fprintf(debug, "dbsnp %c cosmic %c germlineAtRisk %c\n", known ? 't' : 'f', somatic ? 't' : 'f', risk ? 't' : 'f');
  return risk;
}

void lookupDbsnpId(VCFCache* dbsnp, int32_t pos, VCFRecord& record, const Allele& ref, const Allele& alt,
                   std::vector<VCFCacheEvent*>& scratch) {
  if (dbsnp == nullptr) return;
  scratch.clear();
  dbsnp->query(pos, pos + 1, scratch);
  for (const VCFCacheEvent* ev : scratch) {
    if (ev->pos < pos) continue;
    // Stopping here relies on the query returning records in ascending position.
    if (ev->pos > pos) break;
    if (ev->columnCount <= VCFCacheEvent::kAlt) continue;
    const char* r = ev->column(VCFCacheEvent::kRef);
    if (!sameText(r, std::strlen(r), ref)) continue;
    const char* id = ev->column(VCFCacheEvent::kId);
    // Walks the comma-separated ALT list in place: for "C,T" it tries "C" with n = 1, then "T" up
    // to the terminator.
    for (const char* p = ev->column(VCFCacheEvent::kAlt);;) {
      const char* comma = std::strchr(p, ',');
      const size_t n = comma != nullptr ? static_cast<size_t>(comma - p) : std::strlen(p);
      if (sameText(p, n, alt)) {
        // An empty ID on the matching record ends the whole search, leaving both the identifier
        // and the DB flag unset.
        if (*id == '\0') return;
        record.id = id;
        record.setInfoFlag("DB", true);
        return;
      }
      if (comma == nullptr) break;
      p = comma + 1;
    }
  }
}
