// m4dynlib: libraries that only some roles or tools need (HTTP downloads,
// archives, compressed old logs, XML signatures) are loaded at their first
// use rather than linked, so that a start-up maps and relocates only what
// every run needs.
//
// A user keeps a table of function pointers and fills it once, at its first
// use, through M4DynLoad (a function-local static makes that once per
// process and thread-safe). When the library cannot be loaded, or lacks one
// of the functions, the problem is logged as one line
//   "<feature> is not available: <reason>"
// and the caller fails that one request with its usual error; the program
// and its other roles run on.
//
// The file loaded is the library's soname, found as the dynamic loader
// finds any; the environment variable TARNO_LIB_<key> names another file
// instead (a library kept elsewhere, or none to try one missing).
#pragma once

struct M4DynSymbol {
  const char* name;
  void** slot;  // receives the function's address
};

// Loads the library (key names its environment variable, soname the file,
// feature what needs it, for the log line) and fills every slot. True when
// all were found; false, logged, with the slots left null otherwise. The
// library stays loaded for the life of the process.
[[nodiscard]] bool M4DynLoad(const char* key, const char* soname, const char* feature,
                             const M4DynSymbol* symbols, int count);

// The address of a function pointer as a slot.
template <class F>
void** M4DynSlot(F& pointer) {
  return reinterpret_cast<void**>(&pointer);
}

// Releases the calling thread's libcrypto state when libcrypto is in the
// process; called by every thread the program started before it ends, and
// before it tells a waiting stop that it is done. Later calls on the same
// thread do nothing.
void M4ReleaseThreadCrypto();
