#include "readdata/sam_header.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <unordered_set>

#include "base/exception.h"
#include "readdata/bam_handle/bam_handle.h"
#include "readdata/read_header_modifier.h"

namespace {

// A problem of the inputs: printed at once, counted, and turned into one
// exception when the merge is complete.
#define QV_REPORT(failed, fmt, ...)                               \
  do {                                                            \
    std::fprintf(stderr, errorFormat(fmt), __VA_ARGS__);          \
    (failed) = true;                                              \
  } while (0)

// An argument as a shell reads it back: quoted where it holds more than
// plain characters (a DS value with blanks).
std::string shellWord(const std::string& text) {
  constexpr const char* kPlain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_+-.,:/@%=";
  if (!text.empty() && text.find_first_not_of(kPlain) == std::string::npos) return text;
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

// The way out for reads whose read group names no sample (a BAM mapped
// without one, as bwa mem without -R writes it, or an @RG line without SM):
// the samtools addreplacerg command, with options, that mends path.
std::string readGroupFix(const std::string& path, const char* remedy, const std::string& options) {
  return std::string("reads take their sample from their read group") + remedy + " with: samtools addreplacerg " +
         options + " -o with_rg.bam " + shellWord(path) + ", then samtools index with_rg.bam";
}

// addreplacerg options that rewrite the @RG line of tags in place with an SM
// tag added (-w replaces the line whole: every tag is given again), leaving
// the reads' RG tags as they are.
std::string sampleTagOptions(const TagMap& tags) {
  std::string options = "-m orphan_only -w -r " + shellWord("ID:" + tags.at("ID"));
  for (const auto& [tag, value] : tags)
    if (tag != "ID") options += " -r " + shellWord(tag + ":" + value);
  return options + " -r SM:name";
}

void dedupLines(std::vector<std::string>& lines) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  kept.reserve(lines.size());
  for (std::string& line : lines)
    if (seen.insert(line).second) kept.push_back(std::move(line));
  lines.swap(kept);
}

const char* tagValue(const TagMap& tags, const char* tag) {
  auto it = tags.find(tag);
  return it == tags.end() ? nullptr : it->second.c_str();
}

// One header line cut into its record type and tags.
bool parseHeaderLine(const std::string& line, std::string& type, TagMap& tags) {
  if (line.empty() || line[0] != '@') return false;
  const size_t tab = line.find('\t');
  if (tab == std::string::npos) return false;
  type.assign(line, 1, tab - 1);
  tags.clear();
  size_t p = tab + 1;
  while (true) {
    size_t q = line.find('\t', p);
    std::string field = line.substr(p, q == std::string::npos ? std::string::npos : q - p);
    const size_t colon = field.find(':');
    if (colon == std::string::npos) {
      tags[field] = std::string();
    } else {
      tags[field.substr(0, colon)] = field.substr(colon + 1);
    }
    if (q == std::string::npos) break;
    p = q + 1;
  }
  return true;
}

// One input's header text as the merge reads it: with the @RG line a
// modifier adds for an input whose reads have none.
std::string modifiedHeaderText(const BamHeader* h, int input, const std::vector<ReadHeaderModifier*>& modifiers) {
  std::string text(h->text ? h->text : "", h->text ? strnlen(h->text, h->l_text) : 0);
  if (!modifiers.empty()) {
    TagMap added{{"ID", ""}};
    bool changed = false;
    for (ReadHeaderModifier* m : modifiers) changed |= m->modifyHeader("RG", added, input);
    if (changed) {
      // Keep the last line of the text whole.
      if (!text.empty() && text.back() != '\n') text += '\n';
      text += headerLineFromTags("RG", added) + "\n";
    }
  }
  return text;
}

// The line at p of text, read into its record type and tags after the
// modifiers; line is rebuilt from the tags when a modifier changed them.
// False for a line the merge skips (not a record, or emptied). p moves on.
bool readModifiedLine(const std::string& text, size_t& p, int input, const std::vector<ReadHeaderModifier*>& modifiers,
                      std::string& line, std::string& type, TagMap& tags, bool& rebuilt) {
  size_t e = text.find('\n', p);
  if (e == std::string::npos) e = text.size();
  line = text.substr(p, e - p);
  p = e + 1;
  // CRLF line ends, as samtools reads them: the CR is not part of a value.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  rebuilt = false;
  if (!parseHeaderLine(line, type, tags)) return false;
  if (!modifiers.empty()) {
    bool changed = false;
    for (ReadHeaderModifier* m : modifiers) changed |= m->modifyHeader(type.c_str(), tags, input);
    if (changed) {
      if (tags.empty()) return false;
      line = headerLineFromTags(type.c_str(), tags);
      rebuilt = true;
    }
  }
  return true;
}

}  // namespace

