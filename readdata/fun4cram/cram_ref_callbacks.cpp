/*
 * Exposes a CramRef to the CRAM codec as plain functions over an opaque handle, and builds the @SQ
 * checksum step on those same functions. Exceptions from the cache end here: the callbacks catch
 * them, keep their text per thread and return null or -1. For checksums, contigs are split into
 * groups, each group is hashed on a pool thread through its own clone, and the header is changed
 * only after the pool has joined. A separate helper gzips a file through a pending output that is
 * committed only on success.
 */
#include "readdata/fun4cram/cram_ref_callbacks.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/coop/thread_coop.h"
#include "base/exception.h"
#include "base/output_file.h"
#include "readdata/cram/cram_io.h"
#include "readdata/fun4cram/cram_ref.h"

namespace {

// Success does not clear this, so the text means something only right after a call that reported
// failure.
thread_local std::string lastError;

// Keeps a failure's text for the file's error string: one line, without the
// formatter's "Error: " prefix.
void keepError(const char* text) {
  lastError = text;
  // Searching backwards from position 0 can match only at the very start, so the same words later
  // in the text stay.
  if (lastError.rfind("Error: ", 0) == 0) lastError.erase(0, 7);
  while (!lastError.empty() && lastError.back() == '\n') lastError.pop_back();
}

}  // namespace

const char* get_ref(void* handle, const char* name, int64_t start, int64_t end, int whole, int64_t* lengthOut) {
  auto* ref = static_cast<CramRef*>(handle);
  if (ref == nullptr) {
    keepError("CramRef: Missing reference");
    return nullptr;
  }
  try {
    // Only start shifts: a 1-based inclusive end is the same number as a 0-based exclusive one, so
    // 1-100 becomes 0 and 100.
    const char* bases = ref->getRef(name, start - 1, end, whole != 0, lengthOut);
    // A null result brings no exception and so no text of its own; one is composed here, cut to
    // fit the buffer.
    if (bases == nullptr) {
      char text[1024];
      snprintf(text, sizeof text, "CramRef: Failed to fetch reference %s:%lld-%lld from %s", name,
               static_cast<long long>(start), static_cast<long long>(end), ref->path().c_str());
      keepError(text);
    }
    return bases;
  } catch (const std::exception& e) {
    keepError(e.what());
    return nullptr;
  }
}

void free_ref(void* handle, const char* bases) {
  if (handle != nullptr) static_cast<CramRef*>(handle)->freeRef(bases);
}

int64_t get_ref_length(void* handle, const char* name) {
  if (handle == nullptr) return -1;
  try {
    return static_cast<CramRef*>(handle)->getRefLength(name);
  } catch (const std::exception& e) {
    keepError(e.what());
    return -1;
  }
}

// The pointer leads into the thread's own string, so a caller that needs the text beyond that
// thread's next failure must copy it.
const char* cram_ref_error() { return lastError.c_str(); }

void* cram_ref_clone(void* handle) {
  if (handle == nullptr) return nullptr;
  try {
    return static_cast<CramRef*>(handle)->clone();
  } catch (const std::exception& e) {
    keepError(e.what());
    return nullptr;
  }
}

void cram_ref_release_clone(void* clone) {
  auto* ref = static_cast<CramRef*>(clone);
  if (ref == nullptr) return;
  // The handle is read from the clone, so this has to come before the delete.
  CramRef::release(ref->handle());
  delete ref;
}

namespace {

std::mutex& processLock() {
  static std::mutex m;
  return m;
}

}  // namespace

// The mutex is not recursive: a thread that already holds it must not lock again, and the locking
// thread must be the one to unlock.
void cram_ref_lock() { processLock().lock(); }
void cram_ref_unlock() { processLock().unlock(); }
void cram_ref_hook() {}

