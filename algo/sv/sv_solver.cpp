/*
 * Rewrites a VCF so that single breakend alleles found to belong together become mate-notation
 * alleles. Control runs through finish: one pass over the input fills breakends_, solveAdjacencies
 * points paired entries at elements of adjacencies_, and a second pass writes the records out. The
 * passes meet only through the map key, so contig, position, end, allele index and allele text
 * must come out the same in both, or a paired allele is written unchanged. The engines contribute
 * nothing to the result.
 */
#include "algo/sv/sv_solver.h"

#include <getopt.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "algo/algo_builder.h"
#include "algo/option_value.h"
#include "base/exception.h"
#include "base/failure_cleanup.h"
#include "base/line_buffer.h"
#include "base/option_table.h"
#include "base/output_file.h"
#include "readdata/fa_handle.h"
#include "readdata/iohandle/io_handle.h"
#include "readdata/pending_vcf_index.h"
#include "readdata/vcf_cache.h"
#include "readdata/vcf_field_iterator.h"
#include "readdata/vcf_header.h"
#include "readdata/vcf_writer.h"

namespace {

// The names have to match the strings compared in the constructor: an option listed here without a
// branch there is parsed as a whole number and then dropped.
const OptionSpec kOptions[] = {
    {"vcf", 1, 'v', "Input VCF file\n", kInputFile},
    {"min_support", 1, 0, nullptr},
    {"min_match", 1, 0, nullptr},
    {"max_insertion", 1, 0, nullptr},
    {"max_overlap", 1, 0, nullptr},
    {"dump_matches", 0, 0, nullptr},
    {nullptr, 0, 0, nullptr},
};

constexpr int32_t kWindow = 1000;

// The size test keeps out a lone ".", so for an accepted allele size() - 2 cannot go below zero.
bool isBreakendAllele(std::string_view a) { return a.size() >= 2 && (a.front() == '.' || a.back() == '.'); }

// The pieces are views into text and live no longer than it does. Empty pieces are kept so that
// indexes stay aligned with columns or alleles: "a,,b" gives three pieces, and an empty text gives
// one empty piece.
std::vector<std::string_view> splitAt(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  for (size_t from = 0;;) {
    const size_t at = text.find(sep, from);
    out.push_back(text.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from));
    if (at == std::string_view::npos) return out;
    from = at + 1;
  }
}

// A CRLF line's CR ends the line; left in, it would follow the last column
// into the output and into its last value.
void dropCarriageReturn(VCFCacheEvent& ev) {
  uint32_t* offsets = ev.columnOffset;
  const uint32_t end = offsets[VCFCacheEvent::kLineEnd];
  if (end == 0 || ev.line[end - 1] != '\r') return;
  ev.line[end - 1] = '\0';
  // Offsets equal to the old end, kLineEnd's own among them, step back with it; otherwise a column
  // starting there would begin beyond the terminator just written.
  for (int c = VCFCacheEvent::kId; c <= VCFCacheEvent::kLineEnd; ++c)
    if (offsets[c] == end) offsets[c] = end - 1;
}

// Calls fn(event) for every record of the input whose position lies on one of
// the index's contigs, contig by contig in index order, in file order within
// windows of 1,000 bases; starts each contig with begin(name). Events lose the
// CR of a CRLF line.
template <class Begin, class Fn>
void forEachRecord(VCFCache& cache, Begin&& begin, Fn&& fn) {
  std::vector<VCFCacheEvent*> events;
  const std::vector<Contig> contigs = cache.contigs();
  for (const Contig& c : contigs) {
    begin(c.name);
    cache.setContig(c.name);
    const int64_t length = c.end;
    // A contig end of 2,500 gives the windows 0-1,000, 1,000-2,000 and 2,000 to INT32_MAX; an end
    // of 0 still gives one window over everything.
    for (int64_t start = 0;; start += kWindow) {
      // The last window takes whatever lies past the contig's stated end.
      const bool last = start + kWindow >= length;
      const int32_t end = last ? INT32_MAX : static_cast<int32_t>(start + kWindow);
      cache.load(static_cast<int32_t>(start), end);
      events.clear();
      cache.query(static_cast<int32_t>(start), end, events);
      for (VCFCacheEvent* ev : events) {
        // A record spanning a window border could be returned for both windows; testing its start
        // lets it through in one of them alone, so it is not handled twice.
        if (ev->pos < start || ev->pos >= end) continue;
        dropCarriageReturn(*ev);
        fn(c.name, *ev);
      }
      if (last) break;
    }
  }
}

