/*
 * Scans one partial VCF of a merge, refuses it with a message when a line breaks a rule, and
 * returns a layout of where each contig's lines and records lie. In the scan, run() hands header
 * lines on first, which fill the contig table, and then checks records and block lines against it.
 * Block lines wait in a list until the next record or the end of the file settles what they are.
 * The functions after the scanner work mostly on finished layouts: some place and order the parts
 * and find overlaps, others recover from the header the ranges a part was made for. jobEndLine
 * formats the closing line that the scan verifies.
 */
#include "readdata/vcf_part_scan.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <tuple>

#include "base/exception.h"
#include "base/line_buffer.h"
#include "base/string_util.h"
#include "readdata/crc32.h"
#include "readdata/gq_block.h"
#include "readdata/iohandle/io_handle.h"
#include "base/text_parse.h"
#include "readdata/vcf_cache.h"

namespace {

// Longest piece of a contig's first record kept in the layout. The index check compares only these
// bytes with the text at the indexed offset, so a very long line need not be stored whole.
constexpr size_t kKeptRecordText = 256;

// State of one scan. An object serves a single run(), because the layout is moved out at the end
// and the counters are not reset.
class PartScanner {
 public:
  PartScanner(IOHandle* in, const std::string& name, const std::string& path, const VcfPartRules& rules)
      : in_(in), name_(name), path_(path), rules_(rules) {}
  // getline allocates and grows this buffer, so it is released with free; the handle is not owned
  // and stays open.
  ~PartScanner() { std::free(data_); }
  PartScanner(const PartScanner&) = delete;
  PartScanner& operator=(const PartScanner&) = delete;

  VcfPartLayout run();

 private:
  // A block line waiting for its role. It carries its own offset and line number because by the
  // time it is placed, or refused, the scan has moved on to a later line.
  struct BlockLine {
    int64_t offset;
    int64_t line;
    std::string contig;
    int32_t start;  // 1-based
    int32_t length;
  };
  struct HeaderContig {
    uint32_t length;  // UINT32_MAX when unknown
    int32_t number;   // in the order of the contig lines
  };

  [[noreturn]] void refuse(int64_t line, const std::string& cause) const {
    throw RuntimeError(formatErrorMessage("%s: Cannot merge file %s: line %lld %s\n", name_.c_str(), path_.c_str(),
                                          static_cast<long long>(line), cause.c_str()));
  }
  // Throws on each call, so the code after a failed read or seek is not reached.
  void readFailed() const {
    throw RuntimeError(formatErrorMessage("%s: Failed to read file %s: %s\n", name_.c_str(), path_.c_str(),
                                          in_->errorString()));
  }
  // Sets number to the contig's rank in the merge's order, or to -1 when it returns false. The
  // caller's table decides when there is one, otherwise the part's own contig lines.
  bool listed(const std::string& contig, int32_t& number) const;
  void headerLine(std::string_view line);
  // Refuses a record or block that reaches past its contig's length.
  void checkEnd(const std::string& contig, uint64_t end, const char* what) const;
  void blockLine(int64_t start, const char* text);
  // A record read from start up to end (offsets).
  void record(char* text, size_t length, int64_t start, int64_t end);
  // Refuses POS 0, a QUAL that is no number and a record equal to the one
  // before it; sets key_ to the record's key.
  void checkRecord(const VCFCacheEvent& ev, const VcfPartContig* current);
  // A contig's lines begin (with its head line when block is set).
  void startContig(const std::string& contig, int32_t number, const BlockLine* block, int64_t line);
  // Closes the index of the contig whose records ended.
  void finishIndex();
  // The block lines met since the last record, before a record or the end.
  void placeBlocks(bool atEnd);
  // A "#JOBEND" line: checks its count and checksum against the lines before it.
  void jobEnd(std::string_view line);

