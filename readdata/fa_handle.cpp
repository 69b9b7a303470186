/*
 * Reads bases of a FASTA file by position through its .fai index. Opening a handle checks how the
 * file starts, finds the index beside it and loads it; a fetch then looks up the contig, turns
 * base positions into byte offsets and strips the line ends. Until a contig's entry has been
 * confirmed against the file, a fetch checks it first, and the result is kept in the index, which
 * copies of a handle share. The handle that loaded the index owns it and must outlive its copies.
 * Problems at opening and entries that do not match throw, while fetches that fail to read return
 * -1.
 */
#include "readdata/fa_handle.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/exception.h"
#include "readdata/iohandle/io_handle.h"

namespace {

constexpr int kLineBuf = 1024;
constexpr int kIndexLineBuf = 4096;
constexpr int kFetchBuf = 4096;
// A comment line may take this many reads of kLineBuf - 1 bytes in all.
constexpr int kCommentReads = 11;
// Bytes read before a contig's first base to find its header line; a longer
// header is looked for once more in the larger window, then left unchecked.
constexpr uint64_t kHeaderWindow = 1024;
constexpr uint64_t kLongHeaderWindow = 65536;

// Reads one decimal column of a .fai line the way "%u"/"%llu" would (leading
// blanks, digits), but refuses signs and values beyond max rather than
// wrapping them into plausible entries.
bool readColumn(const char*& p, uint64_t max, uint64_t& value) {
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // At least one digit is required, so an empty column or a sign ends the parse here.
  if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
  uint64_t v = 0;
  for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
    // Tests before multiplying, so v cannot overflow. With a max of 4294967295 and v at 429496729,
    // the digit 5 still fits, while 6 lowers the bound to 429496728 and is refused.
    if (v > (max - static_cast<uint64_t>(*p - '0')) / 10) return false;
    v = v * 10 + static_cast<uint64_t>(*p - '0');
  }
  value = v;
  return true;
}

// Only letters change case: clearing 0x20 from '*', '-' or '.' would turn
// them into control characters.
inline char upperBase(uint8_t b) {
  // One unsigned comparison covers both ends of the range, since bytes below 'a' wrap to large
  // values. 'n' (0x6e) becomes 'N' (0x4e), while '*' wraps to 201 and passes unchanged.
  return static_cast<char>(static_cast<uint8_t>(b - 'a') < 26 ? b & ~0x20 : b);
}

void printError(const char* text) { std::fputs(text, stderr); }

// "BAM" or "CRAM" when the file given as the reference holds reads (its
// first line as read), else null.
const char* readsFormat(const std::string& path, const char* line, int64_t n) {
  if (n >= 4 && std::memcmp(line, "CRAM", 4) == 0) return "CRAM";
  if (!isBgzfFile(path.c_str())) return nullptr;
  // The BAM magic lies inside the compressed data, not in the line already read, so the file is
  // opened a second time.
  std::unique_ptr<IOHandle> h(openIOHandleByName(path.c_str(), "r"));
  char magic[4];
  return h != nullptr && h->read(magic, sizeof magic) == 4 && std::memcmp(magic, "BAM\1", 4) == 0 ? "BAM" : nullptr;
}

// The name a compressed FASTA's plain copy takes: without ".gz" or ".bgz".
std::string uncompressedName(const std::string& path) {
  // "ref.fa.gz" gives "ref.fa"; a name with neither ending gets ".fa" added. The size test keeps a
  // path that is nothing but the extension from becoming empty.
  for (const char* ext : {".gz", ".bgz"}) {
    const size_t n = std::strlen(ext);
    if (path.size() > n && path.compare(path.size() - n, n, ext) == 0) return path.substr(0, path.size() - n);
  }
  return path + ".fa";
}

