// Indexing of sorted VCF text: in place, or while copying (and compressing)
// to a new file, checking the sort order on the way.
#pragma once

#include <string>

class thread_coop;

struct VcfIndexOptions {
  std::string name;            // prefix of every message
  thread_coop* pool = nullptr;  // compresses the copy's blocks when set
};

// Copies inPath ("-": standard input) to outPath (BGZF when its last
// extension is "gz") byte for byte and indexes the copy; with a null outPath
// indexes inPath in place (BGZF read when it ends in ".gz"). The index (.tbi
// or .idx by the index rules) goes beside the indexed file. Throws
// InvalidArgument for stdin in place and stdout as output, RuntimeError for
// everything else (unsorted or short lines, I/O failures).
void indexVcfFile(const VcfIndexOptions& options, const char* inPath, const char* outPath);
