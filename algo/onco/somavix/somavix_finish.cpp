#include "algo/onco/somavix/somavix_finish.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "algo/algo.h"
#include "algo/sv/sv_core.h"
#include "algo/sv/sv_evidence_lines.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/line_buffer.h"
#include "base/output_file.h"
#include "base/run_files.h"
#include "base/tempfile.h"
#include "readdata/fa_handle.h"
#include "readdata/gvcf_writer.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/pending_vcf_index.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_handle.h"
#include "readdata/vcf_file_merge.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_part_checks.h"
#include "readdata/vcf_part_scan.h"
#include "readdata/vcf_writer.h"

namespace {

// C's atoi without its undefined overflow: the leading number, clamped.
int64_t leadingNumber(const char* text) {
  const long long v = std::strtoll(text, nullptr, 10);
  return std::clamp<long long>(v, INT32_MIN, INT32_MAX);
}

// One input of the output merge, read line by line; lines of any length are
// read whole.
class LineReader {
 public:
  explicit LineReader(const std::string& path) : path_(path) {
    errno = 0;
    in_.reset(openIOHandleByName(path.c_str(), "r"));
    if (!in_) {
      const int cause = errno;
      throw RuntimeError("Failed to open file " + path + ", " + std::strerror(cause != 0 ? cause : ENOENT));
    }
  }
  ~LineReader() {
    if (in_) (void)in_->close();
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  IOHandle* handle() const { return in_.get(); }
  const std::string& path() const { return path_; }

  // The next data line (header lines skipped), newline included; false at
  // the end of the input or on a read error.
  bool next(std::string& line) {
    for (;;) {
      const int64_t n = in_->getline(&buffer_.data, &buffer_.capacity, '\n');
      if (n <= 0) return false;
      line.assign(buffer_.data, static_cast<size_t>(n));
      // A last line without its newline would run into the next record.
      if (line.back() != '\n') line += '\n';
      if (!inData_ && line[0] == '#') continue;
      inData_ = true;
      return true;
    }
  }

 private:
  std::string path_;
  std::unique_ptr<IOHandle> in_;
  LineBuffer buffer_;
  bool inData_ = false;
};

struct MaskState {
  int32_t contig;
  int64_t start;
  int64_t end;
};

MaskState maskOf(const MergeRecord& r) { return {r.contig, r.maskStart, r.maskEnd}; }

bool masked(const MergeRecord& s, const MaskState& previous, const MaskState& next, int32_t maskExt) {
  if (maskExt == 0) return false;
  const HalfOpenInterval own{s.start, s.end};
  for (const MaskState* m : {&previous, &next})
    if (m->contig == s.contig && intervalsOverlap(own, {m->start, m->end})) return true;
  return false;
}

void removeSideFile(const std::string& path, bool given) {
  if (!given && !path.empty()) removeOutputWithIndexes(path);
}

// The evidence merges read whole parts, never their indexes: an index that
// no longer describes its part is only worth a word (the part may have been
// cut and closed again, or edited).
void warnOnStaleIndex(const std::string& name, const std::string& part, const VcfPartLayout& layout, IOHandle* in,
                      const VcfPartRules& rules) {
  if (access((part + ".tbi").c_str(), F_OK) != 0 && access((part + ".idx").c_str(), F_OK) != 0) return;
  std::unique_ptr<GenomeIndex> index(newGenomeIndex(part.c_str(), GenomeIndex::Param()));
  if (!index->loadIndices(part.c_str())) {
    fprintf(stderr, "Warning: %s: the index of file %s cannot be loaded; the merge reads the whole file, not its index\n",
            name.c_str(), part.c_str());
    return;
  }
  const std::string mismatch = vcfPartIndexMismatch(*index, layout, in, rules);
  if (!mismatch.empty())
    fprintf(stderr, "Warning: %s: The index of file %s does not match it (the merge reads the whole file, not its "
            "index): %s\n",
            name.c_str(), part.c_str(), mismatch.c_str());
}

// Reads every line of an evidence part with the checks of the merge-part
// reader, so that the merge copies no line those readers refuse; lines of
// contigs outside contigNumbers are counted in skipped (the merge drops
// them); the first line of each contig is added to kinds; checked tells
// whether its lines were counted (its "#JOBEND" line). Returns where its
// lines lie. Throws RuntimeError naming the part and the line.
VcfPartPlace checkMergePart(const std::string& name, const std::string& part,
                            const std::map<std::string, uint32_t>& contigNumbers, uint64_t& skipped,
                            PartRanges& ranges, sv::EvidenceKinds& kinds, bool& checked) {
  errno = 0;
  std::unique_ptr<IOHandle> in(openIOHandleByName(part.c_str(), "r"));
  if (!in) {
    const int cause = errno != 0 ? errno : ENOENT;
    throw RuntimeError(formatErrorMessage("Failed to open file %s: %s", part.c_str(), std::strerror(cause)));
  }
  VcfPartRules rules;
  rules.blockLines = false;
  rules.contigNumbers = &contigNumbers;
  rules.skipUnlistedContigs = true;
  rules.evidence = true;
  const VcfPartLayout layout = scanVcfPart(in.get(), name, part, rules);
  warnOnStaleIndex(name, part, layout, in.get(), rules);
  (void)in->close();
  skipped = layout.skipped;
  checked = layout.endChecked;
  ranges = vcfPartRanges(layout, name);
  // A part's lines are all of one kind: a line per contig tells it without
  // reading the part again.
  for (const VcfPartContig& c : layout.contigs) {
    if (c.records == 0) continue;
    std::string text = c.firstRecord;
    VCFCacheEvent ev;
    if (ev.parse(text.data()) == 0) kinds.add(ev);
  }
  return placeOfVcfPart(part, layout);
}

// The evidence merges take parts of either kind, as they take their bytes;
// parts of the other kind than the option names are only worth a word.
void warnOnOtherKind(const std::string& name, int mergeMode, const std::vector<std::string>& parts,
                     const std::vector<sv::EvidenceKinds>& kinds) {
  const sv::EvidenceFile named = mergeMode == 2 ? sv::EvidenceFile::kData : sv::EvidenceFile::kMate;
  const sv::EvidenceFile other = mergeMode == 2 ? sv::EvidenceFile::kMate : sv::EvidenceFile::kData;
  size_t count = 0;
  const std::string* first = nullptr;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!kinds[i].otherThan(named)) continue;
    if (count++ == 0) first = &parts[i];
  }
  if (count == 0) return;
  fprintf(stderr,
          "Warning: %s: %zu of the %zu parts (the first %s) hold %s evidence lines, not the %s evidence lines "
          "--merge_sv_%s names: the two kinds look swapped; the parts are merged as given\n",
          name.c_str(), count, parts.size(), first->c_str(), sv::evidenceKindName(other), sv::evidenceKindName(named),
          sv::evidenceKindName(named));
}

