#include "algo/sv/sv_coverage.h"

#include <algorithm>
#include <utility>
#include <cerrno>
#include <cstring>

#include "base/exception.h"

namespace sv {

namespace {

[[noreturn]] void processFailure(const std::string& path) {
  throw RuntimeError(formatErrorMessage("Failed to process coverage file %s: %s\n", path.c_str(), std::strerror(errno)));
}

// A contig name that would place its file outside the prefix's directory.
bool unsafeContigName(std::string_view contig) {
  return contig.find('/') != std::string_view::npos || contig == "." || contig == "..";
}

}  // namespace

std::string coverageFilePath(std::string_view prefix, std::string_view contig) {
  std::string path(prefix);
  path += '_';
  path += contig;
  path += ".bpu";
  return path;
}

CoverageFileCache::Entry& CoverageFileCache::entry(const std::string& prefix, std::string_view contig) {
  auto it = files_.find(contig);
  if (it != files_.end()) return it->second;
  Entry& e = files_.emplace(std::string(contig), Entry{}).first->second;
  e.path = coverageFilePath(prefix, contig);
  if (unsafeContigName(contig)) {
    fprintf(stderr, "Warning: no coverage for contig %.*s: its name cannot be part of the file name %s\n",
            static_cast<int>(contig.size()), contig.data(), e.path.c_str());
    return e;
  }
  errno = 0;
  FILE* f = std::fopen(e.path.c_str(), "rb");
  if (f == nullptr) {
    if (errno == ENOENT) return e;
    processFailure(e.path);
  }
  e.stream = f;
  if (fseeko(f, 0, SEEK_END) != 0) processFailure(e.path);
  const off_t size = ftello(f);
  if (size < 0) processFailure(e.path);
  e.size = static_cast<uint64_t>(size);
  return e;
}

void CoverageFileCache::closeAll() noexcept {
  for (auto& [contig, e] : files_) {
    if (e.stream != nullptr) (void)std::fclose(e.stream);
    e.stream = nullptr;
  }
}

float meanCoverage(CoverageFileCache& cache, const std::string& prefix, uint32_t a, uint32_t b,
                   std::string_view contig) {
  CoverageFileCache::Entry& e = cache.entry(prefix, contig);
  const uint64_t positions = e.size / 4;
  if (a >= b || a >= positions) return 0.0f;
  // Position 0 does not exist: a window from 0 reads from position 1.
  const uint64_t first = std::max<uint32_t>(a, 1);
  const uint64_t last = std::min<uint64_t>(b, positions);  // exclusive
  uint32_t sum = 0;
  if (first < last) {
    const size_t n = static_cast<size_t>(last - first);
    if (fseeko(e.stream, static_cast<off_t>((first - 1) * 4), SEEK_SET) != 0) processFailure(e.path);
    std::vector<uint32_t> counts(n);
    if (std::fread(counts.data(), sizeof(uint32_t), n, e.stream) != n)
      throw RuntimeError(formatErrorMessage("Failed to read coverage file %s, corrupted/truncated file at offset %ld\n",
                                            e.path.c_str(), static_cast<long>(ftello(e.stream))));
    for (uint32_t c : counts) sum += c;
  }
  return static_cast<float>(sum) / static_cast<float>(b - a);
}

std::vector<float> coverageVector(std::vector<CoverageFileCache>& caches, const std::vector<std::string>& prefixes,
                                  uint32_t a, uint32_t b, std::string_view contig, std::string_view otherContig) {
  std::vector<float> v(caches.size(), -1.0f);
  if (otherContig != contig && otherContig != "=") return v;
  for (size_t i = 0; i < caches.size(); ++i)
    v[i] = meanCoverage(caches[i], prefixes[i], std::min(a, b), std::max(a, b), contig);
  return v;
}

void choosePartnerByDistance(SvCandidate& candidate, const PartnerPositionLists& positions, uint32_t b, int side,
                             std::vector<CoverageFileCache>& caches, const std::vector<std::string>& prefixes,
                             const std::string& contig) {
  const auto it = positions.find(contig);
  if (it == positions.end()) return;
  const auto distance = [](uint32_t x, uint32_t y) { return x > y ? x - y : y - x; };
  uint32_t best = distance(candidate.posB, candidate.posA);
  for (uint32_t x : it->second[side == 0 ? 0 : 1]) {
    const std::vector<float> cov = coverageVector(caches, prefixes, b, x, contig, contig);
    if (cov.size() == 2) {
      const float r = coverageRatio(cov);
      const bool far = side == 0 ? x > b : x < b;
      const bool near = side == 0 ? x < b : x > b;
      if ((r > 1 && far) || (r < 1 && near)) continue;
    }
    if (distance(x, b) < best) {
      candidate.posA = side == 0 ? b : x;
      candidate.posB = side == 0 ? x : b;
      candidate.contig = contig;
      best = distance(x, b);
    }
  }
}

void choosePartnerByRatio(SvCandidate& candidate, const PartnerEntries& partners, float& best,
                          const std::vector<float>& coverage, uint32_t a, int side, const std::string& contig) {
  const float x = coverageRatio(coverage);
  if (candidate.ratioB <= x) return;
  const auto it = partners.find(contig);
  if (it == partners.end()) return;
  const PartnerEntry& p = it->second[side == 0 ? 0 : 1];
  if (p.pos == PartnerEntry::kNoPartner || !(side == 0 ? p.pos > a : p.pos < a)) return;
  const float y = x + (p.coverage.size() == 2 ? coverageRatio(p.coverage) : -1.0f);
  if (best <= y) return;
  best = y;
  candidate.posA = p.pos;
  candidate.posB = a;
  candidate.orientation = side;
  candidate.contig = contig;
  candidate.coverageA = p.coverage;
  candidate.coverageB = coverage;
}

}  // namespace sv
