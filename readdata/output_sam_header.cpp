/*
 * Builds the header of an alignment file, folding the @PG lines of all inputs into one set of
 * linked records. mergeProgramRecords checks each input's records, links them by PP, groups equal
 * runs across inputs and leaves the IDs it gave and the chain ends in the header. addProgramRecord
 * needs both to hang a new record on each end, so it runs the merge first when the header has no
 * @PG line yet. makeBamHeader renders the result as text and as a malloc'ed struct without
 * changing the OutputSamHeader.
 */
#include "readdata/output_sam_header.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <sstream>
#include <utility>

#include "base/exception.h"
#include "base/string_util.h"
#include "base/url_mask.h"
#include "base/version.h"
#include "readdata/sam_header.h"

namespace {

// One @PG line of one input. parent points into the same input's vector of records, so that vector
// must not grow once the links are set.
struct ProgramRecord {
  TagMap tags;
  const ProgramRecord* parent = nullptr;
  int32_t childCount = 0;
};

// Null means the tag is absent, which the callers tell apart from an empty value. The pointer
// lasts as long as the map entry is left alone.
const char* tagOf(const TagMap& tags, const char* key) {
  auto it = tags.find(key);
  return it == tags.end() ? nullptr : it->second.c_str();
}

TagMap programTags(const std::string& line) {
  TagMap tags;
  parseKeyValueMap(line.c_str(), "\t", ":", tags);
  tags.erase("@PG");
  return tags;
}

// The same program run over the same ancestry compares equal, whatever its ID.
bool programRecordLess(const ProgramRecord* a, const ProgramRecord* b) {
  // A record that lacks the tag sorts before one that has it. ID is left out on purpose, since
  // inputs may give the same run different IDs.
  for (const char* key : {"PN", "CL", "VN", "DS"}) {
    const char* x = tagOf(a->tags, key);
    const char* y = tagOf(b->tags, key);
    if (x && y) {
      const int c = std::strcmp(x, y);
      if (c != 0) return c < 0;
    } else if (y) {
      return true;
    } else if (x) {
      return false;
    }
  }
  // With equal tags the ancestry decides: a root sorts before a record with a parent, and two
  // parents are compared in turn. The recursion ends only because PP cycles are refused before any
  // records are compared.
  if (!a->parent) return b->parent != nullptr;
  if (!b->parent) return false;
  return programRecordLess(a->parent, b->parent);
}

struct RecordLess {
  bool operator()(const ProgramRecord* a, const ProgramRecord* b) const { return programRecordLess(a, b); }
};

using IdTable = std::map<std::string, std::pair<const TagMap*, size_t>>;

// A PP chain still going after as many steps as the input has records loops.
bool hasProgramCycle(const IdTable& table, const std::string& id, int64_t n) {
  // The caller starts at a record's parent, so a chain without a loop ends in fewer than n
  // lookups. With A and B naming each other, n is 2 and the third pass returns true. An unknown ID
  // ends the walk here; the caller reports it when it reaches the record that names it.
  std::string at = id;
  for (;; --n) {
    if (n <= 0) return true;
    auto it = table.find(at);
    if (it == table.end()) return false;
    const char* pp = tagOf(*it->second.first, "PP");
    if (!pp) return false;
    at = pp;
  }
}

// A tab separates the fields of a header line and a newline ends it, so either one left raw in the
// command line would break the @PG line apart.
std::string escapedCommandLine(const std::string& text) {
  std::string masked = escapeLineEnds(maskUrlCredentials(text)), out;
  out.reserve(masked.size());
  for (char c : masked) {
    if (c == '\t')
      out += "\\t";
    else
      out += c;
  }
  return out;
}

// @PG lines that came from nowhere we numbered: repeated IDs get "-k".
std::vector<std::string> uniqueProgramLines(const std::vector<std::string>& lines) {
  // A vector rather than a map keeps the groups in the order in which their IDs first appear.
  std::vector<std::pair<std::string, std::vector<TagMap>>> groups;
  std::set<std::string> carried;
  for (const std::string& line : lines) {
    TagMap tags = programTags(line);
    const char* id = tagOf(tags, "ID");
    if (!id) continue;
    const std::string key = id;
    carried.insert(key);
    auto g = std::find_if(groups.begin(), groups.end(), [&](const auto& x) { return x.first == key; });
    if (g == groups.end()) {
      groups.emplace_back(key, std::vector<TagMap>{});
      g = groups.end() - 1;
    }
    g->second.push_back(std::move(tags));
  }
  std::vector<std::string> out;
  for (auto& [id, members] : groups) {
    for (size_t k = 0; k < members.size(); ++k) {
      if (k > 0) {
        const std::string suffix = "-" + std::to_string(k);
        // Two lines with ID A become A and A-1; if some line already carries A-1, the second
        // becomes A-1-1 instead. The first line of a group keeps its ID.
        std::string name = id + suffix;
        while (carried.count(name)) name += suffix;
        members[k]["ID"] = name;
      }
      out.push_back(headerLineFromTags("PG", members[k]));
    }
  }
  return out;
}

// Copies with malloc, not new, because the header's parts are released in C fashion; the count
// includes the closing zero byte.
char* copyText(const std::string& s) {
  char* p = static_cast<char*>(std::malloc(s.size() + 1));
  if (!p) throw std::bad_alloc();
  std::memcpy(p, s.c_str(), s.size() + 1);
  return p;
}

}  // namespace

