// Uniquely named temporary files in the job's temporary directory, or
// beside the output when there is none.
#pragma once

#include <string>

// Creates a new, empty file in dir named after the last path component of
// name with "_" and six unique characters inserted before its last
// suffixLength characters (dir "/tmp/job1", name "out/calls_3.vcf.gz",
// suffixLength 7 -> "/tmp/job1/calls_3_Ab12Cd.vcf.gz"), closes it and
// returns its path. The file is created exclusively, so concurrent callers
// always get distinct files.
// With an empty dir, the file is made the same way in name's own directory
// ("out/calls_3.vcf.gz" -> "out/calls_3_Ab12Cd.vcf.gz").
// Either way the path is registered for removal should the run fail
// (base/failure_cleanup.h).
// Throws RuntimeError naming the path and the system error when the file
// cannot be created. The last path component must be longer than
// suffixLength (internal check).
std::string tempfile(const std::string& dir, const std::string& name, int suffixLength);

// The system's temporary folder (TMPDIR, else /tmp): where the temporary files
// of an output written in place (a device, a FIFO, /dev/stdout) are made, as
// its own folder (/dev) is no place for them.
std::string systemTempDir();