// The evidence kind of a record line of n bytes, or none when it is no
// evidence line.
std::optional<sv::EvidenceFile> lineEvidenceKind(const char* data, int64_t n) {
  std::string text(data, static_cast<size_t>(n));
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  VCFCacheEvent ev;
  if (ev.parse(text.data()) != 0) return std::nullopt;
  return sv::evidenceLineKind(ev);
}

// The kind of an evidence file's first line ("data", "mate"), or empty.
std::string firstEvidenceKind(const std::string& path) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  LineBuffer line;
  for (int64_t n; in && (n = in->getline(&line.data, &line.capacity, '\n')) > 0;) {
    if (line.data[0] == '#') continue;
    const std::optional<sv::EvidenceFile> kind = lineEvidenceKind(line.data, n);
    return kind ? sv::evidenceKindName(*kind) : "";
  }
  return {};
}

// The contig names of a header's first assembly group, in order.
std::vector<std::string> headerContigNames(const std::map<std::string, std::vector<Contig>>& groups) {
  std::vector<std::string> names;
  if (!groups.empty())
    for (const Contig& c : groups.begin()->second) names.emplace_back(c.name);
  return names;
}

}  // namespace

bool readMergeRecord(MergeRecord& record, const std::string& line,
                     const std::map<std::string, uint32_t>& contigNumbers, int64_t maskExt,
                     const std::string& path) {
  record.text = line;
  std::string copy = line;
  while (!copy.empty() && (copy.back() == '\n' || copy.back() == '\r')) copy.pop_back();
  VCFCacheEvent ev;
  if (ev.parse(copy.data()) != 0)
    throw RuntimeError(formatErrorMessage("Malformed VCF record in file %s: %s\n", path.c_str(),
                                          line.substr(0, std::min<size_t>(line.size(), 200)).c_str()));
  const auto found = contigNumbers.find(ev.line);
  if (found == contigNumbers.end())
    throw RuntimeError(
        formatErrorMessage("Contig %s of file %s is not in the reference\n", ev.line, path.c_str()));
  record.contig = static_cast<int32_t>(found->second);
  record.start = ev.pos;
  record.end = ev.end;
  if (maskExt != -1) std::tie(record.maskStart, record.maskEnd) = svMaskInterval(ev, maskExt);
  const char* filter = ev.column(VCFCacheEvent::kFilter);
  return std::strcmp(filter, ".") == 0 || std::strcmp(filter, "PASS") == 0;
}

