// The index of a CRAM input: its .crai as a tree of slices, or a .bai whose
// virtual offsets are CramPosition values; region queries give chunks of
// CramPositions. Read-only once loaded, shared by the input's clones.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "readdata/bamimpl/bam_index.h"

struct CraiNode;
struct CramFd;
class FAHandle;

class CramIndex : public BamIndexBase {
 public:
  // Loads the index of the CRAM file at path; mode 2 or more rebuilds the
  // .crai and .bai first (reference needed then). refCount is the file's
  // number of references (-1 unknown; a .crai naming another is refused).
  // Throws InvalidArgument when there is no index or it cannot be loaded.
  CramIndex(const std::string& path, FAHandle* reference, const char* mode, int32_t refCount = -1);
  // Nothing loaded; save flag set.
  explicit CramIndex(const std::string& path);
  ~CramIndex() override;
  CramIndex(const CramIndex&) = delete;
  CramIndex& operator=(const CramIndex&) = delete;

  void save() override;
  int queryChunks(int32_t tid, int32_t start, int32_t end, BamChunkList* holder) const override;
  int query(int32_t tid, int32_t start, int32_t end, std::vector<BamIndexChunk>& out) const override;
  // Hands the .crai tree (none with a .bai) to the codec for its range seeks.
  void bindCodec(CramFd* fd) const;

  CraiNode* craiRoots() const { return roots_; }
  int32_t craiCount() const { return rootCount_; }
  BamIndex* bai() const { return bai_; }

 private:
  void loadCrai(FAHandle* reference, int32_t refCount);

  int32_t rootCount_ = 0;
  CraiNode* roots_ = nullptr;
  BamIndex* bai_ = nullptr;
};

// Writes a .bai of CramPosition offsets holding the .crai's slices.
void convertCraiToBai(const std::string& craiPath, const std::string& baiPath, int32_t refCount);
// Diagnostic: true when the two indexes agree; differences go to out.
bool compareCramIndex(const CramIndex& a, const CramIndex& b, FILE* out);
