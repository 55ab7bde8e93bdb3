#include "output/r4repprint.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/oswindows.h"
#include "base/m4filelock.h"  // M4Rect
#include "base/m4threadmaps.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4shell.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "defs/d8usererr.h"
#include "engine/d4desc.h"
#include "base/m4thread.h"
#include "forms/g4docinsp.h"
#include "forms/g4repgenhooks.h"
#include "lists/u4rights.h"
#include "accounting/a4runs.h"
#include "output/r4comperrs.h"
#include "output/r4jobarea.h"
#include "output/r4media.h"
#include "output/r4outops.h"
#include "output/r4repkeys.h"
#include "output/r4repobj.h"
#include "output/r4reppaint.h"
#include "output/r4reptrack.h"
#include "output/r4repwinhooks.h"
#include "output/r4runreport.h"
#include "output/r4screenlines.h"
#include "records/m4companies.h"
#include "records/m4companyfmt.h"
#include "records/m4record.h"
#include "vm/m4areas.h"
#include "wire/c4writers.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4title.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// The window's record area as a record of its register; null without one.
std::unique_ptr<record> RepWindowRecord(int wn) {
  FileDesc2* reg = WindowFile(wn);
  void* image = GetRa(wn);
  if (!reg || !image) return nullptr;
  auto rc = std::make_unique<record>(reg);
  rc->copy(image);
  return rc;
}

// The thread's report record and export code-page map for a while; the
// ones the thread had come back.
struct RepPrintRecordScope {
  RepPrintRecordScope() : map(ThreadExportMap()), media(CurrentMedia()) {
    if (record* had = ThreadReportCriteria()) saved = std::make_unique<record>(*had);
  }
  ~RepPrintRecordScope() {
    SetThreadReportCriteria(saved.get());
    SetMedia(media);
    SetThreadExportMap(map);
  }
  std::unique_ptr<record> saved;
  const uint8_t* map;
  short media;
};

// The height of the output row that row i starts: the distance to the
// next line (to a divider's line + 3), 15 when none follows.
int16_t ReplayRowHeight(const std::vector<ScreenRepRow>& rows, size_t i) {
  const int32_t line = rows[i].displayLine;
  for (size_t k = i + 1; k < rows.size(); k++) {
    const ScreenRepRow& r = rows[k];
    if (r.kind == kScreenRowImage || r.displayLine == line) continue;
    return int16_t(r.displayLine - line + (r.kind == kScreenRowDivider ? 3 : 0));
  }
  return 15;
}

void ReplayRows(int wn) {
  const std::vector<ScreenRepRow> rows = ScreenRepRows(wn);
  const bool objects = SendRepObjs();
  int16_t lineNumber = -1;
  bool header = true, open = false;
  int32_t previous = -1000;
  for (size_t i = 0; i < rows.size(); i++) {
    const ScreenRepRow& r = rows[i];
    if (r.kind == kScreenRowImage) continue;
    if (header && r.displayLine >= 0) {
      HdEnd();
      header = false;
    }
    if (r.kind == kScreenRowDivider) {
      if (open && !header) End2Format();
      const int32_t from = ScreenColumnPosition(wn, r.column), to = ScreenColumnPosition(wn, r.column2);
      Dividr2(int16_t(from), int16_t(to), int16_t(r.pattern));
      previous = r.displayLine;
      open = false;
      continue;
    }
    if (r.displayLine != previous) {
      if (open && !header) End2Format();
      lineNumber++;
      if (!header) {
        StartFormat(ReplayRowHeight(rows, i));
        open = true;
      }
    }
    if (header) {
      if (r.column == 0)
        HdLeft(lineNumber, r.text);
      else
        HdRight(lineNumber, r.text);
    } else {
      OutCell cell;
      cell.column = r.column;
      cell.column2 = r.column2;
      cell.right = r.right;
      cell.overstrike = r.overstrike;
      cell.wrap = r.wrap;
      cell.fixed = r.fixed;
      cell.unpack = false;
      cell.style = r.style;
      cell.mirror = -1;
      cell.spare = true;
      if (objects) {
        cell.action = r.action;
        cell.actionArg = r.actionArg;
        SendOutStr(cell, r.text);
      } else {
        DoOutStr(cell, r.text);
      }
    }
    previous = r.displayLine;
  }
  if (header) HdEnd();
  else if (open) End2Format();
}

// The report's own title, which the job start keeps in the window (its
// browse key); the shown title adds the company and is for the title bar
// only. A window without one gives its shown title.
std::string RepWindowTitle(int wn) {
  const WindDesc* d = WindowDesc(wn);
  if (d && d->browseKey[0] > 0) return std::string(reinterpret_cast<const char*>(d->browseKey + 1), d->browseKey[0]);
  char t[256] = {0};
  GetWindowTitle(short(wn), t);
  return std::string(t + 1, size_t(static_cast<unsigned char>(t[0])));
}

// The report-generator definition the window keeps ("RepGenRecord"); null
// without one.
std::unique_ptr<record> RepGenDefinition(int wn) {
  FileDesc2* reg = NameToVc(nullptr, "RepGenVc");
  if (!reg) return nullptr;
  auto def = std::make_unique<record>(reg);
  if (!GetWnRecord(short(wn), "RepGenRecord", reg, def->get_dpr(), nullptr)) return nullptr;
  return def;
}

void* RepWindowPoolCopy(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d && d->vars ? DupVarPool(d->vars) : nullptr;
}

}  // namespace

