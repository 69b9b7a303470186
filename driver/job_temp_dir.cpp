/*
 * Makes the job's directory, or falls back to a unique one when the name is already taken by
 * something unsuitable.
 */
#include "driver/job_temp_dir.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

std::string createJobTempDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) == 0) return path;
  // Saved at once, because lstat and mkdtemp may overwrite errno before the message is printed.
  int err = errno;
  if (err == EEXIST) {
    struct stat st;
    // lstat: a symbolic link planted under the job's name is never followed.
    if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
        (st.st_mode & (S_IWGRP | S_IWOTH)) == 0)
      return path;
    std::string fresh = path + "_XXXXXX";
    if (mkdtemp(fresh.data())) return fresh;
    err = errno;
  }
  fprintf(stderr, "Failed to create temporary directory %s: %s\n", path.c_str(), strerror(err));
  return "";
}
