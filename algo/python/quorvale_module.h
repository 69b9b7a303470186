// The builtin module "quorvale" that Python algo scripts import: the Context
// type (reference, reads, depth, temporary files, run state) and the Read type.
//
// Every function here is called with the interpreter lock held by the calling
// thread; functions returning PyObject* return a new reference, or null with
// a Python error set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

struct AlgoContext;
class Read;

// The reads of one fetch_reads call. The context holds the only strong
// handles, Read objects weak ones: a purge makes them all unusable at once.
using ReadBatch = std::vector<Read*>;

struct ContextObject {
  PyObject_HEAD
  AlgoContext* context;  // not owned
  uint32_t before;       // read-window extension before the shard start
  uint32_t after;        // and after its end
  uint32_t position;     // lowest position the engine still needs
  uint64_t longest;      // longest reference contig, found on first need (0: not yet)
  PyObject* readGroups;  // tuple of read-only mappings, or null
  std::deque<std::shared_ptr<ReadBatch>>* batches;  // owned
};

// The init function PyImport_AppendInittab registers under "quorvale".
PyObject* initQuorvaleModule();

// A new context for context; with a parent it takes the parent's extension
// and shares its read-group tuple.
ContextObject* newContextObject(ContextObject* parent, AlgoContext* context);

// Releases every batch the context holds: their Read objects raise "The read
// has been purged" from then on.
void purgeContext(ContextObject* context);

// Purges the context and cuts it from its run context: a script that kept it gets
// "context used after its call" instead of reading freed memory.
void retireContext(ContextObject* context);
