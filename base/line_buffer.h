// getline's buffer, owned: grown by getline (stdio's or IOHandle::getline),
// reused from line to line and freed with the object.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <cstdlib>

struct LineBuffer {
  char* data = nullptr;
  size_t capacity = 0;

  LineBuffer() = default;
  LineBuffer(const LineBuffer&) = delete;
  LineBuffer& operator=(const LineBuffer&) = delete;
  ~LineBuffer() { std::free(data); }

  // The next line of f into data, its newline kept: the length, or -1 at the
  // end of f or on a read error (ferror tells).
  ssize_t read(FILE* f) { return getline(&data, &capacity, f); }
};