  IOHandle* in_;
  // The name, path and rules are held by reference and must outlive the scanner.
  const std::string& name_;
  const std::string& path_;
  const VcfPartRules& rules_;
  VcfPartLayout layout_;
  std::map<std::string, HeaderContig, std::less<>> headerContigs_;
  // Contigs whose lines have begun; a contig that comes back after another one is recognised by
  // this set.
  std::set<std::string, std::less<>> met_;
  std::vector<BlockLine> blocks_;
  // Scratch for the current record's key, swapped into the contig's lastKey once the record is
  // accepted.
  std::string key_;
  // The record's full text, filled only under the evidence rules, where the whole line serves as
  // the key.
  std::string evidenceLine_;
  char* data_ = nullptr;
  size_t capacity_ = 0;
  int64_t line_ = 0;
  bool inBody_ = false;
  // The header announces a "#JOBEND" line; where it stands once met (0 before).
  bool endAnnounced_ = false;
  int64_t endLine_ = 0;
  // Of the lines after the "#CHROM" line, before the "#JOBEND" line.
  uint32_t bodyCrc_ = 0;
  // Counts every record line, also those skipped for an unlisted contig, since the "#JOBEND" count
  // covers the lines of the file and not those the merge uses.
  uint64_t dataLines_ = 0;
};

bool PartScanner::listed(const std::string& contig, int32_t& number) const {
  number = -1;
  if (rules_.contigNumbers == nullptr) {
    const auto found = headerContigs_.find(contig);
    if (found == headerContigs_.end()) return false;
    number = found->second.number;
    return true;
  }
  const auto found = rules_.contigNumbers->find(contig);
  if (found == rules_.contigNumbers->end()) return false;
  number = static_cast<int32_t>(found->second);
  return true;
}

void PartScanner::headerLine(std::string_view line) {
  if (line.starts_with("#CHROM")) {
    layout_.columns = static_cast<int>(std::count(line.begin(), line.end(), '\t')) + 1;
    // The columns CHROM to INFO make up the required 8, so a line with 7 tabs is the shortest one
    // accepted. record() relies on this to find a tab in each record.
    if (layout_.columns < 8)
      refuse(line_, "is a \"#CHROM\" line of " + std::to_string(layout_.columns) + " columns, fewer than 8");
    inBody_ = true;
    // The handle stands just past the "#CHROM" line here, which is where the body begins.
    layout_.headerEnd = in_->seek(0, 1);
    return;
  }
  if (line.starts_with(kCommandLineLinePrefix)) {
    // From now on the file must end in a "#JOBEND" line; run() refuses it at the end of input if
    // none came.
    if (line.starts_with(kShardJobLinePrefix)) endAnnounced_ = true;
    layout_.commandLines.emplace_back(line);
    return;
  }
  std::string id, lengthText;
  if (!line.starts_with("##contig=<") || !structuredLineValue(line, "ID", id) || id.empty()) return;
  uint64_t length = 0;
  // A length that is absent or does not parse becomes UINT32_MAX, which checkEnd can never find
  // exceeded by a 32-bit position.
  if (!structuredLineValue(line, "length", lengthText) || parseDigits(lengthText, UINT32_MAX, length) != 0)
    length = UINT32_MAX;
  // The number is the table's size before the insertion, so contigs count 0, 1, 2 and so on. A
  // repeated ID is not inserted: the first line's length and number stay, and no number is used
  // up.
  if (headerContigs_.emplace(id, HeaderContig{static_cast<uint32_t>(length), static_cast<int32_t>(headerContigs_.size())})
          .second)
    layout_.headerContigs.push_back({id, static_cast<uint32_t>(length)});
}

// end is the 1-based last position, so on a contig of length 1000 an end of 1000 passes and 1001
// is refused. A contig the header does not list has no length to compare with and passes.
void PartScanner::checkEnd(const std::string& contig, uint64_t end, const char* what) const {
  const auto found = headerContigs_.find(contig);
  if (found != headerContigs_.end() && end > found->second.length)
    refuse(line_, std::string(what) + " ends at " + std::to_string(end) + ", past the end of contig " + contig +
                      " (length " + std::to_string(found->second.length) + ")");
}

void PartScanner::blockLine(int64_t start, const char* text) {
  if (!rules_.blockLines || std::strncmp(text, "#FGQB\t", 6) != 0) refuse(line_, "is a header line among the records");
  ++layout_.blockLines;
  // The merge's own reader, at the line's start.
  const int64_t after = in_->seek(0, 1);
  GQBlock block;
  char contig[1024];
  if (in_->seek(start, 0) < 0) readFailed();
  const bool ok = readGQBlockLine(block, in_, contig, sizeof contig);
  if (in_->seek(after, 0) < 0) readFailed();
  if (!ok || contig[0] == '\0')
    throw RuntimeError(formatErrorMessage("%s: Invalid FGQB line format in file %s at line %lld\n", name_.c_str(),
                                          path_.c_str(), static_cast<long long>(line_)));
  int32_t number = 0;
  if (!listed(contig, number))
    refuse(line_, std::string("is an \"#FGQB\" block line of contig ") + contig +
                      ", which has no contig line in the header");
  checkEnd(contig, std::max(block.start, block.end), "is an \"#FGQB\" block line that");
  // The block's 0-based start becomes 1-based and its end becomes a length: start 99 and end 199
  // are kept as start 100, length 100. Nothing is placed yet, since only the next line shows
  // whether this one opens a contig or ends the file.
  blocks_.push_back({start, line_, contig, static_cast<int32_t>(block.start + 1),
                     static_cast<int32_t>(static_cast<int64_t>(block.end) - block.start)});
}

void PartScanner::startContig(const std::string& contig, int32_t number, const BlockLine* block, int64_t line) {
  // Contigs may be left out but not go backwards: the numbers 0, 2, 5 pass, while 1 after 2 is
  // refused. A contig met before is refused whatever its number. In both cases the list holds at
  // least one contig, so back() is valid in the message.
  if (met_.count(contig) != 0 ||
      (number >= 0 && !layout_.contigs.empty() && number < layout_.contigs.back().number)) {
    const std::string before = layout_.contigs.back().name;
    refuse(line, "is out of order: contig " + contig + " after contig " + before);
  }
  met_.insert(contig);
  // Must come before the new contig is appended, because finishIndex works on the last one in the
  // list.
  finishIndex();
  VcfPartContig& c = layout_.contigs.emplace_back();
  c.name = contig;
  c.number = number;
  if (block != nullptr) {
    c.headLine = block->offset;
    c.headLineNumber = block->line;
    c.headStart = block->start;
    c.headLength = block->length;
  }
}

void PartScanner::finishIndex() {
  // Contigs that have only block lines, or that are scanned without an index kind, have no index
  // to close.
  if (!layout_.contigs.empty() && layout_.contigs.back().index) layout_.contigs.back().index->startBin();
}

// Called before each listed record and once at the end. A waiting block that names a new contig
// starts that contig, even if no record of it follows. With atEnd the last waiting block becomes
// the tail of its contig, so a contig may have a head and a tail and no records between them.
void PartScanner::placeBlocks(bool atEnd) {
  for (size_t i = 0; i < blocks_.size(); ++i) {
    const BlockLine& b = blocks_[i];
    // The file's last line is the open block of its last contig; every other
    // block line is the head of the contig it names, which starts there.
    const bool tail = atEnd && i + 1 == blocks_.size();
    const VcfPartContig* current = layout_.contigs.empty() ? nullptr : &layout_.contigs.back();
    if (current == nullptr || current->name != b.contig) {
      int32_t number = 0;
      (void)listed(b.contig, number);
      // A tail on a contig of its own is passed as no head, otherwise the same line would be
      // recorded as both.
      startContig(b.contig, number, tail ? nullptr : &b, b.line);
    } else if (!tail) {
      refuse(b.line, "is an \"#FGQB\" block line among the lines of contig " + b.contig);
    }
    if (tail) {
      VcfPartContig& c = layout_.contigs.back();
      c.tailLine = b.offset;
      c.tailLineNumber = b.line;
      c.tailStart = b.start;
      c.tailLength = b.length;
    }
  }
  blocks_.clear();
}

// Compares the part with what its writer counted. The line's text must be consumed completely: %n
// gives the characters read, and any rest after the checksum makes the line unreadable.
void PartScanner::jobEnd(std::string_view line) {
  const std::string text(line);
  unsigned long long records = 0;
  unsigned int crc = 0;
  int used = 0;
  if (std::sscanf(text.c_str(), "#JOBEND\trecords=%llu\tcrc32=%8x%n", &records, &crc, &used) != 2 ||
      static_cast<size_t>(used) != text.size())
    refuse(line_, "is a \"#JOBEND\" line that cannot be read (\"#JOBEND<tab>records=N<tab>crc32=X\" expected): the "
                  "part was edited; write the part again");
  char found[9];
  std::snprintf(found, sizeof found, "%08x", bodyCrc_);
  if (records != dataLines_)
    refuse(line_, "is the \"#JOBEND\" line that ends the job's part: it counts " + std::to_string(records) +
                      " records, and " + std::to_string(dataLines_) +
                      " lie before it: records were lost or added (the part was cut or edited); write the part again");
  if (crc != bodyCrc_)
    refuse(line_, "is the \"#JOBEND\" line that ends the job's part: the lines before it do not give its checksum (" +
                      text.substr(text.rfind('=') + 1) + ", they give " + found +
                      "): the part was changed after it was written; write the part again");
  // From here on run() refuses any further line, and endChecked tells the caller that count and
  // checksum were confirmed.
  endLine_ = line_;
  layout_.endChecked = true;
}

void PartScanner::checkRecord(const VCFCacheEvent& ev, const VcfPartContig* current) {
  // The parsed line has a NUL where the tab after the contig stood, so the text of POS begins one
  // past the end of the contig name.
  const char* posText = ev.line + std::strlen(ev.line) + 1;
  // POS 0 (the telomere) is no place a merged record can be indexed at.
  if (ev.pos < 0) refuse(line_, std::string("has POS ") + posText + "; positions begin at 1");
  const std::string_view qual = ev.column(VCFCacheEvent::kQual);
  if (qual != "." && !(rules_.evidence && qual == "*")) {
    // from_chars takes no leading '+', so it is stepped over. "30x" fails because text is left
    // over, and "inf" and "nan" parse but are not finite.
    const char* from = qual.data() + (qual.starts_with('+') ? 1 : 0);
    double value = 0;
    const auto [end, ec] = std::from_chars(from, qual.data() + qual.size(), value);
    if (ec != std::errc() || end != qual.data() + qual.size() || !std::isfinite(value))
      refuse(line_, "has QUAL \"" + std::string(qual) + "\", which is neither \".\" nor a finite number");
  }
  if (rules_.evidence) {
    key_.swap(evidenceLine_);
  } else {
    // The contig is not in the key, as keys are compared only within one contig. Two records at
    // one POS with different ALT, say A>C and A>G, have different keys and both pass.
    key_.assign(posText).append("\t").append(ev.column(VCFCacheEvent::kRef)).append("\t");
    key_.append(ev.column(VCFCacheEvent::kAlt));
  }
  // A record twice in a row: a part edited or pasted together.
  if (current != nullptr && current->records > 0 && key_ == current->lastKey)
    refuse(line_, std::string("repeats the record before it (") + ev.line + ":" + posText +
                      (rules_.evidence ? ")" : ", the same REF and ALT)"));
}

void PartScanner::record(char* text, size_t length, int64_t start, int64_t end) {
  const int columns = static_cast<int>(std::count(text, text + length, '\t')) + 1;
  if (columns != layout_.columns)
    refuse(line_, "has " + std::to_string(columns) + " columns; the \"#CHROM\" line names " +
                      std::to_string(layout_.columns));
  // The tab exists: the column count was just found equal to the header's, which is at least 8.
  const std::string contig(text, std::strchr(text, '\t') - text);
  int32_t number = 0;
  if (!listed(contig, number)) {
    if (rules_.skipUnlistedContigs) {
      // Left before the parse and before placeBlocks, so a skipped record is not validated, and
      // blocks waiting before it go on waiting.
      ++layout_.skipped;
      return;
    }
    refuse(line_, "is on contig " + contig + ", which has no contig line in the header");
  }
  // Copied before the parse, which gets the text writable; the index check later compares this
  // copy with the file's bytes, tabs included.
  const std::string kept(text, std::min(length, kKeptRecordText));
  if (rules_.evidence) evidenceLine_.assign(text, length);
  VCFCacheEvent ev;
  try {
    parseCheckedVcfRecord(ev, text, length, path_);
  } catch (const RuntimeError& e) {
    std::string cause = e.what();
    // The parser's message is stripped of its prefix and line ends because refuse() wraps it in a
    // message of its own.
    if (cause.starts_with("Error: ")) cause.erase(0, 7);
    while (!cause.empty() && cause.back() == '\n') cause.pop_back();
    refuse(line_, "is not a valid record: " + cause);
  }
  const int32_t pos = ev.pos + 1;
  // Comes before current is taken, since placing blocks can append contigs and so change which one
  // is last.
  placeBlocks(false);
  VcfPartContig* current = layout_.contigs.empty() ? nullptr : &layout_.contigs.back();
  if (current != nullptr && current->name != contig) current = nullptr;
  checkRecord(ev, current);
  // A record covers at least its own position: for POS 100, ev.pos is 99 and the end used is 100
  // or more. checkRecord has already refused a negative position, so the cast cannot wrap.
  checkEnd(contig, static_cast<uint64_t>(std::max(ev.end, ev.pos + 1)), "is a record that");
  if (current == nullptr) {
    startContig(contig, number, nullptr, line_);
    current = &layout_.contigs.back();
  } else if (current->records > 0 && pos < current->lastPos) {
    refuse(line_, "is out of order: " + contig + ":" + std::to_string(pos) + " after " + contig + ":" +
                      std::to_string(current->lastPos));
  }
  // True also for a contig that a head block has started, so the first record is noted here and
  // not in startContig.
  if (current->records == 0) {
    current->firstLineNumber = line_;
    current->firstPos = pos;
    current->firstRecord = kept;
    current->firstKey = key_;
    if (rules_.indexKind != nullptr) {
      current->index.reset(rules_.indexKind->newContigIndex(contig.c_str()));
      // The contig's range in the index begins at this record's line, not at a head block line
      // before it.
      current->index->setOffset(start);
    }
  }
  if (current->index) current->index->add(static_cast<uint32_t>(ev.pos), static_cast<uint32_t>(ev.end), end);
  ++current->records;
  current->lastPos = pos;
  current->recordsEnd = std::max(current->recordsEnd, std::max(ev.end, ev.pos + 1));
  // Last use of key_ for this record. The swap hands the old string back as scratch, while
  // firstKey above had to be a copy.
  current->lastKey.swap(key_);
}

// The order of the checks on each line matters: line end, NUL and CR come first, so that the later
// steps can treat the line as one complete C string.
VcfPartLayout PartScanner::run() {
  if (in_->seek(0, 0) < 0) readFailed();
  int64_t end = in_->seek(0, 1);
  if (end < 0) readFailed();
  for (;;) {
    // A line's offsets: where the next one begins is where this one ends.
    const int64_t start = end;
    const int64_t n = in_->getline(&data_, &capacity_, '\n');
    if (n < 0) readFailed();
    if (n == 0) break;
    ++line_;
    // Besides finding a cut file, this makes sure that the byte overwritten with NUL below is a
    // newline and not data.
    if (data_[n - 1] != '\n') refuse(line_, "has no line end: the file is cut short");
    if (std::memchr(data_, '\0', static_cast<size_t>(n)) != nullptr) refuse(line_, "holds a NUL byte");
    if (n >= 2 && data_[n - 2] == '\r')
      refuse(line_, "ends in CR LF: the file has Windows line ends; convert them to LF (dos2unix)");
    if (endLine_ != 0)
      refuse(line_, "follows line " + std::to_string(endLine_) +
                        ", the \"#JOBEND\" line that ends a job's part: lines were added after it (parts pasted "
                        "together?); merge each part as its own file");
    const bool endMark = inBody_ && std::strncmp(data_, kJobEndMark, sizeof kJobEndMark - 1) == 0;
    // The checksum takes the line with its newline, so it runs before the newline is replaced and
    // before record() hands the text to the parser. The "#JOBEND" line is left out, as it carries
    // the result.
    if (inBody_ && !endMark) bodyCrc_ = fastCrc32(bodyCrc_, data_, static_cast<uint64_t>(n));
    data_[n - 1] = '\0';
    const auto length = static_cast<size_t>(n - 1);
    // Asked of the handle instead of adding n, because offsets in a compressed file need not count
    // bytes of text.
    end = in_->seek(0, 1);
    if (end < 0) readFailed();
    if (endMark) {
      jobEnd(std::string_view(data_, length));
    } else if (!inBody_) {
      if (data_[0] != '#') refuse(line_, "is a record before the \"#CHROM\" header line");
      headerLine(std::string_view(data_, length));
      // The handle is left at the first line of the body, and vcfFileRanges reads on from there.
      // The checks at the end of the file are not made on this path.
      if (inBody_ && rules_.headerOnly) return std::move(layout_);
    } else if (data_[0] == '#') {
      blockLine(start, data_);
    } else {
      ++dataLines_;
      record(data_, length, start, end);
    }
  }
  // End of input and some failures can look alike to getline, so the handle's error state is asked
  // before the layout counts as complete.
  if (in_->error() != 0) readFailed();
  layout_.end = end;
  if (!inBody_)
    throw RuntimeError(formatErrorMessage("%s: Cannot merge file %s: it has no \"#CHROM\" header line\n",
                                          name_.c_str(), path_.c_str()));
  // Its lines up to a line end are whole: the lines after them are gone.
  if (endAnnounced_ && endLine_ == 0)
    throw RuntimeError(formatErrorMessage(
        "%s: Cannot merge file %s: it ends at line %lld without the \"#JOBEND\" line that its header announces as a "
        "job's part's last: the part is cut short (%llu records left); write the part again\n",
        name_.c_str(), path_.c_str(), static_cast<long long>(line_), static_cast<unsigned long long>(dataLines_)));
  // Blocks are placed first, because this can start one more contig; finishIndex then closes
  // whichever contig is last.
  placeBlocks(true);
  finishIndex();
  return std::move(layout_);
}

}  // namespace

