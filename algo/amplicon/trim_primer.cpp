/*
 * Finds the amplicon a read came from and has the primer bases outside its insert trimmed or
 * masked. A read enters as a Read or a raw record, is wrapped in a view, and goes through
 * findAmplicon, which tries both fragment ends, then a clip alignment, then single ends if
 * allowed; trimRecord passes the resulting insert range to bam1_trim. The calls must come in the
 * order parse, init, clone, since clones copy the settings and index that the first two fill. The
 * contig, rescue and buffer members are overwritten for each read, so one engine serves one thread
 * at a time.
 */
#include "algo/amplicon/trim_primer.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <unistd.h>

#include "algo/amplicon/read_lite.h"
#include "algo/assembler/sw/sw_engine.h"
#include "base/output_file.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "base/text_parse.h"
#include "readdata/fa_handle.h"
#include "readdata/read/bam_read.h"
#include "readdata/read/read.h"

namespace {

// Read once during static initialisation, so setting the variable later in the run has no effect.
const int gSwDebug = [] {
  const char* text = std::getenv("dbg_amplicon_sw");
  return text ? std::atoi(text) : 0;
}();

constexpr uint16_t kFlagPaired = 0x1, kFlagUnmapped = 0x4, kFlagMateUnmapped = 0x8, kFlagReverse = 0x10,
                   kFlagMateReverse = 0x20, kFlagSecondary = 0x100, kFlagSupplementary = 0x800;

// Whether a metrics file can be written there, without harming a file that
// already exists: a file the probe creates is removed again, an existing
// one is only opened for writing (not truncated).
bool probeWritable(const std::string& path) {
  // O_EXCL makes the open succeed only if the file is new, which is what permits the unlink below;
  // an existing file fails with EEXIST and takes the second path.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd >= 0) {
    close(fd);
    unlink(path.c_str());
    return true;
  }
  if (errno != EEXIST) return false;
  fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// A word holds the length above its low four bits and the operation in them: 84 is 5 * 16 + 4,
// printed as 5S.
std::string cigarText(const std::vector<uint32_t>& cigar) {
  if (cigar.empty()) return "*";
  std::string text;
  for (uint32_t w : cigar) text += std::to_string(w >> 4) + kCigarLetters[w & 0xf];
  return text;
}

// Takes signed 64-bit values so that unsigned table positions are widened before subtracting and
// cannot wrap below zero.
int64_t absDiff(int64_t a, int64_t b) { return a > b ? a - b : b - a; }

}  // namespace

int ampliconSwDebugLevel() { return gSwDebug; }

struct TrimPrimer::Shared {
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> contigIndex;
  SMITHWATERMAN::SWParameters params{1, -4, -6, -1};
};

TrimPrimer::TrimPrimer(const char* name) : name_(name), shared_(std::make_shared<Shared>()) {}

// A clone adds its counts to the origin under the mutex because several clones may end at the same
// time on different threads. The origin prints its report here unless report() already ran. The
// record buffers are released with free, so whatever fills them must allocate with malloc.
TrimPrimer::~TrimPrimer() {
  if (settings_.calcStat && initialised_) {
    if (isClone_) {
      std::lock_guard<std::mutex> lock(ampliconStatMutex());
      if (stats_.origin) mergeAmpliconStat(*stats_.origin, stats_);
    } else {
      report();
    }
  }
  std::free(scratch_.data);
  std::free(spare_.data);
}

// The copied index points at the origin's amplicons, which is why the origin must live longer. The
// clone's own amplicon list stays empty, so its counters take their size from the origin's
// counters and not from that list.
TrimPrimer* TrimPrimer::clone() {
  auto* c = new TrimPrimer(name_.c_str());
  c->isClone_ = true;
  c->initialised_ = initialised_;
  c->settings_ = settings_;
  c->index_ = index_;
  c->shared_ = shared_;
  // Zero, not a copy: the origin's own counts must not be added twice.
  c->stats_.reset(stats_.perAmplicon.size());
  // A clone made from a clone is tied to the first origin, so its counts do not depend on the
  // intermediate engine still existing.
  c->stats_.origin = stats_.origin ? stats_.origin : &stats_;
  return c;
}