std::pair<int64_t, int64_t> svMaskInterval(const VCFCacheEvent& line, int64_t maskExt) {
  int64_t start = line.pos;
  int64_t end = line.end;
  const char* info = line.column(VCFCacheEvent::kInfo);
  // The first field that begins "END=".
  for (const char* field = info; *field != '\0';) {
    if (std::strncmp(field, "END=", 4) == 0) {
      end = leadingNumber(field + 4);
      break;
    }
    const char* semi = std::strchr(field, ';');
    if (semi == nullptr) break;
    field = semi + 1;
  }
  if (std::strstr(info, "IMPRECISE") != nullptr) {
    if (const char* cipos = std::strstr(info, "CIPOS=")) start = std::max<int64_t>(start + leadingNumber(cipos + 6), 0);
    if (const char* ciend = std::strstr(info, "CIEND="))
      if (const char* comma = std::strchr(ciend, ',')) end = std::max<int64_t>(end + leadingNumber(comma + 1), 0);
  }
  return {std::max<int64_t>(start - maskExt, 0), end + maskExt};
}

bool intervalsOverlap(HalfOpenInterval a, HalfOpenInterval b) { return a.start < b.end && b.start < a.end; }

void writeMergeRecord(const MergeRecord& record, VCFWriter& writer, int32_t& contig,
                      const std::vector<Contig>& contigs) {
  if (record.contig != contig) {
    if (contig >= 0) {
      VCFWriter::Result block;
      writer.flush(&block);
      writer.index()->addContigIndex(block.ci_);
      block.ci_ = nullptr;
    }
    writer.setContig(contigs[static_cast<size_t>(record.contig)].name);
    contig = record.contig;
  }
  const auto size = static_cast<int64_t>(record.text.size());
  if (writer.out()->write(record.text.data(), size) != size)
    throw RuntimeError(formatErrorMessage("Failed to write to file %s: %s\n", writer.path().c_str(),
                                          writer.out()->errorString()));
  writer.indexRecord(static_cast<uint32_t>(std::max(record.start, 0)), static_cast<uint32_t>(std::max(record.end, 0)));
}

