/*
 * Splits VCF records into a main file with the site columns and one file per sample group with the
 * FORMAT and sample columns, tied together by a RECID number in INFO. open builds smgrps_, the
 * table from sample column to group, which writeHeader and routeLine both follow. copy reads part
 * of a temp file line by line and has routeLine write and index each record in every file. The
 * order is open, writeHeader, copy for each part, close.
 */
#include "readdata/vcf_split_writer.h"

#include <cassert>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "base/exception.h"
#include "readdata/bgzfhandle/bgzf_handle.h"
#include "readdata/vcf_header.h"

VCFSplitWriter::~VCFSplitWriter() {
  for (VCFWriter* w : groupWriters_) delete w;
}

void VCFSplitWriter::open(const char* path, const std::map<std::string, std::vector<int32_t>>& groups) {
  openOutput(path);
  int32_t g = 0;
  for (const auto& [groupPath, columns] : groups) {
    auto* w = new VCFWriter(name_);
    groupWriters_.push_back(w);
    w->openOutput(groupPath);
    int32_t last = -1;
    for (int32_t s : columns) {
      if (smgrps_.size() < static_cast<size_t>(s) + 1) smgrps_.resize(s + 1, -1);
      assert(smgrps_[s] < 0);
      smgrps_[s] = g;
      last = std::max(last, s);
    }
    // The flag marks the column that ends the group's line. If the first group has columns 0 and 2
    // and the second has 1, smgrps_ becomes 0, 1 with the flag, 0 with the flag. A group without
    // columns sets no flag.
    if (last >= 0) smgrps_[last] |= SAMPLE_GROUP_LAST;
    groupPaths_.push_back(groupPath);
    ++g;
  }
  groupLines_.assign(groupWriters_.size(), std::string());
  recordId_ = 0;
}

void VCFSplitWriter::writeHeader(const VCFHeader& header) {
  VCFHeader copy = header;
  copy.samples.clear();
  VCFWriter::writeHeader(copy);
  for (size_t g = 0; g < groupWriters_.size(); ++g) {
    copy.samples.clear();
    // Samples are added in input column order, whatever the order in the group's list, because
    // routeLine appends the fields in that order.
    for (size_t i = 0; i < header.samples.size() && i < smgrps_.size(); ++i)
      if (smgrps_[i] >= 0 && (smgrps_[i] & ~SAMPLE_GROUP_LAST) == static_cast<int32_t>(g))
        copy.addSample(header.samples[i]);
    groupWriters_[g]->writeHeader(copy);
  }
}

void VCFSplitWriter::setAsync(thread_coop* pool) {
  for (VCFWriter* w : groupWriters_) w->setAsync(pool);
  VCFWriter::setAsync(pool);
}

