/*
 * Gives Python scripts a window onto a running algo: reference bases, reads, depth, temporary file
 * names and the state of the run. A ContextObject holds a borrowed AlgoContext pointer, and calls
 * that need the run go through live() first, so a retired context raises an error instead of being
 * followed. Range arguments pass through parseRange or the toUint32 and toName converters, and
 * slow engine work is done with the interpreter lock released, its failures kept as C++ strings
 * until the lock is back. Fetched reads live in batches owned by the context, while the Python
 * Read objects hold weak handles, so purgeContext has to run before the cache moves.
 */
#include "algo/python/quorvale_module.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "algo/algo.h"
#include "algo/python/read_object.h"
#include "base/exception.h"
#include "base/tempfile.h"
#include "readdata/contig.h"
#include "readdata/fa_handle.h"
#include "readdata/read/read.h"
#include "readdata/read_cache.h"
#include "readdata/sam_header.h"

namespace {

// Zero-filled here and completed by readyTypes, which takes a null tp_name to mean that the fields
// are not yet set.
PyTypeObject gContextType{};

// Reads flagged unmapped, secondary, QC-failed or duplicate.
constexpr uint32_t kDefaultReadMask = 0x704;

PyObject* latin1(const std::string& text) {
  return PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr);
}

// "O&" converters. Positions, masks and extensions are unsigned 32-bit: a
// negative or larger value raises OverflowError instead of wrapping.
int toUint32(PyObject* object, void* out) {
  // Accepts int and other objects with __index__. A float raises TypeError here instead of being
  // rounded.
  PyObject* index = PyNumber_Index(object);
  if (!index) return 0;
  int overflow = 0;
  // A Python int too large for long long sets overflow and returns -1 without an exception, so the
  // range test below has to look at overflow as well as at the value.
  const long long value = PyLong_AsLongLongAndOverflow(index, &overflow);
  Py_DECREF(index);
  // -1 is also an ordinary result, so it counts as a failure only when an error is pending. A real
  // -1 falls through to the range check.
  if (value == -1 && PyErr_Occurred()) return 0;
  if (overflow || value < 0 || value > 0xFFFFFFFFLL) {
    PyErr_SetString(PyExc_OverflowError, "value out of range 0 to 4294967295");
    return 0;
  }
  *static_cast<uint32_t*>(out) = static_cast<uint32_t>(value);
  return 1;
}

// A contig name: str, encoded back to the bytes it was decoded from (Latin-1).
int toName(PyObject* object, void* out) {
  if (!PyUnicode_Check(object)) {
    PyErr_Format(PyExc_TypeError, "a str is required, not %.100s", Py_TYPE(object)->tp_name);
    return 0;
  }
  // A character above U+00FF has no Latin-1 byte and raises UnicodeEncodeError here.
  PyObject* bytes = PyUnicode_AsLatin1String(object);
  if (!bytes) return 0;
  std::string name(PyBytes_AS_STRING(bytes), static_cast<size_t>(PyBytes_GET_SIZE(bytes)));
  Py_DECREF(bytes);
  // Names are later handed on through c_str(), where an embedded null would silently cut the name
  // short.
  if (name.find('\0') != std::string::npos) {
    PyErr_SetString(PyExc_ValueError, "embedded null character");
    return 0;
  }
  *static_cast<std::string*>(out) = std::move(name);
  return 1;
}

// The cast relies on PyObject_HEAD being the first member of ContextObject.
ContextObject* self(PyObject* object) { return reinterpret_cast<ContextObject*>(object); }

// The run context behind a Python context, or null with RuntimeError set once the engine or
// algo that handed it out is gone (a script that kept it read freed memory).
AlgoContext* live(ContextObject* ctx) {
  if (!ctx->context) PyErr_SetString(PyExc_RuntimeError, "context used after its call");
  return ctx->context;
}
AlgoContext* live(PyObject* object) { return live(self(object)); }