VcfPartLayout scanVcfPart(IOHandle* in, const std::string& name, const std::string& path, const VcfPartRules& rules) {
  PartScanner scanner(in, name, path, rules);
  return scanner.run();
}

// Counterpart of jobEnd. For 3 records and checksum 0xab it gives "records=3", a tab and
// "crc32=000000ab" after the mark. The count and checksum must cover the body lines only, newlines
// included.
std::string jobEndLine(uint64_t records, uint32_t crc) {
  char text[80];
  std::snprintf(text, sizeof text, "%srecords=%llu\tcrc32=%08x\n", kJobEndMark,
                static_cast<unsigned long long>(records), crc);
  return text;
}

void warnUncheckedVcfParts(const std::string& name, const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  fprintf(stderr,
          "Warning: %s: partial file%s %s end%s in no \"#JOBEND\" line (written by an earlier version, or a merge's "
          "output): %s records were not counted, so records lost from %s cannot be told\n",
          name.c_str(), paths.size() > 1 ? "s" : "", joinAsList(paths).c_str(), paths.size() > 1 ? "" : "s",
          paths.size() > 1 ? "their" : "its", paths.size() > 1 ? "them" : "it");
}

namespace {

using Point = VcfPartPlace::Point;

// Places compare by contig number first and position second; the contig's name takes no part.
auto placeOf(const Point& p) { return std::tuple(p.contig, p.pos); }

Point pointAt(const VcfPartContig& c, int32_t pos, const std::string& record) {
  return {c.number, c.name, pos, record};
}

}  // namespace

