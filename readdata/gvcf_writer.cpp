#include "readdata/gvcf_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "readdata/vcf_part_checks.h"
#include "readdata/vcf_part_scan.h"
#include "readdata/vcf_record.h"

namespace {

const std::vector<std::string>& blockSamples() {
  static const std::vector<std::string> samples{"samples"};
  return samples;
}

void emptyAt(GQBlock& b, uint32_t at) {
  b.end = at;
  b.reset();
}

}  // namespace

GVCFWriter::GVCFWriter(const std::string& name, const GenomeIndex::Param& options) : VCFWriter(name) {
  indexParam_ = options;
}

VCFWriter* GVCFWriter::create() {
  auto* part = new GVCFWriter(name_, indexParam_);
  initPart(part);
  return part;
}

void GVCFWriter::writeBlock(GQBlock& block, int mode) {
  bool ok = true;
  if (mode != 0) {
    ok = writeGQBlockLine(block, out_, curCi_->name().c_str());
    if (mode == -1) curCi_->setOffset(out_->seek(0, 1));
  } else if (block.start < block.end) {
    if (mergingPath_ != nullptr && haveLastStart_ && block.start < lastStart_)
      throw RuntimeError(formatErrorMessage(
          "%s: Input file %s out of order: a reference block at %s:%u comes after a record at %s:%u\n", name_.c_str(),
          mergingPath_, curCi_->name().c_str(), block.start + 1, curCi_->name().c_str(), lastStart_ + 1));
    haveLastStart_ = true;
    lastStart_ = block.start;
    coveredEnd_ = std::max(coveredEnd_, block.end);
    VCFRecord record;
    VCFRecord::setGQBlock(record, block, curCi_->name(), "samples");
    record.write(out_, blockSamples());
    indexRecord(block.start, block.end);
    ok = out_->error() == 0;
  }
  if (!ok)
    throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(), path_.c_str(),
                                          out_->errorString()));
  block.reset();
}

bool GVCFWriter::finishGvcfContig() {
  drainQueue();
  if (curCi_ == nullptr) return false;
  bool kept = curCi_->count() > 0 || indexParam_.partial;
  if (kept) {
    curCi_->startBin();
    index_->addContigIndex(curCi_);
  } else {
    delete curCi_;
  }
  curCi_ = nullptr;
  return kept;
}

void GVCFWriter::joinBlocks(GQBlock& b1, GQBlock& b2) {
  if (mergingPath_ != nullptr && !gqBlocksJoinable(b1, b2))
    throw RuntimeError(formatErrorMessage(
        "%s: Cannot merge file %s: its reference block at %s:%u holds %zu PL values, the open block before it %zu\n",
        name_.c_str(), mergingPath_, curCi_->name().c_str(), b2.start + 1, b2.minPL.size(), b1.minPL.size()));
  mergeGQBlock(b1, b2);
}

void GVCFWriter::refusePart(int64_t line, const std::string& cause) const {
  if (mergingPath_ == nullptr)
    throw RuntimeError(formatErrorMessage("%s: corrupted temp file: a line %s\n", name_.c_str(), cause.c_str()));
  throw RuntimeError(formatErrorMessage("%s: Cannot merge file %s: line %lld %s\n", name_.c_str(), mergingPath_,
                                        static_cast<long long>(partFirstLine_ + line), cause.c_str()));
}