// Parses ([contig,] start, end[, mask]): the contig is taken from the
// arguments only when none is current.
bool parseRange(ContextObject* ctx, PyObject* args, bool withMask, std::string& contig, uint32_t& start,
                uint32_t& end, uint32_t& mask) {
  // The live() check has to come first, because the next line follows the context pointer.
  if (!live(ctx)) return false;
  const Contig* current = ctx->context->currentContig;
  bool ok;
  // Inside a contig the script passes positions only. A contig name given there would be taken for
  // start and fail in toUint32 with TypeError.
  if (current) {
    contig = current->name;
    // An omitted mask leaves the variable untouched, so the value the caller put in it is the
    // default.
    ok = withMask ? PyArg_ParseTuple(args, "O&O&|O&", toUint32, &start, toUint32, &end, toUint32, &mask)
                  : PyArg_ParseTuple(args, "O&O&", toUint32, &start, toUint32, &end);
  } else {
    ok = withMask ? PyArg_ParseTuple(args, "O&O&O&|O&", toName, &contig, toUint32, &start, toUint32, &end,
                                     toUint32, &mask)
                  : PyArg_ParseTuple(args, "O&O&O&", toName, &contig, toUint32, &start, toUint32, &end);
  }
  if (!ok) return false;
  // Equal bounds pass: an empty range is valid, and callers must cope with it.
  if (end < start) {
    PyErr_Format(PyExc_ValueError, "end %u is below start %u", end, start);
    return false;
  }
  return true;
}

// Only records the position in the object. The cache is not touched here.
PyObject* ctxAdvance(PyObject* object, PyObject* args) {
  if (!live(object)) return nullptr;
  uint32_t position = 0;
  if (!PyArg_ParseTuple(args, "O&", toUint32, &position)) return nullptr;
  self(object)->position = position;
  Py_RETURN_NONE;
}