// Takes a line without its newline. The checks come before the writes and before recordId_ moves,
// so a rejected line leaves no trace in the files or the numbering.
bool VCFSplitWriter::routeLine(const char* line, size_t length, const std::string& contig) {
  std::string_view text(line, length);
  size_t tab = text.find('\t');
  if (tab == std::string_view::npos) {
    fprintf(stderr, "%s: corrupted temp file, no POS column at record %d\n", name_.c_str(), recordId_);
    return false;
  }
  if (std::string_view(line, tab) != contig) {
    fprintf(stderr, "%s: corrupted temp file, record %d is not on contig %s\n", name_.c_str(), recordId_,
            contig.c_str());
    return false;
  }
  char* endPos = nullptr;
  long pos = std::strtol(line + tab + 1, &endPos, 10);
  if (endPos == line + tab + 1 || *endPos != '\t') {
    fprintf(stderr, "%s: corrupted temp file, invalid POS column at record %d\n", name_.c_str(), recordId_);
    return false;
  }
  mainLine_.clear();
  for (std::string& g : groupLines_) g.clear();
  char recid[32];
  int recidLength = snprintf(recid, sizeof recid, "RECID=%u", recordId_);
  size_t refLength = 0;
  long endValue = -1;
  size_t from = 0;
  for (size_t col = 0; from <= length; ++col) {
    size_t stop = text.find('\t', from);
    if (stop == std::string_view::npos) stop = length;
    std::string_view field = text.substr(from, stop - from);
    char sep = stop < length ? '\t' : '\n';
    // Groups keep the contig and POS and get '.' for ID, REF, ALT, QUAL and FILTER.
    if (col <= 6) {
      mainLine_.append(field);
      mainLine_ += sep;
      for (std::string& g : groupLines_) {
        if (col <= 1) {
          g.append(field);
        } else {
          g += '.';
        }
        g += sep;
      }
      if (col == 3) refLength = field.size();
    } else if (col == 7) {
      mainLine_.append(recid, recidLength);
      // For record 7, "." becomes "RECID=7" and "DP=3" becomes "RECID=7;DP=3". The main line ends
      // here, so FORMAT and samples never reach it.
      if (field.starts_with('.')) {
        mainLine_.append(field.substr(1));
      } else {
        mainLine_ += ';';
        mainLine_.append(field);
      }
      mainLine_ += '\n';
      for (std::string& g : groupLines_) {
        g.append(recid, recidLength);
        g += sep;
      }
      for (size_t k = 0; (k = field.find("END=", k)) != std::string_view::npos; k += 4) {
        // Accepts END= only at the start or after ';', so that CIEND= does not match. The first
        // real END decides, and one that is not a number leaves endValue at -1.
        if (k != 0 && field[k - 1] != ';') continue;
        std::string value(field.substr(k + 4, field.find(';', k) == std::string_view::npos ? std::string_view::npos
                                                                                          : field.find(';', k) - k - 4));
        char* e = nullptr;
        long v = std::strtol(value.c_str(), &e, 10);
        if (e != value.c_str() && *e == '\0') endValue = v;
        break;
      }
    } else if (col == 8) {
      for (std::string& g : groupLines_) {
        g.append(field);
        g += sep;
      }
    } else {
      size_t s = col - 9;
      if (s < smgrps_.size() && smgrps_[s] >= 0) {
        std::string& g = groupLines_[smgrps_[s] & ~SAMPLE_GROUP_LAST];
        g.append(field);
        g += (smgrps_[s] & SAMPLE_GROUP_LAST) ? '\n' : sep;
      }
    }
    from = stop + 1;
  }
  // The span is 0-based with an exclusive end. POS 100 with a REF of 3 bases gives 99 to 102;
  // END=200 gives 99 to 200. Group lines carry no REF or END of their own, so they are indexed
  // with this span.
  auto start = static_cast<uint32_t>(pos - 1);
  auto end = static_cast<uint32_t>(endValue >= 0 ? endValue : pos - 1 + static_cast<long>(refLength));
  (void)out_->write(mainLine_.data(), static_cast<int64_t>(mainLine_.size()));
  indexRecord(start, end);
  for (size_t g = 0; g < groupWriters_.size(); ++g) {
    (void)groupWriters_[g]->out_->write(groupLines_[g].data(), static_cast<int64_t>(groupLines_[g].size()));
    groupWriters_[g]->indexRecord(start, end);
  }
  ++recordId_;
  return true;
}

