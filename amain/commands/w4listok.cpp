#include "commands/w4listok.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4threadmaps.h"
#include "commands/w4buttons.h"
#include "commands/w4closecmd.h"
#include "commands/w4cmdutil.h"
#include "commands/w4comm.h"
#include "commands/w4critwin.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4okcmd.h"
#include "commands/w4shell.h"
#include "controls/w4butstate.h"
#include "controls/w4fields.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "links/l4reports.h"
#include "lists/u4fielderr.h"
#include "lists/u4regwindow.h"
#include "lists/u4rlselect.h"
#include "defs/d8usererr.h"
#include "records/m4record.h"
#include "records/m4fields.h"
#include "records/m4fieldtext.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4blocks.h"
#include "lists/u4iconlist.h"
#include "lists/u4strlist.h"
#include "lists/u4strsel.h"
#include "output/r4expfiles.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4runreport.h"
#include "wire/c4writers.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4window.h"
#include "output/r4runreport.h"
#include "accounting/a4runs.h"
#include "impex/i4runs.h"
#include "impex/i4qslfiles.h"
#include "impex/i4clientbackup.h"
#include "accounting/m4textbackup.h"
#include "links/l4clientreqs.h"
#include "defs/d8lang.h"
#include "records/m4fielderr.h"
#include "lists/u4rights.h"
#include "records/m4dbread.h"
#include "engine/d4key.h"

namespace {

bool IsClass(int wn, const char* cls) { return WindowIsNamedClass(short(wn), cls); }

// The window's filter text: the text of its search field.
std::string FilterText(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return "";
  return std::string(reinterpret_cast<const char*>(d->efstr + 1), d->efstr[0]);
}

bool Listed(const std::string& module, int state, const std::string& title, const std::string& filter) {
  if (state == 5) return false;
  if (!module.empty() && !TestModule(module.c_str())) return false;
  return filter.empty() || strcasestr(title.c_str(), filter.c_str()) != nullptr;
}

// The entry the row shows in a list of registrations with the window's
// filter applied; none for no row or a row past the end.
std::optional<Rp2Desc> ListedEntry(int wn, const std::vector<Rp2Desc>& entries, int row) {
  if (row < 0 || !WindowDesc(wn)) return std::nullopt;
  const std::string filter = FilterText(wn);
  int n = 0;
  for (const Rp2Desc& e : entries)
    if (Listed(e.module, e.state, e.title, filter) && n++ == row) return e;
  return std::nullopt;
}

}  // namespace

bool SelectionOK(int wn, bool shift) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return false;
  switch (d->seltype) {
    case 2:
      DoOK2(wn, shift, false, kOkList);
      return true;
    case 1:
      if (d->curcd) return false;
      ControlOK(wn, d->hit, shift);
      return true;
    default:
      return false;
  }
}

void DoSlistOK(int wn, bool shift) {
  cmdutil::WindowCompany company(wn);
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  if (shift || d->rs == kRsListSearch) {
    DoSearch(wn, shift);
  } else if (RLTestSelection(wn)) {
    SetPaste(wn);
  } else if (WindowHasStringList(wn) && SelList(wn) >= 0) {
    // A list of names (fields, keys, sets) has no records: the picked
    // row's text is what goes into the mother's field.
    unsigned char text[256], tag[256];
    int16_t flag = 0;
    GetSelectedSLData(wn, text, tag, &flag);
    hstring name;
    name.copy_data(reinterpret_cast<const char*>(text + 1), text[0]);
    if (name.length() > 0) {
      PasteFromWn(wn, name, false);
      Wst().dialogFinished = true;
    } else {
      DoSearch(wn, shift);
    }
  } else {
    DoSearch(wn, shift);
  }
}

