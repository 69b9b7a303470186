// How the algo layer reaches the read window and the reads in it.
//
// The read layer (Read, ReadCache, SamHeader) is not part of the build yet,
// so the few calls the filter chain makes on it go through these hooks.
// When it lands, read_filter_chain.cpp calls it directly and this file goes.
#pragma once

#include <cstdint>
#include <list>

class Read;
class ReadCache;
class SamHeader;

struct ReadAccess {
  // ReadCache::getReads: appends the cached reads overlapping [start, end)
  // whose flag word has no bit of mask; returns the list's size.
  int (*getReads)(ReadCache* cache, uint32_t start, uint32_t end, uint32_t mask, std::list<Read*>& out) = nullptr;
  // The merged input header of a read cache.
  const SamHeader* (*header)(ReadCache* cache) = nullptr;
  // A read's 0-based alignment start and exclusive end.
  uint32_t (*readStart)(const Read* read) = nullptr;
  uint32_t (*readEnd)(const Read* read) = nullptr;
  // Deletes a read made by a filter.
  void (*deleteRead)(Read* read) = nullptr;
};

// The hooks in use; all null until someone installs them.
const ReadAccess& readAccess();
void setReadAccess(const ReadAccess& access);
