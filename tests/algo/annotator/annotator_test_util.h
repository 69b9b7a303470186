// Sites and reads built by hand for the annotator tests.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "algo/annotator/annotator.h"
#include "algo/annotator/standard_annotators.h"
#include "algo/vcalgo/allele_count.h"
#include "algo/vcalgo/annotation_context.h"
#include "readdata/bam_record.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"
#include "readdata/vcf_record.h"

// The CIGAR-text parser the read tests use.
#include "readdata/read/read_test_util.h"

namespace annotator_test {

// Recipe for one read; tests name just the fields that differ. When quals is given it needs one
// value per base, as Read keeps a single length, taken from seq.
struct ReadSpec {
  uint32_t pos = 100;
  const char* cigar = "10M";
  std::string seq{};    // empty: "ACGT" repeated over the query length
  int qual = 30;        // every base, unless quals is set
  std::vector<uint8_t> quals{};
  int mapq = 60;
  uint16_t flag = 0;
  int32_t isize = 0;
  uint32_t mpos = 0xFFFFFFFFu;
  // Must be at most 3, the last index of groups_. A negative value gives the read no read group.
  int sample = 0;       // read-group sample number
};

// Owns reads and their storage for one test.
class ReadStore {
 public:
  ReadStore() {
    for (int i = 0; i < 4; ++i) {
      groups_[i].sampleIndex = i;
      groups_[i].index = i;
    }
  }
  // The store keeps ownership, and the returned read points into owned_ and groups_, so the store
  // must stay in place while the read is in use.
  Read* add(const ReadSpec& s) {
    auto& owned = owned_.emplace_back();
    owned.cigar = parseCigarText(s.cigar);
    int qlen = 0, rlen = 0;
    // Each word holds the operation in its low 4 bits and the length above them. For 5S10M the
    // query length is 15 and the reference length 10, since a soft clip uses up read bases only.
    for (uint32_t w : owned.cigar) {
      if (cigarConsumesQuery(w & 0xf)) qlen += static_cast<int>(w >> 4);
      if (cigarConsumesRef(w & 0xf)) rlen += static_cast<int>(w >> 4);
    }
    owned.seq = s.seq;
    if (owned.seq.empty())
      for (int i = 0; i < qlen; ++i) owned.seq += "ACGT"[i % 4];
    // Sized from seq rather than from the CIGAR, so an explicit seq keeps its qualities in step.
    owned.qual = s.quals.empty() ? std::vector<uint8_t>(owned.seq.size(), static_cast<uint8_t>(s.qual)) : s.quals;
    Read& r = owned.read;
    // Pointers are taken only once the buffers are final; growing them afterwards would leave the
    // read dangling.
    r.seq = owned.seq.data();
    r.qual = owned.qual.data();
    r.seqLen = static_cast<int32_t>(owned.seq.size());
    r.cigar = owned.cigar.data();
    r.nCigar = static_cast<int32_t>(owned.cigar.size());
    r.pos = s.pos;
    // Exclusive end: pos 100 with 10M gives 110.
    r.end = s.pos + static_cast<uint32_t>(rlen);
    r.mapq = static_cast<uint8_t>(s.mapq);
    r.flag = s.flag;
    r.isize = s.isize;
    r.mpos = s.mpos;
    r.tid = 0;
    r.readGroup = s.sample >= 0 ? &groups_[s.sample] : nullptr;
    return &r;
  }

 private:
  struct Owned {
    Read read;
    std::string seq;
    std::vector<uint8_t> qual;
    std::vector<uint32_t> cigar;
  };
  // A deque leaves existing elements in place when it grows at the end. A vector could move them
  // and break the pointers inside each read and those already returned by add().
  std::deque<Owned> owned_;
  ReadGroupRecord groups_[4];
};

// One site: alleles, samples and reads, turned into an AnnotationContext.
class Site {
 public:
  Site(std::string ref, std::vector<std::string> alts, int samples = 1) : refText_(std::move(ref)) {
    altTexts_ = std::move(alts);
    for (int i = 0; i < samples; ++i) {
      names_.push_back("S" + std::to_string(i + 1));
      input_.push_back(i);
      output_.push_back(i);
      SampleLikelihoods s;
      s.ploidy = 2;
      // Three values fit a diploid with one ALT: 0/0, 0/1 and 1/1. Tests that need another shape
      // replace them through samples().
      s.likelihoods = {0, -1, -2};
      samples_.push_back(s);
    }
  }

  // Reads with allele likelihoods (haplotype callers); one row per read.
  void addClip(Read* read, std::vector<double> row) {
    ReadClip clip{};
    clip.read = read;
    clip.queryStart = 0;
    clip.queryEnd = read->seqLen;
    clip.refStart = read->pos;
    clip.refEnd = read->end;
    clips_.push_back(clip);
    // Rows are stored back to back in the order of clips_, so each must have one value per allele,
    // REF first. With two alleles the values of read i start at 2 * i.
    rows_.insert(rows_.end(), row.begin(), row.end());
  }
  void addPileup(Read* read) { pileup_.push_back(read); }