void writeLines(std::ostream& out, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) out << line << '\n';
}

void mergeProgramRecords(OutputSamHeader& header) {
  const SamHeader& base = *header.base;
  // Records are kept by input because an ID and the PP that names it have meaning only within one
  // file.
  std::map<int32_t, std::vector<ProgramRecord>> byInput;
  for (const ProgramLine& pl : base.programLines) byInput[pl.input].push_back({programTags(pl.line), nullptr, 0});

  for (auto& [input, records] : byInput) {
    const char* path = base.inputPath(input).c_str();
    IdTable table;
    // The table holds pointers to the tags and the index of each record, so records is complete
    // before this loop and is not resized after it.
    for (size_t i = 0; i < records.size(); ++i) {
      const char* id = tagOf(records[i].tags, "ID");
      if (!id)
        throw RuntimeError(formatErrorMessage("BAM file %s has \"@PG\" line that doesn't contain 'ID'\n", path));
      if (!table.emplace(id, std::make_pair(&records[i].tags, i)).second)
        throw RuntimeError(formatErrorMessage("BAM file %s has duplicated \"@PG\" lines for 'ID' %s\n", path, id));
    }
    // These checks come before the linking: at() below relies on each PP being found, and the
    // comparison of ancestries relies on there being no loop.
    for (const auto& [id, entry] : table) {
      const char* pp = tagOf(*entry.first, "PP");
      if (!pp) continue;
      if (!table.count(pp))
        throw RuntimeError(formatErrorMessage("BAM file %s has \"@PG\" line that has invalid 'PP' %s\n", path, pp));
      if (hasProgramCycle(table, pp, static_cast<int64_t>(records.size())))
        throw RuntimeError(
            formatErrorMessage("BAM file %s has \"@PG\" lines that contain 'PP' attributes that create a cycle\n", path));
    }
    for (ProgramRecord& r : records) {
      const char* pp = tagOf(r.tags, "PP");
      if (!pp) continue;
      ProgramRecord& parent = records[table.at(pp).second];
      r.parent = &parent;
      ++parent.childCount;
    }
  }

  struct Group {
    std::vector<std::pair<std::string, int32_t>> members;
    std::string newId;
  };
  // Keys compare by content, not by address, so a run found in several inputs lands in one group.
  // The first record inserted, from the lowest input number, stays the key and supplies the tags
  // of the output line.
  std::map<const ProgramRecord*, Group, RecordLess> groups;
  for (auto& [input, records] : byInput)
    for (const ProgramRecord& r : records) groups[&r].members.emplace_back(r.tags.at("ID"), input);

  std::set<std::string> given;
  for (auto& [rep, group] : groups) {
    std::sort(group.members.begin(), group.members.end());
    const std::string& smallest = group.members.front().first;
    // A group takes the smallest ID of its members. If an earlier group has it, the name switches
    // to PN and gets a counter: a taken "bwa" with PN "bwa-mem" becomes "bwa-mem_1", and without
    // PN "bwa_1".
    std::string baseName = smallest, candidate = smallest;
    for (int counter = 1; given.count(candidate); ++counter) {
      const char* pn = tagOf(rep->tags, "PN");
      if (baseName == smallest && pn) baseName = pn;
      candidate = baseName + "_" + std::to_string(counter);
    }
    given.insert(candidate);
    group.newId = candidate;
  }

  // A second pass is needed because a parent may sort after its child, so all new IDs must be
  // settled before any PP is written.
  std::vector<std::string> lines;
  std::set<std::string> ids, ends;
  for (auto& [rep, group] : groups) {
    TagMap tags = rep->tags;
    tags["ID"] = group.newId;
    ids.insert(group.newId);
    if (rep->childCount == 0) ends.insert(group.newId);
    // The lookup by content finds the parent's group even when its key is the record of another
    // input.
    if (rep->parent) tags["PP"] = groups.find(rep->parent)->second.newId;
    lines.push_back(headerLineFromTags("PG", tags));
  }
  // The header is first touched here, after the last check that can throw RuntimeError.
  header.pgLines.insert(header.pgLines.end(), lines.begin(), lines.end());
  header.programIds.insert(ids.begin(), ids.end());
  header.chainEnds.insert(ends.begin(), ends.end());
}

