/*
 * Gathers the text views that a graph is threaded from. buildReadSequenceSet stores both
 * thresholds in the set, appends the haplotypes, then sends each clip through addRuns, which reads
 * those thresholds back and cuts the clip at unusable bases; addReadRuns is a second way into the
 * same cutter. Sequences enter the set through addSequence, which copies pointers and no text. The
 * thresholds must therefore be set before a read is added, and the reference comes first only when
 * the set is still empty.
 */
#include "algo/assembler/read_sequence_set.h"

#include <algorithm>
#include <string>

#include "algo/assembler/haplotype.h"
#include "readdata/read/read.h"
#include "readdata/read/read_clip.h"
#include "readdata/sam_header.h"

const char* const kDefaultSampleName = "XXX_UNNAMED_XXX";

namespace {

const char* sampleOf(const Read& read) { return read.readGroup ? read.readGroup->sample : nullptr; }

// quals[0] is the quality of query position queryStart.
void addRuns(ReadSequenceSet& set, Read& read, int queryStart, int queryEnd, const uint8_t* quals) {
  const int n = queryEnd - queryStart;
  if (n <= 0) return;
  const char* text = read.getSeq() + queryStart;
  auto usable = [&](int i) {
    // The cast reads the quality as signed, just as the threshold is stored: a byte of 200 counts
    // as -56 and fails a threshold of 10.
    return text[i] != 'N' && static_cast<int8_t>(quals[i]) >= set.minBaseQuality;
  };
  int i = 0;
  while (i < n) {
    while (i < n && !usable(i)) ++i;
    if (i == n) break;
    const int start = i;
    while (i < n && usable(i)) ++i;
    const int length = i - start;
    if (length >= set.minKmerSize) {
      // start and i count from text, not from the read's first base. With minKmerSize 3 and
      // queryStart 10, ACGNACGTA gives the runs 0-3 and 4-9, the second starting at query position
      // 14.
      addSequence(set, read.name, sampleOf(read), text, start, i, 1, false);
      set.maxRunLength = std::max(set.maxRunLength, length);
      set.totalRunLength += length;
      ++set.runCount;
    }
    ++i;  // the base that ended the run is unusable
  }
}

}  // namespace

void addSequence(ReadSequenceSet& set, const char* name, const char* sampleName, const char* bases, int start,
                 int stop, int count, bool isRef) {
  ReadSequence s;
  s.sampleName = sampleName;
  s.name = name;
  s.bases = bases;
  s.start = start;
  s.stop = stop;
  s.count = count;
  s.isRef = isRef;
  set.sequences.push_back(s);
}

void addReferenceAndAlleles(ReadSequenceSet& set, const Haplotype& refHaplotype,
                            const std::vector<Haplotype*>& activeAlleles) {
  addSequence(set, "ref", kDefaultSampleName, refHaplotype.bases, 0, static_cast<int>(refHaplotype.len), 1, true);
  for (const Haplotype* allele : activeAlleles)
    addSequence(set, "activeAllele", kDefaultSampleName, allele->bases, 0, static_cast<int>(allele->len), 1000,
                false);
}

void addReadRuns(ReadSequenceSet& set, Read& read, int queryStart, int queryEnd, const uint8_t* quals) {
  if (queryEnd <= queryStart) return;
  // The caller's array starts at query position 0, while addRuns wants the quality of queryStart
  // at index 0.
  addRuns(set, read, queryStart, queryEnd, quals + queryStart);
}

ReadSequenceSet buildReadSequenceSet(int minBaseQuality, const std::vector<ReadClip>& clips,
                                     const Haplotype& refHaplotype, const std::vector<Haplotype*>& activeAlleles,
                                     FILE* debugFile, int minKmerSize) {
  ReadSequenceSet set;
  set.minKmerSize = minKmerSize;
  set.minBaseQuality = static_cast<int8_t>(minBaseQuality);
  addReferenceAndAlleles(set, refHaplotype, activeAlleles);
  if (debugFile) std::fputs("sorted read clips : \n", debugFile);

  std::vector<uint8_t> capped;  // reused for every mate-linked clip
  for (size_t i = 0; i < clips.size(); ++i) {
    const ReadClip& clip = clips[i];
    Read& read = *clip.read;
    // An inverted range counts as empty; a negative n would become a huge size in the casts below.
    const int n = std::max(clip.queryEnd - clip.queryStart, 0);
    const uint8_t* quals;  // quals[0]: query position queryStart
    if (clip.mate) {
      // At least one byte, so an empty range never hands on a null buffer.
      if (capped.size() < static_cast<size_t>(std::max(n, 1))) capped.resize(static_cast<size_t>(std::max(n, 1)));
      // quals is needed for this pass of the loop only: stored runs point at the read's bases, so
      // the next clip may overwrite or regrow the buffer.
      quals = ReadClip::getQuals(capped.data(), clip);
    } else {
      quals = read.getQual() + clip.queryStart;
    }
    if (debugFile) {
      const char* sample = sampleOf(read);
      std::fprintf(debugFile, "%s %d:%u:%s\n", sample ? sample : "", static_cast<int>(i), clip.refStart + 1,
                   read.name ? read.name : "");
      std::fwrite(read.getSeq() + clip.queryStart, 1, static_cast<size_t>(n), debugFile);
      std::fputs(" Q:", debugFile);
      // Adding 33 gives printable text: quality 30 is written as '?'.
      for (int j = 0; j < n; ++j) std::fputc(quals[j] + 33, debugFile);
      std::fputc('\n', debugFile);
    }
    addRuns(set, read, clip.queryStart, clip.queryEnd, quals);
  }
  return set;
}

std::string readSequenceToString(const ReadSequence& seq) {
  std::string out = seq.name != nullptr ? seq.name : "";
  out += ":" + std::to_string(seq.start) + "-" + std::to_string(seq.stop) + ":" + std::to_string(seq.count) + ":";
  // Null bases or an empty range leave the field blank, as in r1:4-4:1::- beside r1:4-7:1:ACG:-
  // for a full one.
  if (seq.bases != nullptr && seq.stop > seq.start) out.append(seq.bases + seq.start, static_cast<size_t>(seq.stop - seq.start));
  out += seq.isRef ? ":r" : ":-";
  return out;
}
