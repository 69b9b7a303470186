// The job's temporary directory, where algos write per-shard parts.
#pragma once

#include <string>

// Creates path with mode 0700. An existing path is used only when it is a
// real directory owned by this user and not writable by group or others;
// otherwise a fresh unique directory "<path>_XXXXXX" is made. Returns the
// directory to use, or an empty string after printing
// "Failed to create temporary directory %s: %s\n".
std::string createJobTempDir(const std::string& path);
