#include "winmgr/w4focus.h"

#include <strings.h>

#include "base/hstring.h"
#include "commands/w4fieldmoves.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "records/m4progtype.h"
#include "vm/m4exec.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

void OnNewGotoField(const char* windowClass, short wn) {
  if (windowClass && windowClass[0]) {
    hstring name;
    name.copyc(windowClass).catc("ActiveFieldOnNew");
    bool kept = false;
    RunScriptHook(name,
                  [&](glExecType* e) {
                    Push_bool(0, e);
                    Push_int(wn, e);
                  },
                  [&](glExecType* e) { kept = Pop_bool(e) != 0; });
    if (kept) return;
  }
  int field = Wst().defaultNewField;
  if (windowClass && strcasecmp(windowClass, "IVCashDClass") == 0) field = ProgramType() == 12 ? 1 : 2;
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd) return;
  // Mail windows name a matrix field too; the look-up covers both.
  if (wcd->activeFieldOnNew >= 0) field = FoToFn(wn, wcd->activeFieldOnNew);
  const int front = Wst().frontWn;
  if (front > 0) {
    const WcdType* fw = WindowWcdp(front, 1);
    const int ct = WindowCompileType(front);
    if (fw && (ct == 7 || ct == 10 || ct == 12 || ct == 13)) return;
  }
  EFGoto(wn, short(field), 1);
}

void OnOKGotoField(short wn) {
  int field = WindowFn(wn);
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (wcd && wcd->activeFieldOnOK >= 0 && Wst().pendingFieldError < 0) field = FoToFn(wn, wcd->activeFieldOnOK);
  EFGoto(wn, short(field), 1);
}

bool AppSpecPasteName(short wn, char* name) { return QSLAppSpecPasteName(wn, name); }

bool PasteSpecialName(char* name) { return QSLPasteSpecialName(name); }

bool WindowShouldLoadHtml(const char*, FileDesc2* reg) { return reg && reg->htmlFlagFo >= 0; }

const char* HtmlBodyRegisterName(const char* windowClass) {
  struct Source {
    const char* plain;
    const char* html;
    const char* reg;
  };
  static const Source kSources[] = {{"MailDClass", "HtmlMailDClass", "MailVc"},
                                    {"ConfAutoReplyDClass", "HtmlConfAutoReplyDClass", "ConfAutoReplyVc"},
                                    {"LetDClass", "HtmlLetDClass", "LetVc"}};
  if (!windowClass) return nullptr;
  for (const Source& s : kSources)
    if (strcasecmp(windowClass, s.plain) == 0 || strcasecmp(windowClass, s.html) == 0) return s.reg;
  return nullptr;
}