// Goes on after a bad option so that one run shows every problem, and good values are stored even
// when the result is false. The map hands the keys over in sorted order, not in the order the user
// typed them.
bool TrimPrimer::parse(const char* options) {
  if (!options) return true;
  std::map<std::string, std::string> kv;
  parseKeyValueMap(options, ",", "=", kv);
  bool ok = true;
  struct IntKey {
    const char* key;
    int32_t* value;
    int min, max;
  };
  const IntKey intKeys[] = {
      {"align_tol", &settings_.alignTol, 0, 100},       {"match_mode", &settings_.matchMode, 0, 1},
      {"trim_mode", &settings_.trimMode, 0, 1},         {"discard_unmatched", &settings_.discardUnmatched, 0, 1},
      {"advanced_match", &settings_.advancedMatch, 0, 9}, {"calc_stat", &settings_.calcStat, 0, 1},
  };
  for (const auto& [key, value] : kv) {
    const char* v = value.c_str();
    if (key == "amplicon_table") {
      settings_.ampliconTable = value;
      noteRunFile("read_filter amplicon_table=", value, kInputFile);
    } else if (key == "amplicon_tag") {
      settings_.ampliconTag = value;
      if (value.size() != 2) {
        fprintf(stderr, "Invalid amplicon_tag '%s': 2 bytes exact\n", v);
        ok = false;
      }
    } else if (key == "metrics") {
      settings_.metrics = value;
      noteRunFile("read_filter metrics=", value, kOutputFile);
      // Probing now makes a bad path fail at start-up instead of after all reads are processed,
      // when the report is written.
      if (!probeWritable(value)) {
        fprintf(stderr, "Failed to open file %s: %s\n", v, strerror(errno));
        ok = false;
      }
    } else if (key == "clip") {
      if (value == "low_bq") settings_.clip = kClipLowBq;
      else if (value == "soft") settings_.clip = kClipSoft;
      else if (value == "hard") settings_.clip = kClipHard;
      else {
        fprintf(stderr, "%s: Unknown clip value %s\n", name_.c_str(), v);
        ok = false;
      }
    } else if (key == "trim_base_qual") {
      int64_t q = 0;
      // Only a result of 0 stores the value; 34 and 22 just select the message for a number out of
      // range or text that is no number.
      const int rc = parseWholeInt64(v, 0, 255, q, 0);
      if (rc == 34) fprintf(stderr, "%s: %s val %s is out of range [0, 255]\n", name_.c_str(), key.c_str(), v);
      else if (rc == 22) fprintf(stderr, "%s: Invalid %s value %s\n", name_.c_str(), key.c_str(), v);
      if (rc == 0) settings_.trimBaseQual = static_cast<int32_t>(q);
      else ok = false;
    } else {
      // The plain integer options share this path, each with its own limits from the table above:
      // align_tol=101 is refused because its maximum is 100, and the setting keeps its earlier
      // value.
      const IntKey* k = nullptr;
      for (const IntKey& candidate : intKeys)
        if (key == candidate.key) k = &candidate;
      if (!k) {
        fprintf(stderr, "%s: Unknown option %s\n", name_.c_str(), key.c_str());
        ok = false;
        continue;
      }
      int64_t parsed = 0;
      const int rc = parseWholeInt64(v, k->min, k->max, parsed, 0);
      if (rc == 34)
        fprintf(stderr, "%s: %s val %s is out of range [%d, %d]\n", name_.c_str(), key.c_str(), v, k->min, k->max);
      else if (rc == 22)
        fprintf(stderr, "%s: Invalid %s value %s\n", name_.c_str(), key.c_str(), v);
      if (rc == 0) *k->value = static_cast<int32_t>(parsed);
      else ok = false;
    }
  }
  // Done after the loop so that a metrics file turns counting on even when calc_stat=0 was also
  // given.
  if (!settings_.metrics.empty()) settings_.calcStat = 1;
  if (settings_.ampliconTable.empty()) {
    fprintf(stderr, "%s: requires amplicon_table\n", name_.c_str());
    return false;
  }
  return ok;
}