void GVCFWriter::merge(const VCFWriter::Result* r, IOHandle* part) {
  const auto* gr = dynamic_cast<const GVCFWriter::Result*>(r);
  GenomeIndex::ContigIndex* c = gr != nullptr ? gr->ci_ : nullptr;
  bool sharded = indexParam_.partial;
  if (c == nullptr) {
    if (!sharded && curCi_ != nullptr) writeBlock(pending_, 0);
    drainQueue();
    if (curCi_ != nullptr) {
      GenomeIndex::ContigIndex* last = curCi_;
      if (finishGvcfContig() && sharded) {
        // The file's open block follows the contig's indexed range.
        curCi_ = last;
        bool ok = writeGQBlockLine(pending_, out_, last->name().c_str());
        curCi_ = nullptr;
        if (!ok)
          throw RuntimeError(formatErrorMessage("%s: Failed to write to file %s, %s\n", name_.c_str(),
                                                path_.c_str(), out_->errorString()));
      }
    }
    pending_ = GQBlock();
    return;
  }
  // The shard's blocks are worked on in copies: the result stays as handed in.
  GQBlock head = gr->head;
  GQBlock tail = gr->tail;
  if (curCi_ == nullptr || curCi_->name() != c->name()) {
    // A contig that got no record yet keeps its open block as its head line,
    // so that a merge joins it with the previous partial's open block.
    if (curCi_ != nullptr && pending_.start < pending_.end) writeBlock(pending_, headPending_ ? -1 : 0);
    finishGvcfContig();
    setContig(c->name().c_str());
    headPending_ = sharded;
    pending_ = GQBlock();
    freshContig_ = true;
    // The order check is per contig: a new contig starts from nothing.
    haveLastStart_ = false;
    lastStart_ = 0;
    coveredEnd_ = 0;
  }
  // A part that ended its contig without a block line (a plain VCF, not a
  // partial of ours) leaves an empty block at the contig's end: it covers
  // nothing, and a later plain part of the contig must keep all its records.
  // On a contig's first part nothing is open yet.
  const bool endedPlain = pending_.start == kContigToEnd && pending_.end == kContigToEnd;
  if (c->count() > 0 && !freshContig_ && !endedPlain && (pending_.start >= head.end || pending_.end >= head.end))
    repairOverlap(head, c, part);
  freshContig_ = false;
  // Nothing is open after such a part: the head (a merged file after a
  // final one) starts a block of its own where the contig's lines end.
  if (endedPlain) emptyAt(pending_, coveredEnd_);
  joinBlocks(pending_, head);
  if (pending_.start < pending_.end) {
    writeBlock(pending_, headPending_ ? -1 : 0);
    headPending_ = false;
  }
  std::swap(pending_, head);
  joinBlocks(pending_, tail);
  if (pending_.start < pending_.end) {
    writeBlock(pending_, headPending_ ? -1 : 0);
    headPending_ = false;
  }
  if (c->count() > 0) {
    if (headPending_) {
      writeBlock(pending_, -1);
      headPending_ = false;
    }
    if (mergingPath_ != nullptr) checkPartOrder(c, part);
    copy(part, c);
    if (mergingPath_ != nullptr) {
      haveLastStart_ = true;
      lastStart_ = std::max(lastStart_, partLastStart_);
      coveredEnd_ = std::max(coveredEnd_, partRecordsEnd_);
    }
  }
  std::swap(pending_, tail);
  // A final output writes its open block as one record, which reads only the
  // first base; a stretch without reads would otherwise keep a byte a base.
  if (!sharded && pending_.refs.size() > 1) {
    pending_.refs.resize(1);
    pending_.refs.shrink_to_fit();
  }
}

void GVCFWriter::checkPartOrder(GenomeIndex::ContigIndex* c, IOHandle* part) {
  if (!haveLastStart_) return;
  // The first record kept (the overlap repair may have dropped some).
  char buf[1024];
  const int64_t at = c->startOffset();
  const int64_t got = part->seek(at, 0) < 0 ? -1 : part->read_until(buf, sizeof buf - 1, '\n');
  if (got < 0 || part->seek(at, 0) < 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name_.c_str(), mergingPath_,
                                          part->errorString()));
  buf[got] = '\0';
  const char* tab = std::strchr(buf, '\t');
  if (tab == nullptr) return;
  const long pos = std::strtol(tab + 1, nullptr, 10);
  if (pos >= 1 && static_cast<uint64_t>(pos - 1) < lastStart_)
    throw RuntimeError(formatErrorMessage("%s: Input file %s out of order: a record at %s:%ld comes after %s:%u\n",
                                          name_.c_str(), mergingPath_, c->name().c_str(), pos, c->name().c_str(),
                                          lastStart_ + 1));
}