// Reduces a layout to the few places that ordering needs. start is the smallest position on the
// first contig that holds any, while first and last follow file order and carry the record's key,
// empty for a block. With an empty head block at 1 and records at 500 and 900, start and first are
// 500 and last is 900; the head counts only if nothing else holds a position.
VcfPartPlace placeOfVcfPart(const std::string& path, const VcfPartLayout& layout) {
  static const std::string kBlock;
  VcfPartPlace place;
  place.path = path;
  // A part that holds positions is placed by them: a marker only says where
  // a block would begin, and some writers leave it at the contig's start.
  VcfPartPlace::Point markerStart;
  bool haveMarker = false;
  for (const VcfPartContig& c : layout.contigs) {
    // Lines in file order: the head block, the records, the open block. An
    // empty block or a marker holds no position: it only says where the
    // next block would begin.
    struct Line {
      int32_t pos;
      bool positions;
      const std::string* record;
    };
    // Four is the most a contig can fill: head, first record, last record and tail.
    Line lines[4];
    int n = 0;
    if (c.headLine >= 0) lines[n++] = {c.headStart, c.headLength > 0, &kBlock};
    if (c.records > 0) {
      lines[n++] = {c.firstPos, true, &c.firstKey};
      lines[n++] = {c.lastPos, true, &c.lastKey};
    }
    if (c.tailLine >= 0) lines[n++] = {c.tailStart, c.tailLength > 0, &kBlock};
    for (int i = 0; i < n; ++i) {
      const Line& l = lines[i];
      // Contigs come in order: the smallest place is on the first one.
      if (!haveMarker || (markerStart.contigName == c.name && l.pos < markerStart.pos))
        markerStart = pointAt(c, l.pos, kBlock);
      haveMarker = place.hasLines = true;
      if (!l.positions) continue;
      // A later line of the same contig can still lower start, whereas first is fixed by the first
      // line that holds positions.
      if (!place.occupies || (place.start.contigName == c.name && l.pos < place.start.pos))
        place.start = pointAt(c, l.pos, kBlock);
      if (!place.occupies) place.first = pointAt(c, l.pos, *l.record);
      place.occupies = true;
      place.last = pointAt(c, l.pos, *l.record);
    }
  }
  if (!place.occupies) place.start = markerStart;
  return place;
}

