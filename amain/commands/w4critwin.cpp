#include "commands/w4critwin.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "accounting/a4runs.h"
#include "platform/osdesktop.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "commands/w4cmdutil.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4listok.h"
#include "commands/w4listsel.h"
#include "commands/w4listwins.h"
#include "commands/w4menus.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8regtables.h"
#include "forms/g4repgenhooks.h"
#include "lists/u4fielderr.h"
#include "impex/i4import.h"
#include "records/m4locks.h"
#include "winmgr/w4vars.h"
#include "lists/u4strlist.h"
#include "defs/d8usererr.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4rows.h"
#include "base/m4alloc.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "users/u4rcdefaults.h"
#include "winmgr/w4action.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4open.h"
#include "winmgr/w4window.h"
#include "output/r4runreport.h"
#include "winmgr/w4furniture.h"

namespace {

bool IsCriteria(FileDesc2* reg) { return reg && std::strcmp(reg->cname, "RcVc") == 0; }

int16_t IntField(int wn, const char* field) {
  FileDesc2* reg = WindowFile(wn);
  if (!IsCriteria(reg) || !GetRa(wn) || FieldOffset(reg, field) < 0) return 0;
  return F4GetInt(reg, GetRa(wn), field);
}

void SetIntField(FileDesc2* reg, void* image, const char* field, int value) {
  if (reg && image && FieldOffset(reg, field) >= 0) F4SetInt(reg, image, field, int16_t(value));
}

void SetTextField(FileDesc2* reg, void* image, const char* field, const char* value) {
  if (reg && image && FieldOffset(reg, field) >= 0) F4SetStr(reg, image, field, hstring().copyc(value));
}

bool FormDefined(const char* repname) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "FormDefVc") : nullptr;
  if (!reg || FieldOffset(reg, "repname") < 0) return false;
  record form(reg);
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, form.get_dpr(), 0, true, &position, &positionRecid)) {
    hstring name;
    form.get_string("repname", name);
    if (name.length() == int(std::strlen(repname)) && std::memcmp(name.data(), repname, name.length()) == 0)
      return true;
  }
  return false;
}

// The criteria fields the list window hands on.
void Presets(FileDesc2* reg, void* ra, int medium, int jobdf, int custf, const char* cls, const char* proc,
             const char* shortName) {
  SetIntField(reg, ra, "OKmode", 0);
  SetIntField(reg, ra, "Media", medium);
  SetIntField(reg, ra, "JobDf", jobdf);
  SetTextField(reg, ra, "repname", proc);
  SetTextField(reg, ra, "shortname", shortName);
  SetIntField(reg, ra, "Custf", custf);
  SetTextField(reg, ra, "searchstr", "");
  if (FieldOffset(reg, "stoff") >= 0) {
    record r(reg, ra, nullptr);
    r.set_long("stoff", -1);
  }
  SetTextField(reg, ra, "critname", cls);
}

// Runs the criteria window's record with the medium.
void RunCriteria(int wn, int medium) {
  FileDesc2* reg = WindowFile(wn);
  if (!IsCriteria(reg) || !GetRa(wn)) return;
  EFDesel(wn);
  if (!WindowDesc(wn)) return;
  record rc(reg);
  rc.copy(GetRa(wn));
  rc.set_integer("Media", int16_t(medium));
  DoRep3(rc);
}

void RunTo(int wn, int medium) {
  if (!WindowDesc(wn)) return;
  cmdutil::WindowCompany company(wn);
  if (WindowIsNamedClass(short(wn), "RsWClass")) {
    if (FileDesc2* reg = WindowFile(wn)) SetIntField(reg, GetRa(wn), "Media", medium);
    RsWOK(wn);
    return;
  }
  const int type = WindowType(wn);
  if (type == 6 || (medium == 2 && type == 4)) RunCriteria(wn, medium);
}

}  // namespace

