// CRAM files as BAMHandles: the handle over the codec (reached only through
// the cram_if_ layer), its region fetch state, and the help texts of the
// CRAM option groups.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "readdata/bam_handle/bam_handle.h"
#include "readdata/cram/crai_entry.h"

struct CramContainer;
struct CramFd;
class CramRef;

class CRAMImpl : public BAMHandle {
 public:
  class FetchState : public BAMHandle::FetchState {
   public:
    using BAMHandle::FetchState::FetchState;
    // Gives the codec the region filter first.
    void setRegion(int32_t tid, int32_t start, int32_t end, int32_t from) override;
    // Always seeks: seeking to the slice being read restarts it.
    void seekChunk(uint64_t offset) override;
  };

  explicit CRAMImpl(const std::string& path);
  // Over an open stream; the codec takes it.
  CRAMImpl(IOHandle* io, const std::string& path);
  ~CRAMImpl() override;

  // "r" or "w" (a compression digit may follow). Throws RuntimeError.
  void open(const char* mode) override;
  int close() override;
  void setReference(FAHandle* reference) override;
  // key=value texts; throws InvalidArgument for unknown keys and bad values.
  bool setOptions(const std::vector<std::string>& options) override;
  bool setOptions(const std::map<std::string, std::string>& options);
  BAMHandle* clone() override;
  void setAsync(thread_coop*, BlockCallback, void*, MemoryQuery) override {}
  BAMHandle::FetchState* newFetchState() override;
  int readHeader() override;
  int writeHeader() override;
  int rewind() override;
  int seekNoCoor() override;
  int readRecord(BamRecord** rec) override;
  int writeRecord(const BamRecord* rec) override;
  int64_t tell() override;
  int seek(int64_t pos) override;
  int flush() override;
  // Expects a CramIndex.
  void setIndex(BamIndexBase* index) override;
  void setHeader(BamHeader* header) override;
  int eofMarkerSize() const override { return 38; }
  const char* indexSuffix() const override { return ".crai"; }
  // Writes the file's .crai; throws RuntimeError when the codec fails.
  void buildIndex();
  // Appends the index entries of an encoded container that is written through
  // this output next: one per slice, or one per run of one reference in a
  // multi-reference slice, at the output's current offset.
  void collectIndexEntries(const CramContainer* c, std::deque<CraiEntry>& entries);
  // Copies the next container of part (a CRAM file read past its header) to
  // this output with continued record counters, and re-points the entries
  // from cursor on that name it (the part's entries, in the part's order) to
  // where it now lies, moving cursor past them. 1 copied, 0 at the part's
  // end, -1 failed (the reason in the part's or this output's error state).
  int copyContainer(CRAMImpl& part, std::deque<CraiEntry>& entries, size_t& cursor);

  CramFd* fd() const { return fd_; }
  bool isWriter() const { return mode_ == 1; }

 private:
  void setCodecError();
  // A failed read or seek: the records-out-of-order error, or the cause with
  // the container and slice it happened in.
  void setReadError();
  void setSystemError(const char* fallback);
  // A failed write: the reference's cause when the reference failed, else
  // errno's text or "cram write error".
  void setWriteError();

  CramFd* fd_ = nullptr;
  int atEnd_ = 0;
  unsigned mode_ : 2 = 0;
  unsigned cloned_ : 1 = 0;
  unsigned ownsHeader_ : 1 = 0;
  CramRef* cramRef_ = nullptr;
  // A clone's private child of its parent's reference cache.
  CramRef* childRef_ = nullptr;
};

void printCramReadOptions(int argc, char** argv);
void printCramWriteOptions(int argc, char** argv);
