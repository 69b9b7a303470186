/*
 * Keeps one process-wide set of read hooks, created on first use.
 */
#include "algo/read_access.h"

namespace {
ReadAccess& hooks() {
  static ReadAccess access;
  return access;
}
}  // namespace

const ReadAccess& readAccess() { return hooks(); }

void setReadAccess(const ReadAccess& access) { hooks() = access; }
