#include "commands/w4listwins.h"

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "base/m4thread.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "commands/w4cmdutil.h"
#include "commands/w4shell.h"
#include "commands/w4webview.h"
#include "controls/w4control.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "links/l4archive.h"
#include "links/l4reports.h"
#include "lists/u4strlist.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "winmgr/w4company.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

void AddRow(int wn, const std::string& text, int16_t flag = 0) {
  unsigned char t[256], s[1] = {0};
  const size_t n = text.size() > 255 ? 255 : text.size();
  t[0] = uint8_t(n);
  std::memcpy(t + 1, text.data(), n);
  LSetStr(wn, 0, t, s, flag);
}

bool Listed(const std::string& module, int state) { return state != 5 && TestModule(module.c_str()); }

void FillFunctions(int wn, const std::vector<Rp2Desc>& table, bool empty = true) {
  if (empty) LM4DelAllRows(wn);
  for (const Rp2Desc& e : table)
    if (Listed(e.module, e.state)) AddRow(wn, e.title);
}

// Presets of a list window's criteria record.
void Preset(int wn, int media, int okMode, int jobDf = -1, int custf = -1) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra || std::strcmp(reg->cname, "RcVc") != 0) return;
  auto set = [&](const char* field, int value) {
    if (value >= 0 && FieldOffset(reg, field) >= 0) F4SetInt(reg, ra, field, int16_t(value));
  };
  set("Media", media);
  set("OKmode", okMode);
  set("JobDf", jobDf);
  set("Custf", custf);
}

// Enables or disables control cn: its platform record's clickable state.
// The native call is wired when M4ControlActivate has a Qt-free header.
void Activate(int wn, int cn, bool enable) {
  if (acdesc* a = WindowAcd(wn, cn)) a->active = enable ? 1 : 0;
}

bool Is(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

// A new list window is set up by the opening itself.
void OpenList(const char* cls) { (void)OpenNamedView(cls, 0, nullptr, 0, 0, 0); }

}  // namespace

void SetRsWList(int wn) {
  if (!WindowDesc(wn)) return;
  if (!IconListf(wn)) LM4DelAllRows(wn);
  const std::vector<Rp2Desc> own = GetRepRecp();
  std::set<std::string> names;
  bool any = false;
  for (const Rp2Desc& e : own) {
    if (!Listed(e.module, e.state)) continue;
    AddRow(wn, e.title);
    names.insert(e.windowClass);
    any = true;
  }
  // A language with a table of its own still shows the global reports it
  // does not register; the global table is the main language's.
  LangStructType* lang = GetThreadLangStruct();
  LangStructType* cur = GetThreadCurLangStruct();
  SetThreadLangStruct(nullptr);
  SetThreadCurLangStruct(nullptr);
  const std::vector<Rp2Desc> global = GetRepRecp();
  SetThreadLangStruct(lang);
  SetThreadCurLangStruct(cur);
  bool same = global.size() == own.size();
  for (size_t i = 0; same && i < own.size(); i++)
    same = own[i].windowClass == global[i].windowClass && own[i].title == global[i].title;
  if (!same)
    for (const Rp2Desc& e : global)
      if (Listed(e.module, e.state) && (!any || !names.count(e.windowClass))) AddRow(wn, e.title);
  AddRepGenReports(wn, 0);
  SetTablesToReload(wn);
  LM4SetSelect(wn, 0, 0);
}

namespace {

void LengthByte(const std::string& text, unsigned char* out) {
  const size_t n = text.size() > 255 ? 255 : text.size();
  out[0] = uint8_t(n);
  std::memcpy(out + 1, text.data(), n);
}

}  // namespace

