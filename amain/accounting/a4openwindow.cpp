#include "accounting/a4openwindow.h"

#include <strings.h>

#include <cstring>

#include "base/hstring.h"
#include "commands/w4shell.h"
#include "compiler/q4hooks.h"
#include "controls/w4fields.h"
#include "defs/d8dict.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "winmgr/w4window.h"

int OpenWindow(const char* windowClass, FileDesc2* reg, void* data, int16_t mother, int16_t mode,
               const char* subset, const char* nameArg, bool showLinks) {
  if (!windowClass || !windowClass[0]) return 0;
  int state = 0;
  const size_t n = std::strlen(windowClass);
  const bool list = n >= 6 && strcasecmp(windowClass + n - 6, "LClass") == 0;
  if (reg && std::strcmp(reg->cname, "RcVc") == 0 && strcasecmp(windowClass, "RcDClass") != 0) {
    state = 0;
  } else if (showLinks && reg && data && !(reg->flags & kRegVirtual) && !RecordExists(reg, data)) {
    state = list ? 0 : 1;
  }
  const int wn =
      OpenNamedViewSubset(-1, windowClass, data, mode, mother, subset, nameArg, false, false, true);
  if (wn < 1 || wn > 100 || !WindowDesc(wn)) return 0;
  if (state != 0) SetRs(wn, state);
  SetCurScriptWindow(int16_t(wn));
  return wn;
}

void LogAction(int kind, int value1, int value2, const char* windowClass, const char* field) {
  hstring line;
  line.copyc("user action ").catlong(kind).catc(" ").catlong(value1).catc(" ").catlong(value2).catc(" ");
  line.catc(windowClass ? windowClass : "").catc(" ").catc(field ? field : "");
  LogText(line, kVerbDebug, nullptr);
}
