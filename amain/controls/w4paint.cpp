#include "controls/w4paint.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/osmouse.h"
#include "platform/osreport.h"
#include "platform/ostext.h"
#include "base/m4alloc.h"
#include "platform/oswindows.h"
#include "platform/oswindraw.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "controls/w4butstate.h"
#include "controls/w4control.h"
#include "controls/w4ctlrect.h"
#include "controls/w4labels.h"
#include "controls/w4msgwin.h"
#include "controls/w4paintctl.h"
#include "controls/w4paintframes.h"
#include "controls/w4painthooks.h"
#include "controls/w4paintimg.h"
#include "controls/w4paintstat.h"
#include "controls/w4repaint.h"
#include "controls/w4scroll.h"
#include "defs/d8controls.h"
#include "defs/d8windef.h"
#include "forms/g4docpre.h"
#include "forms/g4paintstandins.h"
#include "forms/g4repgenhooks.h"
#include "output/r4media.h"
#include "output/r4reppaint.h"
#include "sync/y4livesync.h"
#include "lists/u4iconlist.h"
#include "planner/p4calviews.h"
#include "planner/p4paint.h"
#include "planner/p4paintprims.h"
#include "winmgr/w4action.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4frames.h"
#include "winmgr/w4open.h"
#include "winmgr/w4title.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"
#include "winmgr/w4furniture.h"

namespace {

constexpr int kLineControl = 69;

bool Is(short wn, const char* cls) { return WindowIsNamedClass(wn, cls); }

void DeviceFrame(short wn, int deviceType) {
  switch (deviceType) {
    case 1: UpdateCommunicatorBgW(wn); break;
    case 2: UpdatePocketBgW(wn); break;
    case 3: UpdateSeries90BgW(wn); break;
    case 4:
    case 5:
    case 6: UpdateSeries60BgW(wn); break;
    case 7: UpdateiPhoneBgW(wn); break;
    case 8: UpdateBPadBgW(wn); break;
    case 9: UpdatePocketLandscapeBgW(wn); break;
    default: break;
  }
}

// Controls of kind 69 are lines from (left, top - 1) to (right, bottom);
// line type (the third value) 0 and 1 choose the pen, any other keeps the
// current one.
void LineControls(short wn) {
  const int count = WdCnt(wn, kR4Controls);
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(wn, short(cn));
    if (!cd || cd->kind != kLineControl || !TileVis(wn, cd->tile)) continue;
    M4Rect r{};
    if (!GetContRect(wn, cn, &r, false, false)) continue;
    if (cd->value[2] == 0) PenM4Pat(116);
    if (cd->value[2] == 1) PenM4Pat(117);
    MoveM4To(r.left, r.top - 1);
    LineM4To(r.right, r.bottom);
  }
}

// The Communicator frame's hints that the embedded window e scrolls: icon
// 396 when there is more above, 397 when there is more below.
void CommunicatorScrollHints(short e) {
  const WindDesc* d = WindowDesc(e);
  const WcdType* wcd = WindowWcdp(e, 1);
  if (!d || !wcd) return;
  int a = 0, b = 0, c = 0, bar = 0;
  GetCommunicatorBars(e, &a, &b, &c, &bar);
  const int x = 667 - bar;
  if (d->scrollV > 0) R2PlotIcon(e, 396, x, b + c + 26, true);
  M4Rect w{};
  OSWindowRect(e, &w);
  // The definition's height: its rectangle (the fixed height of the flag
  // byte's bit 0x40 is wired when the definition keeps it).
  if (w.bottom - w.top < wcd->rect.bottom - wcd->rect.top) R2PlotIcon(e, 397, x, 217, true);
}

void PersonalTitle(short wn) {
  const WindDesc* d = WindowDesc(wn);
  std::string title = "Window title";
  if (d && d->panewn > 0 && WindowDesc(d->panewn)) {
    char t[256] = {0};
    GetWindowTitle(short(d->panewn), t);
    title.assign(t + 1, static_cast<unsigned char>(t[0]));
  }
  DrawM4FrameLabelString(wn, 390, 77, title.c_str());
}