// Needs the table path from parse, and must finish before clone() is called, because clones copy
// the index and never load anything themselves. The checks come before the flag is set, so an
// engine that failed here prints no report when destroyed.
bool TrimPrimer::init(FAHandle* reference) {
  if (!reference) {
    fprintf(stderr, "%s: requires reference\n", name_.c_str());
    return false;
  }
  if (!loadAmpliconTable(settings_.ampliconTable.c_str(), amplicons_, index_)) {
    fprintf(stderr, "%s: failed to load amplicon_table %s\n", name_.c_str(), settings_.ampliconTable.c_str());
    return false;
  }
  // No amplicon matches no read: every read would be dropped and the run would pass for good.
  if (amplicons_.empty()) {
    fprintf(stderr, "%s: failed to load amplicon_table %s: it holds no amplicon\n", name_.c_str(),
            settings_.ampliconTable.c_str());
    return false;
  }
  reference->getContigs(shared_->contigs, shared_->contigIndex);
  for (const Amplicon& a : amplicons_) {
    if (!shared_->contigIndex.count(a.contig)) {
      fprintf(stderr, "%s: contig %s in the amplicon table don't match the reference", name_.c_str(),
              a.contig.c_str());
      return false;
    }
  }
  // One counter block per amplicon; clone() later reads the size from here.
  if (settings_.calcStat) stats_.reset(amplicons_.size());
  for (Amplicon& a : amplicons_) {
    // The bases cover [pcrStart, pcrEnd), so a reference position p is found at p - pcrStart;
    // alignClip relies on this to find the end primer.
    a.refBases.assign(a.pcrEnd - a.pcrStart, '\0');
    if (a.pcrEnd == a.pcrStart) continue;
    if (reference->getSequence(a.contig.c_str(), a.pcrStart, a.pcrEnd, a.refBases.data()) < 0)
      fprintf(stderr, "%s: failed to fetch reference %s:%u-%u\n", name_.c_str(), a.contig.c_str(), a.pcrStart + 1,
              a.pcrEnd);
  }
  initialised_ = true;
  return true;
}

// Remembers the last contig, as neighbouring reads often share one. The name is kept as a copy
// because the pointer passed in belongs to the current read, while the pointer to the positions
// stays valid because the index does not change after init. A contig without amplicons empties the
// cache.
const AmpliconPositions* TrimPrimer::positionsOf(const char* contig) {
  if (!contig) return nullptr;
  if (cachedPositions_ && cachedContig_ == contig) return cachedPositions_;
  auto it = index_.find(contig);
  if (it == index_.end()) {
    cachedPositions_ = nullptr;
    cachedContig_.clear();
    return nullptr;
  }
  cachedContig_ = contig;
  cachedPositions_ = &it->second;
  return cachedPositions_;
}

// Visits the candidates of [lo, hi] widened by the tolerance, in index order.
template <class Visit>
static void forEachCandidate(const AmpliconPositions& positions, int64_t loTol, int64_t hiTol, Visit visit) {
  // The bound must not be negative, or the cast would turn it into a huge key and no candidate
  // would be seen; both callers clamp it to 0.
  for (auto it = positions.lower_bound(static_cast<uint32_t>(loTol));
       it != positions.end() && int64_t{it->first} <= hiTol; ++it) {
    const Amplicon* a = it->second;
    // An amplicon starting at or beyond the upper bound ends the walk, while one ending too early
    // is only stepped over, since later ones may still reach into the range.
    if (int64_t{a->pcrStart} >= hiTol) break;
    if (int64_t{a->pcrEnd} <= loTol) continue;
    visit(a);
  }
}