void FillArchiveReports(int, handle_dummy_struct** slot) {
  if (!slot) return;
  m4area* rows = NewM4Area();
  int32_t count = 0;
  hstring blankId;
  EmptyNavlinkRecidstr(blankId);
  for (const Rp2Desc& e : GetRepRecp()) {
    if (e.state == 5 || !TestModule(e.module.c_str())) continue;
    unsigned char title[256], proc[256], spec[256];
    LengthByte(e.title, title);
    LengthByte(e.name, proc);
    LengthByte(e.windowClass, spec);
    ArchListRow(rows, 22, title, blankId, hstring(), proc, spec, -1);
    count++;
  }
  ArchiveRepGenReports(nullptr, &count, rows);
  m4area* list = NewM4Area();
  const unsigned char be[4] = {uint8_t(uint32_t(count) >> 24), uint8_t(uint32_t(count) >> 16),
                               uint8_t(uint32_t(count) >> 8), uint8_t(count)};
  AddToM4Area(list, be, 4);
  hstring bytes;
  M4AreaToHStr(rows, bytes);
  AddToM4Area(list, bytes.data(), bytes.length());
  if (*slot && *slot != reinterpret_cast<handle_dummy_struct*>(intptr_t(-1))) m4free(*slot);
  *slot = M4AreaToHandle(list);
  FreeM4Area(rows);
  FreeM4Area(list);
}

void SetDsWList(int wn) {
  if (!WindowDesc(wn)) return;
  FillFunctions(wn, GetDocRecp());
  AddUserDefinedDocuments(wn, 0);
  SetTablesToReload(wn);
  LM4SetSelect(wn, 0, 0);
}

static void FillAndSelect(int wn, const std::vector<Rp2Desc>& table, bool reload) {
  if (!WindowDesc(wn)) return;
  FillFunctions(wn, table);
  if (reload) SetTablesToReload(wn);
  LM4SetSelect(wn, 0, 0);
}

void SetEsWList(int wn, bool reload) { FillAndSelect(wn, GetEcwRecp(), reload); }
void SetIsWList(int wn, bool reload) { FillAndSelect(wn, GetIcwRecp(), reload); }
void SetMsWList(int wn, bool reload) { FillAndSelect(wn, GetMcwRecp(), reload); }

void SetupList(int wn, bool all, const char* module) {
  if (!WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  const std::string only = module ? module : "";
  for (const StDesc& e : GetStRecp()) {
    if (e.state == 5) continue;
    if (!all && !(only.empty() ? TestModule(e.module.c_str()) : e.module == only)) continue;
    AddRow(wn, e.title);
  }
  SetTablesToReload(wn);
  LM4SetSelect(wn, 0, 0);
}

void SetRegsWList(int wn) {
  if (!WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  if (GetThreadCompno() > 0 && CurDBisOpen())
    for (const RegisterEntry& e : GetRegsRecp())
      if (Listed(e.module, e.state) && e.state != 9) AddRow(wn, e.firstTitle);
  LM4SetSelect(wn, 0, 0);
}

void SetModWList(int wn, int kind) {
  if (!WindowDesc(wn)) return;
  const std::string current = CurrentModule();
  for (const ModDesc& e : GetModsRecp()) {
    if (e.type != kind || e.state != 1) continue;
    AddRow(wn, e.name, e.code == current ? 1 : 0);
  }
  LM4SetSelect(wn, 0, 0);
}

int ControlForField(int wn, const char* fieldName) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->r4 || !reg || !fieldName) return -1;
  const int fo = FieldOffset(reg, fieldName);
  if (fo < 0) return -1;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (cd && cd->fieldOffset == fo) return i;
  }
  return -1;
}

void M4ValButStat(int wn, int flag) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->r4 || !reg) return;
  const int fo = FieldOffset(reg, "Custf");
  if (fo < 0) return;
  const int count = WdCnt(d->r4, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (!cd || cd->fieldOffset != fo || cd->value[0] != 2 || !TileVis(wn, cd->tile)) continue;
    acdesc* a = WindowAcd(wn, i);
    if (a && a->native) Activate(wn, i, flag == 0);
  }
}

