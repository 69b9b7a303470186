// The merged header of all inputs of a run: contig list with each input's
// contig-number mapping, @SQ tags, read groups and samples, and the header
// lines that outputs copy. Built once, checked against the reference, then
// read-only (lookups run from many threads without locks).
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "readdata/bam_record.h"
#include "readdata/contig.h"

class BAMHandle;
class ReadHeaderModifier;
class SamHeader;

using TagMap = std::map<std::string, std::string>;

struct SqRecord {
  std::string firstLine;
  TagMap tags;  // union over all inputs; a tag keeps its first value
};

struct ReadGroupRecord {
  const char* id = nullptr;  // in tags
  TagMap tags;               // ID included, PG removed
  const char* sample = nullptr;
  const char* platform = nullptr;
  const char* center = nullptr;
  const char* library = nullptr;
  const char* platformUnit = nullptr;
  int32_t index = 0;
  int32_t sampleIndex = -1;
  SamHeader* header = nullptr;
};

struct ProgramLine {
  std::string line;
  int32_t input = 0;
};

// One input as the merge sees it: its path (for messages) and raw header;
// a null header means it could not be read.
struct SamHeaderSource {
  std::string path;
  const BamHeader* header = nullptr;
};

class SamHeader {
 public:
  // Merges the raw headers of the inputs, in input order. Throws RuntimeError
  // "Invalid input BAM files" after every problem of every input was printed
  // on standard error. mergeReadGroups non-zero: one read group per ID over
  // all inputs; zero: per input, repeated IDs renamed "-dup-N".
  // Over input handles: a handle without a header reads it first; a failed
  // read throws RuntimeError "Failed to read <path>: <error>" at once.
  SamHeader(const std::vector<BAMHandle*>& inputs, const std::vector<ReadHeaderModifier*>& modifiers,
            int mergeReadGroups);
  // Over raw headers; inputs stays empty.
  SamHeader(const std::vector<SamHeaderSource>& sources, const std::vector<ReadHeaderModifier*>& modifiers,
            int mergeReadGroups);
  ~SamHeader();
  SamHeader(const SamHeader&) = delete;
  SamHeader& operator=(const SamHeader&) = delete;

  const std::string& inputPath(int input) const { return sources_[static_cast<size_t>(input)].path; }
  // The input's raw header, null when it could not be read.
  const BamHeader* inputHeader(int input) const { return sources_[static_cast<size_t>(input)].header; }
  size_t inputCount() const { return sources_.size(); }

  std::vector<BAMHandle*> inputs;
  std::vector<std::vector<int32_t>> tidMaps;
  std::vector<std::vector<const char*>> inputContigNames;
  std::map<std::string, int32_t> contigIndex;
  std::vector<Contig> contigs;
  TagMap md5ByContig;
  std::map<std::string, SqRecord> sqRecords;
  std::map<std::string, int32_t> readGroupIndex;
  std::deque<ReadGroupRecord> readGroups;  // addresses stay fixed
  std::vector<std::string> rgLines;
  std::vector<std::string> pgLines;
  std::vector<std::string> coLines;
  std::vector<std::string> otherLines;
  std::vector<ProgramLine> programLines;
  std::map<std::string, int32_t> sampleNumbers;
  std::vector<const char*> samples;
  std::vector<TagMap> rgRenames;

 private:
  friend int orderContigsByInputs(SamHeader& header);
  void build(const std::vector<ReadHeaderModifier*>& modifiers, int mergeReadGroups);

  std::vector<SamHeaderSource> sources_;
};

// Reconciles the merged contigs with the reference list and puts them in its
// order, renumbers, refills tidMaps and, unless skipOrderCheck, checks each
// input's own order. Prints its problems; 0, or -1 (header unchanged when a
// contig is missing or differs in length).
int checkContigOrder(SamHeader& header, const std::vector<Contig>& referenceContigs, bool skipOrderCheck);
// Merged index of name; -1 for null, "NO_COOR" or an unknown name.
int32_t lookupContigIndex(const SamHeader& header, const char* name);
// Merged name of an input's tid, or null.
const char* mergedContigName(const SamHeader& header, int input, int32_t tid);
// The read group of a raw record of that input. Throws RuntimeError when the
// record has no RG tag or one the header does not define.
const ReadGroupRecord* getReadGroup(const SamHeader& header, const BamRecord* record, int input);
// Rewrites the record's tid and mate tid into the merged numbering; returns
// the mate's merged index (or the negative merged tid, record untouched).
// Throws RuntimeError on a mate tid the input cannot place.
int32_t translateTids(const SamHeader& header, BamRecord* record, int input);
// One contig order that agrees with every input; 0, or -1 when they conflict.
int orderContigsByInputs(SamHeader& header);
// The SM values of the read groups in header order ("" for a read group
// without one), for samplesHeldText in messages about a missing sample.
std::vector<std::string> readGroupSampleNames(const SamHeader& header);

// The @RG tags of one input's raw header (input: its position, which the
// modifiers are bound to) after the modifiers, as the merge reads them; none
// for a null header.
std::vector<TagMap> inputReadGroups(const BamHeader* h, int input, const std::vector<ReadHeaderModifier*>& modifiers);

std::string formatHeaderLine(const char* recordType, const std::vector<std::pair<std::string, std::string>>& pairs);
// ID first when present, then the other tags in key order.
std::string headerLineFromTags(const char* recordType, const TagMap& tags);