// Returns the bases as str, or None when the run has no reference. A range that runs past the
// contig is cut short rather than refused, so the result may be shorter than end - start.
PyObject* ctxFetchRef(PyObject* object, PyObject* args) {
  ContextObject* ctx = self(object);
  std::string contig;
  uint32_t start = 0, end = 0, mask = 0;
  if (!parseRange(ctx, args, false, contig, start, end, mask)) return nullptr;
  FAHandle* reference = ctx->context->reference;
  if (!reference) Py_RETURN_NONE;
  // This comes before the contig lookup, so an empty range gives an empty string even for an
  // unknown contig name.
  if (start == end) return PyUnicode_New(0, 127);
  // No more than the contig holds: a wide range must not allocate gigabytes.
  const FaiEntry* entry = reference->findContig(contig.c_str());
  if (!entry) {
    PyErr_Format(PyExc_ValueError, "Unknown contig %s", contig.c_str());
    return nullptr;
  }
  // For a contig of length 1000, start 990 and end 2000 give min(1010, 10) = 10. A start of 1000
  // or more gives 0, which skips the read below and returns an empty string.
  const uint64_t length = std::min<uint64_t>(end - start, entry->length > start ? entry->length - start : 0);
  std::string bases;
  try {
    bases.resize(length);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  int n = 0;
  std::string refused;
  // No Python call may be made until the lock is taken back, so a failure is carried out of this
  // block in refused and n.
  Py_BEGIN_ALLOW_THREADS
  // No C++ exception may cross the interpreter: a stale index is raised as Python's.
  try {
    n = length ? reference->getSequence(contig.c_str(), start, end, bases.data()) : 0;
  } catch (const std::exception& e) {
    // The text is copied because the exception is gone once the handler ends.
    refused = e.what();
    while (!refused.empty() && refused.back() == '\n') refused.pop_back();
  }
  Py_END_ALLOW_THREADS
  if (!refused.empty()) {
    PyErr_SetString(PyExc_RuntimeError, refused.c_str());
    return nullptr;
  }
  if (n < 0) {
    PyErr_Format(PyExc_RuntimeError, "Failed to fetch the reference bases %s:%u-%u", contig.c_str(), start, end);
    return nullptr;
  }
  // Drops the tail of the buffer that was not filled, as n may be less than the length asked for.
  bases.resize(static_cast<size_t>(n));
  return latin1(bases);
}

// Returns a list of Read objects, or None when the run has no read cache. With a current contig
// the cache window is used as it stands; without one, this call selects the contig and moves the
// window itself.
PyObject* ctxFetchReads(PyObject* object, PyObject* args) {
  ContextObject* ctx = self(object);
  std::string contig;
  uint32_t start = 0, end = 0, mask = kDefaultReadMask;
  if (!parseRange(ctx, args, true, contig, start, end, mask)) return nullptr;
  ReadCache* cache = ctx->context->readCache;
  if (!cache) Py_RETURN_NONE;
  const bool moveCache = !ctx->context->currentContig;
  // Moving the cache frees the reads of every earlier fetch.
  if (moveCache) purgeContext(ctx);
  // Stays null only if make_shared throws, which is how running out of memory before the fetch is
  // told from a failure of the cache.
  std::shared_ptr<ReadBatch> batch;
  std::string error;
  Py_BEGIN_ALLOW_THREADS
  try {
    batch = std::make_shared<ReadBatch>();
    bool known = true;
    if (moveCache) {
      // A null result means the cache does not know the contig. No error is raised: the fetch is
      // skipped and the script gets an empty list.
      const Contig* selected = cache->setContig(contig.c_str());
      known = selected != nullptr;
      // The cache reads no further than the contig goes.
      if (known) end = std::min(end, std::max(start, selected->end));
      // The end is already clamped. With start 5000, end 6000 and a contig ending at 1000, it
      // becomes min(6000, max(5000, 1000)) = 5000, so the window is empty rather than reversed and
      // getReads is skipped.
      if (known) cache->moveWindow(start, end);
    }
    if (known && start < end) cache->getReads(start, end, mask, *batch);
  } catch (const std::exception& e) {
    error = e.what();
  }
  Py_END_ALLOW_THREADS
  if (!batch) return PyErr_NoMemory();
  if (!error.empty()) {
    PyErr_SetString(PyExc_RuntimeError, error.c_str());
    return nullptr;
  }
  try {
    // The context must take its strong handle before this function returns. The Read objects hold
    // weak ones, so without it the batch would die with the local variable and each read would
    // report itself purged.
    ctx->batches->push_back(batch);
  } catch (const std::bad_alloc&) {
    return PyErr_NoMemory();
  }
  PyObject* list = PyList_New(static_cast<Py_ssize_t>(batch->size()));
  if (!list) return nullptr;
  for (size_t i = 0; i < batch->size(); ++i) {
    PyObject* read = newReadObject(ctx, batch, static_cast<Py_ssize_t>(i));
    if (!read) {
      // Slots not yet filled are null, which list deallocation accepts, so a half-built list can
      // simply be released.
      Py_DECREF(list);
      return nullptr;
    }
    PyList_SET_ITEM(list, static_cast<Py_ssize_t>(i), read);
  }
  return list;
}

// Returns a tuple with one depth per position of [start, end), counted from the reads the script
// passes in. All checks and Python object access come first, then the counting runs without the
// interpreter lock, then the tuple is built.
PyObject* ctxCoverage(PyObject* object, PyObject* args) {
  const AlgoContext* context = live(object);
  if (!context) return nullptr;
  uint32_t start = 0, end = 0;
  PyObject* sequence = nullptr;
  if (!PyArg_ParseTuple(args, "O&O&O", toUint32, &start, toUint32, &end, &sequence)) return nullptr;
  if (end < start) {
    PyErr_Format(PyExc_ValueError, "end %u is below start %u", end, start);
    return nullptr;
  }
  // No wider than a contig: (0, 2**31) ran for ever growing past a gigabyte.
  if (const Contig* contig = context->currentContig) {
    // The range has to end within the contig, but start is not compared with the contig's own
    // start.
    if (end > contig->end) {
      PyErr_Format(PyExc_ValueError, "end %u is past the end of contig %s (%u)", end, contig->name, contig->end);
      return nullptr;
    }
  } else if (context->reference) {
    // Found once per context: coverage may be asked for at every step.
    uint64_t& longest = self(object)->longest;
    // Zero means not measured yet. The result is kept in the object, so later calls skip the
    // listing of contigs.
    if (longest == 0) {
      std::vector<Contig> contigs;
      std::map<std::string, uint32_t> index;
      context->reference->getContigs(contigs, index);
      for (const Contig& c : contigs) longest = std::max<uint64_t>(longest, c.end - c.start);
    }
    // No contig is named in this call, so only the width can be judged. With a longest contig of
    // 1000, the range 5000 to 5900 passes and 0 to 1001 is refused.
    if (end - start > longest) {
      PyErr_Format(PyExc_ValueError, "range %u to %u is longer than any contig (%llu)", start, end,
                   static_cast<unsigned long long>(longest));
      return nullptr;
    }
  }
  // PySequence_Fast alone would take any iterable. This check turns away generators and sets.
  if (!PySequence_Check(sequence)) {
    PyErr_SetString(PyExc_TypeError, "The third argument is not a sequence");
    return nullptr;
  }
  // Gives back the list or tuple itself, or a new list made from another sequence. Its items are
  // borrowed, and items must be released on each way out.
  PyObject* items = PySequence_Fast(sequence, "The third argument is not a sequence");
  if (!items) return nullptr;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items);
  std::vector<Read*> reads;
  std::vector<uint32_t> depth;
  try {
    // Reserving room for all n pointers here means that push_back in the loop below cannot throw
    // outside the try block.
    reads.reserve(static_cast<size_t>(n));
    depth.assign(end - start, 0);
  } catch (const std::bad_alloc&) {
    Py_DECREF(items);
    return PyErr_NoMemory();
  }
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* item = PySequence_Fast_GET_ITEM(items, i);
    // Must precede the cast below, which would otherwise read an unrelated object as a ReadObject.
    if (!PyObject_TypeCheck(item, &gReadType)) {
      Py_DECREF(items);
      PyErr_Format(PyExc_TypeError, "Element %zd is not a Read object", i);
      return nullptr;
    }
    // Resolved while the lock is held, because a purged read sets a Python error. The counting
    // loop then needs no Python objects.
    Read* read = resolveRead(reinterpret_cast<ReadObject*>(item));
    if (!read) {
      Py_DECREF(items);
      return nullptr;
    }
    reads.push_back(read);
  }
  Py_DECREF(items);
  Py_BEGIN_ALLOW_THREADS
  for (Read* read : reads) {
    CigarWalk walk;
    // The walk gets the same bounds as depth, and p - start relies on its blocks staying inside
    // them. For start 100 and end 105, a match block from 102 to 104 adds one to depth[2] and
    // depth[3], giving (0, 0, 1, 1, 0).
    cigarWalkInit(*read, walk, start, end, kCigarKindMatch);
    while (cigarWalkNext(*read, walk))
      for (uint32_t p = walk.refStart; p < walk.refEnd; ++p) ++depth[p - start];
  }
  Py_END_ALLOW_THREADS
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(depth.size()));
  if (!tuple) return nullptr;
  for (size_t i = 0; i < depth.size(); ++i) {
    PyObject* v = PyLong_FromUnsignedLong(depth[i]);
    if (!v) {
      Py_DECREF(tuple);
      return nullptr;
    }
    // Takes over the reference to v, so v is not released here.
    PyTuple_SET_ITEM(tuple, static_cast<Py_ssize_t>(i), v);
  }
  return tuple;
}