int OpenRcW2(int medium, int jobdf, int custf, const char* specClass, const char* procName, const char* shortName) {
  if (!specClass || !specClass[0]) return 0;
  std::string cls = specClass, proc = procName ? procName : "";
  if (cls == "TRRClass" && !FormDefined("TRForm")) {
    cls = "Trans2RClass";
    proc = "Trans2Rn";
  }
  const int front = Wst().frontWn;
  const int ct = front > 0 && WindowDesc(front) ? WindowCompileType(front) : CurCompileType();
  int wn = WNameFind(cls.c_str(), ct);
  if (wn > 0) {
    SelectM4Window(wn);
  } else {
    wn = WOpen(cls.c_str(), nullptr, 0, 0, nullptr);
    if (wn <= 0 || !WindowDesc(wn)) return 0;
    SetupDlg(wn);
    if (!WindowDesc(wn)) return 0;
  }
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  const char* shortText = shortName ? shortName : "";
  if (IsCriteria(reg) && ra) {
    Presets(reg, ra, medium, jobdf, custf, cls.c_str(), proc.c_str(), shortText);
    record saved(reg);
    saved.copy(ra);
    if (ReadRcRecord(saved)) {
      CopyPost(reg, saved.get_dpr(), ra);
    } else {
      Presets(reg, ra, medium, jobdf, custf, cls.c_str(), proc.c_str(), shortText);
      DoRcWDefVals(wn);
    }
    // Saved criteria never change what the list window chose, nor the
    // names of the run (reading them blanks their texts).
    if (WindowDesc(wn) && (ra = GetRa(wn))) {
      SetIntField(reg, ra, "JobDf", jobdf);
      SetIntField(reg, ra, "Custf", custf);
      SetTextField(reg, ra, "repname", proc.c_str());
      SetTextField(reg, ra, "shortname", shortText);
      SetTextField(reg, ra, "critname", cls.c_str());
    }
  }
  if (!WindowDesc(wn)) return 0;
  UpdateRecordData(wn, false);
  SetUpdate(short(wn), 0, 0);
  EFMove(wn, 1);
  CreateControls(wn, 1);
  if (WindowIsNewReportStyle(wn)) RcWOK(short(wn));
  return wn;
}

void RsWOK(int wn) {
  if (!WindowDesc(wn)) return;
  const int row = SelList(wn);
  if (row < 0) return;
  unsigned char text[256] = {0}, second[256] = {0};
  int16_t flag = 0;
  if (!LM4GetCell(wn, row, text, second, &flag)) return;
  if (flag == 2) {
    RsWOpenReport2(hstring().copy_data(reinterpret_cast<const char*>(second + 1), second[0]));
    return;
  }
  char proc[41] = "", spec[41] = "", def[41] = "", shortName[41] = "";
  GetRsWSel(wn, row, proc, spec, def, shortName);
  if (!proc[0]) return;
  if (RsWOKRepGen(wn, proc)) return;
  switch (IntField(wn, "OKmode")) {
    case 1:
      if (spec[0])
        OpenRcW2(IntField(wn, "Media"), IntField(wn, "JobDf"), IntField(wn, "Custf"), spec, proc, shortName);
      break;
    case 2:
      if (!def[0] || std::strcmp(def, "0") == 0)
        Error0(1027);
      else
        OpenNamedView(def, 0, nullptr, 0, 0, 0);
      break;
    case 3:
      DoPrintSel(wn, proc);
      break;
    case 4:
      DoPageSetup(proc);
      break;
    default:
      break;
  }
}

bool RsWOKRepGen(int lw, const char* name) {
  if (!name || !name[0]) return false;
  unsigned char pname[256];
  const size_t n = std::min<size_t>(std::strlen(name), 255);
  pname[0] = static_cast<unsigned char>(n);
  std::memcpy(pname + 1, name, n);
  if (!IsRepGenReport(pname)) return false;
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "RepGenVc") : nullptr;
  if (!reg || FieldOffset(reg, "Code") < 0) return false;
  record definition(reg);
  F4SetStr(reg, definition.get_dpr(), "Code", hstring().copy_data(name, int(n)));
  if (!m4_ReadFirstLPMain(reg, definition.get_dpr(), 1, kIxExact, nullptr, nullptr)) return false;
  // Only a list of reports opens the definition's criteria window.
  if (IntField(lw, "OKmode") == 1) (void)gRepGenHooks.openSpecWindow(reg, definition.get_dpr(), nullptr, true);
  return true;
}