// Each requested end must lie within the tolerance by itself; the sum of distances only ranks
// those that pass. With tolerance 5, a fragment 103-298 against PCR ends 100-300 has distances 3
// and 2 and score 5, while distances 6 and 0 are refused despite a sum of only 6. For one end the
// caller passes the same position as lo and hi.
const Amplicon* TrimPrimer::matchAmplicon(ReadLite& read, int64_t lo, int64_t hi, int sides, bool rescueAllowed) {
  const AmpliconPositions* positions = positionsOf(contig_);
  if (!positions) return nullptr;
  const int64_t t = settings_.alignTol;
  const int64_t loTol = std::max<int64_t>(lo - t, 0);
  const int64_t hiTol = hi + t;
  const Amplicon* best = nullptr;
  int64_t bestScore = INT64_MAX;
  forEachCandidate(*positions, loTol, hiTol, [&](const Amplicon* a) {
    int64_t score;
    if (sides & kTrimStart) {
      const int64_t ds = absDiff(a->pcrStart, lo);
      const int64_t de = (sides & kTrimEnd) ? absDiff(a->pcrEnd, hi) : 0;
      if (ds > t || de > t) return;
      score = ds + de;
    } else {
      score = (sides & kTrimEnd) ? absDiff(a->pcrEnd, hi) : 0;
      if (score > t) return;
    }
    // Strictly smaller, so on a tie the first candidate in index order stays.
    if (score < bestScore) {
      bestScore = score;
      best = a;
    }
  });
  if (!best && sides == kTrimBoth && rescueAllowed) return rescueMatch(read, lo, hi);
  return best;
}

// Aligns the soft-clipped bases of one read end with the reference bases of the primer at that
// end. On success offset is where the alignment starts within the primer and span how many primer
// bases it covers. The clip, the primer and the span must each reach 4 bases, as anything shorter
// is refused.
bool TrimPrimer::alignClip(ReadLite& read, const Amplicon& a, bool startSide, int32_t distance, int32_t& offset,
                           int32_t& span) {
  int leading = 0, trailing = 0;
  read.softClips(leading, trailing);
  const int L = startSide ? leading : trailing;
  const int64_t K = startSide ? int64_t{a.insertStart} - a.pcrStart : int64_t{a.pcrEnd} - a.insertEnd;
  if (L < 4 || K < 4) return false;
  const char* seq = read.sequence();
  // Hard-clipped bases are absent from the sequence, so the leading clip starts at letter 0 and
  // the trailing one is the last L letters. With PCR start 100 and insert end 280, the end primer
  // starts at index 180 of the reference bases.
  const char* clip = startSide ? seq : seq + (read.queryLength() - L);
  const char* primer = a.refBases.data() + (startSide ? 0 : a.insertEnd - a.pcrStart);
  if (!aligner_) aligner_ = std::make_unique<SMITHWATERMAN::SWPairwiseAlignment>(SMITHWATERMAN::SW_MODE_CLIP);
  swCigar_.clear();
  SMITHWATERMAN::SWResult result;
  result.cigar = &swCigar_;
  result.alignment_offset = -1;
  aligner_->align(result, clip, L, primer, static_cast<int32_t>(K), shared_->params);
  offset = result.alignment_offset;
  // Counts just the operations that consume reference: 3S15M1D2M spans 15 + 1 + 2 = 18.
  span = 0;
  for (uint32_t w : swCigar_)
    if (cigarConsumesRef(w & 0xf)) span += static_cast<int32_t>(w >> 4);
  if (span < 4) return false;
  if (gSwDebug) {
    fprintf(stderr, "%c %d\t%s new cigar %s wr1 %d match len %d\n", startSide ? 'L' : 'R', distance, read.name(),
            cigarText(swCigar_).c_str(), offset, span);
    const uint32_t first = swCigar_.empty() ? 0 : swCigar_.front();
    const int lead = offset == 0 && (first & 0xf) == kCigarS ? static_cast<int>(first >> 4) : 0;
    fprintf(stderr, "%*s%.*s\n", lead, "", L, clip);
    const int ins = (first & 0xf) == kCigarI ? static_cast<int>(first >> 4) : 0;
    fprintf(stderr, "%*s%.*s\n", offset > ins ? offset - ins : 0, "", static_cast<int>(K), primer);
  }
  return true;
}

