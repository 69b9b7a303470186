/*
 * Presents one engine read to Python as a Read object, made of a weak handle to its batch and an
 * index into it. Each attribute first resolves that pair to a Read pointer, so an attribute used
 * after a purge raises an error, even if its value was cached. Bases, qualities and cigar blocks
 * are built on first use and kept in the object, while the other values are made anew each time.
 * The aux method decodes the tagged binary fields of BAM reads. setUpReadType has to fill the type
 * before newReadObject can create anything.
 */
#include "algo/python/read_object.h"

#include <cstring>
#include <new>
#include <string>

#include "readdata/read/bam_read.h"
#include "readdata/read/read.h"
#include "readdata/sam_header.h"

PyTypeObject gReadType{};

namespace {

// Names, bases and tag texts are bytes: Latin-1 maps every byte, so decoding
// never fails.
PyObject* latin1(const char* text, size_t n) { return PyUnicode_DecodeLatin1(text, static_cast<Py_ssize_t>(n), nullptr); }
PyObject* latin1OrNone(const char* text) {
  if (!text) Py_RETURN_NONE;
  return latin1(text, strlen(text));
}

// Must cope with a half-built object from newReadObject, so null fields are accepted throughout.
// Deleting the weak handle does not affect the batch, but releasing the owner may free the
// context.
void readDealloc(PyObject* self) {
  auto* r = reinterpret_cast<ReadObject*>(self);
  Py_CLEAR(r->bases);
  Py_CLEAR(r->quals);
  Py_CLEAR(r->blocks);
  delete r->batch;
  r->batch = nullptr;
  Py_CLEAR(r->owner);
  Py_TYPE(self)->tp_free(self);
}

Read* resolve(PyObject* self) { return resolveRead(reinterpret_cast<ReadObject*>(self)); }

PyObject* getName(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? latin1OrNone(read->name) : nullptr;
}

// The tuple follows header order, so the read group's index picks its mapping directly. A read
// without a group, a context without a tuple or an index outside it gives None.
PyObject* getGroup(PyObject* self, void*) {
  Read* read = resolve(self);
  if (!read) return nullptr;
  PyObject* groups = reinterpret_cast<ReadObject*>(self)->owner->readGroups;
  if (!read->readGroup || !groups || read->readGroup->index < 0 ||
      read->readGroup->index >= PyTuple_GET_SIZE(groups))
    Py_RETURN_NONE;
  PyObject* group = PyTuple_GET_ITEM(groups, read->readGroup->index);
  // PyTuple_GET_ITEM only borrows, and the caller expects a reference of its own.
  Py_INCREF(group);
  return group;
}

PyObject* getBases(PyObject* self, void*) {
  auto* r = reinterpret_cast<ReadObject*>(self);
  // Resolved before the cached string is looked at, so a purged read raises even when its bases
  // were fetched earlier. A string the script already holds is a copy and stays usable.
  Read* read = resolveRead(r);
  if (!read) return nullptr;
  if (read->seqLen <= 0) Py_RETURN_NONE;
  if (!r->bases && !(r->bases = latin1(read->getSeq(), static_cast<size_t>(read->seqLen)))) return nullptr;
  Py_INCREF(r->bases);
  return r->bases;
}

// One mutable object per Read: changes a script makes are seen by later reads
// of the attribute.
PyObject* getQuals(PyObject* self, void*) {
  // The bytearray is a copy, so a script's edits show in this Read object but do not reach the
  // engine's read.
  auto* r = reinterpret_cast<ReadObject*>(self);
  Read* read = resolveRead(r);
  if (!read) return nullptr;
  if (read->seqLen <= 0) Py_RETURN_NONE;
  if (!r->quals &&
      !(r->quals = PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(read->getQual()), read->seqLen)))
    return nullptr;
  Py_INCREF(r->quals);
  return r->quals;
}

PyObject* getFlags(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? PyLong_FromUnsignedLong(read->flag) : nullptr;
}

PyObject* getCigar(PyObject* self, void*) {
  Read* read = resolve(self);
  if (!read) return nullptr;
  if (read->nCigar == 0) return PyUnicode_FromString("*");  // as SAM writes it
  const std::string text = read->cigarString();
  return latin1(text.data(), text.size());
}

