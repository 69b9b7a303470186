/*
 * Connects the trimming engine to the two read filter interfaces and to a function that trims the
 * records of one template and then repairs their mate fields. Each filter owns one engine and
 * hands parse, init and apply on to it; clones wrap a clone of that engine, so they must be
 * destroyed before the filter they came from. The combined function trims all records first,
 * because trimming can move a position, change a CIGAR or unmap a record, and the mate fields must
 * describe the result.
 */
#include "algo/amplicon/trim_primer_transform.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/cigar_text.h"
#include "base/exception.h"

QV_REGISTER_READ_FILTER("TrimPrimerReadTransform", "__INTERNAL__", TrimPrimerReadTransform)

TrimPrimerReadTransform::TrimPrimerReadTransform(const char* name)
    : ReadFilter(name), engine_(std::make_unique<TrimPrimer>(name)) {}

TrimPrimerReadTransform::~TrimPrimerReadTransform() = default;

Read* TrimPrimerReadTransform::apply(Read* read) {
  // Set anew for each read, because ownership can differ from one read to the next; a read owned
  // elsewhere is trimmed but not counted.
  engine_->setCounting(ownedRead());
  return engine_->applyToRead(read);
}
bool TrimPrimerReadTransform::parse(const char* options) { return engine_->parse(options); }
bool TrimPrimerReadTransform::init(const SamHeader*, FAHandle* reference, thread_coop*) {
  return engine_->init(reference);
}

// The constructor makes an empty engine, which is replaced at once by a clone of this one,
// carrying its settings and loaded index. The reference is not needed again, as the primer bases
// were fetched in init.
ReadFilter* TrimPrimerReadTransform::clone(FAHandle*) {
  auto* copy = new TrimPrimerReadTransform(name_.c_str());
  copy->engine_.reset(engine_->clone());
  return copy;
}

bool TrimPrimerReadTransform::finish() { return engine_->report(); }

void TrimPrimerReadTransform::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr, "\n  --read_filter %s,amplicon_table=STRING,trim_base_qual=INT,align_tol=INT\n", name);
  fprintf(stderr, "\n");
  // What the usage line leaves out and users trip on: the table's columns, the clip modes,
  // what becomes of reads without an amplicon and where the statistics go.
  fputs("  amplicon_table  BED file of 8 columns, one amplicon a row: contig, PCR start (0-based),\n"
        "                  PCR end (exclusive), name, score, strand, insert start, insert end\n"
        "                  (thick start/end: the bases between the two primers); .gz read through BGZF\n"
        "  clip            low_bq (default: primer bases get trim_base_qual), soft or hard\n"
        "  trim_base_qual  quality written over primer bases with clip=low_bq (default 0)\n"
        "  align_tol       bases a read end may lie from its amplicon's PCR end (default 5)\n"
        "  discard_unmatched\n"
        "                  reads that match no amplicon are dropped by default; discard_unmatched=0\n"
        "                  keeps them untrimmed\n"
        "  metrics         file for the full \"Amplicon stat\" report; the summary always goes to\n"
        "                  standard error at the end of the run (calc_stat=0: no statistics)\n"
        "\n",
        stderr);
}

TrimPrimerRawReadTransform::TrimPrimerRawReadTransform(const char* name)
    : RawReadFilter(name), engine_(std::make_unique<TrimPrimer>(name)) {}

TrimPrimerRawReadTransform::~TrimPrimerRawReadTransform() = default;

BamRecord* TrimPrimerRawReadTransform::apply(BamRecord* record, int) { return engine_->applyToRecord(record); }
bool TrimPrimerRawReadTransform::parse(const char* options) { return engine_->parse(options); }
bool TrimPrimerRawReadTransform::init(FAHandle* reference) { return engine_->init(reference); }

RawReadFilter* TrimPrimerRawReadTransform::clone(FAHandle*) {
  auto* copy = new TrimPrimerRawReadTransform(name_.c_str());
  copy->engine_.reset(engine_->clone());
  return copy;
}

// The handle is stored before parsing, so after an exception the caller still holds the object and
// can release it.
void createTrimPrimerAndFixmate(TrimPrimerAndFixmateHandle** handle, FAHandle* reference, const char* options) {
  *handle = new TrimPrimerAndFixmateHandle;
  (*handle)->transform = new TrimPrimerRawReadTransform("TrimPrimerAndFixmate");
  if (!(*handle)->transform->parse(options))
    throw RuntimeError(formatErrorMessage("Failed to create TrimPrimerAndFixmate\n"));
  if (!(*handle)->transform->init(reference))
    throw RuntimeError(formatErrorMessage("Failed to initialize TrimPrimerAndFixmate\n"));
}

TrimPrimerAndFixmateHandle* cloneTrimPrimerAndFixmate(TrimPrimerAndFixmateHandle* handle, FAHandle* reference) {
  auto* copy = new TrimPrimerAndFixmateHandle;
  copy->transform = static_cast<TrimPrimerRawReadTransform*>(handle->transform->clone(reference));
  return copy;
}