// For fragments where one end agrees with an amplicon and the other misses because the aligner
// clipped the primer away. The clip at the missing end is aligned to that amplicon's primer, and
// the insert boundary there is derived from the alignment instead of the table. Leaves the range
// to trim to in rescue_ for trimRecord.
const Amplicon* TrimPrimer::rescueMatch(ReadLite& read, int64_t lo, int64_t hi) {
  const AmpliconPositions* positions = positionsOf(contig_);
  if (!positions) return nullptr;
  const int64_t t = settings_.alignTol;
  const int64_t loTol = std::max<int64_t>(lo - t, 0);
  const int64_t hiTol = hi + t;
  int leading = 0, trailing = 0;
  read.softClips(leading, trailing);
  const Amplicon* best = nullptr;
  int64_t bestScore = INT64_MAX;
  forEachCandidate(*positions, loTol, hiTol, [&](const Amplicon* a) {
    const int64_t ds = absDiff(a->pcrStart, lo);
    const int64_t de = absDiff(a->pcrEnd, hi);
    // True when both ends are within the tolerance or both are outside; a rescue needs exactly one
    // good end to anchor it. Distances 30 and 2 with tolerance 5 go on, with the start as the side
    // to align.
    if ((ds > t) == (de > t)) return;
    const bool startSide = ds > t;
    if ((startSide && leading <= 0) || (!startSide && trailing <= 0)) return;
    int32_t offset = 0, span = 0;
    if (!alignClip(read, *a, startSide, static_cast<int32_t>(startSide ? ds : de), offset, span)) return;
    if (startSide) {
      // Clipped bases count as lying directly before the read's position, the same convention
      // trimRecord passes on as leadingSoftClip. Position 130 with 20 clipped bases, offset 0 and
      // span 18 puts the insert start at 130 - 20 + 0 + 18 = 128. The limits keep it from going
      // below 0 and the range from being inverted.
      const int64_t s = std::max<int64_t>(read.position() - leading + offset + span, 0);
      candidate_ = {a, static_cast<uint32_t>(s), std::max(static_cast<uint32_t>(s), a->insertEnd), 0,
                    static_cast<int32_t>(de)};
    } else {
      // The trailing clip is taken to begin at the read's end, so the primer starts offset bases
      // further on: end 285 with offset 2 gives an insert end of 287.
      const int64_t e = std::max<int64_t>(read.end() + offset, 0);
      candidate_ = {a, a->insertStart, std::max(a->insertStart, static_cast<uint32_t>(e)),
                    static_cast<int32_t>(ds), 0};
    }
    // The aligned end was given distance 0, so candidates are ranked by their anchored end alone.
    const int64_t score = int64_t{candidate_.startDistance} + candidate_.endDistance;
    if (score < bestScore) {
      bestScore = score;
      rescue_ = candidate_;
      best = a;
    }
  });
  return best;
}