void SetupDlg(int wn) {
  if (!WindowDesc(wn)) return;
  if (Is(wn, "BusOrgWClass")) {
    for (const char* device : {"DoraDozo", "B-Pad", "iPhone", "Nokia Communicator", "Nokia E60", "Nokia E61",
                               "Nokia E70", "Nokia E90", "Nokia N71", "Nokia N80", "Nokia N82", "Nokia 7710",
                               "Pocket PC", "Pocket PC Landscape"})
      AddRow(wn, device);
    LM4SetSelect(wn, 0, 0);
  }
  if (Is(wn, "RegsWClass")) SetRegsWList(wn);
  if (Is(wn, "ModWClass")) SetModWList(wn, 0);
  if (Is(wn, "VelmoraWClass")) SetModWList(wn, 1);
  if (Is(wn, "RolesWClass")) SetModWList(wn, 2);
  if (Is(wn, "EsWClass")) {
    Preset(wn, 2, 1);
    SetEsWList(wn, false);
  }
  if (Is(wn, "IsWClass")) {
    Preset(wn, 2, 1);
    SetIsWList(wn, false);
  }
  if (Is(wn, "MsWClass")) {
    Preset(wn, 2, 1);
    SetMsWList(wn, false);
  }
  if (Is(wn, "ImpsWClass")) {
    Preset(wn, 2, 2);
    SetEsWList(wn, false);
  }
  if (Is(wn, "RsWClass") || Is(wn, "Rs2WClass")) {
    Preset(wn, 6, 1, 1, 1);
    SetRsWList(wn);
    M4ValButStat(wn, WindowDefined("RepDefClass", 0) ? 0 : 255);
  }
  if (Is(wn, "DsWClass")) {
    Preset(wn, 1, 1, 0);
    SetDsWList(wn);
  }
  if (Is(wn, "SelectUserForEmailAddrWClass")) SetSelectUserForEmailAddrWClassList(short(wn));
  if (Is(wn, "SetupClass")) SetupList(wn, false, nullptr);
  if (Is(wn, "SetupAllClass")) SetupList(wn, true, nullptr);
  if (Is(wn, "WelcomeWClass") && GetFirstCompany() == -2) {
    const int cn = ControlForField(wn, "flags[0]");
    if (cn >= 0) Activate(wn, cn, false);
  }
  if (WindowDesc(wn)) DoWASetupDlg(wn);
}

void ActivateReportList(int) {
  const int wn = OpenNamedView("RsWClass", 0, nullptr, 0, 0, 0);
  if (wn <= 0 || !WindowDesc(wn)) return;
  SetTablesToReload(wn);
  SetUpdate(short(wn), 0, 0);
}

void ActivateDocumentList(int) { OpenList("DsWClass"); }
void ActivateSetupList(int) { OpenList("SetupClass"); }
void ActivateRegistersList(int) { OpenList("RegsWClass"); }
void ActivateRegsList(int) { OpenList("RegsWClass"); }
void ActivateImportList(int) { OpenList("IsWClass"); }
void ActivateExportList(int) { OpenList("EsWClass"); }
void ActivateMaintList(int) { OpenList("MsWClass"); }

void DoSetupAllClassMenu(short wn, short item) {
  if (!WindowDesc(wn)) return;
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  auto setF1 = [&](const std::string& text) {
    if (reg && ra && std::strcmp(reg->cname, "RcVc") == 0 && FieldOffset(reg, "f1") >= 0)
      F4SetStr(reg, ra, "f1", hstring().copyc(text.c_str()));
  };
  if (item == 1) {
    setF1("");
    SetupList(wn, true, nullptr);
    return;
  }
  const std::vector<ModDesc> modules = GetModsRecp();
  if (item < 2 || size_t(item - 2) >= modules.size()) return;
  const ModDesc& m = modules[size_t(item - 2)];
  SetupList(wn, false, m.code.c_str());
  setF1(m.code);
}