// Returns indexes into places in merge order, or throws when two neighbours overlap. Parts without
// lines sort last. Ties in start are settled by the first place, then its record, then the path,
// so the order does not depend on how the parts were listed unless even the paths are equal.
std::vector<size_t> orderVcfParts(const std::string& name, const std::vector<VcfPartPlace>& places,
                                  bool rangesMayOverlap) {
  std::vector<size_t> order(places.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  auto rank = [&](size_t i) {
    const VcfPartPlace& p = places[i];
    return std::tuple<bool, std::tuple<int32_t, int32_t>, std::tuple<int32_t, int32_t>, const std::string&,
                      const std::string&>(!p.hasLines, placeOf(p.start), placeOf(p.first), p.first.record, p.path);
  };
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return rank(a) < rank(b); });
  const VcfPartPlace* previous = nullptr;
  for (size_t i : order) {
    const VcfPartPlace& b = places[i];
    // A part with markers only keeps its place in the order but covers nothing, so it is neither
    // compared nor becomes the previous part.
    if (!b.occupies) continue;
    if (previous != nullptr) {
      const VcfPartPlace& a = *previous;
      bool overlap = false;
      if (rangesMayOverlap) {
        // When ranges may overlap, only a pair with the same first place and the same non-empty
        // first record is refused, the sign of a part given twice.
        overlap = placeOf(b.first) == placeOf(a.first) && !b.first.record.empty() && b.first.record == a.first.record;
      } else if (placeOf(b.first) < placeOf(a.last)) {
        // If a ends at position 500 of a contig and b begins at 400 there, they overlap. If both
        // touch 500, the records' keys decide below.
        overlap = true;
      } else if (placeOf(b.first) == placeOf(a.last)) {
        // Neighbouring shards may each hold a record at the place where they
        // meet, never the same one, nor a block there.
        overlap = b.first.record.empty() || a.last.record.empty() || b.first.record == a.last.record;
      }
      if (overlap)
        throw RuntimeError(formatErrorMessage(
            "%s: Partial files %s and %s overlap (%s:%d to %s:%d and %s:%d to %s:%d); is a part given twice?\n",
            name.c_str(), a.path.c_str(), b.path.c_str(), a.first.contigName.c_str(), a.first.pos,
            a.last.contigName.c_str(), a.last.pos, b.first.contigName.c_str(), b.first.pos,
            b.last.contigName.c_str(), b.last.pos));
    }
    previous = &b;
  }
  return order;
}