// Matches each end without regard to the other. For a paired read, own comes from the end where
// this read starts, other from the far end of the fragment, and sides names the own end only.
void TrimPrimer::matchAmpliconEnds(ReadLite& read, const Amplicon*& own, const Amplicon*& other, int& sides) {
  own = other = nullptr;
  const uint16_t flag = read.flag();
  const bool reverse = flag & kFlagReverse;
  if (flag & kFlagPaired) {
    const bool mateReverse = flag & kFlagMateReverse;
    const char* mateContig = read.mateContigName();
    // The far end can be trusted as a position only when the mate is mapped to the same contig on
    // the opposite strand.
    const bool fragmentKnown = !(flag & kFlagMateUnmapped) && reverse != mateReverse && mateContig && contig_ &&
                               strcmp(mateContig, contig_) == 0;
    const int64_t lo = reverse ? read.matePosition() : read.position();
    const int64_t hi = reverse ? read.end() : read.position() + read.templateLength();
    sides = reverse ? kTrimEnd : kTrimStart;
    own = reverse ? matchAmplicon(read, hi, hi, kTrimEnd, false) : matchAmplicon(read, lo, lo, kTrimStart, false);
    if (fragmentKnown)
      other = reverse ? matchAmplicon(read, lo, lo, kTrimStart, false) : matchAmplicon(read, hi, hi, kTrimEnd, false);
    return;
  }
  // An unpaired read reaches both ends itself. If the two ends point to different amplicons, the
  // start decides and the end side is left out.
  sides = 0;
  own = matchAmplicon(read, read.position(), read.position(), kTrimStart, false);
  if (own) sides += kTrimStart;
  other = matchAmplicon(read, read.end(), read.end(), kTrimEnd, false);
  if (other && (!own || own == other)) sides += kTrimEnd;
}

// Sets the per-read state that the matchers use, so they depend on this running first. sides is
// meaningful only when an amplicon is returned.
const Amplicon* TrimPrimer::findAmplicon(ReadLite& read, int& sides) {
  const uint16_t flag = read.flag();
  if ((flag & (kFlagUnmapped | kFlagSecondary | kFlagSupplementary)) || read.queryLength() == 0) {
    if (counting()) ++stats_.skipped;
    return nullptr;
  }
  // Cleared for each read, otherwise trimRecord would apply the insert range of an earlier rescue
  // to this one.
  rescue_ = TrimTarget{};
  contig_ = read.contigName();
  const bool paired = flag & kFlagPaired;
  const bool reverse = flag & kFlagReverse;
  const char* mateContig = read.mateContigName();
  const bool fragmentKnown = paired && !(flag & kFlagMateUnmapped) && reverse != bool(flag & kFlagMateReverse) &&
                             mateContig && contig_ && strcmp(mateContig, contig_) == 0;
  sides = kTrimBoth;
  int64_t lo, hi;
  if (!paired) {
    lo = read.position();
    hi = read.end();
  } else if (reverse) {
    lo = read.matePosition();
    hi = read.end();
  } else {
    lo = read.position();
    // A forward read does not know its mate's end, so the template length supplies it: position
    // 100 and length 200 give 300. A length of 0 or less fails the lo < hi test below.
    hi = read.position() + read.templateLength();
  }
  const Amplicon* a = nullptr;
  if ((fragmentKnown && lo < hi) || !paired) a = matchAmplicon(read, lo, hi, kTrimBoth, settings_.advancedMatch != 0);
  if (a) {
    if (counting()) countMatch(stats_, a, a, kTrimBoth);
    return a;
  }
  if (settings_.matchMode == 0) {
    const Amplicon *own = nullptr, *other = nullptr;
    matchAmpliconEnds(read, own, other, sides);
    if (counting()) countMatch(stats_, own, other, sides);
    // Widened only after counting, so the statistics still show which ends really matched.
    if (settings_.trimMode == 1) sides = kTrimBoth;
    return own ? own : other;
  }
  // Single ends are matched here for the statistics only; the read itself stays unmatched.
  if (counting()) {
    const Amplicon *own = nullptr, *other = nullptr;
    int ignored = 0;
    matchAmpliconEnds(read, own, other, ignored);
    countMatch(stats_, own, other, ignored);
  }
  return nullptr;
}