namespace {

constexpr uint32_t kPaired1 = 0x40, kPaired2 = 0x80, kSecondary = 0x100, kSupplementary = 0x800, kUnmapped = 0x4,
                   kMateUnmapped = 0x8, kReverse = 0x10, kMateReverse = 0x20;

// Gives an unmapped record the coordinates of its mapped mate so that both sort to the same place.
// The bin is that of the 16 kb window holding the position: 20000 >> 14 is 1, which gives 4682.
// Records already in the same place are left alone.
void placeUnmappedAt(BamRecord* unmapped, BamRecord* mapped) {
  if (unmapped->tid == mapped->tid && unmapped->pos == mapped->pos) return;
  unmapped->tid = mapped->tid;
  unmapped->pos = mapped->pos;
  unmapped->end = mapped->pos + 1;
  unmapped->bin = (4681u + (static_cast<uint32_t>(mapped->pos) >> 14)) & 0xffffu;
  unmapped->mtid = mapped->mtid = mapped->tid;
  unmapped->mpos = mapped->mpos = mapped->pos;
}

void setBit(BamRecord* b, uint32_t bit, bool on) { b->flag = on ? (b->flag | bit) : (b->flag & ~bit); }

// The MC tag of a that names b's CIGAR; a record without one gets none.
void updateMateCigar(BamRecord* a, const BamRecord* b) {
  // A missing tag is not added, and a tag is deleted when the mate is unmapped, since there is no
  // CIGAR left to name.
  uint8_t* mc = bam1_aux_get(a, "MC");
  if (!mc) return;
  if (b->flag & kUnmapped) {
    bam1_aux_del(a, mc);
    return;
  }
  // Record CIGARs need not be 4-byte aligned: copy the words out first.
  std::vector<uint32_t> words(b->n_cigar);
  for (int i = 0; i < static_cast<int>(b->n_cigar); ++i) words[static_cast<size_t>(i)] = bam1_cigar_word(bam1_cigar(b), i);
  const std::string text = cigarToString(words);
  const char* old = bam1_aux_str(mc);
  // An unchanged text is left in place, which spares the rewrite of the tag; otherwise the length
  // passed below includes the closing zero byte.
  if (old && text == old) return;
  if (bam1_aux_update(a, "MC", 'Z', static_cast<int>(text.size()) + 1, text.c_str()) != 0) throw std::bad_alloc();
}

}  // namespace

// Expects the records of one template. Writes 1 into dropped for each record the filter rejects,
// else 0, and returns how many were kept. Mate repair needs both primary records; if either is
// missing, the records are only trimmed.
int trimPrimerAndFixmate(TrimPrimerAndFixmateHandle* handle, BamRecord** records, int n, int* dropped) {
  int kept = 0;
  for (int i = 0; i < n; ++i) {
    dropped[i] = handle->transform->apply(records[i], 0) ? 0 : 1;
    kept += 1 - dropped[i];
  }
  if (n < 2) return kept;
  BamRecord* r1 = nullptr;
  BamRecord* r2 = nullptr;
  for (int i = 0; i < n; ++i) {
    const uint32_t f = records[i]->flag;
    if (f & (kSecondary | kSupplementary)) continue;
    if (f & kPaired1) r1 = records[i];
    else if (f & kPaired2) r2 = records[i];
  }
  if (!r1 || !r2) return kept;
  const bool u1 = r1->flag & kUnmapped, u2 = r2->flag & kUnmapped;
  // Has to come before the mate positions are copied, since it changes the contig and position
  // that they are taken from. With both reads unmapped neither is moved.
  if (u1 && !u2) placeUnmappedAt(r1, r2);
  else if (u2 && !u1) placeUnmappedAt(r2, r1);
  if (r1->mtid != r2->tid) r1->mtid = r2->tid;
  if (r1->mpos != r2->pos) r1->mpos = r2->pos;
  if (r2->mtid != r1->tid) r2->mtid = r1->tid;
  if (r2->mpos != r1->pos) r2->mpos = r1->pos;
  setBit(r1, kMateUnmapped, r2->flag & kUnmapped);
  setBit(r2, kMateUnmapped, r1->flag & kUnmapped);
  setBit(r1, kMateReverse, r2->flag & kReverse);
  setBit(r2, kMateReverse, r1->flag & kReverse);
  // The two ends carry the same length with opposite signs, such as 200 and -200, computed from
  // the trimmed alignments.
  const int32_t t = bam1_template_length(r1, r2);
  r1->isize = t;
  r2->isize = -t;
  updateMateCigar(r1, r2);
  updateMateCigar(r2, r1);
  // Secondary and supplementary records take the mate contig, position and template length from
  // the primary with the same read number, so this runs after the primaries are final. Their flags
  // and MC tags are not touched.
  for (int i = 0; i < n; ++i) {
    BamRecord* b = records[i];
    if (!(b->flag & (kSecondary | kSupplementary))) continue;
    const BamRecord* from = (b->flag & kPaired1) ? r1 : (b->flag & kPaired2) ? r2 : nullptr;
    if (!from) continue;
    b->mtid = from->mtid;
    b->mpos = from->mpos;
    b->isize = from->isize;
  }
  return kept;
}
