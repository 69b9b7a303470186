// SV record lines: the header of the structural-variant VCF, its symbolic and
// breakend records, and the names and reference bases the callers fill them
// with.
//
// The core writes its calls unsorted to a plain-text stream and sorts the file
// afterwards. Writers only format; they never check the stream (the run checks
// for write errors when it closes the file).
#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <tuple>
#include <string_view>
#include <vector>

#include "algo/sv/sv_point_record.h"
#include "readdata/contig.h"

class FAHandle;

namespace sv {

// Type names that stages hand to writeSvRecord; the breakend pair is "BND".
inline constexpr const char* SvTypeName[] = {"INV", "DEL", "DUP", "FUS", "INS", "BND"};
enum SvTypeIndex { kSvInv, kSvDel, kSvDup, kSvFus, kSvIns, kSvBnd };

// The SV VCF being written: its stream and its sample layout, fixed by
// writeSvHeader for the rest of the run. Held per run (not process-wide), so
// that one process can write both layouts.
struct SvOutput {
  FILE* stream = nullptr;
  bool singleSample = false;  // no normal sample: one sample column
  // REF of the symbolic and single-breakend records: the base at POS read
  // here; the caller's base only without a reference (unit scenes).
  FAHandle* reference = nullptr;
  uint64_t records = 0;  // record lines written so far
  // Symbolic records written: contig, type, POS, END.
  std::set<std::tuple<std::string, std::string, uint32_t, uint32_t>> symbolic{};
};

// Contig number to contig, as the run numbers them; entries are not owned.
using SvContigList = std::vector<const Contig*>;

// The contig's name, or null for a number outside the list.
const char* svContigName(const SvContigList& contigs, int32_t number);

// The fixed header lines up to the column line without its sample names and
// line end: the symbolic variant (symbolic-call mode) or the breakend variant,
// then one ##contig line per contig (ID and length end - start).
std::string svHeaderText(bool symbolic, const std::vector<Contig>& contigs);

// Writes the header and completes the column line with the tumor name, and the
// normal name unless it is empty; sets out.singleSample to normal.empty().
void writeSvHeader(SvOutput& out, bool symbolic, const std::vector<Contig>& contigs, std::string_view tumor,
                   std::string_view normal);

// One imprecise symbolic record of typeName between posA and posB (either
// order): POS the smaller, END the larger plus 1. REF is the reference base at
// POS (refBase only when out has no reference or it has no base there). Adds
// 1 to *counter. A record of the same type and contig whose POS and END both
// lie within kSameSvEventReach of one written before is the same event seen
// from another junction: nothing is written and the counter stays.
inline constexpr uint32_t kSameSvEventReach = 10;
void writeSvRecord(SvOutput& out, const char* typeName, std::string_view chrom, uint32_t posA, uint32_t posB,
                   int32_t* counter, char refBase);

// One imprecise breakend record at pos whose partner is mateChrom:matePos:
// the junction lies after pos when the sequence at pos continues to the
// right of it ('R', the record's aligned bases end at pos), before pos
// otherwise ('L'); the partner's sequence goes on to the right of matePos
// when mateExtendsRight, else to its left. REF as in writeSvRecord. Adds 1 to
// *counter.
void writeSvBreakendRecord(SvOutput& out, std::string_view chrom, uint32_t pos, char side, std::string_view mateChrom,
                           uint32_t matePos, bool mateExtendsRight, int32_t* counter, char refBase);

// QUAL and FILTER of a scored call: QUAL rounds the score half up; FILTER is
// "PASS" when QUAL reaches the rounded threshold, else "q" and that threshold.
struct SvQualFilter {
  int32_t qual = 0;
  std::string filter;
};
int32_t roundedQual(double score);
SvQualFilter svQualFilter(double score, double threshold);

// The two mated breakend lines bnd_<n> and bnd_<n+1>, n = *counter on entry;
// adds 2 to *counter. A left-clipped breakend (aligned part right of the
// breakpoint) shows its mate before its base, a right-clipped one after it;
// the bracket is ']' for a right-clipped mate and '[' for a left-clipped one.
// The reference count of each sample column is total - support, at least 0.
void writeBndPair(SvOutput& out, bool firstIsLeftClip, bool secondIsRightClip, std::string_view insertFirst,
                  std::string_view insertSecond, std::string_view chromFirst, double qual, double minQual,
                  std::string_view chromSecond, uint32_t posFirst, uint32_t posSecond, char refFirst, char refSecond,
                  int supportFirst, int totalFirst, int supportSecond, int totalSecond, int32_t* counter);

// One "ins_<counter>" record with a symbolic <INS> ALT, QUAL and FILTER from
// score and filterQual, and the sample counts given; adds 1 to *counter.
void writeInsertionLine(SvOutput& out, std::string_view chrom, uint32_t pos, char refBase, double score,
                        double filterQual, int32_t refCount, int32_t altCount, int32_t* counter);

// The anchor base next to the breakpoint in the reference's orientation: the
// packed base at clipLen, complemented unless the side is 'L'. 'N' for a
// record without that base.
char anchorBaseAtBreakpoint(const PointMtStruct& record);

// The reference base at the 1-based pos of contig, read with the reference;
// without a reference, or when the read gives no base, the record's
// anchorBaseAtBreakpoint (silently: the reference reports its own failures).
char breakpointRefBase(FAHandle* reference, const char* contig, uint32_t pos, const PointMtStruct& record);

// Prints the warning for a pair whose contig number is not in the contig list.
void warnUnknownPairContig(int32_t number);

}  // namespace sv
