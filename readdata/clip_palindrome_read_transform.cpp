/*
 * Compares the clipped end of a mapped, properly paired read with the reference at the far end of
 * its fragment, and hard-clips that end when the two are reverse complements. parse() and init()
 * set the thresholds and the reference before apply() runs. apply() rules out reads by flags,
 * template length and CIGAR, gets reference bases through fetchWindow(), counts matches and builds
 * a shortened record. Reads that fail a test come back as the same pointer. fetchWindow() changes
 * a cache held in the object, so threads must not share one object.
 */
#include "readdata/clip_palindrome_read_transform.h"

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "base/string_util.h"
#include "base/text_parse.h"
#include "readdata/bam_record.h"
#include "readdata/fa_handle.h"
#include "readdata/map_qual_filter.h"
#include "readdata/read/bam_read.h"

namespace {

// IUPAC complement of an upper-case letter; "=" for anything else.
char complementBase(char c) {
  switch (c) {
    case 'A': return 'T';
    case 'T': return 'A';
    case 'C': return 'G';
    case 'G': return 'C';
    case 'M': return 'K';
    case 'K': return 'M';
    case 'R': return 'Y';
    case 'Y': return 'R';
    case 'V': return 'B';
    case 'B': return 'V';
    case 'H': return 'D';
    case 'D': return 'H';
    case 'S': case 'W': case 'N': return c;
    default: return '=';
  }
}

char upper(char c) { return asciiUpper(c); }

}  // namespace

bool ClipPalindromeReadTransform::parse(const char* options) {
  if (!options) return true;
  std::map<std::string, std::string> kv;
  parseKeyValueMap(options, ",", "=", kv);
  bool ok = true;
  for (const auto& [key, value] : kv) {
    if (key == "min_palindrome_size") {
      ok &= parseFilterInt(name_.c_str(), key, value, 2, 2147483647, minPalindromeSize_);
    } else if (key == "min_match_fraction") {
      double v = minMatchFraction_;
      const int rc = parseWholeDouble(value.c_str(), 0.0, 1.0, v);
      if (rc == 22) {
        fprintf(stderr, "%s: Invalid %s value %s\n", name_.c_str(), key.c_str(), value.c_str());
        ok = false;
      } else if (rc == 34) {
        fprintf(stderr, "%s: %s val %s is %s\n", name_.c_str(), key.c_str(), value.c_str(), "out of range [0, 1]");
        ok = false;
      } else {
        minMatchFraction_ = v;
      }
    } else {
      fprintf(stderr, "%s: Unknown option %s\n", name_.c_str(), key.c_str());
      ok = false;
    }
  }
  return ok;
}

bool ClipPalindromeReadTransform::init(const SamHeader*, FAHandle* reference, thread_coop*) {
  reference_ = reference;
  if (!reference_) {
    fprintf(stderr, "%s: requires reference\n", name_.c_str());
    return false;
  }
  return true;
}

ReadFilter* ClipPalindromeReadTransform::clone(FAHandle* fah) {
  assert(fah != nullptr);
  auto* copy = new ClipPalindromeReadTransform(name_.c_str());
  copy->reference_ = fah;
  copy->minMatchFraction_ = minMatchFraction_;
  copy->minPalindromeSize_ = minPalindromeSize_;
  return copy;
}

void ClipPalindromeReadTransform::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr, "\n  --read_filter %s,min_palindrome_size=INT,min_match_fraction=FLOAT\n", name);
  fprintf(stderr, "\n");
}

// The pointer leads into buffer_ and holds only until the next call, which may refill it. With
// [100, 150) cached, a request for [110, 130) returns buffer_ + 10 without reading the reference
// again.
const char* ClipPalindromeReadTransform::fetchWindow(const char* contig, int64_t start, int64_t end) {
  if (end <= start || !contig || !reference_) return nullptr;
  if (contig != cachedContig_) {
    cachedContig_ = contig;
    const FaiEntry* entry = reference_->findContig(contig);
    contigLength_ = entry ? int64_t{entry->length} : -1;
    buffer_.clear();
    cacheStart_ = cacheEnd_ = 0;
  }
  // An absent contig has length -1, so this test also turns away the windows apply() asks for on
  // it.
  if (end > contigLength_) return nullptr;
  if (cacheEnd_ > cacheStart_ && start >= cacheStart_ && end <= cacheEnd_)
    return buffer_.data() + (start - cacheStart_);
  buffer_.resize(static_cast<size_t>(end - start));
  const int got = reference_->getSequence(contig, static_cast<uint32_t>(start), static_cast<uint32_t>(end),
                                          buffer_.data());
  if (got != end - start) {
    // buffer_ has already been overwritten, so the old range must not count as cached.
    cacheStart_ = cacheEnd_ = 0;
    return nullptr;
  }
  cacheStart_ = start;
  cacheEnd_ = end;
  return buffer_.data();
}

