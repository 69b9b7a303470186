/*
 * Merges sorted VCF runs into one output and indexes it as it is written. Each byte range gets its
 * own cloned handle, the handles are shared out among several reader streams, and a heap over the
 * streams yields the lines in order. The main loop checks that order, copies each line as text and
 * records its span, closing a contig's index whenever the contig changes. Any exception before the
 * final close abandons the writer. The heap points into the streams and the streams into the
 * handles, so they must be destroyed in that order.
 */
#include "readdata/vcf_file_merge.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "base/exception.h"
#include "readdata/vcf_handle.h"
#include "readdata/vcf_merge_internal.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_record_stream.h"
#include "readdata/vcf_writer.h"

namespace {

// Looked up once per process, and only the variable's presence counts, not its value. When set,
// lines are still read, merged and checked, but neither written nor indexed.
bool skipWrite() {
  static const bool skip = std::getenv("VcfMergeSkipWrite") != nullptr;
  return skip;
}

// The end of the reference span: INFO END where the line has one, as the
// writers index records that carry it.
uint32_t lineEnd(const VcfLine& line, uint32_t start) {
  // INFO is the eighth column, seven tabs in; a shorter line falls back to the REF length.
  const char* p = line.text;
  for (int tabs = 0; tabs < 7; ++tabs) {
    p = std::strchr(p, '\t');
    if (p == nullptr) return start + static_cast<uint32_t>(line.refSpan);
    ++p;
  }
  for (const char* q = p; *q != '\0' && *q != '\t' && *q != '\n' && *q != '\r'; ++q) {
    if ((q == p || q[-1] == ';') && std::strncmp(q, "END=", 4) == 0) {
      // With start 99 and a three-base REF the result is 102, or 150 when INFO is "DP=9;END=150".
      // An END at or before start, or beyond 32 bits, is ignored in favour of the REF length.
      long end = std::strtol(q + 4, nullptr, 10);
      if (end > static_cast<long>(start) && end <= static_cast<long>(UINT32_MAX)) return static_cast<uint32_t>(end);
      break;
    }
  }
  return start + static_cast<uint32_t>(line.refSpan);
}

// Must run before the next setContig(), while the writer still holds this contig's records.
// Clearing ci_ leaves the index as its only holder.
void finishContig(VCFWriter& writer) {
  VCFWriter::Result r;
  writer.flush(&r);
  writer.index()->addContigIndex(r.ci_);
  r.ci_ = nullptr;
}

}  // namespace

void mergeVcfFiles(const std::string& name, const std::vector<Contig>& contigs, const VcfRangeMap& ranges,
                   const char* outPath, const VCFHeader* header, int threads, thread_coop* pool, bool withIndex,
                   const std::string& indexedName) {
  std::vector<std::unique_ptr<VcfHandle>> bases;
  std::vector<std::unique_ptr<VcfHandle>> inputs;
  for (const auto& [path, list] : ranges) {
    // One handle per path is opened, and every range reads through a clone, so ranges of the same
    // file do not disturb each other's position.
    bases.emplace_back(new VcfHandle(name, &contigs, path.c_str()));
    for (const auto& [start, end] : list) {
      inputs.emplace_back(bases.back()->clone());
      inputs.back()->setRange(start, end);
    }
  }

  AbandonableVCFWriter writer(name);
  writer.open(outPath);
  try {
    if (pool != nullptr) writer.setAsync(pool);
    writer.index()->setContigs(contigs);
    if (!indexedName.empty()) writer.setFinalName(indexedName);
    if (header != nullptr) {
      writer.writeHeader(*header);
    } else if (!ranges.empty()) {
      VCFHeader first;
      readVcfHeaderFile(ranges.begin()->first.c_str(), first);
      writer.writeHeader(first);
    }

    const int n = static_cast<int>(inputs.size());
    const int g = std::max(1, threads / 2);
    std::vector<std::unique_ptr<VcfRecordStream>> streams;
    if (n > 0) {
      // Rounds n / g up. Five inputs in two groups give per = 3, so the groups hold inputs 0-2 and
      // 3-4.
      const int per = (n - 1) / g + 1;
      for (int k = 0; k < g; ++k) {
        std::vector<VcfHandle*> group;
        for (int i = k * per; i < std::min(n, (k + 1) * per); ++i) group.push_back(inputs[static_cast<size_t>(i)].get());
        // Rounding up can leave groups at the end without inputs: with n = 5 and g = 4, per is 2
        // and the fourth group is empty.
        if (!group.empty()) streams.emplace_back(new AsyncAggregateVcfRecordStream(group));
      }
    }
    std::vector<VcfRecordStream*> raw;
    for (auto& s : streams) raw.push_back(s.get());

    const bool skip = skipWrite();
    IOHandle* out = writer.out();
    // No contig has index -1, so the first line always opens one.
    int32_t c = -1;
    int32_t lastPos = 0;
    {
      VcfStreamMerge heap(raw);
      while (!heap.empty()) {
        // A reference into the heap's top line, valid only until pop().
        const VcfLine& r = heap.top();
        if (r.contig != c) {
          // A contig met again would enter the index twice and scramble the output.
          if (r.contig < c)
            throw RuntimeError(formatErrorMessage("%s: Input files of %s are not sorted at %s:%d\n", name.c_str(),
                                                  outPath, contigs[static_cast<size_t>(r.contig)].name, r.pos));
          if (c >= 0) finishContig(writer);
          writer.setContig(contigs[static_cast<size_t>(r.contig)].name);
          c = r.contig;
        } else if (r.pos < lastPos) {
          throw RuntimeError(formatErrorMessage("%s: Input files of %s are not sorted at %s:%d\n", name.c_str(),
                                                outPath, contigs[static_cast<size_t>(r.contig)].name, r.pos));
        }
        lastPos = r.pos;
        if (!skip) {
          if (out->write(r.text, r.len) != r.len)
            throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s: %s\n", name.c_str(), outPath,
                                                  std::strerror(errno)));
          uint32_t start = static_cast<uint32_t>(r.pos - 1);
          writer.indexRecord(start, lineEnd(r, start));
        }
        heap.pop();
      }
    }
    streams.clear();
    // Without a data line no contig was opened and there is nothing to finish.
    if (c >= 0) finishContig(writer);
    // Records are gathered either way; the index is dropped just before close().
    if (!withIndex) writer.dropIndex();
  } catch (...) {
    writer.abandon();
    throw;
  }
  writer.close();
}

void mergeVcfFilesByRegion(const std::string& name, const std::vector<Contig>& contigs,
                           const std::vector<std::string>& paths, const char* outPath, const VCFHeader* header,
                           int threads, thread_coop* pool, bool withIndex, const std::string& indexedName) {
  VcfRangeMap ranges;
  // The map sorts by path, so with a null header the header comes from the path that sorts first,
  // which need not be paths[0]. A repeated path gets a second range.
  for (const std::string& path : paths) ranges[path].push_back({0, -1});
  mergeVcfFiles(name, contigs, ranges, outPath, header, threads, pool, withIndex, indexedName);
}