// Walks the key=value items after "=<" and returns the first value whose key matches, without its
// quotes. Unlike VCFHeader's own parsing, quotes protect commas here: for D="x,y" the value is
// x,y. When the result is false, value is left untouched.
bool structuredLineValue(std::string_view line, std::string_view key, std::string& value) {
  const size_t open = line.find("=<");
  if (open == std::string_view::npos) return false;
  size_t at = open + 2;
  while (at < line.size()) {
    const size_t eq = line.find('=', at);
    if (eq == std::string_view::npos) return false;
    const std::string_view k = line.substr(at, eq - at);
    std::string v;
    size_t next = eq + 1;
    if (next < line.size() && line[next] == '"') {
      for (++next; next < line.size() && line[next] != '"'; ++next) {
        // \" and \\ are the escapes; a recorded command line keeps \r and \n as written.
        if (line[next] == '\\' && next + 1 < line.size() && (line[next + 1] == '"' || line[next + 1] == '\\')) ++next;
        v += line[next];
      }
      ++next;  // the closing quote
    } else {
      const size_t to = line.find_first_of(",>", next);
      v = line.substr(next, to == std::string_view::npos ? std::string_view::npos : to - next);
      next = to == std::string_view::npos ? line.size() : to;
    }
    if (k == key) {
      value = std::move(v);
      return true;
    }
    // An item that is not followed by a comma was the last one, normally because the '>' stands
    // here.
    if (next >= line.size() || line[next] != ',') return false;
    at = next + 1;
  }
  return false;
}