bool isFolder(const std::string& path) {
  struct stat st;
  return !isRemoteName(path.c_str()) && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

int FaiIndex::load(const char* path) {
  IOHandle* file = openIOHandle(path, "r");
  if (file == nullptr) {
    printError(formatErrorMessage("Failed to open FASTA index file %s: %s\n", path,
                                  std::strerror(errno)));
    return -1;
  }
  int result = 0;
  char line[kIndexLineBuf];
  for (int lineNo = 1;; ++lineNo) {
    // Reads one byte less than the buffer holds, leaving room for the NUL that the string
    // functions below rely on.
    int64_t n = file->read_until(line, kIndexLineBuf - 1, '\n');
    if (n <= 0) break;
    line[n] = '\0';
    const char* tab = std::strchr(line, '\t');
    // The name stops at its first blank or control character, but the columns start after the tab:
    // "chr1 x\t100" has the name "chr1" and the length 100.
    const char* nameEnd = line;
    while (nameEnd != tab && *nameEnd != '\0' && std::isgraph(static_cast<unsigned char>(*nameEnd)))
      ++nameEnd;
    uint64_t length = 0, offset = 0, lineBases = 0, lineBytes = 0;
    const char* p = tab != nullptr ? tab + 1 : nullptr;
    bool ok = p != nullptr && readColumn(p, UINT32_MAX, length) &&
              readColumn(p, UINT64_MAX, offset) && readColumn(p, UINT32_MAX, lineBases) &&
              readColumn(p, UINT32_MAX, lineBytes);
    // A line of 0 bases, or fewer bytes than bases, cannot be fetched: the
    // arithmetic would divide by zero or read line ends as bases.
    if (ok && length > 0 && (lineBases == 0 || lineBytes < lineBases)) ok = false;
    if (!ok) {
      printError(formatErrorMessage("FASTA: Malformed index entry at line %d\n", lineNo));
      result = -1;
      break;
    }
    std::string name(static_cast<const char*>(line), nameEnd);
    // The contig number is the name's place in names, taken before the name is added. The matched
    // flags use the same number.
    FaiEntry entry{static_cast<uint32_t>(names.size()), static_cast<uint32_t>(length),
                   static_cast<uint32_t>(lineBases), static_cast<uint32_t>(lineBytes), offset};
    if (!entries.emplace(name, entry).second) {
      printError(formatErrorMessage("FASTA: Duplicate index entry at line %d\n", lineNo));
      result = -1;
      break;
    }
    names.push_back(std::move(name));
  }
  this->path = path;
  // Allocated once the number of names is settled, with the flags starting out false.
  matched = std::make_unique<std::atomic<bool>[]>(names.size());
  if (file->close() < 0) {
    printError(formatErrorMessage("Failed to close file %s: %s\n", path, file->errorString()));
    result = -1;
  }
  delete file;
  return result;
}

// Writes the columns in the order in which load reads them: name, length, offset, bases per line,
// bytes per line.
int FaiIndex::save(const char* path) const {
  IOHandle* file = openIOHandle(path, "w");
  if (file == nullptr) {
    printError(formatErrorMessage("Failed to create FASTA index file %s: %s\n", path,
                                  std::strerror(errno)));
    return -1;
  }
  for (const auto& [name, e] : entries) {
    // A failed write sticks in the handle's error and fails the close.
    (void)file->printf("%s\t%u\t%lu\t%u\t%u\n", name.c_str(), e.length,
                       static_cast<unsigned long>(e.offset), e.lineBases, e.lineBytes);
  }
  int result = 0;
  if (file->close() < 0) {
    printError(formatErrorMessage("Failed to close file %s: %s\n", path, file->errorString()));
    result = -1;
  }
  delete file;
  return result;
}

FAHandle::FAHandle(const char* path) : path_(path) {
  file_ = openIOHandle(path, "r");
  if (file_ == nullptr) {
    throw InvalidArgument(
        formatErrorMessage("Failed to open FASTA file %s: %s\n", path, openErrorText(errno).c_str()));
  }
  // No destructor runs for an object whose constructor throws, so the raw file handle has to be
  // deleted here; the index pointer cleans up after itself.
  try {
    // Runs before the index is looked for, so reads given as the reference are reported as such
    // and not as a missing index.
    checkStart();
    std::string indexPath = findIndex();
    ownedIndex_ = std::make_unique<FaiIndex>();
    index_ = ownedIndex_.get();
    if (ownedIndex_->load(indexPath.c_str()) < 0) {
      throw InvalidArgument(formatErrorMessage("Invalid input file %s", indexPath.c_str()));
    }
  } catch (...) {
    delete file_;
    throw;
  }
}

// The copy skips the start check and the index load, which the source has been through. Its
// ownedIndex_ stays empty, so destroying the copy frees no index.
FAHandle::FAHandle(const FAHandle& other)
    : path_(other.path_), index_(other.index_), isCopy_(true) {
  file_ = other.file_->dup();
  // A handle kind that cannot be duplicated is opened afresh instead.
  if (file_ == nullptr) file_ = openIOHandle(path_.c_str(), "r");
  if (file_ == nullptr) {
    throw InvalidArgument(formatErrorMessage("Failed to open FASTA file %s: %s\n", path_.c_str(),
                                             std::strerror(errno)));
  }
}

FAHandle::~FAHandle() { delete file_; }

// Accepts blank lines and ';' comments before the first '>' line and throws on anything else.
void FAHandle::checkStart() {
  char line[kLineBuf];
  for (int lineNo = 1;; ++lineNo) {
    int64_t n = file_->read_until(line, kLineBuf - 1, '\n');
    if (n <= 0) return;  // an empty FASTA passes
    if (line[0] == '\n' || (n >= 2 && line[0] == '\r' && line[1] == '\n')) continue;
    if (line[0] == '>') return;
    if (line[0] == ';') {
      int reads = 1;
      // A comment longer than the buffer arrives in pieces, and the piece ending in a line feed is
      // the last. At most 11 reads of 1023 bytes, 11253 in all, are allowed. A comment that the
      // end of the file cuts off is refused as well.
      while (line[n - 1] != '\n') {
        if (reads == kCommentReads ||
            (n = file_->read_until(line, kLineBuf - 1, '\n')) <= 0) {
          printError(formatErrorMessage("FASTA: Comment too long at line %d in %s\n", lineNo,
                                        path_.c_str()));
          throw InvalidArgument(formatErrorMessage("Invalid input file"));
        }
        ++reads;
      }
      continue;
    }
    const char* reads = lineNo == 1 ? readsFormat(path_, line, n) : nullptr;
    const bool compressed = lineNo == 1 && n >= 2 && static_cast<uint8_t>(line[0]) == 0x1f &&
                            static_cast<uint8_t>(line[1]) == 0x8b;
    if (reads) {
      printError(formatErrorMessage("FASTA: Invalid header at line %d in %s: it is a %s file of reads, not a FASTA "
                                    "reference; give the reference with -r and the reads with -i\n",
                                    lineNo, path_.c_str(), reads));
    } else if (compressed) {
      const std::string plain = uncompressedName(path_);
      printError(formatErrorMessage("FASTA: Invalid header at line %d in %s: the file is compressed, and the "
                                    "reference is read uncompressed: gzip -dc %s > %s; samtools faidx %s, then give "
                                    "-r %s\n",
                                    lineNo, path_.c_str(), path_.c_str(), plain.c_str(), plain.c_str(),
                                    plain.c_str()));
    } else
      printError(formatErrorMessage("FASTA: Invalid header at line %d in %s\n", lineNo, path_.c_str()));
    throw InvalidArgument(formatErrorMessage("Invalid input file"));
  }
}

// For "ref.fa" this tries "ref.fa.fai" first and then "ref.fai".
std::string FAHandle::findIndex() const {
  std::string appended = path_ + ".fai";
  if (inputExists(appended.c_str())) return appended;
  // Only a dot in the last path component starts an extension: "dir.v1/ref"
  // must not find "dir.fai".
  size_t slash = path_.rfind('/');
  size_t dot = path_.rfind('.');
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
    if (path_.compare(dot, std::string::npos, ".fai") == 0) {
      throw InvalidArgument(formatErrorMessage("FASTA input %s is an index file\n", path_.c_str()));
    }
    if (dot < kLineBuf) {
      std::string replaced = path_.substr(0, dot) + ".fai";
      if (inputExists(replaced.c_str())) return replaced;
    }
  }
  // Reached when no index was found; the folder test merely selects the more helpful message.
  if (isFolder(path_))
    throw InvalidArgument(formatErrorMessage("Failed to find FASTA index file for %s (%s is a folder: -r takes a FASTA "
                                             "file)\n",
                                             path_.c_str(), path_.c_str()));
  throw InvalidArgument(formatErrorMessage("Failed to find FASTA index file for %s (make it with: samtools faidx %s)\n",
                                           path_.c_str(), path_.c_str()));
}

