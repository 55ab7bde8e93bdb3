#include "controls/w4tabs.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/osmenus.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "client/m4switch.h"
#include "commands/w4menus.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4ctlrect.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4matrix.h"
#include "controls/w4repaint.h"
#include "controls/w4scroll.h"
#include "controls/w4track.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4types.h"
#include "forms/g4repgenmarks.h"
#include "lists/u4regwindow.h"
#include "lists/u4strsel.h"
#include "lists/u4strlist.h"
#include "planner/p4planner.h"
#include "records/m4companyfmt.h"
#include "records/m4setvalues.h"
#include "users/u4access.h"
#include "users/u4touchlook.h"
#include "vm/m4valapi.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4services.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

void SelectTabControl(short wn, short cn) {
  const Cdesc* cd = GetCdescp(wn, cn);
  if (cd && cd->kind == k4Matrix) {
    if (const MatrixDesc* m = WindowMatrix(wn)) EFGoto(wn, m->firstColumn, 1);
    return;
  }
  SelectNormalControl(wn, cn);
}

bool s_selecting_popupf = false;

// The value form of a control's pop-up: M4Int, M4Str or another class.
int MenuForm(int wn, const Cdesc* cd) {
  if (ControlSetNumber(cd) == -11) return M4Int;
  if (cd->fieldOffset < 0) return M4Str;
  const int type = GetControlFieldType(wn, cd);
  return type < 0 ? -1 : BaseType(type);
}

// The number of items of the control's menu (as GetPopUpMenu builds it).
int MenuItems(int wn, const Cdesc* cd) {
  const int form = MenuForm(wn, cd);
  int n = 0;
  for (;; n++) {
    if (form == M4Str) {
      hstring text, code;
      GetStrSetFromNr(ControlSetNumber(cd), n, text, code);
      if (text.length() == 0) break;
    } else if (form == M4Int) {
      unsigned char text[256] = {0};
      int number = 0;
      GetSetFromNr(ControlSetNumber(cd), n, text, &number);
      if (text[0] == 0) break;
    } else {
      break;
    }
    if (n > 32767) break;
  }
  return n;
}

bool IsClass(int wn, const char* name) { return WindowIsNamedClass(short(wn), name); }

}  // namespace

void HTabButAfter(short wn, short cn) {
  SelectTabControl(wn, cn);
  const Cdesc* cd = GetCdescp(wn, cn);
  if (!cd) return;
  // A tab's action code is its third value (the tab builder's).
  const int action = cd->value[2];
  if (action == 18) {
    // The module at the tab's position in the module list filtered by the
    // window's select text becomes current.
    std::string select = GetWindowSelectString(wn, 0);
    if (select.size() > 255) select.resize(255);
    Select2Module(select.c_str(), cn, true, 0);
    SetUpdate(wn);
  } else if (action == 24 || action == 79) {
    const int tiles = WdCnt(wn, kR4Tiles);
    const int tile = radioValue(cd);
    if (tiles > 0 && tile >= 0 && tile < tiles) ReTile(wn, tile, 0);
  }
}

void VTabButAfter(short wn, short cn) {
  SelectTabControl(wn, cn);
  const Cdesc* cd = GetCdescp(wn, cn);
  WindDesc* d = WindowDesc(wn);
  if (!cd || !d) return;
  const int saved = GetThreadgWn();
  SetThreadgWn(wn);
  if (cd->value[0] != d->flip) ReFlip(wn, cd->value[0], true);
  SetThreadgWn(saved);
}

int HitSoundTool(short wn, const void* /*descriptor*/) { return OpenNamedView("SoundToolWClass", 1, nullptr, 0, wn, 0); }

bool HandleListClick(short wn, bool doubleClick) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  const bool drill = IsClass(wn, "RestAccOldDClass") || IsClass(wn, "RestAccPriceLookupDClass") ||
                     IsClass(wn, "POSIVDClass") || IsClass(wn, "POSPIVCashDClass") ||
                     (IsClass(wn, "IVDClass") && !TouchScreenLook("IVDClass"));
  const int row = drill ? SelList(wn) : -1;
  if (drill && row >= 0) {
    unsigned char subset[256] = {0};
    const int n = std::min(d->subset.length(), 255);
    subset[0] = uint8_t(n);
    if (n) std::memcpy(subset + 1, d->subset.data(), size_t(n));
    unsigned char out[256] = {0};
    GetSelDI(subset, row, out);
    d->subset.copyp(reinterpret_cast<const char*>(out));
    LM4DelAllRows(wn);
    DispBlock(wn, 6);
    WindowLoadGeneral(wn, 1);
    return true;
  }
  unsigned char result = 0;
  return CallQslWA(doubleClick ? "ListDoubleClick" : "ListClick", wn, wn, WindowCurRow(wn), &result);
}