namespace {

// A text backup asked for at a client of a server: the database is the
// server's, which writes the backup; its text comes back into the file
// chosen here. The empty file the choice created goes first, so that a
// backup that fails leaves nothing under the chosen name.
void RunBackupAtServer(record& spec) {
  const std::string chosen = ScriptExportFileName();
  if (GetThreadExportFile() >= 0) CloseQSLFile();
  struct stat st;
  if (!chosen.empty() && lstat(chosen.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0)
    (void)unlink(chosen.c_str());
  (void)RunClientTextBackup(spec, chosen);
}

// Runs the export the criteria record names. With prepare, and
// unless the output goes out as report objects, its job is prepared first
// by the record's medium as a report's is (the export file asked for and
// created, a text medium's code page), the record being the thread's
// report record meanwhile; a choice cancelled there runs nothing. The
// thread's report record, medium and export map come back afterwards.
void RunExport(record& spec, bool prepare) {
  if (!prepare) {
    (void)DoExport2(spec, std::string(), false);
    return;
  }
  const uint8_t* const savedMap = ThreadExportMap();
  const short savedMedia = CurrentMedia();
  std::unique_ptr<record> had = ExchangeThreadReportCriteria(std::make_unique<record>(spec));
  SetThreadRepCancel(0);
  const bool hadFile = GetThreadExportFile() >= 0;
  if (!SendRepObjs()) {
    std::string codePage;
    PreStartJob(codePage, short(FieldInteger(spec, "Media")));
  }
  hstring repname;
  if (spec.field_offset("repname") >= 0) spec.get_string("repname", repname);
  if (!GetThreadRepCancel() && IsTextBackupExport(repname) && CompanyProgMode(GetThreadCompno(), 0) == 3)
    RunBackupAtServer(spec);
  else if (!GetThreadRepCancel())
    (void)DoExport2(spec, std::string(), false);
  // A file prepared here that the export's end left open (an export that
  // wrote elsewhere) is closed with it: the thread's next job asks again.
  if (!hadFile && GetThreadExportFile() >= 0) CloseQSLFile();
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) SetThreadExportMap(savedMap);
  (void)ExchangeThreadReportCriteria(std::move(had));
  SetMedia(savedMedia);
}

}  // namespace

void EsWOK(int wn, int row) {
  const std::optional<Rp2Desc> e = ListedEntry(wn, GetEcwRecp(), row);
  if (!e) return;
  if (!e->windowClass.empty() && e->windowClass != "0") {
    OpenRcW(wn, e->windowClass.c_str(), e->name.c_str(), nullptr);
    return;
  }
  // No specification window: the export runs at once with the medium
  // and the job dialog setting of the list's record.
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (!rc) return;
  record spec(rc);
  if (FileDesc2* reg = WindowFile(wn)) {
    record from(reg);
    from.copy(GetRa(wn));
    SetFieldInteger(spec, "Media", FieldInteger(from, "Media"));
    SetFieldInteger(spec, "JobDf", FieldInteger(from, "JobDf"));
  }
  SetFieldText(spec, "repname", e->name);
  RunExport(spec, true);
}

void IsWOK(int wn, int row) {
  const std::optional<Rp2Desc> e = ListedEntry(wn, GetIcwRecp(), row);
  if (!e) return;
  if (!e->windowClass.empty() && e->windowClass != "0" && e->windowClass != e->name) {
    OpenRcW(wn, e->windowClass.c_str(), e->name.c_str(), nullptr);
    return;
  }
  // No criteria to ask: the file is asked for and imported at once, by
  // the import kind of the list's record.
  int medium = 2;
  if (FileDesc2* reg = WindowFile(wn)) {
    record from(reg);
    from.copy(GetRa(wn));
    if (from.field_offset("Media") >= 0) medium = int(FieldInteger(from, "Media"));
  }
  SelectImport(e->name.c_str(), medium, "");
}

void MsWOK(int wn, int row) {
  if (const std::optional<Rp2Desc> e = ListedEntry(wn, GetMcwRecp(), row))
    OpenRcW(wn, e->windowClass.c_str(), e->name.c_str(), nullptr);
}

void EcWOK(int wn, bool prepare) {
  cmdutil::WindowCompany company(wn);
  EFDesel(wn);
  if (StaysAtRefusedField(wn)) return;
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  if (!reg || std::strcmp(reg->cname, "RcVc") != 0) return;
  // The export runs on a copy: closing the window frees its record.
  record spec(reg);
  spec.copy(GetRa(wn));
  ThreadFieldError() = FieldErrorLocation{};
  if (!WCheckExport(spec)) {
    // A refused criterion: the focus goes to the field the check named.
    const FieldErrorLocation at = ThreadFieldError();
    if (at.field >= 0) EFFnGoto(wn, at.field, at.row, at.rowField);
    if (WindowDesc(wn)) SetUpdate(short(wn));
    return;
  }
  CloseCmd(wn, false);
  // No path given: the prepared job's file, else the one the export's
  // routine names.
  RunExport(spec, prepare);
}