// The cache cannot place a record whose REF is empty (its span is empty), so
// such a record would be passed over without a word: refused here, naming it.
// A line holding a NUL byte is refused here too, by its number.
void refuseEmptyRef(const std::string& name, const std::string& path) {
  // Cleared so that a failed open which sets no errno is reported as ENOENT and not with a stale
  // code.
  errno = 0;
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  if (!in)
    throw RuntimeError(formatErrorMessage("%s: Failed to open file %s: %s\n", name.c_str(), path.c_str(),
                                          std::strerror(errno != 0 ? errno : ENOENT)));
  LineBuffer buffer;
  int64_t lineNumber = 0;
  for (int64_t n; (n = in->getline(&buffer.data, &buffer.capacity, '\n')) > 0;) {
    ++lineNumber;
    std::string_view line(buffer.data, static_cast<size_t>(n));
    refuseVcfLineWithNul(line.data(), line.size(), path, lineNumber);
    if (line[0] == '#') continue;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    // REF is the column at index 3. A blank line splits into a single empty piece and is therefore
    // refused with "No REF".
    const std::vector<std::string_view> columns = splitAt(line, '\t');
    if (columns.size() > 3 && !columns[3].empty()) continue;
    std::string shown(line.substr(0, 60));
    std::replace(shown.begin(), shown.end(), '\t', ' ');
    if (line.size() > shown.size()) shown += "...";
    throw RuntimeError(formatErrorMessage("%s: %s REF in file %s at line %lld, record \"%s\"\n", name.c_str(),
                                          columns.size() > 3 ? "Empty" : "No", path.c_str(),
                                          static_cast<long long>(lineNumber), shown.c_str()));
  }
  // The loop ends in the same way at the end of the input and on a read error, so the handle's
  // error state has to tell them apart.
  if (in->error() != 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name.c_str(), path.c_str(),
                                          in->errorString()));
}

}  // namespace

// This order decides which breakends are the same map entry. hap, cigar, support and direction
// take no part, which lets writeVcf look up an entry with a key that has no haplotype. Contigs
// compare as text, so "chr10" sorts before "chr2".
bool SVSolver::BreakendLess::operator()(const Breakend& a, const Breakend& b) const {
  if (int c = a.contig.compare(b.contig); c != 0) return c < 0;
  if (a.pos != b.pos) return a.pos < b.pos;
  if (a.end != b.end) return a.end < b.end;
  if (a.alleleIndex != b.alleleIndex) return a.alleleIndex < b.alleleIndex;
  // Two records at one place keep their breakends apart.
  return a.allele < b.allele;
}

SVSolver::SVSolver(AlgoContext* context, int argc, char** argv) : Algo(context, argc, argv) {
  OptionTable table;
  table.add(kOptions);
  // Help returns before the options and the output path are read, leaving input_ and output_
  // empty; finish tests the mode again for that reason.
  if (context->mode == kModeHelp) {
    fprintf(stderr,
            "Usage for %s:\n  driver -r reference.fasta [driver_options] \\\n"
            "         --algo %s [algo_options] output.vcf[.gz]\n\n",
            name_.c_str(), name_.c_str());
    table.printUsage(stderr, "Options for %s:\n", name_.c_str());
    markHelpOnly();
    return;
  }
  const std::map<std::string, std::string> options = collectOptions(name_, table, argc, argv);
  for (const auto& [option, value] : options) {
    if (option == "vcf") {
      input_ = value;
    } else if (option == "dump_matches") {
      settings_.dump_matches = true;
    } else {
      // 0 for min_match would leave an empty seed.
      const int32_t x = wholeIntOption(name_, option, value.c_str(), option == "min_match" ? 1 : 0);
      if (option == "min_support") settings_.min_support = x;
      if (option == "min_match") settings_.min_match = x;
      if (option == "max_insertion") settings_.max_insertion = x;
      if (option == "max_overlap") settings_.max_overlap = x;
    }
  }
  if (optind >= argc || argv[optind][0] == '\0') throw InvalidArgument(name_ + ": missing output file");
  if (optind + 1 < argc) throw InvalidArgument(name_ + ": extra argument after output");
  output_ = argv[optind];
  if (context->reference == nullptr) throw InvalidArgument(formatErrorMessage("%s: Missing reference", name_.c_str()));
  if (input_.empty()) throw InvalidArgument(name_ + ": missing input VCF (--vcf)");
}