// Checks the name and suffix length, then leaves the creation to tempfile() and returns the
// resulting path. Argument errors are reported before the check for a retired context.
PyObject* ctxTempfile(PyObject* object, PyObject* args) {
  std::string name;
  int suffix = 0;
  if (!PyArg_ParseTuple(args, "O&|i", toName, &name, &suffix)) return nullptr;
  if (suffix < 0) {
    PyErr_SetString(PyExc_OverflowError, "suffix length is negative");
    return nullptr;
  }
  const size_t slash = name.rfind('/');
  const std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  // Only the part after the last slash counts. For out/reads.bam the base has 9 characters, so a
  // suffix of 4 passes and 9 is refused. A name ending in a slash has an empty base and fails even
  // with suffix 0.
  if (static_cast<size_t>(suffix) >= base.size()) {
    PyErr_Format(PyExc_ValueError, "suffix length %d is not below the length of the name %s", suffix, base.c_str());
    return nullptr;
  }
  if (!live(object)) return nullptr;
  const std::string& dir = self(object)->context->tempDir;
  try {
    // An empty tempDir selects the current directory.
    return latin1(tempfile(dir.empty() ? "." : dir, name, suffix));
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_OSError, e.what());
    return nullptr;
  }
}

// Needs no live() check, because the two numbers are stored in the Python object and still answer
// after the context is retired.
PyObject* getExtension(PyObject* object, void*) {
  return Py_BuildValue("(II)", self(object)->before, self(object)->after);
}

int setExtension(PyObject* object, PyObject* value, void*) {
  // Python passes a null value when the script uses del on the attribute.
  if (!value) {
    PyErr_SetString(PyExc_TypeError, "Cannot delete the extension attribute");
    return -1;
  }
  if (!PyTuple_Check(value) || PyTuple_GET_SIZE(value) != 2) {
    PyErr_SetString(PyExc_TypeError, "The extension attribute value must be a tuple of size 2");
    return -1;
  }
  // Stricter than toUint32, which would also accept other objects with __index__.
  if (!PyLong_Check(PyTuple_GET_ITEM(value, 0)) || !PyLong_Check(PyTuple_GET_ITEM(value, 1))) {
    PyErr_SetString(PyExc_TypeError, "The extension attribute values must be integers");
    return -1;
  }
  // Both values are converted before either is stored, so a bad second value leaves the old pair
  // whole.
  uint32_t before = 0, after = 0;
  if (!toUint32(PyTuple_GET_ITEM(value, 0), &before) || !toUint32(PyTuple_GET_ITEM(value, 1), &after)) return -1;
  self(object)->before = before;
  self(object)->after = after;
  return 0;
}