namespace {

// Runs a report from its criteria record when the user may run it, else
// tells him it is closed to him; then asks for the toolbar to be redrawn.
void RunReportSpec(record& spec) {
  SetFieldInteger(spec, "tpe", 0);
  if (CheckReportAccess(spec)) {
    DoRep3(spec);
  } else {
    hstring name;
    if (spec.field_number("repname") >= 0) spec.get_as_string("repname", name);
    TellRunNotAllowed(std::string(name.data() ? name.data() : "", size_t(name.length())));
  }
  SetToolbarRefresh();
}

// A set of reports: the set window closes and every stored specification
// of the set (the "RcVc" records of the subset "ReportSet:" and the set's
// code) runs with the set window's medium.
void RunReportSet(int wn) {
  EFDesel(wn);
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  if (!reg) return;
  record set(reg);
  set.copy(GetRa(wn));
  const int media = FieldInteger(set, "Media");
  const std::string code = FieldText(set, "f1");
  CloseCmd(wn, false);
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  KeyDesc* key = nullptr;
  // An application's register without the set key has no stored sets.
  if (!rc || !GetCurKeyKdp(rc, "ReportSet", &key, false, false)) return;
  const std::string keyName = "ReportSet:" + code;
  record spec(rc);
  int32_t position = -1, recid = -1;
  while (m4_LoopCKey(rc, keyName.c_str(), spec.get_dpr(), 0, true, &position, &recid)) {
    record run(rc);
    run.copy(spec);
    SetFieldInteger(run, "Media", media);
    if (FieldInteger(run, "OKmode") == 0) RunReportSpec(run);
    if (FieldInteger(run, "Media") == 21) UpdateAllArchives();
  }
}

}  // namespace

void RcWOK(short wn) {
  if (!WindowDesc(wn)) return;
  if (IsClass(wn, "BankRecWClass") || IsClass(wn, "NLBudgetWClass") || IsClass(wn, "PlannedPaymentsWClass")) return;
  cmdutil::WindowCompany company(wn);
  if (IsClass(wn, "ReportSetRClass")) {
    RunReportSet(wn);
    return;
  }
  EFDesel(wn);
  if (StaysAtRefusedField(wn)) return;
  FileDesc2* reg = WindowDesc(wn) ? WindowFile(wn) : nullptr;
  if (!reg || std::strcmp(reg->cname, "RcVc") != 0) return;
  record spec(reg);
  spec.copy(GetRa(wn));
  // An application's own register need not have every field the run
  // reads or sets: a missing one reads as 0 and is not written.
  if (FieldInteger(spec, "OKmode") == 0) {
    SetFieldInteger(spec, "Mirrorf", WindowIsMirrored(short(wn)) ? 1 : 0);
    // Handhelds keep the window, and with reports shown inside their
    // specification window the window is where the report goes.
    const int ct = WindowCompileType(wn);
    const bool inside = gbasep && gbasep->sw.newReportWindows;
    if (ct != 12 && ct != 13 && !inside) CloseCmd(wn, false);
    ToolWEnabling(0);
    const bool target = inside && WindowDesc(wn);
    if (target) SetThreadReportWindow(wn);
    RunReportSpec(spec);
    // A run that ended no screen job leaves the window as the target:
    // the thread's next report would go into it.
    if (target && ThreadReportWindow() == wn) SetThreadReportWindow(0);
  }
  if (FieldInteger(spec, "Media") == 21) UpdateAllArchives();
}

void SetupOK(int wn, int row, bool all) {
  if (row < 0 || !WindowDesc(wn)) return;
  const std::string filter = FilterText(wn);
  std::string module;
  if (all) {
    // A register without "f1" names no module: every module's settings.
    if (FileDesc2* reg = WindowFile(wn)) {
      record spec(reg);
      spec.copy(GetRa(wn));
      module = FieldText(spec, "f1");
    }
  }
  int n = 0;
  for (const StDesc& e : GetStRecp()) {
    if (e.state == 5) continue;
    if (all ? (!module.empty() && e.module != module) : (!e.module.empty() && !TestModule(e.module.c_str())))
      continue;
    if (!filter.empty() && !strcasestr(e.title.c_str(), filter.c_str())) continue;
    if (n++ != row) continue;
    if (e.windowClass.empty()) return;
    if (!WNameWcdp(e.windowClass.c_str(), WindowCompileType(wn))) {
      ErrorC1(1374, e.windowClass.c_str());
      return;
    }
    const int nw = OpenNamedView(e.windowClass.c_str(), 0, nullptr, 0, 0, 0);
    if (WindDesc* d = nw > 0 ? WindowDesc(nw) : nullptr) d->accesslevel = e.state;
    return;
  }
}