void removeOutputWithIndexes(const std::string& path) {
  static const std::pair<const char*, const char*> kIndexes[] = {
      {".bam", ".bai"}, {".cram", ".crai"}, {".cram", ".bai"}, {".vcf", ".idx"}, {".gvcf", ".idx"}, {".gz", ".tbi"}};
  std::vector<std::string> names{path};
  for (const auto& [ending, index] : kIndexes)
    if (path.ends_with(ending)) names.push_back(path + index);
  std::string failed;
  int cause = 0;
  for (const std::string& name : names) {
    if (unlink(name.c_str()) == 0 || errno == ENOENT) {
      keepOnFailure(name);
      continue;
    }
    if (failed.empty()) failed = name, cause = errno;
  }
  if (!failed.empty())
    throw RuntimeError(formatErrorMessage("Failed to remove file %s: %s\n", failed.c_str(), std::strerror(cause)));
}

void removeIndexOnFailure(const std::string& path) {
  if (!path.empty()) removeOnFailure(PendingVcfIndex::indexName(path));
}

void removeWithIndexOnFailure(const std::string& path) {
  if (path.empty()) return;
  removeOnFailure(path);
  removeIndexOnFailure(path);
}

void keepWithIndexOnFailure(const std::string& path) {
  if (path.empty()) return;
  keepOnFailure(path);
  keepOnFailure(PendingVcfIndex::indexName(path));
}

namespace {

// The ranges the --pre_output holds: its own, or, for a run's output made
// without --shard (its command line names none), every contig of its header;
// unknown for a group an earlier version merged.
PartRanges preOutputRanges(const std::string& name, const std::string& path, const VcfPartLayout& layout) {
  PartRanges ranges = vcfFileRanges(path, name);
  if (ranges.known) return ranges;
  std::string commandLine;
  for (const std::string& line : layout.commandLines)
    if (structuredLineValue(line, "Shards", commandLine) ||
        (structuredLineValue(line, "CommandLine", commandLine) && !shardOptionsOf(commandLine).empty()))
      return ranges;
  ranges.contigs = layout.headerContigs;
  for (uint32_t c = 0; c < ranges.contigs.size(); ++c)
    if (ranges.contigs[c].length != UINT32_MAX) ranges.spans.push_back({c, 0, ranges.contigs[c].length});
  ranges.known = !ranges.spans.empty();
  return ranges;
}

}  // namespace

void checkSolverInputs(const SomavixFiles& files) {
  const std::string& pre = files.snvIndelOutputPath;
  std::unique_ptr<IOHandle> in(openIOHandleByName(pre.c_str(), "r"));
  if (!in) return;
  VcfPartRules rules;
  rules.headerOnly = true;
  VcfPartLayout layout;
  try {
    layout = scanVcfPart(in.get(), files.name, pre, rules);
  } catch (const RuntimeError&) {
    return;
  }
  // A job's part names its ranges in a line of its own; one of an earlier
  // version keeps its open blocks in "#FGQB" lines.
  std::string why;
  for (const std::string& line : layout.commandLines)
    if (line.starts_with(kShardJobLinePrefix)) why = "its header names the ranges of the job that wrote it";
  LineBuffer line;
  bool first = true;
  for (int64_t n; why.empty() && (n = in->getline(&line.data, &line.capacity, '\n')) > 0;) {
    if (line.data[0] == '#') {
      if (std::strncmp(line.data, "#FGQB\t", 6) == 0) why = "it holds \"#FGQB\" lines";
      continue;
    }
    // Its first record tells evidence from calls.
    if (!std::exchange(first, false)) continue;
    const std::optional<sv::EvidenceFile> kind = lineEvidenceKind(line.data, n);
    if (kind)
      throw RuntimeError(formatErrorMessage(
          "%s: File %s given as --pre_output holds %s evidence lines, not small-variant calls: --pre_output names "
          "the merged small-variant VCF of the --shard jobs (--merge), and --sv_data_tmp_output and "
          "--sv_mate_tmp_output the merged evidence\n",
          files.name.c_str(), pre.c_str(), sv::evidenceKindName(*kind)));
  }
  if (!why.empty())
    throw RuntimeError(formatErrorMessage(
        "%s: File %s given as --pre_output is a --shard job's part (%s), not the merged small-variant VCF: merge "
        "the jobs' parts first (--algo %s --merge OUTPUT PARTS...) and give the merged file as --pre_output\n",
        files.name.c_str(), pre.c_str(), why.c_str(), files.name.c_str()));
  const PartRanges wanted = preOutputRanges(files.name, pre, layout);
  if (!wanted.known) return;
  const std::pair<const std::string*, const char*> evidence[] = {
      {&files.svDataTmpOutputPath, "data"}, {&files.svMateTmpOutputPath, "mate"}};
  for (const auto& [path, kind] : evidence) {
    // Evidence of a run without --shard holds every range.
    const PartRanges held = vcfFileRanges(*path, files.name);
    if (!held.known) continue;
    const std::vector<std::string> missing = spansNotHeld(wanted, held);
    if (missing.empty()) continue;
    const std::string text = joinShown(missing, "ranges");
    throw RuntimeError(formatErrorMessage(
        "%s: Evidence file %s (--sv_%s_tmp_output) holds the evidence of %s only: none of %s, which --pre_output "
        "file %s holds; give the evidence merged from the parts of all jobs (--algo %s --merge_sv_%s OUTPUT "
        "PARTS...)\n",
        files.name.c_str(), path->c_str(), kind, held.text().c_str(), text.c_str(), pre.c_str(), files.name.c_str(),
        kind));
  }
}