void RsWOpenReport2(const hstring& code) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "RepGenVc") : nullptr;
  if (!reg || code.length() == 0 || FieldOffset(reg, "Code") < 0) return;
  record definition(reg);
  F4SetStr(reg, definition.get_dpr(), "Code", code);
  if (!m4_ReadFirstLPMain(reg, definition.get_dpr(), 1, kIxExact, nullptr, nullptr)) return;
  (void)gRepGenHooks.openSpecWindow(reg, definition.get_dpr(), nullptr, true);
}

void SelDsWMedia(int wn, int medium) {
  if (!WindowDesc(wn)) return;
  if (FileDesc2* reg = WindowFile(wn); IsCriteria(reg)) SetIntField(reg, GetRa(wn), "Media", medium);
  if (gMenuPlatformCalls.markDsWMedia) gMenuPlatformCalls.markDsWMedia(wn);
}

void DoRepToScreen(int wn) { RunTo(wn, 6); }
void DoRepToFile(int wn) { RunTo(wn, 2); }

void GetRcWRepname(const char* specClass, char* out) {
  if (!out) return;
  out[0] = 0;
  for (const Rp2Desc& e : GetRepRecp())
    if (specClass && e.windowClass == specClass) {
      std::snprintf(out, 41, "%s", e.name.c_str());
      return;
    }
}

int CheckAccess(const char* registerName) {
  for (const RegisterEntry& e : GetRegsRecp())
    if (registerName && e.registerName == registerName) return e.state;
  return 0;
}

namespace {

std::string RowShortName(const BlockDesc* block, M4Handle rows, int i) {
  row r(const_cast<BlockDesc*>(block));
  BlockRowGet(block, rows, i, r.get_dpr());
  hstring v;
  r.get_string("shortname", v);
  return std::string(v.data() ? v.data() : "", size_t(v.length()));
}

// Deletes every record of the register filed under the short name (its
// main key begins with it).
void DeleteFiledUnder(const char* registerName, const std::string& shortName) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, registerName) : nullptr;
  if (!reg || FieldOffset(reg, "shortname") < 0) return;
  for (;;) {
    record r(reg);
    r.set_cstring("shortname", shortName.c_str());
    if (!m4_ReadFirstLPMain(reg, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) return;
    hstring v;
    r.get_string("shortname", v);
    if (std::string(v.data() ? v.data() : "", size_t(v.length())) != shortName) return;
    m4_DeletePost(reg, r.get_dpr());
  }
}

}  // namespace

void RsWDel(int wn) {
  if (!WindowDesc(wn)) return;
  const int selected = SelList(wn);
  BlockDesc* block = NameToBlock("RepDefBlock");
  if (selected >= 0 && block && block->kind != 1) {
    unsigned char text[256] = {0}, second[256] = {0};
    int16_t flag = 0;
    if (LM4GetCell(wn, selected, text, second, &flag)) {
      const std::string shortName(reinterpret_cast<const char*>(text + 1), text[0]);
      cmdutil::WindowCompany company(wn);
      M4Handle rows = nullptr;
      if (HBlockNGet(&rows, block)) {
        bool removed = false;
        for (int i = BlockRowCnt(block, rows) - 1; i >= 0; i--) {
          if (RowShortName(block, rows, i) != shortName) continue;
          BlockRowDelete(block, &rows, i);
          removed = true;
          if (FileDesc2* user = gdefsp ? NameToVc(gdefsp, "UserDefRepVc") : nullptr) {
            record r(user);
            r.set_cstring("shortname", shortName.c_str());
            if (m4_ReadFirstLPMain(user, r.get_dpr(), 1, kIxExact, nullptr, nullptr)) {
              DeleteFiledUnder("UserDefRepColumnsVc", shortName);
              DeleteFiledUnder("UserDefRepLinesVc", shortName);
              m4_DeletePost(user, r.get_dpr());
            }
          }
        }
        if (removed) (void)m4_BlockUpdate(block, rows, rows ? HandleSize(rows) : 0, false);
      }
      if (rows) m4free(rows);
    }
  }
  LoadReportList(true);
  if (!WindowDesc(wn)) return;
  SetRsWList(wn);
  SetUpdate(short(wn), 0, 0);
}