const FaiEntry* FAHandle::findContig(const char* name) const {
  auto it = index_->entries.find(name);
  return it == index_->entries.end() ? nullptr : &it->second;
}

void FAHandle::getContigs(std::vector<Contig>& contigs,
                          std::map<std::string, uint32_t>& positions) const {
  for (const std::string& name : index_->names) {
    const FaiEntry* entry = findContig(name.c_str());
    if (entry == nullptr) continue;
    // The position is the size before the push, so it is the new contig's index. Names that
    // positions already holds, from an earlier call for instance, are not added again.
    auto [it, added] = positions.try_emplace(name, static_cast<uint32_t>(contigs.size()));
    if (added) contigs.push_back({name.c_str(), 0, entry->length});
  }
}

// The range is half open and is cut at the contig's end, so the result can be smaller than end -
// start. It is 0 for an empty range or a start beyond the contig.
int FAHandle::getSequence(const char* contig, uint32_t start, uint32_t end, char* buffer) {
  const FaiEntry* e = findContig(contig);
  if (e == nullptr) return -1;
  if (end <= start || start >= e->length) return 0;
  // Must come before the file position is asked for below, because the check seeks and reads
  // through the same handle. Relaxed order is enough: the flag guards no other data, and a stale
  // false merely repeats the check.
  if (!index_->matched[e->contigNumber].load(std::memory_order_relaxed)) checkEntry(contig, *e);
  end = std::min(end, e->length);
  const uint32_t count = end - start;
  // Whole lines before start count with their line ends. With offset 6, 60 bases and 61 bytes per
  // line, base 125 lies at 6 + 2 * 61 + 5 = 133. The 64-bit factor keeps the product from
  // overflowing.
  const int64_t first = static_cast<int64_t>(e->offset + uint64_t{start / e->lineBases} * e->lineBytes +
                                             start % e->lineBases);
  // An end on a line boundary maps to the start of the next line: end 120 gives 6 + 2 * 61 = 128,
  // past the line end. A following fetch from 120 computes the same byte, which is what spares it
  // the seek.
  const int64_t last = static_cast<int64_t>(e->offset + uint64_t{end / e->lineBases} * e->lineBytes +
                                            end % e->lineBases);

  // Consecutive fetches continue where the last one stopped without a seek.
  int64_t pos = file_->seek(0, 1);
  if (pos != first) {
    pos = file_->seek(first, 0);
    if (pos < 0) {
      printError(formatErrorMessage("Failed to seek to contig %s:%u in FASTA file %s: %s\n",
                                    contig, start, path_.c_str(), file_->errorString()));
      return -1;
    }
  }

  uint8_t chunk[kFetchBuf];
  uint32_t done = 0;
  uint32_t column = start % e->lineBases;  // position of pos within its line, line end included
  while (pos < last && done < count) {
    // Asking for no more than last - pos leaves the file exactly at last after a full fetch.
    int64_t n = file_->read(chunk, std::min<int64_t>(last - pos, kFetchBuf));
    if (n < 0) {
      printError(formatErrorMessage("Failed to read FASTA file %s: %s\n", path_.c_str(),
                                    file_->errorString()));
      return -1;
    }
    if (n == 0) break;
    pos += n;
    // Alternates between runs of bases and runs of line-end bytes. The column carries over from
    // one chunk to the next, so a chunk may break off anywhere, even inside a CR LF pair.
    for (int64_t i = 0; i < n && done < count;) {
      if (column < e->lineBases) {
        // The run stops at the end of the line, of the chunk or of the request, whichever comes
        // first.
        uint32_t take = static_cast<uint32_t>(
            std::min<int64_t>({e->lineBases - column, n - i, count - done}));
        for (uint32_t k = 0; k < take; ++k) buffer[done + k] = upperBase(chunk[i + k]);
        done += take;
        column += take;
        i += take;
      } else {
        // With 60 bases and 61 bytes per line, column 60 skips one byte, reaches 61 and wraps to
        // 0. If both widths are equal, the column wraps right after the bases and this branch is
        // not entered.
        uint32_t skip = static_cast<uint32_t>(std::min<int64_t>(e->lineBytes - column, n - i));
        column += skip;
        i += skip;
      }
      if (column == e->lineBytes) column = 0;
    }
  }
  // The file ended before the contig did; the bases copied so far remain in the buffer.
  if (done < count) {
    printError(
        formatErrorMessage("Truncated contig %s in FASTA file %s\n", contig, path_.c_str()));
    return -1;
  }
  return static_cast<int>(count);
}