void runSvStep(SomavixFiles& files, AlgoContext* context, int32_t tumorSampleIndex,
               const TNsv::OncoSVAlgoParam& svParamCopy) {
  if (files.svDisabled) return;
  std::vector<std::string> pileups;
  if (files.outputSvPileup) pileups = {"sv_normal_pileup", "sv_tumor_pileup"};
  const std::string tmp = partFolder(context->tempDir, files.outputPath);
  files.svCallsPath = tempfile(tmp, files.outputPath + "_sv.vcf.gz", 7);
  // The calls' sort saves an index beside them, which a failed run removes too.
  removeIndexOnFailure(files.svCallsPath);
  const std::string realignBase = tempfile(tmp, files.svCallsPath + "_map_tmp", 0);
  signalTestPoint("somavix_sv");
  std::vector<Contig> contigs;
  std::map<std::string, uint32_t> positions;
  context->reference->getContigs(contigs, positions);
  std::optional<std::string> mapCommand;
  if (files.svMapCmd != nullptr) mapCommand = files.svMapCmd;
  sv::RunSvCore(files.name, context->pool, files.svDataTmpOutputPath, files.svMateTmpOutputPath, files.svCallsPath,
                files.svParam, {files.svNames[0], files.svNames[1]}, mapCommand, context->reference->path(),
                realignBase, pileups, contigs, files.svDebug, context->reference, context->readCache,
                tumorSampleIndex, svParamCopy, tmp);
}