SVSolver::~SVSolver() = default;

void SVSolver::init() { Algo::init(); }

// The order is fixed: solveAdjacencies needs the filled map, and writeVcf follows pointers from
// the map into adjacencies_, so that vector must not change between the last two steps.
void SVSolver::finish() {
  if (context_->mode == kModeHelp) return;
  readBreakends();
  solveAdjacencies();
  writeVcf();
}

// Takes over the result and frees it; end() hands out an empty one, so there is nothing to fold
// in.
void SVSolver::merge(const Shard&, Algo::Result* result) { delete result; }

Algo::Engine* SVSolver::createEngine(AlgoContext* context) { return new Engine(context, this); }

void SVSolver::Engine::process(uint32_t, uint32_t end) { windowStart_ = end; }

Algo::Result* SVSolver::Engine::end() { return new Algo::Result(); }

// Counts, for unit lengths from 1 up, how many copies of the leading unit follow one another. With
// the defaults (3 copies, 20 bases, units up to 6) a unit of 6 is compared at 6, 12 and 18; if all
// match, c is 4 and 6 * 4 = 24 reaches the span. A haplotype with fewer bases than the copy count
// is no repeat.
bool SVSolver::startsWithTandemRepeat(std::string_view hap) const {
  const int64_t n = static_cast<int64_t>(hap.size());
  const int64_t copies = settings_.repeat_min_copies;
  if (copies <= 0 || n < copies) return false;
  for (int64_t u = 1; u <= settings_.repeat_max_unit && u <= n / copies; ++u) {
    const int64_t limit = std::min(n, std::max(settings_.repeat_min_span, u * copies));
    int64_t c = 1;
    for (int64_t at = u; at < limit; at += u) {
      // A copy starting inside the span counts whole; only the haplotype's end may cut it.
      const int64_t len = std::min(u, n - at);
      if (hap.substr(static_cast<size_t>(at), static_cast<size_t>(len)) != hap.substr(0, static_cast<size_t>(len)))
        break;
      ++c;
    }
    if (c >= copies && u * c >= settings_.repeat_min_span) return true;
  }
  return false;
}

// Support starts at -1, so the default min_support of 2 needs AD values adding up to 3. The length
// test also makes the haplotype at least seedLength() long, which solveChunk relies on.
bool SVSolver::accepts(const Breakend& b) const {
  return !startsWithTandemRepeat(b.hap) && static_cast<int64_t>(b.hap.size()) >= settings_.min_match &&
         b.support >= settings_.min_support;
}