// Must directly follow findAmplicon for the same read, since a filled rescue_ replaces the table's
// insert range.
void TrimPrimer::trimRecord(const Amplicon* a, ReadLite& view, BamRecord* record, int sides, int clip) {
  PrimerTrimArgs args;
  args.tag[0] = settings_.ampliconTag[0];
  args.tag[1] = settings_.ampliconTag[1];
  args.trimBaseQual = static_cast<uint8_t>(settings_.trimBaseQual);
  args.ampliconId = a->id;
  const bool rescued = rescue_.amplicon != nullptr;
  args.insertStart = rescued ? rescue_.insertStart : a->insertStart;
  args.insertEnd = rescued ? rescue_.insertEnd : a->insertEnd;
  args.position = view.position();
  int trailing = 0;
  view.softClips(args.leadingSoftClip, trailing);
  args.sides = sides;
  args.clip = clip;
  if (bam1_trim(args, record, &spare_) != 0) throw std::bad_alloc();
}

// Trims a raw copy and builds a new read from it, so the input stays as it was and is not freed
// here. An unset discard_unmatched drops unmatched reads, just as 1 does.
Read* TrimPrimer::applyToRead(Read* read) {
  ReadLiteOnRead view(read);
  int sides = 0;
  const Amplicon* a = findAmplicon(view, sides);
  if (!a) {
    if (counting()) ++stats_.unmatched;
    return settings_.discardUnmatched == 0 ? read : nullptr;
  }
  if (read->toRecord(&scratch_) != 0) throw std::bad_alloc();
  scratch_.end = static_cast<int32_t>(read->end);  // toRecord leaves the cached end alone
  trimRecord(a, view, &scratch_, sides, settings_.clip >= 0 ? settings_.clip : kClipLowBq);
  return new BAMRead(&scratch_, read->readGroup, false);
}

// Defaults differ from applyToRead: an unset clip means soft, and an unset discard_unmatched drops
// only with hard clipping. Otherwise an unmatched primary record is kept but loses its mapping,
// while secondary and supplementary ones are returned unchanged.
BamRecord* TrimPrimer::applyToRecord(BamRecord* record) {
  ReadLiteOnBam view(record, &shared_->contigs, &bases_);
  int sides = 0;
  const Amplicon* a = findAmplicon(view, sides);
  if (a) {
    trimRecord(a, view, record, sides, settings_.clip >= 0 ? settings_.clip : kClipSoft);
    return record;
  }
  if (counting()) ++stats_.unmatched;
  if (settings_.discardUnmatched == 1 || (settings_.discardUnmatched < 0 && settings_.clip == kClipHard))
    return nullptr;
  if (!(record->flag & (kFlagUnmapped | kFlagSecondary | kFlagSupplementary))) makeUnmapped(record);
  return record;
}

bool TrimPrimer::report() {
  if (reported_ || isClone_ || !initialised_ || !settings_.calcStat) return true;
  // Set before writing, so a failed report is not tried again by the destructor.
  reported_ = true;
  printAmpliconStat(stats_, amplicons_, stderr, false);
  if (settings_.metrics.empty()) return true;
  const char* path = settings_.metrics.c_str();
  try {
    PendingOutput output(settings_.metrics);
    FILE* f = fopen(output.path().c_str(), "w");
    if (!f) {
      fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(errno));
      return false;
    }
    printAmpliconStat(stats_, amplicons_, f, true);
    // The stream's error state has to be read before fclose, which may itself fail when it flushes
    // buffered data; only when both succeed is the output committed.
    const bool written = !ferror(f);
    if (fclose(f) != 0 || !written) {
      fprintf(stderr, "Failed to close file %s: %s\n", path, strerror(errno ? errno : EIO));
      return false;
    }
    output.commit();
  } catch (const std::exception&) {
    fprintf(stderr, "Failed to open file %s: %s\n", path, strerror(errno));
    return false;
  }
  return true;
}