// Repeats short reads, so a result below count means the end of the file. It moves the handle's
// position.
int64_t FAHandle::readAt(uint64_t offset, char* buffer, int64_t count) {
  if (file_->seek(static_cast<int64_t>(offset), 0) < 0) return -1;
  int64_t got = 0;
  while (got < count) {
    const int64_t n = file_->read(buffer + got, count - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Returns the reason for a mismatch, or an empty string. An empty string means a match only while
// readable is true; after a failed read it says nothing about the entry.
std::string FAHandle::entryMismatch(const char* contig, const FaiEntry& e, bool& readable) {
  readable = true;
  // The bytes before the first base end with the line ">NAME" (blanks may
  // follow the '>', a description the name).
  const std::string header = std::string(">") + contig;
  const std::string notHeader =
      "its first base, at offset " + std::to_string(e.offset) + " as the index says, does not follow its header line " + header;
  std::string before;
  for (const uint64_t window : {kHeaderWindow, kLongHeaderWindow}) {
    const uint64_t from = e.offset > window ? e.offset - window : 0;
    before.resize(e.offset - from);
    const int64_t n = readAt(from, before.data(), static_cast<int64_t>(before.size()));
    if (n < 0) return readable = false, "";
    // The base must directly follow a line feed. An offset of 0 leaves no bytes before it and so
    // counts as a mismatch too.
    if (static_cast<uint64_t>(n) != e.offset - from || before.empty() || before.back() != '\n') return notHeader;
    before.pop_back();
    if (!before.empty() && before.back() == '\r') before.pop_back();
    // Keeps what follows the previous line feed: of "ACGT\n>chr2 x", its own line end already
    // removed, ">chr2 x" remains. Without such a line feed the header is the first line of the
    // file if from is 0; otherwise it starts before the window.
    const size_t lineEnd = before.rfind('\n');
    if (lineEnd != std::string::npos) {
      before.erase(0, lineEnd + 1);
    } else if (from > 0) {
      if (window == kLongHeaderWindow) before.clear();  // a header longer than any seen: not checked
      continue;
    }
    break;
  }
  if (!before.empty()) {
    size_t at = 1;
    while (at < before.size() && (before[at] == ' ' || before[at] == '\t')) ++at;
    // The byte after the name must end it, so an entry "chr1" does not accept the header ">chr10".
    const size_t nameLength = std::strlen(contig);
    // The index cuts a name at its first blank or control character.
    if (before[0] != '>' || before.compare(at, nameLength, contig) != 0 ||
        (at + nameLength < before.size() && std::isgraph(static_cast<unsigned char>(before[at + nameLength]))))
      return notHeader;
  }
  // The first line of bases ends where the entry says; the last line of the
  // file may end without a line feed.
  if (e.lineBytes == e.lineBases) return "";
  // A contig shorter than one line ends after its own length, not after the line width.
  const uint32_t firstLine = std::min(e.length, e.lineBases);
  char next = 0;
  const int64_t n = readAt(e.offset + firstLine, &next, 1);
  if (n < 0) return readable = false, "";
  // The end of the file is right here only if the contig fits on one line. With 150 bases at 60
  // per line, the byte after base 60 must exist and be a line feed or carriage return.
  if (n == 0 ? e.length <= e.lineBases : next == '\n' || next == '\r') return "";
  return "its first line of bases does not end after " + std::to_string(firstLine) + " bases as the index says";
}

void FAHandle::checkEntry(const char* contig, const FaiEntry& e) {
  bool readable = true;
  const std::string cause = entryMismatch(contig, e, readable);
  // A failed read proves nothing about the index, so the flag stays unset and the fetch goes on to
  // meet and report the error itself.
  if (!readable) return;
  if (cause.empty()) {
    // Handles sharing the index may check the same contig at once; they store the same value.
    index_->matched[e.contigNumber].store(true, std::memory_order_relaxed);
    return;
  }
  throw RuntimeError(formatErrorMessage(
      "FASTA index %s does not match %s at contig %s: %s; the index describes an earlier version of the FASTA, or "
      "another file: make it again with: samtools faidx %s\n",
      index_->path.c_str(), path_.c_str(), contig, cause.c_str(), path_.c_str()));
}