// Gives the name and bounds of the current shard, where getContig gives those of the whole contig.
// Both return None when no contig is current.
PyObject* getFragment(PyObject* object, void*) {
  const AlgoContext* c = live(object);
  if (!c) return nullptr;
  if (!c->currentContig) Py_RETURN_NONE;
  // The N format hands the new string over to the tuple, so it needs no release here.
  return Py_BuildValue("(NII)", PyUnicode_DecodeLatin1(c->shard.contig, static_cast<Py_ssize_t>(strlen(c->shard.contig)), nullptr),
                       c->shard.start, c->shard.end);
}

PyObject* getContig(PyObject* object, void*) {
  if (!live(object)) return nullptr;
  const Contig* contig = self(object)->context->currentContig;
  if (!contig) Py_RETURN_NONE;
  return Py_BuildValue("(NII)", PyUnicode_DecodeLatin1(contig->name, static_cast<Py_ssize_t>(strlen(contig->name)), nullptr),
                       contig->start, contig->end);
}

PyObject* getMode(PyObject* object, void*) {
  if (!live(object)) return nullptr;
  switch (self(object)->context->mode) {
    case kModeTraversal: return PyUnicode_FromString("unsharded");
    case kModeShardedTraversal: return PyUnicode_FromString("sharded");
    case kModeNonTraversal: return PyUnicode_FromString("passthru");
    case kModeHelp: return PyUnicode_FromString("help");
    default: Py_RETURN_NONE;
  }
}

// Reads only the object's own tuple, so it also works on a retired context. None means there was
// no header to read or the tuple could not be built.
PyObject* getReadGroups(PyObject* object, void*) {
  PyObject* groups = self(object)->readGroups;
  if (!groups) Py_RETURN_NONE;
  Py_INCREF(groups);
  return groups;
}

// One read-only mapping of tag to value per read group, in header order.
PyObject* makeReadGroupTuple(const SamHeader& header) {
  PyObject* tuple = PyTuple_New(static_cast<Py_ssize_t>(header.readGroups.size()));
  if (!tuple) return nullptr;
  Py_ssize_t i = 0;
  for (const ReadGroupRecord& rg : header.readGroups) {
    PyObject* dict = PyDict_New();
    if (!dict) break;
    bool ok = true;
    // If a tag occurs twice in one group, the later value replaces the earlier one.
    for (const auto& [tag, value] : rg.tags) {
      PyObject* k = latin1(tag);
      PyObject* v = latin1(value);
      ok = k && v && PyDict_SetItem(dict, k, v) == 0;
      Py_XDECREF(k);
      Py_XDECREF(v);
      if (!ok) break;
    }
    // The proxy holds its own reference, so after the release below it is the sole owner of the
    // dict and scripts have no way to change it. That matters because contexts share the tuple.
    PyObject* proxy = ok ? PyDictProxy_New(dict) : nullptr;
    Py_DECREF(dict);
    if (!proxy) break;
    PyTuple_SET_ITEM(tuple, i++, proxy);
  }
  // The loop leaves by break on failure, so the pending error is what tells a partial tuple from a
  // complete one. Its unfilled slots are null, which deallocation accepts.
  if (PyErr_Occurred()) {
    Py_DECREF(tuple);
    return nullptr;
  }
  return tuple;
}

// Also runs on an object that newContextObject gave up on, where batches is null. The run context
// is not owned and is left alone.
void contextDealloc(PyObject* object) {
  ContextObject* ctx = self(object);
  Py_CLEAR(ctx->readGroups);
  delete ctx->batches;
  ctx->batches = nullptr;
  Py_TYPE(object)->tp_free(object);
}