int cram_gzip_file(const char* path, const char* output) {
  const std::string target = output != nullptr ? output : std::string(path) + ".gz";
  std::unique_ptr<FILE, int (*)(FILE*)> input(fopen(path, "rb"), fclose);
  FILE* in = input.get();
  if (in == nullptr) {
    fputs(formatErrorMessage("Failed to open file %s, %s\n", path, strerror(errno)), stderr);
    return -1;
  }
  try {
    // Written beside the target and renamed over it once complete, so an
    // input of the same name is only replaced by a finished file.
    PendingOutput out(target);
    // gzopen can fail for lack of memory without setting errno; clearing it first keeps an older
    // error from being reported as the cause.
    errno = 0;
    gzFile gz = gzopen(out.path().c_str(), "wb");
    if (gz == nullptr) {
      fputs(formatErrorMessage("Failed to open file %s, %s\n", target.c_str(),
                               errno != 0 ? strerror(errno) : " Out of memory"),
            stderr);
      return -1;
    }
    std::vector<char> buffer(16384);
    bool ok = true;
    // fread gives 0 both at the end of the input and on an error; the ferror check after the loop
    // tells them apart.
    for (size_t n; ok && (n = fread(buffer.data(), 1, buffer.size(), in)) > 0;) {
      if (gzwrite(gz, buffer.data(), static_cast<unsigned>(n)) != static_cast<int>(n)) {
        int code = 0;
        const char* text = gzerror(gz, &code);
        fputs(formatErrorMessage("Failed to write to file %s, %s\n", target.c_str(),
                                 code == Z_ERRNO ? strerror(errno) : text),
              stderr);
        ok = false;
      }
    }
    if (ok && ferror(in)) {
      fputs(formatErrorMessage("Failed to read file %s, %s\n", path, strerror(errno)), stderr);
      ok = false;
    }
    // Closed after a failure too, to free the stream. It also flushes the last compressed data, so
    // a full disk may show up only here.
    const int closed = gzclose(gz);
    if (ok && closed != Z_OK) {
      fputs(formatErrorMessage("Failed to write to file %s, %s\n", target.c_str(), zError(closed)), stderr);
      ok = false;
    }
    if (!ok) return -1;  // the pending output removes the partial file
    out.commit();
  } catch (const std::exception& e) {
    fputs(e.what(), stderr);
    return -1;
  }
  return 0;
}

// --- @SQ checksums ---------------------------------------------------------------

namespace {

constexpr int kGroups = 16;
constexpr int64_t kPiece = 4194304;

// One contig's work and result. A single worker fills it and the starting thread reads it after
// the join, so it needs no lock.
struct Md5Task {
  CramFd* fd;
  CramSamHeader* header;
  int32_t contig;
  int status = 0;  // 0 not computed, 1 done, -1 failed
  char text[33] = {};
  std::string error;
};

// The MD5 of the contig's bases, fetched in 4 MiB pieces through handle
// (the file's own source when null). Lines that carry M5 are left alone.
void cram_sq_md5(Md5Task* task, void* handle) {
  CramSamHeader* h = task->header;
  const char* name = h->sq[task->contig].name;
  CramSamHeaderRecord* line = name != nullptr ? sam_hdr_lookup_record(h, "SQ", "SN", name) : nullptr;
  // Status stays 0 on this return; the caller repeats both lookups and tells the two cases apart
  // itself.
  if (line == nullptr || sam_hdr_lookup_tag(h, line, "M5", nullptr) != nullptr) return;
  CramRefList* refs = task->fd->refs;
  if (task->contig >= refs->count || refs->entries[task->contig] == nullptr) {
    task->status = -1;
    task->error = "no reference sequence for " + std::string(name);
    return;
  }
  // A clone that could not be made also arrives as null, so its group falls back to the shared
  // source.
  if (handle == nullptr) handle = refs->source;
  const int64_t length = refs->entries[task->contig]->length;
  std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx.get(), EVP_md5(), nullptr) == 1;
  // A length of 10000000 gives requests 1-4194304, 4194305-8388608 and 8388609-10000000. An empty
  // contig makes no request and gets the MD5 of no input.
  for (int64_t d = 0; ok && d < length; d += kPiece) {
    const int64_t len = std::min(kPiece, length - d);
    const char* bases = get_ref(handle, refs->entries[task->contig]->name, d + 1, d + len, 0, nullptr);
    if (bases == nullptr) {
      // Copied now because the text belongs to this worker thread; the thread that reports the
      // failure could not see it.
      task->error = cram_ref_error();
      ok = false;
      break;
    }
    ok = EVP_DigestUpdate(ctx.get(), bases, static_cast<size_t>(len)) == 1;
    free_ref(handle, bases);
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (!ok || EVP_DigestFinal_ex(ctx.get(), digest, &size) != 1 || size != 16) {
    task->status = -1;
    if (task->error.empty()) task->error = "MD5 digest failed";
    return;
  }
  static const char hex[] = "0123456789abcdef";
  for (int i = 0; i < 16; ++i) {
    task->text[2 * i] = hex[digest[i] >> 4];
    task->text[2 * i + 1] = hex[digest[i] & 15];
  }
  task->text[32] = '\0';
  task->status = 1;
}

int failMd5(CramFd* fd, const std::string& why) {
  snprintf(fd->refError, sizeof fd->refError, "%s", why.c_str());
  fd->errorFlags |= kCramErrReference;
  return -1;
}

}  // namespace