void GVCFWriter::repairOverlap(GQBlock& h, GenomeIndex::ContigIndex* c, IOHandle* part) {
  emptyAt(h, h.end);
  auto readFailed = [&] {
    return RuntimeError(formatErrorMessage("%s: Failed to read from temp file, %s\n", name_.c_str(),
                                           part->errorString()));
  };
  int64_t at = c->startOffset();
  if (part->seek(at, 0) < 0) throw readFailed();
  int32_t count = 0;
  int64_t lineNo = 0;  // from the contig's first record
  char buf[1024];
  for (;;) {
    int64_t got = part->read_until(buf, sizeof(buf) - 1, '\n');
    if (got < 0) throw readFailed();
    if (got == 0) break;
    ++lineNo;
    bool whole = buf[got - 1] == '\n';
    std::string_view line(buf, static_cast<size_t>(got));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    std::vector<std::string> f;
    for (size_t from = 0;;) {
      size_t tab = line.find('\t', from);
      if (f.size() == 10 || tab == std::string_view::npos) {
        f.emplace_back(line.substr(from));
        break;
      }
      f.emplace_back(line.substr(from, tab - from));
      from = tab + 1;
    }
    size_t nfld = std::min<size_t>(f.size(), 10);
    bool stop = false;
    if (nfld >= 4) {
      if (f[0] != c->name()) break;
      auto s = static_cast<uint32_t>(std::atoi(f[1].c_str()) - 1);
      auto e = static_cast<uint32_t>(s + f[3].size());
      bool hasEnd = false;
      if (nfld >= 8) {
        const std::string& info = f[7];
        size_t p = info.starts_with("END=") ? 0 : info.find(";END=");
        if (p != std::string::npos) {
          e = static_cast<uint32_t>(std::atoi(info.c_str() + p + (p == 0 ? 4 : 5)));
          hasEnd = true;
        }
      }
      h.start = h.end = s;
      uint32_t ps = pending_.start, pe = pending_.end;
      // The line as a block [from, e).
      auto parseInto = [&](uint32_t from) {
        if (nfld <= 9) refusePart(lineNo - 1, "is a reference block without a sample column");
        h.start = from;
        h.end = e;
        if (!parseGQBlock(h, f[8].c_str(), f[9].c_str()))
          refusePart(lineNo - 1, "is a reference block whose first sample lacks DP or GQ or does not match FORMAT");
      };
      // The line becomes the new head block [ps, e).
      auto takeHead = [&] {
        parseInto(ps);
        if (!pending_.refs.empty()) h.refs[0] = pending_.refs[0];
        ++count;
      };
      if (s >= ps && s < pe) {
        pending_.GQs.resize(s - ps);
        pending_.DPs.resize(s - ps);
        if (pending_.refs.size() > s - ps) pending_.refs.resize(s - ps);
        pending_.end = s;
        stop = true;
      } else if (s >= ps) {
        if (!hasEnd || s == ps || ps < pe) {
          stop = true;
        } else {
          takeHead();
        }
      } else if (s > pe && e > ps) {
        if (!hasEnd) {
          emptyAt(h, ps);
          stop = true;
        } else {
          takeHead();
        }
      } else if (e <= ps || e <= pe) {
        ++count;  // covered by the open block
      } else if (!hasEnd) {
        if (ps < pe) {
          if (pending_.refsWhole()) pending_.refs.resize(e - ps, '.');
          pending_.end = e;
          pending_.GQs.resize(e - ps, pending_.GQs.back());
          pending_.DPs.resize(e - ps, pending_.DPs.back());
        }
        ++count;
      } else if (ps >= pe) {
        takeHead();
      } else {
        parseInto(pe);
        if (pending_.refsWhole()) pending_.refs.insert(pending_.refs.end(), h.refs.begin(), h.refs.end());
        pending_.GQs.append(h.GQs, 0);
        pending_.DPs.append(h.DPs, 0);
        pending_.end = e;
        emptyAt(h, e);
        ++count;
      }
    }
    if (stop) break;
    while (!whole) {
      got = part->read_until(buf, sizeof(buf) - 1, '\n');
      if (got < 0) throw readFailed();
      whole = got == 0 || buf[got - 1] == '\n';
    }
    at = part->seek(0, 1);
    if (at < 0) throw readFailed();
    if (h.start < h.end) break;
  }
  if (part->seek(at, 0) < 0) throw readFailed();
  c->finish(count, at);
}

GVCFWriter::Part GVCFWriter::readPart(const char* path) {
  Part part;
  part.path = path;
  part.loaded.reset(index_->create());
  if (!part.loaded->loadIndices(path))
    throw RuntimeError(
        formatErrorMessage("%s: Failed to load index for file %s%s\n", name_.c_str(), path,
                           failedPartIndexText(path, *part.loaded).c_str()));
  std::unique_ptr<IOHandle> h(out_->open(path, "r"));
  if (!h)
    throw RuntimeError(
        formatErrorMessage("%s: Failed to open file %s, %s\n", name_.c_str(), path, std::strerror(errno)));
  // Every line is read and checked before any is copied; the open blocks
  // are then read where the text has them, and the records copied and
  // indexed as the text has them: a part compressed again (bgzip) keeps its
  // block lines inside the ranges its own index gives.
  VcfPartRules rules;
  rules.indexKind = part.loaded.get();
  part.layout = scanVcfPart(h.get(), name_, path, rules);
  const std::string mismatch = vcfPartIndexMismatch(*part.loaded, part.layout, h.get(), rules);
  if (!mismatch.empty())
    throw RuntimeError(formatErrorMessage("%s: The index of file %s does not match it: %s\n", name_.c_str(), path,
                                          mismatch.c_str()));
  if (h->seek(0, 0) < 0)
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name_.c_str(), path, h->errorString()));
  (void)readMergeHeader(h.get(), false, true, part.headerDigest, nullptr);
  (void)h->close();
  return part;
}