OSMenu* GetPopUpMenu(int wn, int cn) {
  OSMenu* menu = CreateM4Menu(4242, "");
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  if (!menu || !cd) return menu;
  const int form = MenuForm(wn, cd);
  const int kind = IsClass(wn, "MailDClass") || IsClass(wn, "HtmlMailDClass") ? 3 : 2;
  for (int n = 0; n <= 32767; n++) {
    unsigned char text[256] = {0};
    if (form == M4Str) {
      hstring t, code;
      GetStrSetFromNr(ControlSetNumber(cd), n, t, code);
      if (t.length() == 0) break;
      int len = std::min(t.length(), 255);
      while (len > 0 && len < t.length() && (static_cast<unsigned char>(t.data()[len]) & 0xC0) == 0x80) len--;
      text[0] = uint8_t(len);
      std::memcpy(text + 1, t.data(), size_t(len));
      CreateM4MenuItem(menu, text, n, n, kind, wn);
    } else if (form == M4Int) {
      int number = 0;
      GetSetFromNr(ControlSetNumber(cd), n, text, &number);
      if (text[0] == 0) break;
      CreateM4MenuItem(menu, text, n, n, 2, wn);
    } else {
      break;
    }
  }
  return menu;
}

void SelectPopUpMenu(int wn, int cn, int item) {
  if (item < 0 || s_selecting_popupf) return;
  const Cdesc* cd = GetCdescp(short(wn), short(cn));
  WindDesc* d = WindowDesc(wn);
  // The item comes from the native side: one that the built menu does not
  // hold is no choice.
  if (!cd || !d || item >= MenuItems(wn, cd)) return;
  s_selecting_popupf = true;
  struct Clear {
    int wn;
    ~Clear() {
      SetTablesToReload(wn);
      s_selecting_popupf = false;
    }
  } clear{wn};
  if (ControlSetNumber(cd) == -11 && WindowState(wn) == 1) {
    const int chosen = item + 1;
    const int current = GetThreadCompno();
    if (!CompOnSameServer(current, chosen)) {
      M4Beep();
      return;
    }
    bool switched = false;
    if (chosen != current) {
      if (!SetCompany(int16_t(chosen))) return;
      switched = true;
    }
    d->company = int16_t(chosen);
    SetWindowTitle(short(wn));
    SetUpdate(short(wn));
    if (switched) ResetTempCompany(int16_t(current));
    return;
  }
  int form;
  if (IsClass(wn, "KestavoWClass")) {
    form = M4Str;
  } else if (cd->fieldOffset < 0) {
    hstring var;
    var.copyp(reinterpret_cast<const char*>(cd->pUnboundName));
    form = var.length() == 8 && std::strncmp(var.data(), "$company", 8) == 0 ? M4Int : M4Str;
  } else {
    const int type = GetControlFieldType(wn, cd);
    form = type < 0 ? -1 : BaseType(type);
  }
  hstring chosenCode;
  bool store = false;
  int number = 0;
  hstring text;
  if (form == M4Int) {
    unsigned char t[256] = {0};
    GetSetFromNr(ControlSetNumber(cd), item, t, &number);
    store = number != GetControlIntValue(wn, cd);
  } else if (form == M4Str) {
    GetStrSetFromNr(ControlSetNumber(cd), item, text, chosenCode);
    hstring now;
    GetControlStringValue(wn, cd, now);
    store = now.length() != text.length() || std::memcmp(now.data(), text.data(), size_t(text.length())) != 0;
  }
  if (store) {
    if (WindowState(wn) == 0) DoUpdate(wn);
    if (WindowState(wn) == 0) return;
    if (form == M4Int)
      SetControlIntValue(wn, cd, int16_t(number));
    else
      SetControlStringValue(wn, cd, text);
  }
  if (cd->pText1[0]) {
    hstring routine;
    routine.copyp(reinterpret_cast<const char*>(cd->pText1));
    RunScriptHook(routine, [&](glExecType* exec) { Push_long(wn, exec); }, nullptr);
  }
  if (IsClass(wn, "KestavoWClass")) {
    hstring sign;
    SetUserSignH(sign);
    if (chosenCode.length() == 8 && strncasecmp(chosenCode.data(), ";company", 8) == 0 && !UserHasLimitedAccess())
      sign.copyc("");
    d->subset = sign;
    WindowLoadNeeded(wn);
  }
  if (IsClass(wn, "MailLClass") || IsClass(wn, "SubscribedConferencesLClass")) WindowLoadNeeded(wn);
}

void RepGenDefRowRect(short wn, const M4Rect& area, short row, M4Rect* out) {
  // The first listed row on screen is the position of tile 1's scroll bar
  // (what scrolling the definitions moves).
  const int cn = GetTileVScrollCn(wn, 1);
  const acdesc* a = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
  const int s = a ? a->scroll : 0;
  out->top = int16_t(area.top + 16 * (row - s));
  out->bottom = int16_t(out->top + 16);
  out->left = area.left;
  out->right = area.right;
}

void RepGenHitSections3(short wn, int32_t point, bool shift, int kind, const M4Rect& rect, int position) {
  TrackState& t = Track();
  t.value = kind;
  if (kind == 13) {
    t.noDrag = true;
    t.mode = 38;
  } else if (kind == 1 || kind == 11 || kind == 12 || kind == 15 || kind == 17 || kind == 18) {
    t.mode = 39;
  } else {
    return;
  }
  t.rect = rect;
  MarkTrackPress(wn);
  t.edgeOrRow = int16_t(position);
  t.startV = t.lastV = M4PointV(point);
  t.startH = t.lastH = M4PointH(point);
  SetSelRepGenSectField(wn, int16_t(position), shift, int16_t(kind), &t.rect);
  RepGenXorMarked(wn, t.tile, 0, 0);
}