std::vector<TagMap> inputReadGroups(const BamHeader* h, int input, const std::vector<ReadHeaderModifier*>& modifiers) {
  std::vector<TagMap> groups;
  if (!h) return groups;
  const std::string text = modifiedHeaderText(h, input, modifiers);
  std::string line, type;
  TagMap tags;
  bool rebuilt = false;
  for (size_t p = 0; p < text.size();)
    if (readModifiedLine(text, p, input, modifiers, line, type, tags, rebuilt) && type == "RG") groups.push_back(tags);
  return groups;
}

std::string formatHeaderLine(const char* recordType, const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string line = "@";
  line += recordType;
  for (const auto& [tag, value] : pairs) {
    line += '\t';
    line += tag;
    line += ':';
    line += value;
  }
  return line;
}

std::string headerLineFromTags(const char* recordType, const TagMap& tags) {
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(tags.size());
  auto id = tags.find("ID");
  if (id != tags.end()) pairs.emplace_back(id->first, id->second);
  for (const auto& kv : tags)
    if (kv.first != "ID") pairs.emplace_back(kv.first, kv.second);
  return formatHeaderLine(recordType, pairs);
}

SamHeader::SamHeader(const std::vector<SamHeaderSource>& sources, const std::vector<ReadHeaderModifier*>& modifiers,
                     int mergeReadGroups)
    : sources_(sources) {
  build(modifiers, mergeReadGroups);
}

SamHeader::SamHeader(const std::vector<BAMHandle*>& handles, const std::vector<ReadHeaderModifier*>& modifiers,
                     int mergeReadGroups)
    : inputs(handles) {
  for (BAMHandle* handle : handles) {
    BamHeader* h = handle->header();
    if (!h && handle->error() != 0)
      throw RuntimeError(formatErrorMessage("Failed to read %s: %s\n", handle->path().c_str(),
                                            handle->errorString().c_str()));
    sources_.push_back({handle->path(), h});
  }
  build(modifiers, mergeReadGroups);
}

SamHeader::~SamHeader() = default;

