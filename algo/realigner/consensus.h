// Consensus search of the realigner: candidate haplotypes with one indel
// over a cleaning window, their scores by the base qualities of the
// mismatches the reads would have on them without gaps, the left alignment
// of an indel, and the placing of reads across the chosen indel.
//
// The window is reference text whose first base lies at the 0-based
// position w; offsets are positions in that text.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

class AlignedRead;
class Read;
class thread_coop;

struct Consensus {
  int32_t offset = 0;  // window offset where the CIGAR begins
  int32_t total = 0;   // score; may stay partial when scoring stopped early
  std::vector<uint32_t> cigar;  // BAM words against the window from offset on
  std::string sequence;         // the consensus bases over the whole window
};

// (index into the scored reads, window offset of the read's first aligned base)
using RealignedList = std::vector<std::pair<int32_t, int32_t>>;

// The window with one known indel: REF of refLength bases at indelPos
// replaced by alt. Throws RuntimeError "altLen == refLen in createConsensus"
// when the lengths are equal.
void createConsensus(std::string_view text, int32_t w, int32_t indelPos, int32_t refLength, std::string_view alt,
                     Consensus& out);
// The window with the one indel of the read's proposed (else input) CIGAR;
// false when the read has no proposal, starts before the window, has other
// than one indel, inserts bases other than A, C, G, T or runs past the text.
bool consensusFromRead(std::string_view text, int32_t w, AlignedRead& read, Consensus& out);

// Sum of the qualities of the read's bases [leading, length - trailing)
// placed without gaps at read start + shift - w on text that differ from it
// (both A, C, G or T), 99 per base past the text. May stop once above limit.
int32_t mismatchQualitySum(Read& read, std::string_view text, int32_t w, int32_t leading, int32_t trailing,
                           int32_t shift, int32_t limit);
// Sum of the qualities of the read's aligned bases that differ from the text
// along its input CIGAR.
int32_t alignedMismatchQualitySum(Read& read, std::string_view text, int32_t w);

// The indel of a CIGAR with exactly one I or D shifted left as far as the
// texts allow; ref and seq positions are where the CIGAR starts in each.
std::vector<uint32_t> leftAlignIndel(const std::vector<uint32_t>& cigar, std::string_view ref, std::string_view seq,
                                     int32_t refPos, int32_t seqPos);

// Proposes the read's alignment across the consensus indel, the read's first
// aligned base at window offset o. False for an unsupported consensus shape
// (the read is then unchanged).
bool placeReadOnConsensus(const Consensus& consensus, int32_t w, AlignedRead& read, int32_t o);

// Whether the proposals lower the number of high-mismatch window columns.
bool reducesMismatchColumns(const std::vector<AlignedRead*>& reads, std::string_view text, int32_t w,
                            bool trace);

// Scores consensuses [first, end) for the parallel scorer: the window offset
// of each realigned read goes to its row of offsets (consensuses x reads,
// INT32_MIN = not realigned); best is lowered to every smaller total.
void scoreConsensusRange(std::string_view text, int32_t w, const std::vector<AlignedRead*>& reads,
                         std::vector<Consensus>& consensuses, std::vector<int32_t>& offsets, size_t first, size_t end,
                         std::atomic<int32_t>& best);
// Scores every consensus, in ranges of about chunkSize read-consensus pairs
// on the pool; the index of the best (-1 for none) and its realigned reads.
int32_t scoreConsensusesParallel(std::string_view text, int32_t w, const std::vector<AlignedRead*>& reads,
                                 std::vector<Consensus>& consensuses, int32_t chunkSize, thread_coop& pool,
                                 RealignedList& realigned);
// The same on the calling thread.
int32_t scoreConsensuses(std::string_view text, int32_t w, const std::vector<AlignedRead*>& reads,
                         std::vector<Consensus>& consensuses, RealignedList& realigned);

// "Consensus(offset:sequence:CIGAR:total)".
void printConsensus(FILE* out, const Consensus& c);
// One line: proposal, scores, name, bases, qualities and CIGAR.
void printAlignedRead(FILE* out, AlignedRead& read);
