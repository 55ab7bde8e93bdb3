// The report generator's entries that the window commands call: through
// this table, which the report generator fills at start-up
// (InstallRepGenSeams, forms/g4repgenseams), so that those folders do not
// include the generator's runner (the server reaches request 82 through
// server/s4services.h). Until it is filled a report does
// nothing, a check passes and no window opens.
#pragma once

#include <cstdint>

#include "vm/m4areas.h"

class hstring;
struct FileDesc2;
struct M4Rect;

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

  // The report designer ("RepGenDClass") and its row inspectors, as the
  // window layer reaches them: painting the panes and single rows, the
  // marked rows deleted or moved, the ends of a drag, a row's inspector
  // opened, an inspector's OK (-1: not an inspector), the add buttons,
  // the Lookup inspector's key names and the selection lists of names
  // (false: not such a list).
  void (*paintDesigner)(short wn) = [](short) {};
  void (*drawDefRow)(short wn, short row, M4Rect* rect, bool marked) = [](short, short, M4Rect*, bool) {};
  bool (*defRowRect)(short wn, short row, M4Rect* rect) = [](short, short, M4Rect*) { return false; };
  void (*drawSectField)(short wn, short type, const M4Rect* rect, bool marked) =
      [](short, short, const M4Rect*, bool) {};
  void (*drawInput)(short wn, short row, M4Rect* pane, bool marked) = [](short, short, M4Rect*, bool) {};
  void (*drawCheckBox)(short wn, short row, M4Rect* pane, bool marked) = [](short, short, M4Rect*, bool) {};
  bool (*deleteMarked)(short wn) = [](short) { return false; };
  void (*moveMarked)(short wn, int delta) = [](short, int) {};
  void (*dropDef)(short wn, int32_t point, short row) = [](short, int32_t, short) {};
  void (*dropSect)(short wn, int32_t point, short row, short dh, short dv) = [](short, int32_t, short, short, short) {};
  void (*openRow)(short wn, short row) = [](short, short) {};
  int (*inspectorOK)(short wn) = [](short) { return -1; };
  bool (*designerButton)(short wn, int button) = [](short, int) { return false; };
  void (*keySegNames)(short wn, const hstring& reg, const hstring& key) = [](short, const hstring&, const hstring&) {};
  bool (*fillList)(short wn) = [](short) { return false; };
};

inline RepGenHooks gRepGenHooks;