void Rs2WAfter(int wn, int code) {
  if (code == 3) DoNew(wn);
}

namespace {

// Whether the window's active edit field is the one named: bound to the
// register field of that name, or an unbound field of that name.
bool ActiveFieldNamed(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = d ? static_cast<const Cdesc*>(d->curcd) : nullptr;
  if (!cd) return false;
  if (cd->fieldOffset >= 0) {
    FileDesc2* reg = WindowFile(wn);
    return reg && FieldOffset(reg, name) == cd->fieldOffset;
  }
  const size_t n = std::strlen(name);
  return cd->pUnboundName[0] == n && std::memcmp(cd->pUnboundName + 1, name, n) == 0;
}

}  // namespace

void ComWOK(int wn) {
  if (!WindowDesc(wn)) return;
  int64_t method = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "LocalMachineBlock", "PreferredCallingMethod", &method)) method = 0;
  int row = SelList(wn);
  if (row < 0) {
    if (ActiveFieldNamed(wn, "dial")) {
      ComWSkype(wn);
      return;
    }
    row = 0;
  }
  unsigned char text[256] = {0}, second[256] = {0};
  int16_t kind = 0;
  if (!LM4GetCell(wn, row, text, second, &kind)) return;
  switch (kind) {
    case 0:
    case 5:
      if (method == 0 || method == 1) ComWSkype(wn);
      else if (method == 2) ComWCall(wn, 6);
      else if (method >= 3 && method <= 6) ComWCall(wn, 16);
      else if (method == 20) ComWCall(wn, 20);
      break;
    case 1:
      ComWSkype(wn);
      break;
    case 2:
      ComWEmail(wn);
      break;
    case 3:
      ComWSkypeChat(wn);
      break;
    case -1:
    case -2: {
      // The contact row shows the contact's name and keeps its record's
      // identifier as its value; a row a script added with the identifier
      // as its text has no value.
      hstring id;
      if (second[0] > 0)
        id.copy_data(reinterpret_cast<const char*>(second + 1), second[0]);
      else
        id.copy_data(reinterpret_cast<const char*>(text + 1), text[0]);
      OpenRecidStrWindow(wn, id, 0);
      break;
    }
    default:
      break;
  }
}

namespace {

// The selected icon of a conference window (the selected number less the
// first visible icon); false when none or not readable.
bool SelectedConfIcon(int wn, unsigned char* name, int32_t* target, int16_t* access, int16_t* kind) {
  WindDesc* d = WindowDesc(wn);
  if (!d || d->iconPos < 0) return false;
  const int first = d->controls.empty() ? 0 : d->controls[0].scroll;
  return GetConf2WIcn(wn, d->iconPos - first, nullptr, nullptr, name, target, access, kind);
}

}  // namespace

bool ConfWUp(int wn) {
  int32_t target = 0;
  int16_t access = 0, kind = 0;
  if (!SelectedConfIcon(wn, nullptr, &target, &access, &kind)) return false;
  if (access == 0 || kind != 4) return false;
  WindDesc* d = WindowDesc(wn);
  // The folder shown is kept as the subset and as the name argument, which
  // Up reads to climb back.
  const std::string folder = std::to_string(target);
  d->iconPos = 0;
  d->subset.copyc(folder.c_str());
  d->namearg.copyc(folder.c_str());
  if (d->controls.empty()) d->controls.resize(1);
  d->controls[0].scroll = 0;
  WindowLoadNeeded(wn);
  return true;
}

void ConferenceOK(int wn) {
  cmdutil::WindowCompany company(wn);
  WindDesc* d = WindowDesc(wn);
  if (!d || d->iconPos < 0 || GetThreadSendLevel() != 0 || !CurDBisOpen()) return;
  unsigned char name[256] = {0};
  int32_t target = 0;
  int16_t access = 0, kind = 0;
  if (!SelectedConfIcon(wn, name, &target, &access, &kind)) return;
  if (access == 0 || access == 5) return;
  if (kind == 4) {
    ConfWUp(wn);
    return;
  }
  if (kind == 6) {
    OpenConfArchive(wn, target);
    return;
  }
  const std::string filter = GetWindowSelectString(wn);
  const int nw = OpenNamedViewSubset(-1, "MailLClass", nullptr, 0, 0, std::to_string(target).c_str(),
                                     filter.c_str(), false, false, true);
  if (WindDesc* n = nw > 0 ? WindowDesc(nw) : nullptr) n->accesslevel = access;
}