std::string withShards(const std::string& line, const std::string& shards) {
  std::string out = line;
  // Drop a Shards value the line carries already (a group merged again).
  const size_t at = out.find(",Shards=\"");
  if (at != std::string::npos) {
    // The searched text is 9 characters long, so at + 9 is the first character of the old value.
    // The erase runs from the leading comma through the closing quote, leaving the items around it
    // joined correctly.
    const size_t close = out.find('"', at + 9);
    if (close != std::string::npos) out.erase(at, close + 1 - at);
  }
  // The last '>' is taken because a quoted command line can hold one of its own. The new value
  // goes in front of it: <ID=x> with shards "1" becomes <ID=x,Shards="1">.
  const size_t end = out.rfind('>');
  const std::string value = ",Shards=\"" + shards + "\"";
  if (end == std::string::npos)
    out += value;
  else
    out.insert(end, value);
  return out;
}

namespace {

// The ranges the header names; fromShardList when they are a job's --shard
// list, which the records must confirm.
PartRanges headerRanges(const VcfPartLayout& layout, const std::string& algo, bool& fromShardList) {
  fromShardList = false;
  PartRanges ranges;
  std::string text;
  // A job's own line names the ranges as the job read them.
  for (const std::string& line : layout.commandLines)
    if (line.starts_with(kShardJobLinePrefix) && structuredLineValue(line, "Shards", text))
      return parseRanges(text, layout.headerContigs, ranges) ? ranges : PartRanges();
  const std::string* chosen = nullptr;
  std::string id;
  size_t others = 0;
  for (const std::string& line : layout.commandLines) {
    if (line.starts_with(kShardJobLinePrefix)) continue;
    ++others;
    // No early exit, so the last line with this ID is the one used.
    if (structuredLineValue(line, "ID", id) && id == algo) chosen = &line;
  }
  // A header with just one command line apart from job lines is taken at its word, even when its
  // ID is not algo.
  if (chosen == nullptr && others == 1)
    for (const std::string& line : layout.commandLines)
      if (!line.starts_with(kShardJobLinePrefix)) chosen = &line;
  if (chosen == nullptr) return {};
  if (structuredLineValue(*chosen, "Shards", text)) {
    if (!parseRanges(text, layout.headerContigs, ranges)) return {};
    return ranges;
  }
  if (!structuredLineValue(*chosen, "CommandLine", text) ||
      !rangesOfShards(shardOptionsOf(text), layout.headerContigs, ranges))
    return {};
  // Set only on this path, where the ranges come from options in a command line and not from a
  // stored Shards value.
  fromShardList = true;
  return ranges;
}

}  // namespace

