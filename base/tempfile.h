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
// The suffix kept is keptSuffixLength(name, suffixLength) long.
// Throws RuntimeError naming the path and the system error when the file
// cannot be created.
std::string tempfile(const std::string& dir, const std::string& name, int suffixLength);

// How many of name's last suffixLength characters a temporary name keeps
// after its unique part: all of them when they are the extension of name's
// last path component, after a stem ("calls.vcf.gz", 7 -> 7), else none, so
// that a short name or one without that extension is kept whole ("abcd" or
// "/dev/stdout", 4 -> 0).
int keptSuffixLength(const std::string& name, int suffixLength);

// The folder for the temporary parts of output: tempDir when set; else the
// system's temporary folder for an output written in place (a descriptor's
// name such as /dev/stdout, or an existing device, FIFO or socket), whose own
// folder (/dev) is no place for them and may not be writable; else empty
// (beside the output).
std::string partFolder(const std::string& tempDir, const std::string& output);

// What a message naming a temporary part adds, since the part's name means
// nothing to the user: "; it is a temporary part of output <output>", then
// " of <algo>" when algo is given (for a message that does not begin with it).
std::string partOfOutputText(const std::string& output, const std::string& algo = std::string());
// message (an exception's text) with partOfOutputText placed before its line
// end.
std::string withPartOfOutput(const std::string& message, const std::string& output, const std::string& algo);

// The system's temporary folder (TMPDIR, else /tmp): where the temporary files
// of an output written in place (a device, a FIFO, /dev/stdout) are made, as
// its own folder (/dev) is no place for them.
std::string systemTempDir();