void mergeOutputs(const SomavixFiles& files, const std::vector<Contig>& contigs) {
  if (files.svDisabled) return;
  signalTestPoint("somavix_merge");
  LineReader small(files.snvIndelOutputPath);
  LineReader sv(files.svCallsPath);

  VCFHeader header;
  VCFHeader svHeader;
  (void)header.read(small.handle());
  (void)svHeader.read(sv.handle());
  for (const LineReader* in : {&small, &sv})
    if (in->handle()->error() != 0)
      throw RuntimeError(formatErrorMessage("Failed to read file %s: %s\n", in->path().c_str(),
                                            in->handle()->errorString()));
  svHeader.samples.clear();
  std::vector<int> sampleIndex;
  if (!header.merge(svHeader, sampleIndex))
    throw RuntimeError(formatErrorMessage("%s: Contigs of file %s are missing from the header of file %s\n",
                                          files.name.c_str(), files.svCallsPath.c_str(),
                                          files.snvIndelOutputPath.c_str()));
  std::map<std::string, uint32_t> contigNumbers;
  for (size_t i = 0; i < contigs.size(); ++i) contigNumbers.emplace(contigs[i].name, static_cast<uint32_t>(i));

  // The passing structural-variant calls, in genome order; equal keys keep
  // their input order.
  std::vector<MergeRecord> calls;
  std::string line;
  MergeRecord record;
  while (sv.next(line))
    if (readMergeRecord(record, line, contigNumbers, files.svMaskExt, sv.path())) calls.push_back(std::move(record));
  std::stable_sort(calls.begin(), calls.end(), [](const MergeRecord& a, const MergeRecord& b) {
    if (a.contig != b.contig) return a.contig < b.contig;
    return static_cast<uint32_t>(a.start) < static_cast<uint32_t>(b.start);
  });

  // Written under temporary names, renamed once both inputs ended cleanly.
  PendingOutput file(files.outputPath, files.outputPath.ends_with(".gz") ? ".gz" : ".vcf");
  PendingVcfIndex index(files.name, file);
  VCFWriter writer(files.name);
  try {
    writer.open(file.path().c_str());
    // A plain VCF's index records the name the file is about to get.
    writer.index()->recordDataName(file.target());
    writer.index()->setContigs(contigs);
    writer.writeHeader(header);

    int32_t contig = -1;
    MaskState previous{-1, 0, 0};
    MaskState next{-1, 0, 0};
    size_t v = 0;
    if (!calls.empty()) next = maskOf(calls[0]);
    MergeRecord s;
    bool haveSmall = small.next(line);
    if (haveSmall) readMergeRecord(s, line, contigNumbers, -1, small.path());
    while (haveSmall && v < calls.size()) {
      const MergeRecord& call = calls[v];
      if (call.contig < s.contig ||
          (call.contig == s.contig && static_cast<uint32_t>(call.start) <= static_cast<uint32_t>(s.start))) {
        writeMergeRecord(call, writer, contig, contigs);
        if (++v < calls.size()) {
          previous = next;
          next = maskOf(calls[v]);
        }
        continue;
      }
      if (!masked(s, previous, next, files.svMaskExt)) writeMergeRecord(s, writer, contig, contigs);
      haveSmall = small.next(line);
      if (haveSmall) readMergeRecord(s, line, contigNumbers, -1, small.path());
    }
    while (haveSmall) {
      if (!masked(s, previous, next, files.svMaskExt)) writeMergeRecord(s, writer, contig, contigs);
      haveSmall = small.next(line);
      if (haveSmall) readMergeRecord(s, line, contigNumbers, -1, small.path());
    }
    for (; v < calls.size(); ++v) writeMergeRecord(calls[v], writer, contig, contigs);
    if (contig >= 0) {
      VCFWriter::Result block;
      writer.flush(&block);
      writer.index()->addContigIndex(block.ci_);
      block.ci_ = nullptr;
    }
    writer.close();
    for (const LineReader* in : {&small, &sv})
      if (in->handle()->error() != 0)
        throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", files.name.c_str(),
                                              in->path().c_str(), in->handle()->errorString()));
    index.commit();
  } catch (...) {
    writer.closeAfterFailure();
    throw;
  }

  if (files.keepTmpOutput) return;
  removeSideFile(files.snvIndelOutputPath, files.preOutputGiven);
  removeSideFile(files.svCallsPath, false);
  removeSideFile(files.svDataTmpOutputPath, files.svDataGiven);
  removeSideFile(files.svMateTmpOutputPath, files.svMateGiven);
}