std::vector<std::vector<int32_t>> cram_md5_groups(const std::vector<int64_t>& lengths) {
  int64_t sum = 0;
  for (int64_t l : lengths) sum += l;
  // At least 1, so that contigs of total length 0 stay together in one group instead of each
  // closing its own.
  const int64_t target = std::max<int64_t>(sum / kGroups, 1);
  std::vector<std::vector<int32_t>> groups;
  std::vector<int32_t> current;
  int64_t running = 0;
  // Lengths 50, 60 and 1490 have target 100: the first two close a group at 110, the third forms
  // another. Seventeen contigs of length 1 have target 1, so sixteen fill the groups and the last
  // is left out.
  for (size_t i = 0; i < lengths.size() && static_cast<int>(groups.size()) < kGroups; ++i) {
    current.push_back(static_cast<int32_t>(i));
    running += lengths[i];
    if (running >= target) {
      groups.push_back(std::move(current));
      current.clear();
      running = 0;
    }
  }
  if (!current.empty() && static_cast<int>(groups.size()) < kGroups) groups.push_back(std::move(current));
  return groups;
}

int cram_fill_sq_md5(CramFd* fd, CramSamHeader* h) {
  const int32_t n = h->sqCount;
  CramRefList* refs = fd->refs;
  std::vector<Md5Task> tasks(static_cast<size_t>(n));
  bool anyMissing = false;
  for (int32_t i = 0; i < n; ++i) {
    // Checked for every contig before any thread starts, so the later steps can use the list
    // entries without testing them.
    if (refs == nullptr || i >= refs->count || refs->entries[i] == nullptr)
      return failMd5(fd, std::string("no reference sequence for ") + (h->sq[i].name ? h->sq[i].name : "?"));
    tasks[static_cast<size_t>(i)].fd = fd;
    tasks[static_cast<size_t>(i)].header = h;
    tasks[static_cast<size_t>(i)].contig = i;
    CramSamHeaderRecord* line = h->sq[i].record;
    anyMissing = anyMissing || sam_hdr_lookup_tag(h, line, "M5", nullptr) == nullptr;
  }
  if (!anyMissing) return 0;

  // Each group is read through its own clone of the file's reference cache.
  std::vector<int64_t> lengths(static_cast<size_t>(n));
  for (int32_t i = 0; i < n; ++i) lengths[static_cast<size_t>(i)] = refs->entries[i]->length;
  const std::vector<std::vector<int32_t>> groups = cram_md5_groups(lengths);
  std::vector<void*> clones(groups.size(), nullptr);
  for (size_t g = 0; g < groups.size(); ++g) clones[g] = cram_ref_clone(refs->source);
  {
    thread_coop pool;
    try {
      // The tasks hold references to groups, clones and the task list, which must outlive the
      // join. Each contig is in at most one group, so no two threads write the same task.
      for (size_t g = 0; g < groups.size(); ++g)
        pool.spawn([&, g] {
          for (int32_t c : groups[g]) cram_sq_md5(&tasks[static_cast<size_t>(c)], clones[g]);
        });
    } catch (...) {
      // A thread that cannot start: the groups started read the clones.
      pool.join();
      for (void* clone : clones) delete static_cast<CramRef*>(clone);
      throw;
    }
    pool.join();
  }
  for (void* clone : clones) delete static_cast<CramRef*>(clone);

  // The header is modified on this thread alone, in contig order. A failure part way leaves the M5
  // tags already set in place.
  for (Md5Task& task : tasks) {
    const char* name = h->sq[task.contig].name;
    CramSamHeaderRecord* line = name != nullptr ? sam_hdr_lookup_record(h, "SQ", "SN", name) : nullptr;
    if (line == nullptr) return failMd5(fd, "no @SQ line for a reference sequence");
    // Covers lines that came with M5, and a repeated name whose line was filled earlier in this
    // loop.
    if (sam_hdr_lookup_tag(h, line, "M5", nullptr) != nullptr) continue;
    if (task.status == 0) cram_sq_md5(&task, nullptr);  // a contig of no group
    if (task.status < 0) return failMd5(fd, task.error);
    if (sam_hdr_set_tags(h, line, "M5", task.text, static_cast<const char*>(nullptr)) != 0)
      return cram_fail(fd, kCramErrMemory);
  }
  return 0;
}