void GVCFWriter::mergePart(Part& part) {
  const char* path = part.path.c_str();
  const int64_t t = out_->seek(0, 1);
  // A record-less partial is merged too: a shard without reads holds its
  // reference block only in "#FGQB" lines, and its header is checked.
  if (part.loaded->total() > 0 && index_->total() == 0 && curCi_ == nullptr) {
    GenomeIndex* replacement = part.loaded->create();
    delete index_;
    index_ = replacement;
  }
  std::unique_ptr<IOHandle> h(out_->open(path, "r"));
  if (!h)
    throw RuntimeError(
        formatErrorMessage("%s: Failed to open file %s, %s\n", name_.c_str(), path, std::strerror(errno)));
  (void)copyHeader(h.get(), path, t == 0, true);
  auto invalid = [&] {
    return RuntimeError(formatErrorMessage("%s: Invalid FGQB line format in file %s\n", name_.c_str(), path));
  };
  auto readBlock = [&](GQBlock& block, int64_t at) {
    char contig[1024];
    if (h->seek(at, 0) < 0 || !readGQBlockLine(block, h.get(), contig, sizeof contig)) throw invalid();
  };
  struct Scope {
    GVCFWriter& w;
    ~Scope() { w.mergingPath_ = nullptr; }
  } scope{*this};
  mergingPath_ = path;

  for (VcfPartContig& pc : part.layout.contigs) {
    Result r;
    // The contig's records as the scan indexed them; a contig of block lines
    // only copies nothing.
    r.ci_ = pc.records > 0 ? pc.index.release() : index_->newContigIndex(pc.name.c_str());
    if (pc.headLine >= 0) {
      readBlock(r.head, pc.headLine);
    } else {
      emptyAt(r.head, 0);
    }
    if (pc.tailLine >= 0) {
      readBlock(r.tail, pc.tailLine);
    } else {
      // The contig ends in this file: its open block (the head, joined with
      // the previous file's) is finished before the records are copied. An
      // empty tail at 0 would keep it open past them and write it out of
      // order.
      emptyAt(r.tail, kContigToEnd);
    }
    GenomeIndex::ContigIndex* known = index_->getContigIndex(pc.name.c_str());
    bool outOfOrder = known != nullptr && known != curCi_;
    index_->releaseContigIndex(known);
    if (outOfOrder)
      throw RuntimeError(formatErrorMessage("%s: Input file %s out of order\n", name_.c_str(), path));
    partFirstLine_ = pc.firstLineNumber;
    partLastStart_ = static_cast<uint32_t>(std::max(pc.lastPos - 1, 0));
    partRecordsEnd_ = static_cast<uint32_t>(pc.recordsEnd);
    mergeFileContig(&r, h.get(), path);
  }
  (void)h->close();
}

void GVCFWriter::merge(const char* path) {
  Part part = readPart(path);
  mergePart(part);
}

void GVCFWriter::mergeParts(const std::vector<std::string>& paths) {
  std::vector<Part> parts;
  std::vector<VcfPartPlace> places;
  std::vector<std::vector<uint8_t>> digests;
  parts.reserve(paths.size());
  for (const std::string& path : paths) {
    parts.push_back(readPart(path.c_str()));
    places.push_back(placeOfVcfPart(path, parts.back().layout));
    digests.push_back(parts.back().headerDigest);
  }
  checkSameHeaders(paths, digests, true);
  std::vector<std::string> unchecked;
  for (const Part& p : parts)
    if (!p.layout.endChecked) unchecked.push_back(p.path);
  warnUncheckedVcfParts(name_, unchecked);
  std::vector<RangedPart> ranged;
  for (const Part& p : parts) ranged.push_back({p.path, vcfPartRanges(p.layout, name_), {}, false});
  const PartRanges all = checkPartRanges(name_, ranged);
  setMergedShards(all.known ? all.text() : "unknown");
  for (size_t i : orderVcfParts(name_, places, false)) mergePart(parts[i]);
}