// The names in this table are the ones scripts call. The null entry marks its end.
PyMethodDef kContextMethods[] = {
    {"advance", ctxAdvance, METH_VARARGS, "Advance the read cache"},
    {"fetch_ref", ctxFetchRef, METH_VARARGS, "Fetch the reference sequence"},
    {"fetch_reads", ctxFetchReads, METH_VARARGS, "Fetch reads"},
    {"coverage", ctxCoverage, METH_VARARGS, "Compute depth coverage"},
    {"tempfile", ctxTempfile, METH_VARARGS, "Create tempory file"},
    {nullptr, nullptr, 0, nullptr},
};

// A null setter makes the attribute read-only, so extension is the one attribute a script can
// assign.
PyGetSetDef kContextGetSet[] = {
    {"extension", getExtension, setExtension, "Read cache extension", nullptr},
    {"fragment", getFragment, nullptr, "Current fragment", nullptr},
    {"contig", getContig, nullptr, "Current contig", nullptr},
    {"mode", getMode, nullptr, "Job mode", nullptr},
    {"read_groups", getReadGroups, nullptr, "List of all read groups", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Both types are static, shared by every sub-interpreter (as the builtin
// types are); readying them again is a no-op.
int readyTypes() {
  // The fields are filled once only. PyType_Ready records its own state in the type, and writing
  // tp_flags again would wipe the ready flag.
  if (!gContextType.tp_name) {
    // A zero-filled static object starts with a count of 0. It needs the one reference that the
    // usual head initialiser would give it.
    Py_SET_REFCNT(&gContextType, 1);
    gContextType.tp_name = "quorvale.Context";
    gContextType.tp_doc = "Context objects";
    gContextType.tp_basicsize = sizeof(ContextObject);
    // No tp_new is set, so a script cannot create a context by calling the type.
    gContextType.tp_flags = Py_TPFLAGS_DEFAULT;
    gContextType.tp_dealloc = contextDealloc;
    gContextType.tp_methods = kContextMethods;
    gContextType.tp_getset = kContextGetSet;
    setUpReadType();
  }
  return PyType_Ready(&gContextType) < 0 || PyType_Ready(&gReadType) < 0 ? -1 : 0;
}

// Runs once for each module object created. It readies the types but adds no names to the module.
int execModule(PyObject*) { return readyTypes(); }

PyModuleDef_Slot kModuleSlots[] = {
    {Py_mod_exec, reinterpret_cast<void*>(execModule)},
    {0, nullptr},
};

// Multi-phase initialisation: each sub-interpreter gets a module of its own.
PyModuleDef kModule = {
    PyModuleDef_HEAD_INIT, "quorvale", "Quorvale builtin module", 0, nullptr, kModuleSlots,
    nullptr, nullptr, nullptr,
};

}  // namespace

// Returns the module definition, not a module. The import machinery creates the module from it and
// then runs the exec slot.
PyObject* initQuorvaleModule() { return PyModuleDef_Init(&kModule); }

ContextObject* newContextObject(ContextObject* parent, AlgoContext* context) {
  // A context may be created before any script has imported the module, so the types are readied
  // here as well.
  if (readyTypes() < 0) return nullptr;
  ContextObject* ctx = PyObject_New(ContextObject, &gContextType);
  if (!ctx) return nullptr;
  // PyObject_New leaves the fields uninitialised. They must be set before the failure path below,
  // whose release runs contextDealloc on them.
  ctx->context = context;
  ctx->before = ctx->after = 0;
  ctx->position = 0;
  ctx->longest = 0;
  ctx->readGroups = nullptr;
  ctx->batches = new (std::nothrow) std::deque<std::shared_ptr<ReadBatch>>();
  if (!ctx->batches) {
    Py_DECREF(ctx);
    PyErr_NoMemory();
    return nullptr;
  }
  // Only these settings pass to the child. Its position, longest contig and batches start afresh.
  if (parent) {
    ctx->before = parent->before;
    ctx->after = parent->after;
    ctx->readGroups = parent->readGroups;
    Py_XINCREF(ctx->readGroups);
  } else if (context->readCache && context->readCache->header()) {
    ctx->readGroups = makeReadGroupTuple(*context->readCache->header());
    if (!ctx->readGroups) PyErr_Print();  // reported as None
  }
  return ctx;
}

// Destroys the lists of pointers, not the Reads they point to. With the last strong handle gone,
// resolveRead can no longer lock a batch and raises its error.
void purgeContext(ContextObject* context) {
  if (context->batches) context->batches->clear();
}

// The object itself stays valid for a script that kept it: extension and read_groups still answer,
// and contextDealloc frees the rest later.
void retireContext(ContextObject* context) {
  purgeContext(context);
  context->context = nullptr;
}