Read* ClipPalindromeReadTransform::apply(Read* read) {
  auto* bamRead = dynamic_cast<BAMRead*>(read);
  if (!bamRead) return read;

  // A proper pair on opposite strands whose clipped end faces its mate.
  const uint32_t flag = read->flag;
  if (!(flag & 0x2) || (flag & (0x1 | 0x4 | 0x8)) != 0x1 || read->isize == 0) return read;
  const bool reverse = flag & 0x10;
  if (reverse == static_cast<bool>(flag & 0x20)) return read;
  if (!reverse && int64_t{read->mpos} + read->isize < int64_t{read->pos}) return read;
  if (reverse && !(read->end > read->mpos + 1u)) return read;
  if (read->nCigar < 1) return read;
  const bool atFront = read->isize > 0;
  const int clipOp = atFront ? 0 : read->nCigar - 1;
  const uint32_t op = read->cigarOp(clipOp);
  if (op != kCigarS && op != kCigarI) return read;
  const int64_t clipLen = read->cigarLen(clipOp);
  if (clipLen > read->seqLen) return read;  // a CIGAR that runs past the bases

  // The window covers the clip plus minPalindromeSize_ bases next to it, so the match must reach
  // past the clip, unless the read is too short for that.
  const int64_t w = std::min<int64_t>(clipLen + minPalindromeSize_, read->seqLen);
  const int64_t base = reverse ? int64_t{read->mpos} - 1 : int64_t{read->pos} + std::abs(int64_t{read->isize});
  // For a forward read at 1000 with isize 300, a 10-base clip and the default size 5, w is 15,
  // base is 1300 and the window is [1285, 1300). For a reverse read with mpos 1000 and a negative
  // isize, base is 999 and the window starts at 1000.
  const int64_t windowStart = atFront ? base - w : base + 1;
  const int64_t windowEnd = windowStart + w;
  if (windowStart < 0) return read;
  if (atFront ? windowStart < int64_t{read->pos} : windowEnd > int64_t{read->end}) return read;

  const char* ref = fetchWindow(read->contigName(), windowStart, windowEnd);
  if (!ref) return read;

  const char* bases = read->getSeq();
  // The read is walked backwards while the reference goes forwards, which gives the reversed
  // order: for w of 15 at the front, bases[14] meets ref[0] and bases[0] meets ref[14].
  int64_t j = (atFront ? w : read->seqLen) - 1;
  int64_t matches = 0;
  for (int64_t p = 0; p < w && matches < w; ++p, --j)
    matches += upper(bases[j]) == complementBase(upper(ref[p]));
  // w is above 0 here, as fetchWindow() refuses an empty window. At the default 0.9 and w of 15,
  // 14 matches pass (0.933) and 13 do not (0.867).
  if (static_cast<double>(matches) / static_cast<double>(w) < minMatchFraction_) return read;

  // The same read with that end hard-clipped.
  std::vector<uint32_t> cigar(read->cigar, read->cigar + read->nCigar);
  cigar[static_cast<size_t>(clipOp)] = static_cast<uint32_t>(clipLen) << 4 | kCigarH;
  const int32_t newLen = read->seqLen - static_cast<int32_t>(clipLen);
  const int64_t from = atFront ? clipLen : 0;
  const uint8_t* quals = read->getQual();
  const BamRecord& rec = bamRead->record();
  int auxSize = 0;
  uint8_t* aux = trimBIBDTags(bam1_aux(&rec), rec.l_aux, &auxSize, atFront ? static_cast<int>(clipLen) : 0,
                              atFront ? 0 : static_cast<int>(clipLen));
  std::unique_ptr<BamRecord, BamRecordFree> out(newBamRecord());
  const bool built = out && bam1_build(out.get(), read->name, static_cast<int>(rec.l_qname) - 1, read->flag, read->tid,
                                       static_cast<int32_t>(read->pos), static_cast<int32_t>(read->end), read->mapq,
                                       read->nCigar, cigar.data(), read->mtid, static_cast<int32_t>(read->mpos),
                                       read->isize, newLen, bases + from, quals ? quals + from : nullptr, auxSize,
                                       aux) == 0;
  // aux may be the record's own memory, which must not be freed here; only a separate buffer is.
  if (aux != bam1_aux(&rec)) free(aux);
  if (!built) return read;
  // The original read is not freed here, so a caller that gets a different pointer has both to
  // deal with.
  auto* clipped = new BAMRead(out.get(), read->readGroup, false);
  clipped->inputIndex = read->inputIndex;
  return clipped;
}

QV_REGISTER_READ_FILTER("ClipPalindromeReadTransform", "__INTERNAL__", ClipPalindromeReadTransform)