namespace {

void FocusField(int wn, const char* field) {
  unsigned char name[64];
  const size_t n = std::strlen(field);
  name[0] = uint8_t(n);
  std::memcpy(name + 1, field, n);
  WindowFieldGoto(wn, WindowFile(wn), nullptr, -1, name, true);
}

}  // namespace

void RepDefOK(int wn) {
  FileDesc2* reg = WindowFile(wn);
  if (!reg || !GetRa(wn)) return;
  cmdutil::WindowCompany company(wn);
  record def(reg);
  def.copy(GetRa(wn));
  hstring shortName, procName;
  def.get_string("shortname", shortName);
  def.get_string("repname", procName);
  if (shortName.length() == 0) {
    FocusField(wn, "shortname");
    Error0(1058);
    return;
  }
  if (procName.length() == 0) {
    FocusField(wn, "repname");
    Error0(1962);
    return;
  }
  BlockDesc* block = NameToBlock("RepDefBlock");
  if (!block || block->kind == 1) return;
  M4Handle rows = nullptr;
  if (!HBlockNGet(&rows, block)) {
    if (rows) m4free(rows);
    return;
  }
  const std::string wanted(shortName.data(), size_t(shortName.length()));
  const int count = BlockRowCnt(block, rows);
  for (int i = 0; i < count; i++)
    if (RowShortName(block, rows, i) == wanted) {
      if (rows) m4free(rows);
      Error0(1545);
      return;
    }
  row r(block);
  r.set_string("shortname", shortName);
  r.set_string("repname", procName);
  BlockRowInsert(block, &rows, count, r.get_dpr());
  const int16_t stored = m4_BlockUpdate(block, rows, rows ? HandleSize(rows) : 0, false);
  if (rows) m4free(rows);
  if (stored == 0) RepDefUpdate(wn);
}

void RepDefUpdate(int wn) {
  {
    cmdutil::WindowCompany company(wn);
    LoadReportList(true);
  }
  for (int w = 1; w <= 100; w++) {
    if (!WindowDesc(w) || !(WindowIsNamedClass(short(w), "RsWClass") || WindowIsNamedClass(short(w), "Rs2WClass")))
      continue;
    if (FileDesc2* reg = WindowFile(w)) SetIntField(reg, GetRa(w), "Custf", 2);
    SetRsWList(w);
    SetUpdate(short(w), 0, 0);
  }
  if (WindowDesc(wn)) WClose(short(wn), 1);
}

void SelectImport(const char* importName, int, const char* folder) {
  const hstring name = hstring().copyc(importName ? importName : "");
  if (!NoLockedItems(name)) {
    Error0(1553);
    return;
  }
  const std::string which = importName ? importName : "";
  if (which == "FullyAutIn" || which == "DirIn") {
    const int wn = WNamedOpen("ImportFileSClass", nullptr);
    if (wn <= 0 || !WindowDesc(wn)) return;
    if (which == "DirIn") PutWnCStr(short(wn), "cdir", folder ? folder : "");
    SetupDlg(wn);
    if (which == "DirIn" && WindowDesc(wn)) {
      ModalAction(wn);
      if (WindowDesc(wn)) WClose(short(wn), 1);
    }
    return;
  }
  (void)DoImport(name, false);
  UpdateBrowses(nullptr);
}