void ScreenRepPrint(int wn, int16_t medium, bool noPrintJob, bool checkAccess) {
  if (!WindowDesc(wn)) return;
  const RepPrintRecordScope scope;
  std::unique_ptr<record> rc = RepWindowRecord(wn);
  if (rc && rc->field_offset("Media") >= 0) rc->set_integer("Media", medium);
  SetThreadReportCriteria(rc.get());
  SetThreadRepCancel(0);
  SetMedia(medium);
  if (checkAccess && rc && !CheckReportAccess(*rc)) return;
  if (medium == 1 && !OSCanPrint()) {
    Error0(1984);
    return;
  }
  std::string codePage;
  PreStartJob(codePage, medium);
  if (GetThreadRepCancel()) return;
  // The replay's own medium: the job start must not take it for the
  // report record's screen.
  SetMedia(medium);
  StartReportTJob(RepWindowTitle(wn), false);
  const WindDesc* d = WindowDesc(wn);
  if (SendRepObjs()) {
    for (int16_t i = 0; i < 10; i++) SetRepColBiDi(i, d->cra[i], d->craMirr[i]);
  } else {
    for (int16_t i = 2; i < 10; i++) Do_SetRepCol(i, d->cra[i], d->craMirr[i]);
  }
  ReplayRows(wn);
  End2Job();
  (void)noPrintJob;  // the print layer's recorded output: none here yet
}

void RerunRepOnMedium(int wn, int16_t medium) {
  std::unique_ptr<record> rc = RepWindowRecord(wn);
  if (!rc) return;
  if (rc->field_offset("Media") >= 0) rc->set_integer("Media", medium);
  if (CheckReportAccess(*rc)) DoRep3(*rc);
}

void OpenRepSpecWindow(int wn) {
  if (!WindowDesc(wn)) return;
  std::unique_ptr<record> rc = RepWindowRecord(wn);
  if (std::unique_ptr<record> def = RepGenDefinition(wn)) {
    hstring name;
    if (rc && rc->field_offset("shortname") >= 0) rc->get_string("shortname", name);
    const std::string shortName(name.data() ? name.data() : "", size_t(name.length()));
    if (RepGenReportAccess(shortName) != 5) {
      (void)gRepGenHooks.openSpecWindow(def->get_fnr(), def->get_dpr(), RepWindowPoolCopy(wn), false);
      CloseCmd(wn, false);
      return;
    }
  }
  hstring critname;
  if (rc && rc->field_offset("critname") >= 0) rc->get_string("critname", critname);
  const std::string cls(critname.data() ? critname.data() : "", size_t(critname.length()));
  if (cls.empty() || !rc || ReportAccessLevel(*rc) == 5 || WindowDesc(wn)->accesslevel == 5) {
    M4Beep();
    return;
  }
  const int opened = OpenNamedView(cls.c_str(), 0, rc->get_dpr(), 0, 0, 0);
  if (opened > 0 && WindowDesc(opened)) {
    EFDesel(opened);
    SetUpdate(short(opened));
    EFGoto(short(opened), 1, 0);
  }
  CloseCmd(wn, false);
}

void DoRecalcReport(int wn) {
  if (!WindowDesc(wn)) return;
  // The report's new window opens where this one is (only for this run).
  M4Rect place{};
  GetWrt(wn, &place);
  int16_t* at = ThreadPrintJob().reopenRect;
  const auto keep = [at, place] {
    at[0] = place.top, at[1] = place.left, at[2] = place.bottom, at[3] = place.right;
  };
  const auto forget = [at] { at[0] = at[1] = at[2] = at[3] = -1; };
  if (std::unique_ptr<record> def = RepGenDefinition(wn)) {
    if (CompanyProgMode(WindowCompany(wn), 0) != 0) {
      (void)gRepGenHooks.openSpecWindow(def->get_fnr(), def->get_dpr(), RepWindowPoolCopy(wn), false);
      CloseCmd(wn, false);
    } else {
      keep();
      gRepGenHooks.generateReport(wn);
      forget();
    }
    return;
  }
  const int16_t saved = SetTempCompany(int16_t(WindowCompany(wn)));
  keep();
  std::unique_ptr<record> rc = RepWindowRecord(wn);
  ThreadPrintJob().yPos = 0;
  CloseCmd(wn, false);
  if (rc) DoRep3(*rc);
  forget();
  ResetTempCompany(saved);
}

void RepWsmItem(int16_t wn, int32_t item) {
  if (!WindowDesc(wn)) return;
  int16_t medium = 0;
  switch (item) {
    case 57: DoRecalcReport(wn); return;
    case 58: RerunRepOnMedium(wn, 1); return;
    case 59: OpenRepSpecWindow(wn); return;
    case 73: RerunRepOnMedium(wn, 20); return;
    case 75: medium = 2; break;
    case 76: medium = 16; break;
    case 77: medium = 22; break;
    case 78: medium = 27; break;
    case 79: medium = 21; break;
    case 80: medium = 5; break;
    case 81: medium = 20; break;
    default: return;
  }
  if (record* rc = ThreadReportCriteria(); rc && rc->field_offset("Media") >= 0) rc->set_integer("Media", medium);
  ScreenRepPrint(wn, medium, false, true);
}

void InstallRepWinSeams() {
  RepWinHooks& h = gRepWinHooks;
  h.rep2Hit = Rep2Hit;
  h.endTrackRep = EndTrackRep;
  h.handleRepWKey = HandleRepWKey;
  h.repWOK = RepWOK;
  h.drillDown = DrillDownRepString;
  h.print = ScreenRepPrint;
  h.opsItem = RepWsmItem;
  h.replay = DoRepObj;
  h.upDocPreFix = UpDocPreFix;
  h.docInspectorOK = DocInspectorOK;
  h.docOpsItem = DocWindowOpsItem;
  h.docPageSetup = DoDocPageSetup;
  InstallCompileErrorReport();
}
