// The report window, document preview and form layout operations that the
// window commands, controls and window manager call: through this table,
// which the report windows fill at start-up (InstallRepWinSeams,
// output/r4repprint), so that those folders do not include the code of
// the report windows, which itself calls them. Until it is filled nothing
// is hit, no key is used and no command acts.
#pragma once

#include <cstdint>

struct RepWinHooks {
  // Report windows (output/r4reptrack, r4repkeys, r4repprint).
  bool (*rep2Hit)(int wn, int32_t point, bool shift, bool doubleClick) = [](int, int32_t, bool, bool) {
    return false;
  };
  void (*endTrackRep)(int wn, int32_t point, bool doubleClick) = [](int, int32_t, bool) {};
  int (*handleRepWKey)(int wn, int32_t key, int code, bool shift) = [](int, int32_t, int, bool) { return 0; };
  void (*repWOK)(int wn, bool preferRow) = [](int, bool) {};
  void (*drillDown)(int wn) = [](int) {};
  void (*print)(int wn, int16_t medium, bool noPrintJob, bool checkAccess) = [](int, int16_t, bool, bool) {};
  void (*opsItem)(int16_t wn, int32_t item) = [](int16_t, int32_t) {};
  // The replay of a stored report-object stream and the page label of a
  // document preview (output/r4repobj, r4reppaint).
  void (*replay)(const void* data, int size, unsigned char* cancelled, int32_t* version) =
      [](const void*, int, unsigned char*, int32_t*) {};
  void (*upDocPreFix)(short wn) = [](short) {};
  // Form layout inspectors and menus (forms/g4docinsp): true when the
  // window was an inspector whose OK was handled.
  bool (*docInspectorOK)(int wn) = [](int) { return false; };
  void (*docOpsItem)(short wn, int32_t item) = [](short, int32_t) {};
  void (*docPageSetup)(short listWn) = [](short) {};
};

inline RepWinHooks gRepWinHooks;