void mergePartialOutputs(const SomavixFiles& files, const std::vector<std::string>& parts) {
  if (parts.empty()) throw InvalidArgument(files.name + ": no partial files for merge");
  // A part without lines given twice passes the overlap check.
  refuseRepeatedParts(files.name, parts);
  // Data and mate evidence share a header: their lines tell them apart.
  checkVcfMergeParts(files.name, files.outputPath, parts,
                     files.mergeMode == 1 ? VcfPartReading::kIndexedAsOutput : VcfPartReading::kWhole,
                     files.mergeMode == 1 ? nullptr : firstEvidenceKind);
  if (files.mergeMode == 1) {
    // The writer reads every part whole before it copies any of it.
    GVCFWriter writer(files.name, {"vcf", false, true, false});
    writer.openOutput(files.outputPath);
    try {
      writer.mergeParts(parts);
      writer.close();
    } catch (...) {
      writer.closeAfterFailure();
      throw;
    }
    return;
  }
  const std::string& first = parts[0];
  VCFHeader header;
  readVcfHeaderFile(first.c_str(), header);
  const std::map<std::string, std::vector<Contig>> groups = header.getContigs();
  fprintf(stderr, "hdr contig set size %d\n", static_cast<int>(groups.size()));
  if (groups.empty())
    throw RuntimeError(formatErrorMessage("%s: File %s has no contig lines\n", files.name.c_str(), first.c_str()));
  const std::vector<Contig>& contigs = groups.begin()->second;
  const std::vector<std::string> names = headerContigNames(groups);
  std::map<std::string, uint32_t> contigNumbers;
  for (size_t i = 0; i < contigs.size(); ++i) contigNumbers.emplace(contigs[i].name, static_cast<uint32_t>(i));
  std::vector<VcfPartPlace> places;
  std::vector<uint64_t> skipped(parts.size());
  std::vector<RangedPart> ranged(parts.size());
  std::vector<sv::EvidenceKinds> kinds(parts.size());
  std::vector<std::string> unchecked;
  for (size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    VCFHeader partHeader;
    readVcfHeaderFile(part.c_str(), partHeader);
    if (headerContigNames(partHeader.getContigs()) != names)
      throw RuntimeError(formatErrorMessage("%s: The contig lines of file %s differ from those of file %s\n",
                                            files.name.c_str(), part.c_str(), first.c_str()));
    ranged[i].path = part;
    bool checked = false;
    places.push_back(
        checkMergePart(files.name, part, contigNumbers, skipped[i], ranged[i].ranges, kinds[i], checked));
    if (!checked) unchecked.push_back(part);
  }
  warnUncheckedVcfParts(files.name, unchecked);
  // Before the refusals: mate parts merged as data overlap.
  warnOnOtherKind(files.name, files.mergeMode, parts, kinds);
  const PartRanges all = checkPartRanges(files.name, ranged);
  // Mate lines lie at the mates' places: the parts of neighbouring shards
  // overlap. Data parts may meet at one place.
  const std::vector<size_t> order = orderVcfParts(files.name, places, files.mergeMode == 3);
  for (size_t i = 0; i < parts.size(); ++i)
    if (skipped[i] > 0)
      fprintf(stderr, "Warning: %s: %llu lines of file %s skipped: their contig has no contig line\n",
              files.name.c_str(), static_cast<unsigned long long>(skipped[i]), parts[i].c_str());
  std::vector<std::string> ordered;
  for (size_t i : order) ordered.push_back(parts[i]);
  // The header of the first part in reference order.
  VCFHeader outHeader;
  readVcfHeaderFile(ordered[0].c_str(), outHeader);
  // The merged evidence names the shards of its parts in place of the first
  // part's, for a merge of groups; parts that name none leave it unnamed.
  const size_t named =
      std::erase_if(outHeader.definitions, [](const auto& d) { return d.first.starts_with("QuorvaleCommandLine."); });
  if (all.known || named > 0) {
    const std::string shards = "\"" + (all.known ? all.text() : std::string("unknown")) + "\"";
    outHeader.addDefinition(("QuorvaleCommandLine." + files.name).c_str(), files.name.c_str(), "Shards",
                            shards.c_str(), nullptr);
  }
  // Written under temporary names, renamed once the merge has ended cleanly:
  // a failed merge leaves nothing that looks complete.
  PendingOutput file(files.outputPath, files.outputPath.ends_with(".gz") ? ".gz" : ".vcf");
  PendingVcfIndex index(files.name, file);
  mergeVcfFilesByRegion(files.name, contigs, ordered, file.path().c_str(), &outHeader, 1, nullptr, index.enabled(),
                        file.target());
  index.commit();
}