void VCFSplitWriter::copy(IOHandle* part, GenomeIndex::ContigIndex* ci) {
  assert(curCi_ != nullptr && curCi_->name() == ci->name());
  // Each group writer follows to the new contig: an index that counted records goes to index_, an
  // empty one is deleted.
  for (VCFWriter* w : groupWriters_) {
    if (w->curCi_ != nullptr && w->curCi_->name() != ci->name()) {
      w->drainQueue();
      if (w->curCi_->count() >= 1) {
        w->curCi_->startBin();
        w->index_->addContigIndex(w->curCi_);
      } else {
        delete w->curCi_;
      }
      w->curCi_ = nullptr;
    }
    if (w->curCi_ == nullptr) w->setContig(ci->name().c_str());
  }
  bool failed = false;
  int64_t end = ci->endOffset();
  char* line = nullptr;
  size_t capacity = 0;
  if (part->seek(ci->startOffset(), 0) < 0) {
    fprintf(stderr, "%s: Failed to read from temp file, %s\n", name_.c_str(), part->errorString());
    failed = true;
  }
  // A BGZF reader reports the end of a block as the start of the next one,
  // so a line may end at end's equivalent beyond it.
  bool compressed = dynamic_cast<BGZFHandle*>(part) != nullptr;
  for (int64_t at = part->seek(0, 1); !failed && at != end;) {
    int64_t got = at >= 0 && at < end ? part->getline(&line, &capacity, '\n') : -1;
    int64_t after = got > 0 ? part->seek(0, 1) : -1;
    // The low 16 bits of a BGZF offset are the place within a block. If end lies at the tail of
    // one block and the next starts at file offset 1500, the reader can stand at 1500 << 16 after
    // the last line, which counts as end.
    bool atEnd = after > end && compressed && (after & 0xffff) == 0;
    if (got <= 0 || line[got - 1] != '\n' || after < 0 || (after > end && !atEnd)) {
      fprintf(stderr, "%s: Failed to read from temp file, %s\n", name_.c_str(),
              part->error() != 0 ? part->errorString() : "truncated");
      failed = true;
      break;
    }
    at = atEnd ? end : after;
    if (line[0] == '#') {
      (void)out_->write(line, got);
      continue;
    }
    // A bad line sets failed but reading goes on, so that later bad lines are reported too.
    if (!routeLine(line, static_cast<size_t>(got - 1), ci->name())) failed = true;
  }
  free(line);
  // The writes in routeLine ignore their results; failures show up here in the handles' error
  // state.
  for (size_t g = 0; g < groupWriters_.size(); ++g) {
    if (groupWriters_[g]->out_->error() != 0) {
      fprintf(stderr, "%s: Failed to write to file %s, %s\n", name_.c_str(), groupPaths_[g].c_str(),
              groupWriters_[g]->out_->errorString());
      failed = true;
    }
  }
  if (out_->error() != 0) {
    fprintf(stderr, "%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(), out_->errorString());
    failed = true;
  }
  if (failed) throw RuntimeError(formatErrorMessage("%s: Error splitting output", name_.c_str()));
}

void VCFSplitWriter::close() {
  // Every file is closed and indexed before any takes its name: a failure
  // leaves the earlier main and group files as they were.
  closeFile();
  // Files the last contig's index, which copy does only when the next contig begins.
  for (VCFWriter* w : groupWriters_) {
    if (w->curCi_ != nullptr) {
      w->drainQueue();
      if (w->curCi_->count() > 0) {
        w->curCi_->startBin();
        w->index_->addContigIndex(w->curCi_);
      } else {
        delete w->curCi_;
      }
      w->curCi_ = nullptr;
    }
  }
  // Each group's close runs even when an earlier one failed; the first
  // failure is reported.
  std::vector<VCFWriter*> writers;
  // From here this method owns the writers, and neither the destructor nor closeAfterFailure sees
  // them again.
  writers.swap(groupWriters_);
  groupPaths_.clear();
  smgrps_.clear();
  std::string firstError;
  for (VCFWriter* w : writers) {
    try {
      w->closeFile();
    } catch (const RuntimeError& e) {
      if (firstError.empty()) firstError = e.what();
    }
  }
  try {
    if (!firstError.empty()) throw RuntimeError(firstError.c_str());
    commit();
    for (VCFWriter* w : writers) w->commit();
  } catch (...) {
    for (VCFWriter* w : writers) delete w;  // uncommitted files are removed
    throw;
  }
  for (VCFWriter* w : writers) delete w;
}

void VCFSplitWriter::closeAfterFailure(bool removeOutput) noexcept {
  VCFWriter::closeAfterFailure(removeOutput);
  for (VCFWriter* w : groupWriters_) {
    w->closeAfterFailure(removeOutput);
    delete w;
  }
  // Emptied so that the destructor does not delete them again.
  groupWriters_.clear();
}