void addProgramRecord(OutputSamHeader& header, const std::string& idBase, const std::string& commandLine,
                      const std::string& programName) {
  if (header.pgLines.empty()) mergeProgramRecords(header);
  TagMap tags;
  tags["PN"] = programName.empty() ? idBase : programName;
  tags["VN"] = kVersionString;
  tags["CL"] = escapedCommandLine(commandLine);
  // One record of ours per chain end; inputs without program records get none.
  int i = 0;
  for (const std::string& end : header.chainEnds) {
    std::string id = idBase;
    while (header.programIds.count(id)) id = idBase + "_" + std::to_string(++i);
    // Reserving the ID at once makes the next end pick another: two ends get idBase and idBase_1.
    // chainEnds is not updated, so a second call links its records to the same ends.
    header.programIds.insert(id);
    tags["ID"] = id;
    tags["PP"] = end;
    header.pgLines.push_back(headerLineFromTags("PG", tags));
  }
}

BamHeader* makeBamHeader(const OutputSamHeader& header) {
  const SamHeader& base = *header.base;
  const std::vector<Contig>& contigs = header.contigs.empty() ? base.contigs : header.contigs;
  auto pick = [](const std::vector<std::string>& own, const std::vector<std::string>& fallback) -> const auto& {
    return own.empty() ? fallback : own;
  };

  std::ostringstream text;
  text << (header.hdLine.empty() ? "@HD\tVN:1.5\tSO:coordinate" : header.hdLine) << '\n';
  for (const Contig& c : contigs) {
    // SN and LN come from the contig list, which may differ from the base's; the loop below adds
    // just the other tags of the base's record.
    text << "@SQ\tSN:" << c.name << "\tLN:" << c.end;
    auto sq = base.sqRecords.find(c.name);
    if (sq != base.sqRecords.end())
      for (const auto& [tag, value] : sq->second.tags)
        if (tag != "SN" && tag != "LN") text << '\t' << tag << ':' << value;
    text << '\n';
  }
  writeLines(text, pick(header.rgLines, base.rgLines));
  // No programIds means that neither the merge nor addProgramRecord numbered these lines, so their
  // IDs may repeat. A single line cannot clash.
  if (header.programIds.empty() && header.pgLines.size() >= 2)
    writeLines(text, uniqueProgramLines(header.pgLines));
  else
    writeLines(text, header.pgLines);
  writeLines(text, pick(header.coLines, base.coLines));
  writeLines(text, pick(header.otherLines, base.otherLines));

  // Zeroed memory lets the error paths below hand a half-filled header to freeBamHeader.
  auto* h = static_cast<BamHeader*>(std::calloc(1, sizeof(BamHeader)));
  if (!h) throw std::bad_alloc();
  const size_t n = contigs.size();
  // At least one element is asked for, since calloc of zero bytes may return null, which the check
  // below would take for lack of memory.
  h->target_name = static_cast<char**>(std::calloc(std::max<size_t>(n, 1), sizeof(char*)));
  h->target_len = static_cast<uint32_t*>(std::calloc(std::max<size_t>(n, 1), sizeof(uint32_t)));
  if (!h->target_name || !h->target_len) {
    freeBamHeader(h);
    std::free(h);
    throw std::bad_alloc();
  }
  try {
    for (size_t i = 0; i < n; ++i) {
      h->target_name[i] = copyText(contigs[i].name);
      h->target_len[i] = contigs[i].end;
      // The count rises with each copied name, so if a later copy throws, the header describes
      // just the names it holds.
      h->n_targets = static_cast<int32_t>(i + 1);
    }
    const std::string s = text.str();
    h->text = copyText(s);
    h->l_text = static_cast<uint32_t>(s.size());
  } catch (...) {
    freeBamHeader(h);
    std::free(h);
    throw;
  }
  return h;
}
