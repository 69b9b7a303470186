#include "readdata/gvcf_writer.h"

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exception.h"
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
    if (curCi_ != nullptr) writeBlock(pending_, 0);
    finishGvcfContig();
    setContig(c->name().c_str());
    headPending_ = sharded;
    pending_ = GQBlock();
  }
  // A part that ended its contig without a block line (a plain VCF, not a
  // partial of ours) leaves an empty block at the contig's end: it covers
  // nothing, and a later plain part of the contig must keep all its records.
  const bool endedPlain = pending_.start == kContigToEnd && pending_.end == kContigToEnd;
  if (c->count() > 0 && !endedPlain && (pending_.start >= head.end || pending_.end >= head.end))
    repairOverlap(head, c, part);
  mergeGQBlock(pending_, head);
  if (pending_.start < pending_.end) {
    writeBlock(pending_, headPending_ ? -1 : 0);
    headPending_ = false;
  }
  std::swap(pending_, head);
  mergeGQBlock(pending_, tail);
  if (pending_.start < pending_.end) {
    writeBlock(pending_, headPending_ ? -1 : 0);
    headPending_ = false;
  }
  if (c->count() > 0) {
    if (headPending_) {
      writeBlock(pending_, -1);
      headPending_ = false;
    }
    copy(part, c);
  }
  std::swap(pending_, tail);
  // A final output writes its open block as one record, which reads only the
  // first base; a stretch without reads would otherwise keep a byte a base.
  if (!sharded && pending_.refs.size() > 1) {
    pending_.refs.resize(1);
    pending_.refs.shrink_to_fit();
  }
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
  char buf[1024];
  for (;;) {
    int64_t got = part->read_until(buf, sizeof(buf) - 1, '\n');
    if (got < 0) throw readFailed();
    if (got == 0) break;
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
      // The line becomes the new head block [ps, e).
      auto takeHead = [&] {
        assert(nfld > 9);
        h.start = ps;
        h.end = e;
        parseGQBlock(h, f[8].c_str(), f[9].c_str());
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
        assert(nfld > 9);
        h.start = pe;
        h.end = e;
        parseGQBlock(h, f[8].c_str(), f[9].c_str());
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

void GVCFWriter::merge(const char* path) {
  int64_t t = out_->seek(0, 1);
  std::unique_ptr<GenomeIndex> loaded(index_->create());
  if (!loaded->loadIndices(path))
    throw RuntimeError(formatErrorMessage("%s: Failed to load index for file %s\n", name_.c_str(), path));
  // A record-less partial is merged too: a shard without reads holds its
  // reference block only in "#FGQB" lines, and its header is checked.
  if (loaded->total() > 0 && index_->total() == 0 && curCi_ == nullptr) {
    GenomeIndex* replacement = loaded->create();
    delete index_;
    index_ = replacement;
  }
  std::unique_ptr<IOHandle> h(out_->open(path, "r"));
  if (!h)
    throw RuntimeError(
        formatErrorMessage("%s: Failed to open file %s, %s\n", name_.c_str(), path, std::strerror(errno)));
  int64_t o = copyHeader(h.get(), path, t, true);
  auto invalid = [&] {
    return RuntimeError(formatErrorMessage("%s: Invalid FGQB line format in file %s\n", name_.c_str(), path));
  };
  if (h->seek(o, 0) < 0) throw invalid();
  GQBlock b;
  char bName[1024];
  if (!readGQBlockLine(b, h.get(), bName, sizeof bName)) throw invalid();

  for (const Contig& contig : loaded->contigs()) {
    GenomeIndex::ContigIndex* c = loaded->getContigIndex(contig.name);
    if (c == nullptr) continue;
    Result r;
    r.ci_ = c;
    struct Release {
      GenomeIndex* index;
      Result& r;
      ~Release() {
        index->releaseContigIndex(r.ci_);
        r.ci_ = nullptr;
      }
    } release{loaded.get(), r};
    if (bName[0] != '\0') {
      if (std::strcmp(bName, contig.name) != 0) {
        assert(c->count() == 0);
        continue;
      }
      r.head = std::move(b);
      b = GQBlock();
      bName[0] = '\0';
    } else {
      emptyAt(r.head, 0);
    }
    int64_t e = c->endOffset();
    if (e < c->startOffset()) {
      assert(c->count() == 0);
      e = o;
    }
    if (o < e) {
      char tName[1024];
      if (h->seek(e, 0) < 0 || !readGQBlockLine(r.tail, h.get(), tName, sizeof tName)) throw invalid();
      if (tName[0] != '\0' && std::strcmp(tName, contig.name) != 0) {
        b = std::move(r.tail);
        std::memcpy(bName, tName, sizeof bName);
      }
      if (std::strcmp(tName, contig.name) != 0) {
        // The contig ends in this file: its open block (the head, joined
        // with the previous file's) is finished before the records are
        // copied. An empty tail at 0 would keep it open past them and write
        // it out of order.
        r.tail = GQBlock();
        emptyAt(r.tail, kContigToEnd);
      }
    } else if (o == e) {
      assert(c->count() == 0);
      r.tail = std::move(r.head);
      r.head = GQBlock();
    } else {
      throw invalid();
    }
    GenomeIndex::ContigIndex* known = index_->getContigIndex(contig.name);
    bool outOfOrder = known != nullptr && known != curCi_;
    index_->releaseContigIndex(known);
    if (outOfOrder)
      throw RuntimeError(formatErrorMessage("%s: Input file %s out of order\n", name_.c_str(), path));
    merge(&r, h.get());
    o = e;
  }
  (void)h->close();
}
