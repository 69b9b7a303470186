// The "quorvale.Read" type: read-only script access to one read of the read
// cache, valid until the context that fetched it purges its batch.
//
// Called with the interpreter lock held.
#pragma once

#include <Python.h>

#include <memory>

#include "algo/python/quorvale_module.h"

struct ReadObject {
  PyObject_HEAD
  ContextObject* owner;                 // strong: the context outlives its reads
  std::weak_ptr<ReadBatch>* batch;      // owned handle object
  Py_ssize_t index;
  PyObject* bases;   // caches, null until first use
  PyObject* quals;
  PyObject* blocks;
};

extern PyTypeObject gReadType;

// Fills the type's slots; PyType_Ready is left to the caller.
void setUpReadType();

// A new Read object for element index of batch, owned by owner.
PyObject* newReadObject(ContextObject* owner, const std::shared_ptr<ReadBatch>& batch, Py_ssize_t index);

// The read, or null with RuntimeError "The read has been purged".
Read* resolveRead(ReadObject* object);