// Builds a list of (letter, reference start, reference end, query start, query end) tuples. The
// same list is returned each time, so a change made by a script stays visible.
PyObject* getCigarBlocks(PyObject* self, void*) {
  auto* r = reinterpret_cast<ReadObject*>(self);
  Read* read = resolveRead(r);
  if (!read) return nullptr;
  if (!r->blocks) {
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    CigarWalk walk;
    // The widest window and a kind mask with all bits set, so that neither filters out blocks.
    cigarWalkInit(*read, walk, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
    // The walk stops at an empty block (a pad between operations): go on
    // past it, as long as it moves.
    while (walk.nextOp < static_cast<uint32_t>(read->nCigar)) {
      const uint32_t before = walk.nextOp;
      if (!cigarWalkNext(*read, walk)) {
        // A failed step that did not move nextOp would fail the same way for ever, so the loop
        // ends here. If nextOp did move, only an empty block was passed.
        if (walk.nextOp == before) break;
        continue;
      }
      // The s format needs a null-terminated string, hence the second character.
      const char letter[2] = {static_cast<char>(walk.opLetter), 0};
      PyObject* block = Py_BuildValue("(sIIII)", letter, walk.refStart, walk.refEnd, walk.queryStart, walk.queryEnd);
      if (!block || PyList_Append(list, block) < 0) {
        Py_XDECREF(block);
        Py_DECREF(list);
        return nullptr;
      }
      // PyList_Append took its own reference, so this one has to be dropped.
      Py_DECREF(block);
    }
    // Stored only once complete. A failure above leaves the field null, and the next access starts
    // again.
    r->blocks = list;
  }
  Py_INCREF(r->blocks);
  return r->blocks;
}

PyObject* getChr(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? latin1OrNone(read->contigName()) : nullptr;
}

PyObject* getStart(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? PyLong_FromUnsignedLong(read->pos) : nullptr;
}

PyObject* getEnd(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? PyLong_FromUnsignedLong(read->end) : nullptr;
}

PyObject* getMateChr(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? latin1OrNone(read->mateContigName()) : nullptr;
}

PyObject* getMateStart(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? PyLong_FromUnsignedLong(read->mpos) : nullptr;
}

PyObject* getInsertSize(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? PyLong_FromLong(read->isize) : nullptr;
}

PyObject* getMapQual(PyObject* self, void*) {
  Read* read = resolve(self);
  return read ? PyLong_FromLong(read->mapq) : nullptr;
}

// Reads a little-endian value of type T at p.
template <class T>
T load(const uint8_t* p) {
  // Copied with memcpy because values in the auxiliary data follow one another without alignment,
  // so p may not suit a direct read as T.
  T v;
  memcpy(&v, p, sizeof v);
  return v;
}

// Zero stands for a type without a fixed size as well as for an unknown one. auxValueToPython
// handles Z, H and B apart and refuses the rest.
int auxSize(uint8_t type) {
  switch (type) {
    case 'A': case 'c': case 'C': return 1;
    case 's': case 'S': return 2;
    case 'i': case 'I': case 'f': case 'F': return 4;
    case 'd': case 'D': return 8;
    default: return 0;
  }
}

// The return value carries nothing. It lets callers write the call before a comma and return null
// in one statement.
bool truncated() {
  PyErr_SetString(PyExc_RuntimeError, "Truncated auxiliary data");
  return false;
}

// One fixed-size value of type at p (its size checked by the caller).
PyObject* fixedValue(uint8_t type, const uint8_t* p) {
  switch (type) {
    case 'A': return latin1(reinterpret_cast<const char*>(p), 1);
    // Case decides the sign: the byte 0xFF is -1 as c and 255 as C.
    case 'c': return PyLong_FromLong(static_cast<int8_t>(*p));
    case 'C': return PyLong_FromLong(*p);
    case 's': return PyLong_FromLong(load<int16_t>(p));
    case 'S': return PyLong_FromLong(load<uint16_t>(p));
    case 'i': return PyLong_FromLong(load<int32_t>(p));
    // Read as unsigned long, since a value such as 4294967295 does not fit a 32-bit long.
    case 'I': return PyLong_FromUnsignedLong(load<uint32_t>(p));
    case 'f': case 'F': return PyFloat_FromDouble(load<float>(p));
    default: return PyFloat_FromDouble(load<double>(p));  // d, D
  }
}

// The value of type at cursor (not past end), the cursor moved past it; null
// with a Python error on an unknown type or a value running past end.
PyObject* auxValueToPython(uint8_t type, const uint8_t*& cursor, const uint8_t* end) {
  if (int size = auxSize(type)) {
    // Checked before fixedValue, which reads its bytes without knowing where the data ends.
    if (end - cursor < size) return truncated(), nullptr;
    PyObject* value = fixedValue(type, cursor);
    cursor += size;
    return value;
  }
  if (type == 'Z' || type == 'H') {
    // The search is bounded by end, so text without a terminator is reported instead of being read
    // past the data. H values are returned as their text, not decoded into bytes.
    const void* nul = memchr(cursor, 0, static_cast<size_t>(end - cursor));
    if (!nul) return truncated(), nullptr;
    const auto* stop = static_cast<const uint8_t*>(nul);
    PyObject* value = latin1(reinterpret_cast<const char*>(cursor), static_cast<size_t>(stop - cursor));
    // Steps over the terminator too: for AB and its null the value has 2 characters and the cursor
    // moves by 3.
    cursor = stop + 1;
    return value;
  }
  if (type == 'B') {
    // An array starts with one byte for the element type and four for the count.
    if (end - cursor < 5) return truncated(), nullptr;
    const uint8_t sub = cursor[0];
    const int32_t count = load<int32_t>(cursor + 1);
    const int size = auxSize(sub);
    // A zero size rules out nested arrays, strings and unknown types. A has a size but is not
    // accepted as an element type.
    if (!size || sub == 'A') {
      PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", sub);
      return nullptr;
    }
    // Dividing the space left avoids a product that could overflow. With 25 bytes left and 4-byte
    // elements, (25 - 5) / 4 = 5, so a count of 6 is refused. The check also keeps a false count
    // from causing a huge tuple.
    if (count < 0 || (end - cursor - 5) / size < count) return truncated(), nullptr;
    cursor += 5;
    PyObject* tuple = PyTuple_New(count);
    if (!tuple) return nullptr;
    for (int32_t k = 0; k < count; ++k, cursor += size) {
      PyObject* v = fixedValue(sub, cursor);
      if (!v) {
        Py_DECREF(tuple);
        return nullptr;
      }
      PyTuple_SET_ITEM(tuple, k, v);
    }
    return tuple;
  }
  PyErr_Format(PyExc_TypeError, "Unknown auxiliary data type '%c'", type);
  return nullptr;
}

// Without an argument it returns a list of all (tag, value) pairs in stored order, repeated tags
// included. With a tag it returns the first matching value, or None if there is none.
PyObject* readAux(PyObject* self, PyObject* args) {
  const char* wanted = nullptr;
  if (!PyArg_ParseTuple(args, "|s", &wanted)) return nullptr;
  Read* read = resolve(self);
  if (!read) return nullptr;
  // Reads that are not BAMRead objects have no such record and give None.
  auto* bam = dynamic_cast<BAMRead*>(read);
  if (!bam) Py_RETURN_NONE;
  const BamRecord& rec = bam->record();
  const uint8_t* end = rec.data + rec.data_len;
  // The auxiliary fields begin right after the qualities, which take one byte per base, and run to
  // the end of the record's data.
  const uint8_t* cursor = bam1_qual(&rec) + rec.l_qseq;
  PyObject* list = wanted ? nullptr : PyList_New(0);
  if (!wanted && !list) return nullptr;
  while (cursor < end) {
    // An entry needs at least two tag bytes and a type byte. Fewer bytes left over are an error,
    // not an ending.
    if (end - cursor < 3) {
      truncated();
      Py_XDECREF(list);
      return nullptr;
    }
    const char tag[3] = {static_cast<char>(cursor[0]), static_cast<char>(cursor[1]), 0};
    const uint8_t type = cursor[2];
    cursor += 3;
    PyObject* value = auxValueToPython(type, cursor, end);
    if (!value) {
      Py_XDECREF(list);
      return nullptr;
    }
    // Entries carry no total length, so each value before the wanted one has to be decoded to find
    // the next. A malformed entry therefore raises even when another tag was asked for.
    if (wanted) {
      if (!strcmp(wanted, tag)) return value;
      Py_DECREF(value);
      continue;
    }
    // The N format gives both references to the tuple, so value must not be released again
    // afterwards.
    PyObject* pair = Py_BuildValue("(NN)", latin1(tag, 2), value);
    if (!pair || PyList_Append(list, pair) < 0) {
      Py_XDECREF(pair);
      Py_DECREF(list);
      return nullptr;
    }
    Py_DECREF(pair);
  }
  if (wanted) Py_RETURN_NONE;
  return list;
}

// There are no setters, so scripts cannot assign these attributes, though the quals and
// cigar_blocks objects can themselves be changed.
PyGetSetDef kReadGetSet[] = {
    {"name", getName, nullptr, "read name", nullptr},
    {"group", getGroup, nullptr, "read group", nullptr},
    {"bases", getBases, nullptr, "bases", nullptr},
    {"quals", getQuals, nullptr, "quals", nullptr},
    {"flags", getFlags, nullptr, "flags", nullptr},
    {"cigar", getCigar, nullptr, "cigar", nullptr},
    {"cigar_blocks", getCigarBlocks, nullptr, "cigar blocks", nullptr},
    {"chr", getChr, nullptr, "chr", nullptr},
    {"start", getStart, nullptr, "start", nullptr},
    {"end", getEnd, nullptr, "end", nullptr},
    {"mate_chr", getMateChr, nullptr, "mate_chr", nullptr},
    {"mate_start", getMateStart, nullptr, "mate_start", nullptr},
    {"insert_size", getInsertSize, nullptr, "insert_size", nullptr},
    {"map_qual", getMapQual, nullptr, "map_qual", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef kReadMethods[] = {
    {"aux", readAux, METH_VARARGS, "Auxiliary data"},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// Called by readyTypes while the types are still unfilled. That function also passes the type to
// PyType_Ready, which must happen before a Read is created.
void setUpReadType() {
  Py_SET_REFCNT(&gReadType, 1);
  gReadType.tp_name = "quorvale.Read";
  gReadType.tp_doc = "Read objects";
  gReadType.tp_basicsize = sizeof(ReadObject);
  // With no tp_new a script cannot create a Read by calling the type.
  gReadType.tp_flags = Py_TPFLAGS_DEFAULT;
  gReadType.tp_dealloc = readDealloc;
  gReadType.tp_getset = kReadGetSet;
  gReadType.tp_methods = kReadMethods;
}

PyObject* newReadObject(ContextObject* owner, const std::shared_ptr<ReadBatch>& batch, Py_ssize_t index) {
  ReadObject* r = PyObject_New(ReadObject, &gReadType);
  if (!r) return nullptr;
  // PyObject_New leaves these fields uninitialised, and the failure path below runs readDealloc,
  // so they need harmless values first.
  r->owner = nullptr;
  r->batch = nullptr;
  r->index = -1;
  r->bases = r->quals = r->blocks = nullptr;
  try {
    // Held through a pointer because PyObject_New runs no constructors and tp_free runs no
    // destructors.
    r->batch = new std::weak_ptr<ReadBatch>(batch);
  } catch (const std::bad_alloc&) {
    Py_DECREF(r);
    return PyErr_NoMemory();
  }
  // The strong reference keeps the context, and with it the read-group tuple, alive as long as the
  // Read. The context holds batches and not Read objects, so no reference cycle arises.
  Py_INCREF(owner);
  r->owner = owner;
  r->index = index;
  return reinterpret_cast<PyObject*>(r);
}

// The handle taken here is dropped on return, so the pointer given back is good only while the
// context keeps the batch. Callers use it at once and do not store it in the object.
Read* resolveRead(ReadObject* object) {
  std::shared_ptr<ReadBatch> batch = object->batch ? object->batch->lock() : nullptr;
  // A failed lock and an index outside the batch raise the same error. The initial index of -1 is
  // caught here too.
  if (!batch || object->index < 0 || static_cast<size_t>(object->index) >= batch->size()) {
    PyErr_SetString(PyExc_RuntimeError, "The read has been purged");
    return nullptr;
  }
  return (*batch)[static_cast<size_t>(object->index)];
}