// Needs the layout of a full scan. One made with headerOnly has no contigs or block lines, so the
// test on the records would not find anything to object to.
PartRanges vcfPartRanges(const VcfPartLayout& layout, const std::string& algo) {
  bool fromShardList = false;
  PartRanges ranges = headerRanges(layout, algo, fromShardList);
  // A job's part keeps its contigs' head and open blocks in "#FGQB" lines; a
  // merged file has none, and one merged before ranges were kept copied its
  // first job's command line only. (A job's records may lie past its shards:
  // a region belongs to the shard it starts in.)
  if (fromShardList && layout.blockLines == 0 &&
      std::any_of(layout.contigs.begin(), layout.contigs.end(), [](const VcfPartContig& c) { return c.records > 0; }))
    return {};
  return ranges;
}

// The same question for a file that has not been scanned. A file that cannot be opened, or whose
// header the scan refuses, gives unknown ranges and no error, so it can be asked of any existing
// file.
PartRanges vcfFileRanges(const std::string& path, const std::string& algo) {
  std::unique_ptr<IOHandle> in(openIOHandleByName(path.c_str(), "r"));
  if (!in) return {};
  VcfPartRules rules;
  rules.headerOnly = true;
  VcfPartLayout layout;
  try {
    layout = scanVcfPart(in.get(), algo, path, rules);
  } catch (const RuntimeError&) {
    return {};
  }
  bool fromShardList = false;
  PartRanges ranges = headerRanges(layout, algo, fromShardList);
  if (!ranges.known || !fromShardList) return ranges;
  // vcfPartRanges' test, read up to the first block line.
  LineBuffer line;
  bool records = false;
  for (int64_t n; (n = in->getline(&line.data, &line.capacity, '\n')) > 0;) {
    // The first "#" line in the body settles it, so often only a few lines are read. Only a file
    // with records and no such line has to be read to its end, and its ranges are then dropped.
    if (line.data[0] == '#') return ranges;
    records = true;
  }
  return records ? PartRanges() : ranges;
}
