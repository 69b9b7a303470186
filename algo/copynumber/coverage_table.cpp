#include "algo/copynumber/coverage_table.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string_view>

#include "algo/copynumber/cnv_debug.h"
#include "algo/text_output.h"
#include "base/exception.h"
#include "base/text_parse.h"

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// The line without its surrounding white space, cut at every tab.
void splitTrimmed(char* line, size_t length, std::vector<char*>& fields) {
  fields.clear();
  size_t b = 0, e = length;
  while (b < e && isBlank(line[b])) ++b;
  while (e > b && isBlank(line[e - 1])) --e;
  line[e] = '\0';
  char* field = line + b;
  fields.push_back(field);
  for (char* p = field; *p; ++p) {
    if (*p == '\t') {
      *p = '\0';
      fields.push_back(p + 1);
    }
  }
}

struct LineFile {
  explicit LineFile(const std::string& path) : file(std::fopen(path.c_str(), "r")) {}
  ~LineFile() {
    if (file) std::fclose(file);
    std::free(line);
  }
  // The next line, or -1 at the end.
  ssize_t next() { return file ? getline(&line, &capacity, file) : -1; }
  FILE* file;
  char* line = nullptr;
  size_t capacity = 0;
};

}  // namespace

void writeCoverageTable(const TargetWeightMatrix& m, const std::string& path) {
  TextOutput out;
  writeCoverageTable(m, path, out);
  out.commit();
}

void writeCoverageTable(const TargetWeightMatrix& m, const std::string& path, TextOutput& out) {
  if (int err = out.tryOpen(path))
    throw RuntimeError(formatErrorMessage("%s: Failed to open file %s: %s\n", "CNV", path.c_str(), strerror(err)));
  FILE* f = out.stream();
  std::fputs("##fileFormat  = tsv\n##title= Read counts per target and sample\ncontig\tstart\tstop\tname", f);
  for (int c = 0; c < m.cols; ++c) std::fprintf(f, "\t%s", m.sampleNames[static_cast<size_t>(c)]);
  std::fputc('\n', f);
  for (int r = 0; r < m.rows; ++r) {
    const IntervalRecord& t = *m.targets[static_cast<size_t>(r)];
    std::fprintf(f, "%s\t%d\t%d\t%s\t", t.contig, static_cast<int>(t.start), static_cast<int>(t.end), t.name.c_str());
    const double* row = m.rowData[static_cast<size_t>(r)].get();
    for (int c = 0; c < m.cols; ++c) std::fprintf(f, c ? "\t%g" : "%g", row[c]);
    std::fputc('\n', f);
  }
  if (int err = out.close()) {
    out.discard();
    throw RuntimeError(formatErrorMessage("%s: Failed to close file %s: %s\n", "CNV", path.c_str(), strerror(err)));
  }
}

std::unique_ptr<TargetWeightMatrix> readCoverageTable(const std::string& path, bool oneBased,
                                                      CoverageValues values) {
  LineFile in(path);
  const bool ratios = values == CoverageValues::kLog2Ratios;
  const double low = ratios ? -1022.0 : 0.0, high = ratios ? 1023.0 : 9007199254740992.0;
  auto labels = std::make_unique<MatrixLabels>();
  std::vector<const char*> samples;
  std::vector<const IntervalRecord*> targets;
  std::vector<std::unique_ptr<double[]>> rows;
  std::vector<char*> fields;
  bool header = false;
  long number = 0;
  for (ssize_t n; (n = in.next()) >= 0;) {
    char* line = in.line;
    ++number;
    if (line[0] == '#') continue;
    splitTrimmed(line, static_cast<size_t>(n), fields);
    if (std::strcmp(fields[0], "contig") == 0) {
      if (fields.size() < 5) throw RuntimeError("Incomplete header in the input file.");
      // Rows already read would hold fewer values than the grown sample list.
      if (!rows.empty()) throw RuntimeError("Ill-constructed input data file.");
      for (size_t i = 4; i < fields.size(); ++i) samples.push_back(labels->keep(fields[i]));
      header = true;
      continue;
    }
    if (!header) throw RuntimeError("Ill-constructed input data file.");
    if (fields.size() < 4 + samples.size()) continue;
    IntervalRecord& t = labels->records.emplace_back();
    t.contig = labels->keep(fields[0]);
    t.start = static_cast<uint32_t>(std::strtoul(fields[1], nullptr, 0));
    t.end = static_cast<uint32_t>(std::strtoul(fields[2], nullptr, 0));
    if (oneBased) --t.start;
    t.name = fields[3];
    targets.push_back(&t);
    std::unique_ptr<double[]> row(new double[samples.size()]);
    for (size_t c = 0; c < samples.size(); ++c)
      if (parseDecimal(fields[4 + c], low, high, row[c]) != 0)
        throw RuntimeError(std::string("Incorrect input target weights file. ") + path + ", line " +
                           std::to_string(number) + ": sample " + samples[c] + " has '" + fields[4 + c] + "', " +
                           (ratios ? "not a log2 ratio (a decimal number from -1022 to 1023)"
                                   : "not a read count (a decimal number from 0 to 2^53)"));
    rows.push_back(std::move(row));
  }
  if (rows.empty()) throw RuntimeError("Incorrect input target weights file.");
  auto m = std::make_unique<TargetWeightMatrix>(static_cast<int>(rows.size()), static_cast<int>(samples.size()),
                                                std::move(rows));
  m->sampleNames = std::move(samples);
  m->targets = std::move(targets);
  m->labels = std::move(labels);
  return m;
}

std::pair<size_t, size_t> repeatedSample(const std::vector<const char*>& names) {
  std::map<std::string_view, size_t> column;
  for (size_t c = 0; c < names.size(); ++c) {
    const auto [it, added] = column.try_emplace(names[c], c);
    if (!added) return {it->second, c};
  }
  return {std::string::npos, std::string::npos};
}

bool checkTargetList(const TargetWeightMatrix& m, const std::vector<const IntervalRecord*>& list, bool ordered) {
  if (list.size() != static_cast<size_t>(m.rows)) {
    if (cnvDebug) std::fprintf(stderr, "Number of rows do not match: %zu vs. %zu.\n", list.size(), static_cast<size_t>(m.rows));
    return false;
  }
  auto same = [](const IntervalRecord& a, const IntervalRecord& b) {
    return std::strcmp(a.contig, b.contig) == 0 && a.start == b.start && a.end == b.end;
  };
  if (ordered) {
    for (size_t i = 0; i < list.size(); ++i) {
      const IntervalRecord& a = *list[i];
      const IntervalRecord& b = *m.targets[i];
      if (!same(a, b) || a.name != b.name) {
        if (cnvDebug)
          std::fprintf(stderr, "mismatch row: %s:%u-%u vs. %s:%u-%u", a.contig, a.start, a.end, b.contig, b.start, b.end);
        return false;
      }
    }
    return true;
  }
  std::map<std::string_view, const IntervalRecord*> byName;
  for (const IntervalRecord* t : m.targets) byName.try_emplace(t->name, t);
  for (const IntervalRecord* a : list) {
    auto it = byName.find(a->name);
    if (it == byName.end() || !same(*a, *it->second)) return false;
  }
  return true;
}