void SamHeader::build(const std::vector<ReadHeaderModifier*>& modifiers, int mergeReadGroups) {
  bool failed = false;
  const size_t n = sources_.size();
  tidMaps.assign(n, {});
  inputContigNames.assign(n, {});
  rgRenames.assign(n, {});

  // Pass 1: the merged contig list, first input's order, then new names.
  for (const SamHeaderSource& src : sources_) {
    if (!src.header) {
      QV_REPORT(failed, "Cannot read header from BAM file %s\n", src.path.c_str());
      continue;
    }
    std::unordered_set<std::string> own;
    for (int32_t t = 0; t < src.header->n_targets; ++t) {
      const char* name = src.header->target_name[t];
      const uint32_t len = src.header->target_len[t];
      // Reads of a repeated name could only be fetched through one of its tids.
      if (!own.insert(name).second)
        QV_REPORT(failed, "BAM file %s lists contig %s more than once\n", src.path.c_str(), name);
      auto [it, added] = contigIndex.emplace(name, static_cast<int32_t>(contigs.size()));
      if (added) {
        contigs.push_back(Contig{it->first.c_str(), 0, len});
      } else if (Contig& c = contigs[static_cast<size_t>(it->second)]; c.end != len) {
        QV_REPORT(failed, "Incompatible contig length (%s) among input BAM files\n", name);
        c.end = std::max(c.end, len);
      }
    }
  }

  // Pass 2: per-input tables.
  for (size_t i = 0; i < n; ++i) {
    const BamHeader* h = sources_[i].header;
    if (!h) continue;
    tidMaps[i].assign(contigs.size(), -1);
    inputContigNames[i].resize(static_cast<size_t>(h->n_targets));
    for (int32_t t = 0; t < h->n_targets; ++t) {
      auto it = contigIndex.find(h->target_name[t]);
      tidMaps[i][static_cast<size_t>(it->second)] = t;
      inputContigNames[i][static_cast<size_t>(t)] = it->first.c_str();
    }
  }

  // Pass 3: header text.
  std::map<std::string, TagMap> firstDefinition;           // ID -> tags of its first @RG line
  std::map<std::string, std::vector<std::string>> occurrences;  // ID -> paths, in reading order
  std::set<std::string> conflicting;
  std::map<TagMap, std::string> renamedTo;
  std::map<std::string, int> renameCounts;
  std::string type;
  TagMap tags;
  for (size_t i = 0; i < n; ++i) {
    const SamHeaderSource& src = sources_[i];
    const BamHeader* h = src.header;
    if (!h) continue;
    const int input = static_cast<int>(i);
    const char* path = src.path.c_str();
    const std::string text = modifiedHeaderText(h, input, modifiers);
    bool hasHD = false, hasRG = false;
    std::map<std::string, int32_t> ownIds;  // per-input mode
    std::map<std::string, int32_t>& idTable = mergeReadGroups ? readGroupIndex : ownIds;
    size_t p = 0;
    std::string line;
    bool rebuilt = false;
    while (p < text.size()) {
      if (!readModifiedLine(text, p, input, modifiers, line, type, tags, rebuilt)) continue;
      if (type == "CO") {
        coLines.push_back(line);
      } else if (type == "PG") {
        pgLines.push_back(line);
        programLines.push_back({line, input});
      } else if (type == "HD") {
        hasHD = true;
        const char* so = tagValue(tags, "SO");
        if (!so || std::strcmp(so, "coordinate") != 0)
          QV_REPORT(failed, "BAM file %s is not sorted by coordinate\n", path);
      } else if (type == "SQ") {
        const char* sn = tagValue(tags, "SN");
        if (!sn) {
          QV_REPORT(failed, "BAM file %s does not have SN at one @SQ line\n", path);
          continue;
        }
        if (const char* m5 = tagValue(tags, "M5")) {
          auto [it, added] = md5ByContig.emplace(sn, m5);
          if (!added && it->second != m5)
            QV_REPORT(failed, "BAM file %s @SQ SN:%s M5:%s does not match M5:%s from previous input files\n", path,
                      sn, m5, it->second.c_str());
        }
        auto [it, added] = sqRecords.try_emplace(sn);
        SqRecord& sq = it->second;
        if (added) {
          sq.firstLine = line;
        } else {
          const char* a = tagValue(tags, "AH");
          const char* b = tagValue(sq.tags, "AH");
          if (std::strcmp(a ? a : "", b ? b : "") != 0)
            QV_REPORT(failed, "Inconsistent AH tag in @SQ lines for SN:%s in the input headers\n", sn);
        }
        for (const auto& kv : tags) sq.tags.insert(kv);
      } else if (type == "RG") {
        if (tags.erase("PG")) {
          line = headerLineFromTags("RG", tags);
          rebuilt = true;
        }
        hasRG = true;
        const char* idText = tagValue(tags, "ID");
        if (!idText) {
          QV_REPORT(failed, "Readgroup from %s does not have ID\n", path);
          continue;
        }
        const std::string id = idText;
        occurrences[id].push_back(src.path);
        auto known = idTable.find(id);
        if (known == idTable.end()) {
          const int32_t index = static_cast<int32_t>(readGroups.size());
          idTable.emplace(id, index);
          ReadGroupRecord& rg = readGroups.emplace_back();
          rg.tags = tags;
          rg.id = rg.tags.at("ID").c_str();
          rg.index = index;
          rg.header = this;
          rg.platform = tagValue(rg.tags, "PL");
          rg.center = tagValue(rg.tags, "CN");
          rg.library = tagValue(rg.tags, "LB");
          rg.platformUnit = tagValue(rg.tags, "PU");
          if (const char* sm = tagValue(tags, "SM")) {
            auto [s, newSample] = sampleNumbers.emplace(sm, static_cast<int32_t>(samples.size()));
            if (newSample) samples.push_back(s->first.c_str());
            rg.sample = s->first.c_str();
            rg.sampleIndex = s->second;
          } else {
            QV_REPORT(failed, "Readgroup %s from BAM file %s has no SM tag: %s\n", id.c_str(), path,
                      readGroupFix(path, "'s SM; give it one", sampleTagOptions(tags)).c_str());
          }
          auto [def, first] = firstDefinition.emplace(id, tags);
          if (first) {
            rgLines.push_back(line);
          } else if (def->second != tags) {
            // Per-input mode: the same ID with other tags in an earlier input.
            std::string newName;
            auto same = renamedTo.find(tags);
            if (same != renamedTo.end()) {
              newName = same->second;
            } else {
              char suffix[32];
              std::snprintf(suffix, sizeof suffix, "-dup-%d", ++renameCounts[id]);
              newName = id + suffix;
              TagMap renamed = tags;
              renamed["ID"] = newName;
              rgLines.push_back(headerLineFromTags("RG", renamed));
              renamedTo.emplace(tags, newName);
            }
            rgRenames[i][id] = newName;
          }
        } else if (mergeReadGroups) {
          if (firstDefinition[id] != tags) {
            conflicting.insert(id);
            failed = true;
          }
        } else if (!(rebuilt && readGroups[static_cast<size_t>(known->second)].tags == tags)) {
          QV_REPORT(failed, "Readgroup %s occurred more than once in BAM file %s\n", id.c_str(), path);
        }
      } else {
        otherLines.push_back(line);
      }
    }
    if (!hasHD) QV_REPORT(failed, "The header line (@HD) is missing in BAM file %s\n", path);
    if (mergeReadGroups && !hasRG)
      QV_REPORT(failed, "There is no readgroup (@RG) in BAM file %s: %s\n", path,
                readGroupFix(path, "; give them one", "-r ID:x -r SM:name").c_str());
  }

  dedupLines(pgLines);
  dedupLines(coLines);
  dedupLines(otherLines);
  if (mergeReadGroups) {
    for (const std::string& id : conflicting) {
      std::string message = "Readgroup " + id + " with different attributes is present in multiple bam files: ";
      const std::vector<std::string>& paths = occurrences[id];
      for (size_t k = 0; k < paths.size(); ++k) {
        if (k) message += ", ";
        message += paths[k];
      }
      message += ".";
      std::fprintf(stderr, "%s\n", message.c_str());
    }
  }
  if (failed) throw RuntimeError(formatErrorMessage("Invalid input BAM files"));
}