void SVSolver::recordBreakends(const char* contig, const VCFCacheEvent& ev, size_t sampleCount,
                               std::vector<Breakend>& out) const {
  out.clear();
  if (ev.columnCount <= VCFCacheEvent::kAlt) return;
  const std::vector<std::string_view> alleles = splitAt(ev.column(VCFCacheEvent::kAlt), ',');
  for (size_t i = 0; i < alleles.size(); ++i) {
    if (!isBreakendAllele(alleles[i])) continue;
    Breakend b;
    b.contig = contig;
    b.pos = ev.pos;
    b.end = ev.end;
    b.allele = alleles[i];
    // The index counts all ALT alleles, breakends or not, because BNDHAP and AD values are matched
    // to alleles by it: in "T,.AC" the breakend has index 1.
    b.alleleIndex = static_cast<int32_t>(i);
    b.direction = alleles[i].front() == '.' ? 0 : 1;
    out.push_back(std::move(b));
  }
  if (out.empty()) return;
  auto byIndex = [&out](size_t i) -> Breakend* {
    for (Breakend& b : out)
      if (b.alleleIndex == static_cast<int32_t>(i)) return &b;
    return nullptr;
  };
  for (VCFFieldIterator it(&ev, -1); it.state >= 0; it.next()) {
    if (it.value == nullptr || std::string_view(it.key, static_cast<size_t>(it.keyLength)) != "BNDHAP") continue;
    const std::vector<std::string_view> pieces =
        splitAt(std::string_view(it.value, static_cast<size_t>(it.valueLength)), ',');
    for (size_t i = 0; i < pieces.size(); ++i) {
      Breakend* b = byIndex(i);
      if (b == nullptr) continue;
      std::string_view extension = pieces[i];
      if (const size_t bar = extension.find('|'); bar != std::string_view::npos) {
        b->cigar = extension.substr(bar + 1);
        extension = extension.substr(0, bar);
      }
      // Drops the dot at one end and the base at the other. For ".ACG" with the extension "TTT"
      // the inner part is "AC" and the haplotype "ACTTT"; for "GAC." the joined "TTTAC" is
      // reverse-complemented to "GTAAA". Either way the inner bases come first, and the search
      // depends on that through innerLength.
      const std::string_view inner = std::string_view(b->allele).substr(1, b->allele.size() - 2);
      if (b->direction == 0) {
        b->hap.assign(inner);
        b->hap += extension;
      } else {
        std::string joined(extension);
        joined += inner;
        b->hap = svSolverReverseComplement(joined);
      }
    }
  }
  for (size_t n = 0; n < sampleCount; ++n) {
    for (VCFFieldIterator it(&ev, static_cast<int>(n)); it.state >= 0; it.next()) {
      if (it.value == nullptr || std::string_view(it.key, static_cast<size_t>(it.keyLength)) != "AD") continue;
      const std::vector<std::string_view> values =
          splitAt(std::string_view(it.value, static_cast<size_t>(it.valueLength)), ',');
      // The first AD value belongs to the reference allele, so value v is that of allele v - 1.
      // Values are added up over the samples; "." reads as 0 through atoi.
      for (size_t v = 1; v < values.size(); ++v) {
        Breakend* b = byIndex(v - 1);
        if (b == nullptr) continue;
        const std::string text(values[v]);
        b->support += static_cast<int32_t>(std::atoi(text.c_str()));
      }
    }
  }
}

void SVSolver::readBreakends() {
  // writeVcf does not repeat this check and relies on the input having passed it here.
  refuseEmptyRef(name_, input_);
  VCFCache cache(input_, GenomeIndex::Param());
  VCFHeader header;
  cache.readHeader(header);
  const size_t samples = header.samples.size();
  std::vector<Breakend> found;
  forEachRecord(
      cache, [](const char*) {},
      [&](const char* contig, const VCFCacheEvent& ev) {
        recordBreakends(contig, ev, samples, found);
        for (Breakend& b : found) {
          // Of two breakends with equal keys the first stays in the map. The null pointer marks an
          // entry as not paired yet.
          if (accepts(b)) breakends_.emplace(std::move(b), nullptr);
        }
      });
}

