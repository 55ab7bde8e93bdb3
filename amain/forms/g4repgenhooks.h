// The report generator's entries that the window commands call: through
// this table, which the report generator fills at start-up
// (InstallRepGenSeams, forms/g4repgenseams), so that those folders do not
// include the generator's runner (the server reaches request 82 through
// server/s4services.h). Until it is filled a report does
// nothing, a check passes and no window opens.
#pragma once

#include "vm/m4areas.h"

struct FileDesc2;

struct RepGenHooks {
  // Runs the report of window wn (OK in its criteria window).
  void (*generateReport)(int wn) = [](int) {};
  // Checks the definition of window wn (tool action 77).
  bool (*checkReport)(int wn, bool showFailure, bool listAll) = [](int, bool, bool) { return true; };
  // Opens the criteria window of a definition image; the pool
  // (void*: a VarPool, may be null) is the call's to release.
  int (*openSpecWindow)(FileDesc2* reg, const void* definition, void* pool, bool setupVariables) =
      [](FileDesc2*, const void*, void* pool, bool) {
        VarPool* p = static_cast<VarPool*>(pool);
        FreeVarPool(&p);
        return 0;
      };
};

inline RepGenHooks gRepGenHooks;
