// What the alignment opener needs of CRAM: detection here, and the CRAM
// classes, which live in a higher layer and register themselves here.
#pragma once

#include <cstdint>
#include <string>

class BAMHandle;
class BamIndexBase;
class FAHandle;
class IOHandle;

// True when the file opens, 26 bytes can be read from its start and the first
// four are "CRAM"; false otherwise, also when it cannot be opened.
bool isCramFile(const std::string& path);

struct CramSupport {
  // A CRAMImpl on path (io null) or over an open stream.
  BAMHandle* (*newHandle)(IOHandle* io, const std::string& path);
  // A CramIndex for the file with the given load mode text and number of
  // references (-1 unknown).
  BamIndexBase* (*newIndex)(const std::string& path, const char* loadMode, int32_t refCount);
  // Drops the reference-cache entry of a reference.
  void (*releaseRef)(FAHandle* reference);
};

// Installed by the CRAM layer's static initialiser; a support without a
// handle maker removes it again.
void registerCramSupport(const CramSupport& support);
// Null until the CRAM layer is linked in.
const CramSupport* cramSupport();