void SVSolver::writeVcf() {
  VCFCache cache(input_, GenomeIndex::Param());
  VCFHeader header;
  cache.readHeader(header);
  header.addInfo("CIPOS", "2", "Integer", "\"Confidence interval around POS for imprecise variants\"");
  header.addInfo("BNDOVL", "A", "Integer", "\"Overlapped bases between breakend mates\"");

  // Written under temporary names and renamed only once complete: a failed
  // run leaves no output that looks finished.
  PendingOutput file(output_, output_.ends_with(".gz") ? ".gz" : ".vcf");
  PendingVcfIndex index(name_, file);
  VCFWriter writer(name_);
  try {
    writer.setIndexParam({"vcf", false, false, false});
    writer.open(file.path().c_str());
    // A plain VCF's index records the name the file is about to get.
    writer.index()->recordDataName(file.target());
    writer.index()->setContigs(cache.contigs());
    writer.writeHeader(header);
    bool started = false;
    // Flushes the contig in hand and passes its index on. It runs before each new contig and once
    // after the last; started holds it back while no contig has been begun.
    auto finishContig = [&writer, &started] {
      if (!started) return;
      VCFWriter::Result r;
      writer.flush(&r);
      writer.index()->addContigIndex(r.ci_);
      r.ci_ = nullptr;
    };
    std::string line;
    Breakend key;
    forEachRecord(
        cache,
        [&](const char* contig) {
          finishContig();
          writer.setContig(contig);
          started = true;
        },
        [&](const char* contig, const VCFCacheEvent& ev) {
          std::vector<std::string> alleles;
          std::vector<int32_t> overlaps;
          bool replaced = false;
          // Both start at 0, so the interval includes POS itself: a single offset of 7 gives
          // CIPOS=0,7, and offsets of -5 and 7 from two alleles give CIPOS=-5,7.
          int32_t lo = 0, hi = 0;
          if (ev.columnCount > VCFCacheEvent::kAlt) {
            const std::vector<std::string_view> alts = splitAt(ev.column(VCFCacheEvent::kAlt), ',');
            key.contig = contig;
            key.pos = ev.pos;
            key.end = ev.end;
            for (size_t i = 0; i < alts.size(); ++i) {
              alleles.emplace_back(alts[i]);
              overlaps.push_back(0);
              if (!isBreakendAllele(alts[i])) continue;
              key.alleleIndex = static_cast<int32_t>(i);
              key.allele = alts[i];
              const auto found = breakends_.find(key);
              if (found == breakends_.end() || found->second == nullptr) continue;
              const Adjacency& adj = *found->second;
              // found->first is passed, not key, since formatBndAllele tells the two sides of an
              // adjacency apart by address and key is a different object.
              alleles.back() = formatBndAllele(adj, found->first);
              overlaps.back() = adj.overlap;
              replaced = true;
              if (adj.junction > 0) {
                const int32_t own = adj.first == &found->first ? adj.offset1 : adj.offset2;
                lo = std::min(lo, own);
                hi = std::max(hi, own);
              }
            }
          }
          line.assign(ev.line);
          line += '\t';
          // Back to a 1-based position, added in 64 bits so that INT32_MAX cannot overflow.
          line += std::to_string(int64_t{ev.pos} + 1);
          for (int c = VCFCacheEvent::kId; c <= VCFCacheEvent::kInfo; ++c) {
            line += '\t';
            if (c == VCFCacheEvent::kAlt && replaced) {
              for (size_t i = 0; i < alleles.size(); ++i) {
                if (i > 0) line += ',';
                line += alleles[i];
              }
            } else {
              line += ev.column(c);
            }
          }
          if (replaced) {
            // An empty INFO gets the keys alone, not after ".".
            const std::string_view info = ev.column(VCFCacheEvent::kInfo);
            if (info == "." || info.empty()) line.resize(line.size() - info.size());
            const bool bare = info == "." || info.empty();
            std::string added;
            if (lo != 0 || hi != 0) added += ";CIPOS=" + std::to_string(lo) + "," + std::to_string(hi);
            added += ";BNDOVL";
            // One value per ALT allele, 0 for those left unpaired: with the first of two alleles
            // paired over 25 bases and no CIPOS, "DP=9" becomes "DP=9;BNDOVL=25,0" and "." becomes
            // "BNDOVL=25,0".
            for (size_t i = 0; i < overlaps.size(); ++i) added += (i == 0 ? "=" : ",") + std::to_string(overlaps[i]);
            line += bare ? added.substr(1) : added;
          }
          // Sites-only lines stay without a FORMAT column.
          if (ev.columnCount > VCFCacheEvent::kFormat) {
            line += '\t';
            line += ev.column(VCFCacheEvent::kFormat);
          }
          if (ev.columnCount > VCFCacheEvent::kSamples) {
            line += '\t';
            line.append(ev.column(VCFCacheEvent::kSamples),
                        ev.columnOffset[VCFCacheEvent::kLineEnd] - ev.columnOffset[VCFCacheEvent::kSamples]);
          }
          line += '\n';
          if (writer.out()->write(line.data(), static_cast<int64_t>(line.size())) !=
              static_cast<int64_t>(line.size()))
            throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                                  output_.c_str(), writer.out()->errorString()));
          // Clamped before the cast, as -1 would otherwise become 4,294,967,295.
          writer.indexRecord(static_cast<uint32_t>(std::max(ev.pos, 0)), static_cast<uint32_t>(std::max(ev.end, 0)));
        });
    finishContig();
    writer.close();
    // Comes after close, so that the commit deals with completely written data; an exception
    // before this point skips it.
    index.commit();
  } catch (...) {
    writer.closeAfterFailure();
    throw;
  }
}

QV_REGISTER_ALGO("SVSolver", SVSolver)
