#include "controls/w4labels.h"

#include <cstring>

#include "platform/osdraw.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "records/m4fields.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

std::string PStr(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

bool Open(int wn) { return wn >= 1 && wn <= 100 && WindowDesc(wn) && WindowDesc(wn)->r4; }

}  // namespace

std::string LabelShownText(int wn, const std::string& text, int* fixedAlign, bool* large) {
  if (fixedAlign) *fixedAlign = -1;
  if (large) *large = false;
  std::string shown = text;
  const WindDesc* d = WindowDesc(wn);
  if (text == "$subsetname") {
    shown = d ? Str(d->subset) : "";
  } else if (text == "$programversion") {
    shown = "8.5";
    if (large) *large = true;
  } else if (text == "$programversionname") {
    shown = PaintProgramName() + " " + UiText(901);
    if (fixedAlign) *fixedAlign = 1;
  } else if (text == "$companyname") {
    shown = PStr(GetThreadCompanyName());
    if (fixedAlign) *fixedAlign = 1;
  } else if (text == "$currentrunningbuild") {
    shown = "85321027";
  } else if (text == "$newrunningbuild") {
    shown = std::to_string(PaintNewestBuild());
  } else if (text == "$macrostatus") {
    shown = PaintMacroStatus();
  } else if (text.compare(0, 9, "$POSfoot_") == 0) {
    shown = Str(GetWnStr(short(wn), text.c_str() + 1));
  } else if (text.compare(0, 11, "$RepSpec.f1") == 0) {
    FileDesc2* reg = WindowFile(wn);
    if (reg && GetRa(wn) && std::strcmp(reg->cname, "RcVc") == 0) {
      hstring f1;
      F4GetStr(reg, GetRa(wn), "f1", f1);
      shown = Str(f1);
    }
  }
  return CutNames(shown, kLabelTextMax);
}

int LabelAlignment(int alignmentByte, bool mirrored) {
  if (!mirrored) return alignmentByte == 0 ? 0 : 2;
  return alignmentByte == 0 ? 2 : alignmentByte == 2 ? 0 : 2;
}

int CreateOneLabel(int wn, const Cdesc* cd, int cn, unsigned char flag) {
  if (!cd || cd->kind != k4StaticText) return 0;
  M4Rect tile{};
  GetTileRect(wn, cd->tile, &tile);
  int x = CalcRelH(tile, cd->staticX);
  const int y = CalcRelV(tile, cd->staticY);
  int fixedAlign = -1;
  bool large = false;
  const std::string text = LabelShownText(wn, cd->label ? cd->label : "", &fixedAlign, &large);
  int alignment = fixedAlign;
  if (fixedAlign < 0) {
    const bool mirrored = WindowIsMirrored(short(wn));
    if (mirrored) {
      M4Rect o{};
      OSWindowRect(wn, &o);
      x = o.left + o.right - x + 1;
    }
    alignment = LabelAlignment(cd->staticAdjust, mirrored);
  }
  (void)flag;  // passed on by the platform of old; this one takes none
  return OSCreateLabel(wn, cd->tile, x, y, text.c_str(), cn, alignment, large, cd->staticStyle, cd->colour,
                       cd->staticX, cd->staticY);
}

void CreateLabels(int wn) {
  if (!Open(wn)) return;
  const int count = WdCnt(short(wn), kR4Controls);
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (cd && cd->kind == k4StaticText) (void)CreateOneLabel(wn, cd, cn, 0);
  }
}

bool LabelInside(int wn, const Cdesc* cd) {
  if (WindowIsNamedClass(short(wn), "LoginClass") || WindowIsNamedClass(short(wn), "Login2Class") ||
      WindowIsNamedClass(short(wn), "Login3Class"))
    return true;
  if (!cd || !(WindowIsNamedClass(short(wn), "MailDClass") || WindowIsNamedClass(short(wn), "HtmlMailDClass")))
    return false;
  const FileDesc2* mail = NameToVc(nullptr, "MailVc");
  const FieldDesc* f = mail ? FieldFoDesc(mail, cd->fieldOffset) : nullptr;
  return f && f->name[0] == 6 && std::memcmp(f->name + 1, "Header", 6) == 0;
}

void PaintGridWithSpacingAndColor(int, const M4Rect& rect, int32_t s, int pattern) {
  if (s <= 0) return;  // a spacing of 0 would never reach the far edge
  PenM4Pat(pattern);
  for (int y = rect.top; y <= rect.bottom; y += s) {
    MoveM4To(rect.left, y);
    LineM4To(rect.right, y);
  }
  for (int x = rect.left; x <= rect.right; x += s) {
    MoveM4To(x, rect.top);
    LineM4To(x, rect.bottom);
  }
}

int WindowButtonCnWithTool(int wn, int tool) {
  if (!Open(wn)) return -1;
  int found = -1;
  const int count = WdCnt(short(wn), kR4Controls);
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(short(wn), short(cn));
    if (!cd) continue;
    // An icon button keeps its tool action among its extra values, a push
    // button in its third value.
    if ((cd->kind == k4IconButton && cd->extra[1] == tool) || (cd->kind == k4PushButton && cd->value[2] == tool))
      found = cn;
  }
  return found;
}