int checkContigOrder(SamHeader& header, const std::vector<Contig>& referenceContigs, bool skipOrderCheck) {
  std::map<std::string, size_t> refPosition;
  for (size_t k = 0; k < referenceContigs.size(); ++k) refPosition.emplace(referenceContigs[k].name, k);
  bool bad = false;
  for (const Contig& c : header.contigs) {
    auto it = refPosition.find(c.name);
    if (it == refPosition.end()) {
      std::fprintf(stderr, errorFormat("Contig %s from the bam files is not present in the reference\n"), c.name);
      bad = true;
    } else if (const Contig& r = referenceContigs[it->second]; r.start != c.start || r.end != c.end) {
      std::fprintf(stderr, errorFormat("Contig %s has different size in the bam files than in the reference\n"),
                   c.name);
      // Which file, and both lengths: most often the reads were aligned to another assembly.
      for (size_t i = 0; i < header.inputCount(); ++i) {
        const BamHeader* h = header.inputHeader(static_cast<int>(i));
        const std::vector<const char*>& names = header.inputContigNames[i];
        for (size_t t = 0; h != nullptr && t < names.size() && t < static_cast<size_t>(h->n_targets); ++t)
          if (std::strcmp(names[t], c.name) == 0 && h->target_len[t] != r.end - r.start)
            std::fprintf(stderr,
                         "Contig %s is %u bases long in %s but %u in the reference: give the reference the reads "
                         "were aligned to\n",
                         c.name, h->target_len[t], header.inputPath(static_cast<int>(i)).c_str(), r.end - r.start);
      }
      bad = true;
    }
  }
  if (bad) return -1;
  std::stable_sort(header.contigs.begin(), header.contigs.end(), [&](const Contig& a, const Contig& b) {
    return refPosition.at(a.name) < refPosition.at(b.name);
  });
  for (size_t k = 0; k < header.contigs.size(); ++k) header.contigIndex[header.contigs[k].name] = static_cast<int32_t>(k);
  int result = 0;
  for (size_t i = 0; i < header.inputCount(); ++i) {
    const std::vector<const char*>& names = header.inputContigNames[i];
    header.tidMaps[i].assign(header.contigs.size(), -1);
    int32_t previous = -1;
    for (size_t t = 0; t < names.size(); ++t) {
      const int32_t m = header.contigIndex.at(names[t]);
      header.tidMaps[i][static_cast<size_t>(m)] = static_cast<int32_t>(t);
      if (!skipOrderCheck && m < previous) {
        std::fprintf(stderr,
                     "Contigs in bam file %s are not in the same order as the reference contigs. The input bam file "
                     "need be sorted in the reference order.\n",
                     header.inputPath(static_cast<int>(i)).c_str());
        result = -1;
      }
      previous = m;
    }
  }
  return result;
}

