#include "controls/w4fieldaccess.h"

#include <cstring>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "controls/w4control.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "users/u4access.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"

namespace {

std::string AccessPStr(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

// The field's value in the image as text; "" when the register has no such
// field.
std::string FieldText(const FileDesc2* reg, const void* image, const char* name) {
  const int fo = F4GetOff(reg, name);
  const FieldDesc* fd = fo >= 0 ? FieldFoDesc(reg, fo) : nullptr;
  if (!fd || !image) return std::string();
  unsigned char text[256];
  M4DToStr(static_cast<const char*>(image) + fo, M4Type(fd->type), 255, text, 0);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

void SetText(const FileDesc2* reg, void* image, const char* name, const std::string& text) {
  if (F4GetOff(reg, name) < 0) return;
  hstring h;
  F4SetStr(reg, image, name, h.copyc(text.c_str()));
}

void SetInt(const FileDesc2* reg, void* image, const char* name, int value) {
  if (F4GetOff(reg, name) >= 0) F4SetInt(reg, image, name, int16_t(value));
}

int AccessGroupWindow() { return WNameFind("EditFieldsAccessGroupIClass", CurCompileType()); }

}  // namespace

bool AccessGroupWindowField(const char* field, std::string* value) {
  const int w = AccessGroupWindow();
  FileDesc2* reg = w > 0 ? WindowFile(w) : nullptr;
  if (!reg || !field) return false;
  if (value) *value = FieldText(reg, GetRa(w), field);
  return true;
}

bool EditFieldAccessMode(int wn, int fn) {
  const int group = AccessGroupWindow();
  const WinGlobals& g = Wst();
  // A focus change made by a running command is the command's, not a click
  // to design.
  if (g.commandInProgress || g.rerunning || g.openingNative || !g.editFieldAccessMode) return false;
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd || wcd->kind != kWinRecord || group <= 0 || !UserCan_Action("EditFieldAccess", true)) return false;
  FileDesc2* rc = WindowFile(group);
  if (!rc || FieldText(rc, GetRa(group), "ArtMode") == "0" || FieldText(rc, GetRa(group), "ArtMode").empty())
    return false;
  FileDesc2* reg = WindowFile(wn);
  const Cdesc* cd = reg ? GetCdescp(short(wn), short(fn - 1)) : nullptr;
  if (!cd || cd->fieldOffset < 0) return false;
  std::string field;
  if (cd->matrixColumn) {
    if (const RowFieldDesc* rd = RowFieldFoDesc(reg, 1, cd->fieldOffset)) field = AccessPStr(rd->name);
  } else if (const FieldDesc* fd = FieldFoDesc(reg, cd->fieldOffset)) {
    field = AccessPStr(fd->name);
  }
  if (field.empty()) return false;
  // The editing record.
  record edit(rc);
  void* img = edit.get_dpr();
  const std::string groupCode = FieldText(rc, GetRa(group), "f2");
  const char* cls = WindowWName(short(wn));
  SetText(rc, img, "f1", cls ? cls : "");
  SetText(rc, img, "f2", groupCode);
  SetText(rc, img, "f3", field);
  SetText(rc, img, "f4", wcd->registerName);
  SetInt(rc, img, "ArtMode", 0);
  SetInt(rc, img, "Custf", 0);
  SetInt(rc, img, "sm1", 0);
  if (FileDesc2* acc = NameToVc(gdefsp, "EditFieldAccessVc")) {
    record rules(acc);
    void* r = rules.get_dpr();
    SetText(acc, r, "WindowClass", cls ? cls : "");
    SetText(acc, r, "AccessGroup", groupCode);
    int32_t recid = 0, position = 0;
    if (m4_ReadFirstLPMain(acc, r, 2, kIxExact, &recid, &position)) {
      const int fField = RecordRowFieldNumber(acc, "Field"), fHide = RecordRowFieldNumber(acc, "Hide"),
                fType = RecordRowFieldNumber(acc, "Type"), fLabel = RecordRowFieldNumber(acc, "Label");
      for (int i = 0, n = MatRowCnt(acc, 1, r); i < n && fField >= 0; i++) {
        bool error = false;
        void* row = MatRowRef(acc, r, i, &error);
        if (!row) break;
        hstring name;
        GetDBStr(static_cast<const hstring*>(F4GetRowFP(acc, fField, row)), name);
        if (std::string(name.data() ? name.data() : "", size_t(name.length())) != field) continue;
        int16_t v;
        if (fHide >= 0) {
          std::memcpy(&v, F4GetRowFP(acc, fHide, row), 2);
          SetInt(rc, img, "ArtMode", v);
        }
        if (fType >= 0) {
          std::memcpy(&v, F4GetRowFP(acc, fType, row), 2);
          SetInt(rc, img, "Custf", v);
        }
        if (fLabel >= 0) {
          hstring label;
          GetDBStr(static_cast<const hstring*>(F4GetRowFP(acc, fLabel, row)), label);
          SetText(rc, img, "f5", std::string(label.data() ? label.data() : "", size_t(label.length())));
        }
        break;
      }
    }
  }
  int w = WNameFind("EditFieldsAccessVClass", CurCompileType());
  if (w <= 0) {
    w = WOpen("EditFieldsAccessVClass", nullptr, 0, short(wn), img);
  } else if (WindowDesc(w)->rs != 0) {
    M4Beep();
  } else if (WindowFile(w) == rc) {
    CopyPost(rc, img, GetRa(w));
    CopyPost(rc, img, GetRa2(w));
  }
  if (w > 0) {
    SelectM4Window(w);
    SetUpdate(short(w), 1, 0);
  }
  return true;
}