// The header band, the header rows, the fixed lines and the rows of a
// report window (pattern 112, the area below the report in pattern 1) or
// a chat window (pattern 14). The band runs from the window's top left to
// the report area's right edge, 4 pixels above the report area.
void ReportWindow(short wn, bool report) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const M4Rect area = d->contentRect;
  M4Rect band{0, 0, int16_t(area.top - 4), area.right};
  CalcRect(wn, &band);
  // The report's criteria record for the header rows: wired when the
  // report rows read it.
  if (report) {
    M4Rect w{};
    OSWindowRect(wn, &w);
    if (WindowIsMirrored(wn)) AdjustWindowMirror(wn, &band);
    band.right = int16_t(w.right + band.left);
    band.bottom = int16_t(band.bottom + 4);
    FillM4Rect(band, 112);
  } else {
    FillM4Rect(band, 14);
    band.bottom = int16_t(band.bottom - 1);
  }
  const long long saved = PaintClip(wn, band);
  DispRepHead(wn);
  PaintRestoreClip(wn, saved);
  if (report) {
    M4Rect w{};
    OSWindowRect(wn, &w);
    FillM4Rect(M4Rect{int16_t(area.bottom + 1), w.left, w.bottom, w.right}, 1);
  }
  UpRepFix(wn);
  UpSRep(wn, 20);
}

// A new-style report window shows its report in the web view of its last
// report-view control, when that control's tile is the current one.
void NewStyleReportView(short wn) {
  int view = -1;
  const int count = WdCnt(wn, kR4Controls);
  for (int cn = 0; cn < count; cn++) {
    const Cdesc* cd = GetCdescp(wn, short(cn));
    if (cd && cd->kind == k4ReportView) view = cn;
  }
  if (view < 0) return;
  const Cdesc* cd = GetCdescp(wn, short(view));
  if (cd->tile != GetThreadgTn()) return;
  const WindDesc* d = WindowDesc(wn);
  PenM4Pat(2);
  OSDispRep(wn, view, 0, d ? d->contentRect.bottom - d->contentRect.top : 0);
}

// The class painters, in the order they are tested; a class named in
// several rows gets every row's painting.
void ClassPainters(short wn) {
  if (Is(wn, "AboutClass")) PaintAbout(wn);
  if (Is(wn, "ChatWClass")) ReportWindow(wn, false);
  if (Is(wn, "DayWClass")) UpdateDayW(wn);
  if (Is(wn, "DocWClass")) UpSDoc(GetThreadExec(), wn);
  if (Is(wn, "DocPreWClass")) {
    if (!ReportRunsHere()) UpDocPreFix(wn);
    UpDocPre(wn);
  }
  if (Is(wn, "ErrorClass") || Is(wn, "CheckmarkClass")) UpdateError(wn);
  if (Is(wn, "DateSClass")) PaintDatePicker(wn);
  if (Is(wn, "HalfYearWClass")) PaintHalfYear(wn);
  if (Is(wn, "LoginClass") || Is(wn, "Login2Class") || Is(wn, "Login3Class") || Is(wn, "SetupHostingWClass") ||
      Is(wn, "POSLoginClass"))
    UpdateLogin(wn);
  if (Is(wn, "PersonalWClass")) PersonalTitle(wn);
  if (Is(wn, "ModalErrorClass")) UpdateError(wn);
  if (Is(wn, "MonthWClass")) UpdateMonthW(wn);
  if (Is(wn, "OpenFileWClass")) UpdateOpenFileW(wn);
  if (Is(wn, "RepWClass")) ReportWindow(wn, true);
  if (Is(wn, "ResDayWClass")) UpdateResDayW(wn);
  for (const char* cls : {"ResHotelWClass", "ResMonWClass", "ResMonPRWClass"}) {
    if (!Is(wn, cls)) continue;
    switch (PlannerViewMode(wn)) {
      case 0: UpdateResMonW(wn, 0); break;
      case 1: UpdateResMonW(wn, 1); break;
      case 2:
      case 3: UpdateResDayW(wn); break;
      default: break;
    }
  }
  if (Is(wn, "RestAccOldDClass") || Is(wn, "RestAccPriceLookupDClass")) UpdateRestAccD(wn);
  if (Is(wn, "POSIVDClass")) PaintPOSInvoice(wn);
  if (Is(wn, "RTMonWClass")) PaintRTMonth(wn);
  if (Is(wn, "SaveFileWClass")) UpdateOpenFileW(wn);
  if (Is(wn, "ServStatClass")) PaintServerStatus(wn);
  if (Is(wn, "SaverStatClass")) PaintSaverStatus(wn);
  if (Is(wn, "WeekWClass")) UpdateWeekW(wn);
  if (Is(wn, "VARINSClass")) PaintAccountLine(wn);
  if (Is(wn, "YesNoCancelWClass") || Is(wn, "YesNoWClass")) UpdateYesNoWindows(wn);
  if (Is(wn, "RepGenDClass")) gRepGenHooks.paintDesigner(wn);
  if (Is(wn, "SyncClass") || Is(wn, "SyncOrExitClass")) UpdateSyncClass(wn);
  if (Is(wn, "JournalClass")) PaintJournalStatus(wn);
  if (Is(wn, "ForceQuitClass")) PaintQuitMessage(wn);
  if (Is(wn, "UploadWaitClass")) PaintTransferProgress(wn);
  if (Is(wn, "ImpWClass")) PaintImportProgress(wn);
  if (Is(wn, "SetupHostingWClass") || Is(wn, "ProgressWClass")) UpdateSetupHostingWClass(wn);
  if (Is(wn, "WaitClass") || Is(wn, "WaitOrQuitClass")) UpdateWaitWClass(wn);
  if (Is(wn, "NPTSIVCashDClass")) PaintLiveSyncIndicator(wn);
  if (Is(wn, "RestAccDClass")) PaintLiveSyncBox(wn, false);
  if (Is(wn, "GiftReceiptDClass")) PaintLiveSyncBox(wn, true);
  if (Is(wn, "TableLayoutClass")) PaintTableLayout(wn);
  if (Is(wn, "ImageWClass")) {
    const WindDesc* d = WindowDesc(wn);
    M4Rect w{};
    OSWindowRect(wn, &w);
    if (d && d->imageHandle)
      OSDisplayImageInRect(wn, static_cast<const uint8_t*>(d->imageHandle), size_t(m4blocksize(d->imageHandle)), w,
                           kScaleFit);
  }
  if (Is(wn, "KestavoWClass")) PaintPhoneState(wn);
  if (Is(wn, "ReportProgressWClass")) PaintReportProgress(wn);
  if (WindowIsNewReportStyle(wn) && gbasep && gbasep->sw.htmlReports) NewStyleReportView(wn);
}

}  // namespace