std::vector<std::string> readGroupSampleNames(const SamHeader& header) {
  std::vector<std::string> names;
  for (const ReadGroupRecord& rg : header.readGroups) names.emplace_back(rg.sample != nullptr ? rg.sample : "");
  return names;
}

int32_t lookupContigIndex(const SamHeader& header, const char* name) {
  if (!name) return -1;
  auto it = header.contigIndex.find(name);
  return it == header.contigIndex.end() ? -1 : it->second;
}

const char* mergedContigName(const SamHeader& header, int input, int32_t tid) {
  if (input < 0 || static_cast<size_t>(input) >= header.inputContigNames.size() || tid < 0) return nullptr;
  const std::vector<const char*>& names = header.inputContigNames[static_cast<size_t>(input)];
  if (static_cast<size_t>(tid) >= names.size()) return nullptr;
  return names[static_cast<size_t>(tid)];
}

const ReadGroupRecord* getReadGroup(const SamHeader& header, const BamRecord* record, int input) {
  const uint8_t* tag = bam1_aux_get(record, "RG");
  const char* value = tag ? bam1_aux_str(tag) : nullptr;
  if (!value) {
    const std::string& path = header.inputPath(input);
    throw RuntimeError(formatErrorMessage("Read %s from %s has no readgroup: %s\n", bam1_qname(record), path.c_str(),
                                          readGroupFix(path, "; give them one", "-m orphan_only -R <ID of their @RG>")
                                              .c_str()));
  }
  auto it = header.readGroupIndex.find(value);
  if (it == header.readGroupIndex.end())
    throw RuntimeError(formatErrorMessage("Read %s from %s has a readgroup %s not present in the BAM header\n",
                                          bam1_qname(record), header.inputPath(input).c_str(), value));
  return &header.readGroups[static_cast<size_t>(it->second)];
}

int32_t translateTids(const SamHeader& header, BamRecord* record, int input) {
  const int32_t r = lookupContigIndex(header, mergedContigName(header, input, record->tid));
  if (r < 0) return r;
  if (record->mtid == record->tid) {
    record->tid = record->mtid = r;
    return r;
  }
  const int32_t q = lookupContigIndex(header, mergedContigName(header, input, record->mtid));
  if (record->mtid >= 0 && q < 0)
    throw RuntimeError(formatErrorMessage("Corrupt bam: read %s at %s:%d has out of bound mate tid %d in bam file %s\n",
                                          bam1_qname(record), header.contigs[static_cast<size_t>(r)].name,
                                          record->pos + 1, record->mtid, header.inputPath(input).c_str()));
  record->mtid = q;
  record->tid = r;
  return q;
}

int orderContigsByInputs(SamHeader& header) {
  const size_t n = header.contigs.size();
  std::vector<std::vector<size_t>> edges(n);
  for (const SamHeaderSource& src : header.sources_) {
    SamHeader single({src}, {}, 0);
    for (size_t k = 1; k < single.contigs.size(); ++k)
      edges[static_cast<size_t>(header.contigIndex.at(single.contigs[k - 1].name))].push_back(
          static_cast<size_t>(header.contigIndex.at(single.contigs[k].name)));
  }
  // Depth-first search without recursion (contig lists can be long): 0
  // unvisited, 1 on the path, 2 finished. A vertex is emitted when finished.
  std::vector<int> state(n, 0);
  std::vector<size_t> finished;
  std::vector<std::pair<size_t, size_t>> path;  // vertex, next edge to follow
  bool cycle = false;
  for (size_t root = 0; root < n; ++root) {
    if (state[root] != 0) continue;
    state[root] = 1;
    path.emplace_back(root, 0);
    while (!path.empty()) {
      auto& [v, next] = path.back();
      if (next < edges[v].size()) {
        const size_t w = edges[v][next++];
        if (state[w] == 1) cycle = true;
        if (state[w] == 0) {
          state[w] = 1;
          path.emplace_back(w, 0);
        }
        continue;
      }
      state[v] = 2;
      finished.push_back(v);
      path.pop_back();
    }
  }
  if (cycle) return -1;
  std::vector<Contig> order;
  order.reserve(n);
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) order.push_back(header.contigs[*it]);
  return checkContigOrder(header, order, true);
}
