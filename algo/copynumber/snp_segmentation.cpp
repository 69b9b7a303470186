// The SNP segmentation: circular binary segmentation of the log2 per-site
// minor-fraction estimates, refitted and repeated until breakpoints recur.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "algo/copynumber/allelic_fraction.h"
#include "algo/copynumber/cnv_debug.h"
#include "base/exception.h"
#include "base/tempfile.h"

namespace {

// The end of the last segment is left out, since no segment follows it; a single segment or none
// gives an empty list. Two passes agree exactly when these lists are equal.
std::vector<int> breakpointsOf(const Segments& s) {
  std::vector<int> out;
  const auto& list = s.segments();
  for (size_t i = 0; i + 1 < list.size(); ++i) out.push_back(list[i]->end);
  return out;
}

// The slash stays on, so a file name can be appended directly: "out/run1" gives "out/", and "run1"
// gives an empty string.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

}  // namespace

// Unique names in the job's temporary directory (or beside the output): a
// fixed shared directory under /tmp could be made first, and read or emptied,
// by another user.
void AllelicFraction::writeDiagnostic(const char* base, const std::string& text) const {
  const std::string name = diagnosticDir_.empty() ? directoryOf(diagnosticPrefix_) + base : std::string(base);
  const std::string path = tempfile(diagnosticDir_, name, 0);
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) throw RuntimeError(formatErrorMessage("Failed to open file %s: %s\n", path.c_str(), std::strerror(errno)));
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // Buffered text may reach the disk only at fclose, so its result counts as much as that of
  // fwrite. Closing before the test also releases the handle when the write failed.
  const int closed = std::fclose(f);
  if (!written || closed != 0)
    throw RuntimeError(formatErrorMessage("Failed to close file %s: %s\n", path.c_str(), std::strerror(errno)));
}

// One pass under the present meanBias. The estimates run parallel to sites_, so index k means the
// same site in both.
void AllelicFraction::segmentSnpsOnce() {
  std::vector<double> estimates = siteEstimates(meanBias);
  if (tncnvDebug) {
    std::string text;
    char line[512];
    for (size_t k = 0; k < sites_.size(); ++k) {
      std::snprintf(line, sizeof line, "%s\t%u\t%g\n", sites_[k].contig.c_str(), sites_[k].position, estimates[k]);
      text += line;
    }
    writeDiagnostic("segmentation_signal", text);
  }
  // The old result goes before the new one is built, so an exception on the way leaves
  // segmentation_ null rather than out of date.
  segmentation_.reset();
  std::vector<const IntervalRecord*> records;
  records.reserve(siteRecords_.size());
  // These pointers refer into siteRecords_, which must not be resized while they are in use.
  for (const IntervalRecord& r : siteRecords_) records.push_back(&r);
  auto seg = std::make_unique<Segments>(records, nullptr);
  auto values = std::make_unique<double[]>(estimates.size());
  std::copy(estimates.begin(), estimates.end(), values.get());
  seg->setValues(std::move(values));
  seg->prepare(true, true);
  seg->segment();
  segmentation_ = std::move(seg);
  if (tncnvDebug) {
    std::string text;
    char line[512];
    for (const auto& s : segmentation_->segments()) {
      // A segment without sites has no first or last site to look up. For the others start and end
      // index sites_ with end excluded: start 3 and end 7 cover sites 3 to 6.
      if (s->count <= 0) continue;
      std::snprintf(line, sizeof line, "%s\t%u\t%u\t%d\n", s->contig.c_str(), sites_[static_cast<size_t>(s->start)].position,
                    sites_[static_cast<size_t>(s->end - 1)].position, s->count);
      text += line;
    }
    writeDiagnostic("segments", text);
  }
}

void AllelicFraction::segmentSnps(int maxPasses) {
  std::vector<std::vector<int>> history;
  for (int pass = 0; pass < maxPasses; ++pass) {
    // The first pass works with the model as it stands; each later one refits it first, so that
    // the estimates can move.
    if (pass > 0) fit();
    segmentSnpsOnce();
    std::vector<int> breakpoints = breakpointsOf(*segmentation_);
    // The search covers the whole history and not just the previous pass, so a cycle such as A, B,
    // A ends the loop as well as A, A does.
    if (std::find(history.begin(), history.end(), breakpoints) != history.end()) {
      segmentSnpsOnce();
      break;
    }
    history.push_back(std::move(breakpoints));
  }
  if (tncnvDebug && segmentation_) {
    std::fprintf(stderr, "SNP segmentation result:\n");
    size_t i = 0;
    for (const auto& s : segmentation_->segments()) {
      if (s->count <= 0) continue;
      // The end printed here is one past the position of the last site, whereas the "segments"
      // diagnostic gives that position itself.
      std::fprintf(stderr, "%zu: %s %u -> %u\n", i++, s->contig.c_str(), sites_[static_cast<size_t>(s->start)].position,
                   sites_[static_cast<size_t>(s->end - 1)].position + 1);
    }
  }
}
