/*
 * Routes reads to calibration tables by read group, or puts back qualities kept in the OQ tag.
 * Option parsing gives a filter its mode bits and adds its table, or a null one, to a process-wide
 * set; the set's init then binds the header's read groups to tables and has those tables build
 * their lookup data. Reads can be recalibrated only after that, since apply looks up the read's
 * group in the entries made by init. Filters hold a plain pointer to a table the set owns, and
 * clones share it.
 */
#include "algo/qcal/qual_cal_filter.h"

#include <cerrno>
#include <cfloat>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "base/exception.h"
#include "base/run_files.h"
#include "base/string_util.h"
#include "base/text_parse.h"
#include "readdata/bam_record.h"
#include "readdata/read/bam_read.h"
#include "readdata/sam_header.h"

// --- The table set -------------------------------------------------------------

QualCalTableSet& QualCalTableSet::instance() {
  // Destroyed after main returns, when no worker reads it any more.
  static QualCalTableSet set;
  return set;
}

// tables_ and flags_ grow together, so one index serves both; a use_oq filter takes a slot with a
// null table to keep them in step.
void QualCalTableSet::add(std::unique_ptr<ReadQualCal> table, uint32_t flags) {
  tables_.push_back(std::move(table));
  flags_.push_back(flags);
}

// Frees the tables, so a filter parsed before this call must not be used after it: its table_
// would point to freed memory. Clearing initialised_ lets the next init map a header again.
void QualCalTableSet::reset() {
  tables_.clear();
  flags_.clear();
  entries_.clear();
  initialised_ = false;
  warnedOqLength_ = false;
}

bool QualCalTableSet::init(const SamHeader* header, thread_coop* pool) {
  if (initialised_) return true;
  initialised_ = true;
  entries_.assign(header->readGroups.size(), {-1, -1});
  bool anyTable = false;
  for (const auto& t : tables_) anyTable |= t != nullptr;
  int conflicts = 0, applicable = 0;
  for (const ReadGroupRecord& rg : header->readGroups) {
    ReadQualCal::ReadGroupEntry& entry = entries_[static_cast<size_t>(rg.index)];
    entry.first = -1;
    if (rg.id && rg.platform && anyTable) {
      // The search goes on after a match so that a group listed by two tables is noticed. The null
      // platform makes this a plain name lookup that records nothing in the table.
      for (size_t t = 0; t < tables_.size(); ++t) {
        if (!tables_[t] || tables_[t]->mapReadGroup(rg.id, nullptr) < 0) continue;
        if (entry.first >= 0) {
          fprintf(stderr, "Error: read group %s is in more than one QualCal tables\n", rg.id);
          ++conflicts;
        }
        entry.first = static_cast<int32_t>(t);
      }
    }
    if (entry.first < 0) {
      entry.second = -1;
      continue;
    }
    // The second lookup passes the platform, which makes the table store the group's platform
    // class; recalibration refuses a group whose class was not set. entry.first is set only when
    // rg.platform is not null.
    entry.second = tables_[static_cast<size_t>(entry.first)]->mapReadGroup(rg.id, rg.platform);
    if (entry.second < 0) {
      fprintf(stderr, "Warning: read group %s has an unknown platform %s, quality correction will not be applied\n",
              rg.id, rg.platform);
      entry = {-1, -1};
    } else {
      ++applicable;
    }
  }
  if (conflicts > 0) {
    fputs(errorFormat("Conflicting QualCal tables\n"), stderr);
    return false;
  }
  // Building waits until conflicts are ruled out and the groups are mapped. setThreadPool does the
  // build that parse put off, and use_oq slots have no table to build.
  for (const auto& t : tables_)
    if (t) t->setThreadPool(pool);
  if (applicable == 0 && anyTable)
    fprintf(stderr, "Warning: none of the QualCal tables is applicable to the input BAM files\n");
  return true;
}

bool QualCalTableSet::readGroupInfo(const ReadGroupRecord* readGroup) const {
  if (!readGroup || readGroup->index < 0 || static_cast<size_t>(readGroup->index) >= entries_.size()) return false;
  const int32_t table = entries_[static_cast<size_t>(readGroup->index)].first;
  return table >= 0 && !(flags_[static_cast<size_t>(table)] & kQualCalNoIndel);
}

namespace {

struct RecordOwner {
  BamRecord* record = newBamRecord();
  ~RecordOwner() { freeBamRecord(record); }
};

}  // namespace