  // Call this after the last change to the Site. Some fields are copied, such as qual and
  // genotypeCounts, while others point into this object, so a later addClip could leave
  // readLikelihoods pointing at freed memory. The Site must outlive any use of the context.
  AnnotationContext& context() {
    ref_ = Allele{refText_.data(), static_cast<int32_t>(refText_.size()), 1};
    // Keeps a second call from adding the ALTs twice.
    alts_.clear();
    for (const std::string& a : altTexts_) alts_.push_back(Allele{a.data(), static_cast<int32_t>(a.size()), 0});
    ctx_.pos = pos;
    ctx_.ref = &ref_;
    ctx_.alts = &alts_;
    ctx_.qual = qual;
    ctx_.samples = &samples_;
    // Null means that this form of reads is absent, which differs from a present but empty list:
    // with useReads set and no clips, the coverage tests expect a depth of 0.
    ctx_.pileup = usePileup ? &pileup_ : nullptr;
    ctx_.reads = useReads ? &clips_ : nullptr;
    ctx_.readLikelihoods = rows_.data();
    ctx_.alleleCount = &alleleCount;
    ctx_.refStart = refStart;
    // Exclusive end; with no refBases set the window is empty.
    ctx_.refEnd = refStart + static_cast<int32_t>(refBases.size());
    ctx_.refBases = &refBases;
    ctx_.sampleNames = &names_;
    ctx_.sampleInputIndex = &input_;
    ctx_.sampleOutputIndex = &output_;
    ctx_.variantType = variantType >= 0 ? variantType : getVariantType(ref_, alts_);
    ctx_.genotypeCounts = genotypeCounts;
    ctx_.gqMean = gqMean;
    ctx_.gqStddev = gqStddev;
    return ctx_;
  }

  std::vector<SampleLikelihoods>& samples() { return samples_; }
  const std::vector<std::string>& names() const { return names_; }

  int32_t pos = 100;
  double qual = 50;
  int variantType = -1;  // -1: from the alleles
  bool usePileup = false;
  bool useReads = false;
  int32_t refStart = 0;
  std::vector<char> refBases;
  // One row per sample with the copies of each allele, REF first: {1, 1} is a 0/1 call.
  std::vector<std::vector<int>> genotypeCounts;
  AlleleCount alleleCount;
  double gqMean = 0;
  double gqStddev = 0;

 private:
  std::string refText_;
  std::vector<std::string> altTexts_;
  Allele ref_;
  std::vector<Allele> alts_;
  std::vector<SampleLikelihoods> samples_;
  std::vector<std::string> names_;
  std::vector<int> input_, output_;
  std::list<Read*> pileup_;
  std::vector<ReadClip> clips_;
  std::vector<double> rows_;
  AnnotationContext ctx_;
};

// An annotator of class X with the given IDs enabled, header swaps applied.
template <class X>
std::unique_ptr<Annotator> makeAnnotator(const AnnotationDescriptor* table, std::vector<std::string> info,
                                         std::vector<std::string> format = {}, int gvcfMode = 0);

// The record's INFO value of key joined by ",", "<absent>" or "<flag>".
inline std::string info(const VCFRecord& record, const std::string& key) {
  auto it = record.info.find(key);
  if (it == record.info.end()) return "<absent>";
  // A key that is present without values is a flag, kept apart from a missing key.
  if (it->second.empty()) return "<flag>";
  std::string out;
  for (const std::string& v : it->second) out += (out.empty() ? "" : ",") + v;
  return out;
}

// A missing sample and a missing key both read as "<absent>". Unlike info(), a key without values
// gives an empty string.
inline std::string format(const VCFRecord& record, const std::string& sample, const std::string& key) {
  auto s = record.format.find(sample);
  if (s == record.format.end()) return "<absent>";
  auto it = s->second.find(key);
  if (it == s->second.end()) return "<absent>";
  std::string out;
  for (const std::string& v : it->second) out += (out.empty() ? "" : ",") + v;
  return out;
}

}  // namespace annotator_test

#include "readdata/vcf_header.h"

// Defined down here because it needs the complete VCFHeader. The header is thrown away:
// addHeaderLines is called for its effect on the annotator, whose enabled IDs it swaps to suit
// gvcfMode, so it has to follow the enable calls. With mode 1, for instance, an enabled MQ is
// written as RAW_MQ.
template <class X>
std::unique_ptr<Annotator> annotator_test::makeAnnotator(const AnnotationDescriptor* table,
                                                         std::vector<std::string> info,
                                                         std::vector<std::string> format, int gvcfMode) {
  auto a = std::make_unique<X>(table, gvcfMode);
  for (const std::string& id : info) a->enableInfo(id);
  for (const std::string& id : format) a->enableFormat(id);
  VCFHeader header;
  a->addHeaderLines(header);
  return a;
}