void PaintAll(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !WindowWcdp(wn, 1)) return;
  if (wn == 0) {
    SetPainting(wn, false);
    return;
  }
  if (GetThreadSendLevel() > 0) {
    for (const char* cls : {"MonthWClass", "WeekWClass", "HalfYearWClass", "DateSClass", "TimeSClass", "DayWClass"}) {
      if (Is(wn, cls)) {
        SetPainting(wn, false);
        return;
      }
    }
  }
  const bool wasPainting = IsPainting(wn);
  SetPainting(wn, true);
  const bool pane = d->hostwn > 0;
  const int64_t savedClip = pane ? PaintClip(wn, d->panert) : 0;
  if (Is(wn, "MasterWClass")) {
    CocoaUpdateMasterW(wn);
    if (SyncPassRunning()) DrawSyncIndicator(wn, hstring().copyc("syncing"), 7);
  }
  int deviceType = 0;
  if (IsSimulatorBgW(d->wclass, &deviceType)) DeviceFrame(wn, deviceType);
  if (Wst().layoutGrid && !Is(wn, "BGWClass")) {
    M4Rect w{};
    OSWindowRect(wn, &w);
    PaintGridWithSpacingAndColor(wn, w, 5, 3);
    PaintGridWithSpacingAndColor(wn, w, 10, 5);
    PaintGridWithSpacingAndColor(wn, w, 50, 19);
  }
  SetM4TextNormal();
  PenM4Pat(2);
  PaintNativeDecorations(wn);
  PaintIconList(wn);
  if (GetThreadgTn() == 0) d->update = 0;
  SetEditFont(wn);
  PaintControls(wn, 0);
  PaintNewControls(wn, 0);
  PaintFrames(wn);
  LineControls(wn);
  ClassPainters(wn);
  SetScrolls(wn);
  if (pane) PaintRestoreClip(wn, savedClip);
  SetPainting(wn, wasPainting);
}

void UpdateWholeWindow(short wn) {
  if (PaintShuttingDown() && !(Is(wn, "YesNoCancelWClass") || Is(wn, "YesNoWClass") || Is(wn, "Wait2Class") ||
                               Is(wn, "SyncClass")))
    return;
  WindDesc* d = WindowDesc(wn);
  if (wn >= 1 && wn <= 100 && d) {
    SetEditFont(wn);
    PaintAll(wn);
    const int e = d->panewn;
    if (e >= 1 && e <= 100 && e != wn && WindowDesc(e)) {
      UpdateWholeWindow(short(e));
      if (WindowCompileType(e) == 1) CommunicatorScrollHints(short(e));
    }
  }
  ToolWEnabling(wn);
}