Read* QualCalTableSet::apply(Read* read, const ReadQualCal* table, uint32_t flags) {
  const ReadGroupRecord* rg = read->readGroup;
  if (!rg || rg->index < 0 || static_cast<size_t>(rg->index) >= entries_.size()) return read;
  const ReadQualCal::ReadGroupEntry entry = entries_[static_cast<size_t>(rg->index)];
  if (!table) return flags & kQualCalUseOq ? restoreOriginalQualities(read, flags) : read;
  // With several filters, only the one whose table was bound to the read's group changes the read;
  // the others hand it back.
  if (entry.first < 0 || tables_[static_cast<size_t>(entry.first)].get() != table) return read;
  const int n = read->seqLen;
  std::string original;
  // The copy has to be taken before recalibration overwrites the qualities in place. OQ is text
  // with an offset of 33, so quality 30 is stored as character 63, '?'.
  if (flags & kQualCalKeepOq) {
    const uint8_t* q = read->getQual();
    original.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) original[static_cast<size_t>(i)] = static_cast<char>(q[i] + 33);
  }
  if (flags & kQualCalNoIndel) {
    table->recalibrateRead(*read, read->getQual(), nullptr, nullptr, entry);
  } else {
    read->addBIBD();
    table->recalibrateRead(*read, read->getQual(), const_cast<char*>(read->getBI()), const_cast<char*>(read->getBD()),
                           entry);
  }
  if (!(flags & kQualCalKeepOq)) return read;
  RecordOwner r;
  if (!r.record || read->toRecord(r.record) != 0) throw std::bad_alloc();
  if (bam1_aux_get(r.record, "OQ")) return read;  // an earlier OQ is never overwritten
  if (bam1_aux_append(r.record, "OQ", 'Z', n + 1, original.c_str()) != 0) throw std::bad_alloc();
  return new BAMRead(r.record, rg, !(flags & kQualCalNoIndel));
}

Read* QualCalTableSet::restoreOriginalQualities(Read* read, uint32_t flags) {
  RecordOwner r;
  if (!r.record || read->toRecord(r.record) != 0) throw std::bad_alloc();
  uint8_t* oq = bam1_aux_get(r.record, "OQ");
  if (!oq) return read;
  const char* text = bam1_aux_str(oq);
  if (!text || static_cast<int64_t>(strlen(text)) != read->seqLen) {
    // Copying such a tag would read past it or leave bases unrestored.
    if (!warnedOqLength_) {
      warnedOqLength_ = true;
      fprintf(stderr, "Warning: OQ of read %s does not match its length, the read keeps its qualities\n", read->name);
    }
    return read;
  }
  uint8_t* qual = bam1_qual(r.record);
  // Reverses the offset of 33, so '?' (63) becomes 30. This runs before any tag is deleted,
  // because deleting moves the data behind a tag and could leave text pointing at other bytes.
  for (int i = 0; i < read->seqLen; ++i) qual[i] = static_cast<uint8_t>(text[i] - 33);
  if (flags & kQualCalRemoveBiBd) {
    if (uint8_t* bi = bam1_aux_get(r.record, "BI")) bam1_aux_del(r.record, bi);
    if (uint8_t* bd = bam1_aux_get(r.record, "BD")) bam1_aux_del(r.record, bd);
  }
  // OQ is looked up again since oq may have gone stale when BI or BD was deleted.
  if (flags & kQualCalRemoveOq) bam1_aux_del(r.record, bam1_aux_get(r.record, "OQ"));
  const bool hasIndelQuals = bam1_aux_get(r.record, "BI") || bam1_aux_get(r.record, "BD");
  return new BAMRead(r.record, read->readGroup, hasIndelQuals);
}

// --- The filter -----------------------------------------------------------------

Read* QualCalFilter::apply(Read* read) { return QualCalTableSet::instance().apply(read, table_, flags_); }

bool QualCalFilter::init(const SamHeader* header, FAHandle*, thread_coop* pool) {
  return QualCalTableSet::instance().init(header, pool);
}

bool QualCalFilter::readGroupInfo(const ReadGroupRecord* readGroup) {
  return QualCalTableSet::instance().readGroupInfo(readGroup);
}

// The copy shares the table pointer and flags and adds nothing to the set, so cloning costs no
// second table.
ReadFilter* QualCalFilter::clone(FAHandle*) { return new QualCalFilter(*this); }

void QualCalFilter::printHelp(const char* name) {
  fprintf(stderr, "%s option:\n", name);
  fprintf(stderr,
          "\n  --read_filter %s,table=qctable_file,prior=FLOAT,min_qual=INT,indel=true/false,levels=l1/l2/l3,"
          "rounding_down=true/false,keep_oq=true/false\n",
          name);
  fprintf(stderr, "\n  --read_filter %s,use_oq=true", name);
  fputc('\n', stderr);
}

namespace {

// Sets or clears bits by a boolean option value; false for a non-boolean.
bool setFlagBits(const char* value, uint32_t bits, bool setWhen, uint32_t& flags) {
  // setWhen lets one helper serve options of opposite sense: indel=false sets kQualCalNoIndel and
  // indel=true clears it, while keep_oq=true sets its bit.
  bool b = false;
  if (parseBool(value, b) != 0) return false;
  if (b == setWhen)
    flags |= bits;
  else
    flags &= ~bits;
  return true;
}

}  // namespace

