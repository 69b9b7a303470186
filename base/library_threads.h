// How the worker threads of the libraries the program loads wait: asleep,
// never spinning, so that a run with many threads on busy cores does not
// fight its own idle workers.
#pragma once

// getenv as the C library's (a walk over environ), except that a name the
// environment lacks gets the program's default when it has one: "PASSIVE"
// for OMP_WAIT_POLICY unless GOMP_SPINCOUNT is set (the OpenMP runtime under
// the gradient-boosted trees: idle workers sleep at once). Calls no other
// function, so it is safe at any time of start-up.
char* getenvWithLibraryDefaults(const char* name);

// Placed once in an executable's own sources: the executable's getenv,
// which the shared libraries' calls reach before the C library's. The
// libraries read these names in their constructors, when the program has
// run nothing yet (its own constructors run after theirs, and a setenv
// before the C library's constructor is undone by it).
#define QV_LIBRARY_THREAD_DEFAULTS \
  extern "C" char* getenv(const char* name) noexcept { return getenvWithLibraryDefaults(name); }