bool QualCalFilter::parse(const char* options) {
  if (!options) return true;
  const char* name = name_.c_str();
  std::map<std::string, std::string> kv;
  parseKeyValueMap(options, ",", "=", kv);
  bool error = false;
  const std::string* tablePath = nullptr;
  auto unknownValue = [&](const std::string& key, const std::string& value) {
    fprintf(stderr, "%s: Unknown %s val %s\n", name, key.c_str(), value.c_str());
    error = true;
  };
  // First pass, for the flags. An error does not end the loop, so one run reports all the bad
  // keys. Keys with an empty branch are known but depend on use_oq or on a table object, and are
  // handled further down.
  for (const auto& [key, value] : kv) {
    if (key == "table") {
      tablePath = &value;
      noteRunFile("read_filter table=", value, kInputFile);
    } else if (key == "prior" || key == "min_qual" || key == "levels" || key == "rounding_down" ||
               key == "remove_bi_bd" || key == "remove_oq") {
    } else if (key == "indel") {
      if (!setFlagBits(value.c_str(), kQualCalNoIndel, false, flags_)) unknownValue(key, value);
    } else if (key == "keep_oq") {
      if (!setFlagBits(value.c_str(), kQualCalKeepOq, true, flags_)) unknownValue(key, value);
    } else if (key == "use_oq") {
      if (!setFlagBits(value.c_str(), kQualCalUseOq | kQualCalRemoveBiBd | kQualCalRemoveOq, true, flags_))
        unknownValue(key, value);
    } else {
      fprintf(stderr, "%s: Unknown param %s\n", name, key.c_str());
      error = true;
    }
  }
  // These two wait until use_oq is known. The map yields keys in sorted order, so in the loop
  // above use_oq would come after them and set their bits again. With use_oq=true,remove_oq=false
  // the flags go from 4 + 8 + 16 = 28 to 12.
  for (const char* key : {"remove_bi_bd", "remove_oq"}) {
    auto it = kv.find(key);
    if (it == kv.end()) continue;
    if (!(flags_ & kQualCalUseOq)) {
      fprintf(stderr, "%s: %s should be used with use_oq=true\n", name, key);
      error = true;
    }
    const uint32_t bit = !strcmp(key, "remove_bi_bd") ? kQualCalRemoveBiBd : kQualCalRemoveOq;
    if (!setFlagBits(it->second.c_str(), bit, true, flags_)) unknownValue(key, it->second);
  }
  const bool useOq = flags_ & kQualCalUseOq;
  if (tablePath && useOq) {
    fprintf(stderr, "%s: table and use_oq cannot be used together\n", name);
    return false;
  }
  if (!tablePath && !useOq) {
    fprintf(stderr, "%s: missing param table\n", name);
    return false;
  }
  if (error) return false;
  if (!tablePath) {
    QualCalTableSet::instance().add(nullptr, flags_);
    return true;
  }
  auto table = std::make_unique<ReadQualCal>(*tablePath, false);
  for (const auto& [key, value] : kv) {
    if (key == "prior" && !error) {
      // The whole value must be a number.
      double v = 0;
      if (parseWholeDouble(value.c_str(), -DBL_MAX, DBL_MAX, v) != 0)
        unknownValue(key, value);
      else
        table->args.priorQuality = v;
    } else if (key == "min_qual" && !error) {
      int64_t v = 0;
      if (parseWholeInt64(value.c_str(), INT32_MIN, INT32_MAX, v) != 0)
        unknownValue(key, value);
      else
        table->args.minQualToRecalibrate = static_cast<int32_t>(v);
    } else if (key == "levels") {
      std::vector<std::string> pieces;
      splitString(value.c_str(), "/", pieces);
      std::vector<int32_t> levels;
      for (const std::string& p : pieces) {
        int64_t level = 0;
        if (parseWholeInt64(p.c_str(), INT32_MIN, INT32_MAX, level) != 0) {
          unknownValue(key, p);
        } else if (level < 0) {
          fprintf(stderr, "%s: Negative level %s\n", name, p.c_str());
          error = true;
        }
        levels.push_back(static_cast<int32_t>(level));
      }
      if (!error) table->setQuantLevels(levels);
    } else if (key == "rounding_down") {
      bool b = false;
      if (parseBool(value.c_str(), b) != 0)
        unknownValue(key, value);
      else if (!error)
        table->roundDown = b;
    }
  }
  if (error) return false;
  // Loading comes last so that the options are in place, and is deferred so that the build waits
  // for init, which has the thread pool.
  table->loadTable(true);
  // The pointer is taken before the move; it stays valid because the set keeps the table at the
  // same address.
  table_ = table.get();
  QualCalTableSet::instance().add(std::move(table), flags_);
  return true;
}

QV_REGISTER_READ_FILTER("QualCalFilter", "QualCalFilter", QualCalFilter)
