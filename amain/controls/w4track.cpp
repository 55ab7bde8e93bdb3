#include "controls/w4track.h"

#include <cstdlib>
#include <functional>

#include "accounting/a4serial.h"
#include "platform/osdialogs.h"
#include "platform/osmouse.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "commands/w4buttons.h"
#include "commands/w4fieldmoves.h"
#include "commands/w4listok.h"
#include "commands/w4okcmd.h"
#include "commands/w4registers.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4mouse.h"
#include "controls/w4repaint.h"
#include "controls/w4tabs.h"
#include "devtools/t4devmode.h"
#include "forms/g4docedit.h"
#include "forms/g4docmarks.h"
#include "forms/g4repgenhooks.h"
#include "forms/g4repgenmarks.h"
#include "lists/u4rlselect.h"
#include "links/l4archive.h"
#include "links/l4phonecalls.h"
#include "links/l4rlinks.h"
#include "defs/d8usererr.h"
#include "users/u4touchlook.h"
#include "commands/w4shell.h"
#include "output/r4repwinhooks.h"
#include "planner/p4hitgeom.h"
#include "planner/p4planner.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"
#include "records/m4dbwrite.h"
#include "defs/d8lang.h"
#include "winmgr/w4archive.h"
#include "winmgr/w4attach.h"
#include "winmgr/w4linking.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4master.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

void MarkTrackPress(int wn) {
  TrackState& t = Track();
  t.window = int16_t(wn);
  const WindDesc* d = WindowDesc(wn);
  t.windowSerial = d ? d->serial : 0;
  t.tile = GetThreadgTn();
}

namespace {
DropRecordFn g_dropRecord = nullptr;
}  // namespace

void SetDropRecordFn(DropRecordFn fn) { g_dropRecord = fn; }

namespace {

// The window under the point: an open window's embedded window when the
// point lies in it.
int WindowOfPoint(int wn, int32_t point) {
  if (wn <= 0 || wn > 100) return wn <= 0 ? 0 : wn;
  const WindDesc* d = WindowDesc(wn);
  if (!d) return wn;
  const int embedded = d->panewn;
  if (embedded >= 1 && embedded <= 100 && WindowOpen(embedded)) {
    const WindDesc* ed = WindowDesc(embedded);
    if (ed && M4PtInRect(point, ed->panert)) return embedded;
  }
  return wn;
}

bool Nested() { return GetThreadSendLevel() != 0; }

// Whether a press of the mode acts on a single click in the window's
// compile type.
bool DirectCompileType(int mode, int wn) {
  const int ct = WindowCompileType(wn);
  if (mode == 20) return ct == 2 || ct == 7 || ct == 8 || ct == 10 || ct == 12 || ct == 13;
  if (mode == 26 || mode == 28 || mode == 29) return ct == 2 || ct == 8 || ct == 9;
  return ct == 2 || ct == 7 || ct == 8 || ct == 9 || ct == 10 || ct == 12 || ct == 13;
}

bool ItemActs(int mode, int wn) { return !Nested() && (Track().doubleClick || DirectCompileType(mode, wn)); }

int AccessLevel(int wn) {
  const WindDesc* d = WindowDesc(wn);
  return d ? d->accesslevel : 99;
}

// The common start of the drag modes: the drop marking goes, the drag box
// is put back.
void DragEndStart(int mode) {
  TrackState& t = Track();
  if (t.dropWn != 0 && mode != 4 && mode != 13) {
    MarkDropField(false);
  }
  if (t.dragBoxShown) {
    RestoreTrackBox(t.window);
    if (mode == 4 && t.dropWn != 0) RemoveDropBox(t.dropWn);
    t.dragBoxShown = false;
  }
  t.dragStarted = false;
}

// Paste, link and record drop of a list row onto the drop window (modes
// 21 and 28). The link and the record drop belong to the record windows
// and archives.
void DropRowOnWindow(int window) {
  TrackState& t = Track();
  if (t.link && WindowState(t.dropWn) == 1) {
    Error0(23121);
    return;
  }
  if (t.dropField >= 0) PasteDropField(window, t.dropWn, t.dropField);
  if (t.link) RLinkWindow(window, t.modifier);
  if (t.dropRecord && g_dropRecord) g_dropRecord(window);
}

// The selection records of calendars and planners are read and written by
// field name; a register without the field keeps its record as it is.
bool Has(const FileDesc2* reg, const char* name) { return reg && FieldNameDescC(reg, name); }
void SetDate(FileDesc2* reg, void* image, const char* name, const m4date* d) {
  if (image && Has(reg, name)) F4SetDate(reg, image, name, d);
}
void SetInt(FileDesc2* reg, void* image, const char* name, int v) {
  if (image && Has(reg, name)) F4SetInt(reg, image, name, int16_t(v));
}
void SetStr(FileDesc2* reg, void* image, const char* name, const std::string& v) {
  if (image && Has(reg, name)) F4SetStr(reg, image, name, hstring().copyc(v.c_str()));
}

// The selection record's name of a field: the older short name when the
// register has it, else the criteria record's name ("sStartDate",
// "sEndDate", "flags[20]") that the planner windows read.
const char* SelField(const FileDesc2* reg, const char* shortName, const char* criteriaName) {
  return Has(reg, shortName) ? shortName : criteriaName;
}

// Runs the script routine of the name when it exists.
bool RunRoutine(const char* name, const std::function<void(glExecType*)>& push) {
  hstring routine;
  routine.copyc(name);
  return RunScriptHook(routine, push, nullptr);
}

// A copy of the window's selection record with start and end date set to
// the pressed date, the end moved by the given months and days.
void OpenViewOnDate(int window, const char* viewClass, int months, int days, int viewKind) {
  TrackState& t = Track();
  FileDesc2* reg = WindowFile(window);
  const void* ra = GetRa(window);
  if (!reg || !ra) {
    OpenNamedView(viewClass, 0, nullptr, 1, 0, 0);
    return;
  }
  record copy(reg);
  copy.copy(ra);
  m4date end = t.date;
  if (months) {
    AddMonthsToDate(0, &end, months);
    AddDate(&end, -1, &end);
  }
  if (days) AddDate(&end, days, &end);
  SetDate(reg, copy.get_dpr(), SelField(reg, "sd", "sStartDate"), &t.date);
  SetDate(reg, copy.get_dpr(), SelField(reg, "ed", "sEndDate"), &end);
  if (viewKind >= 0) SetInt(reg, copy.get_dpr(), SelField(reg, "ViewMode", "flags[20]"), viewKind);
  SetStr(reg, copy.get_dpr(), "f2", "");
  if (viewKind == -1) SetStr(reg, copy.get_dpr(), "f1", t.text);
  OpenNamedView(viewClass, 0, copy.get_dpr(), 1, 0, 0);
}

void InvertBack() {
  TrackState& t = Track();
  if (t.inverted) InvertM4Rect(t.window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
  t.inverted = false;
}

// The common start of the moves of planner items: the drop marking, the
// drag box and the inverted rectangle go.
void ItemEndStart() {
  TrackState& t = Track();
  if (t.dropWn != 0) MarkDropField(false);
  if (t.dragBoxShown) RestoreTrackBox(t.window);
  t.dragBoxShown = false;
  t.dragStarted = false;
  InvertBack();
}

// The planner item's record opened in its record window.
void OpenPlannerItem(int window) {
  TrackState& t = Track();
  static const struct {
    int kind;
    const char* reg;
    const char* cls;
  } items[] = {{5, "ProdOperationVc", "ProdOperationDClass"}, {3, "ProdOrderVc", "ProdOrderDClass"},
               {2, "RentResVc", "RentResDClass"}, {1, "JobVc", "JobDClass"}};
  if (t.itemKind == 0) {
    OpenActivity(window, t.value, t.company, &t.date);
    return;
  }
  for (const auto& item : items) {
    if (item.kind != t.itemKind) continue;
    if (t.company != GetThreadCompno()) {
      Error0(2245);
      return;
    }
    FileDesc2* reg = NameToVc(nullptr, item.reg);
    if (!reg) return;
    record rec(reg);
    if (!Has(reg, "SerNr")) return;
    F4SetLong(reg, rec.get_dpr(), "SerNr", t.value);
    if (!m4_ReadFirstLPMain(reg, rec.get_dpr(), 1, kIxExact, nullptr, nullptr)) return;
    const int opened = OpenNamedView(item.cls, 0, rec.get_dpr(), 1, 0, 0);
    if (opened > 0) SetUpdate(short(opened));
    return;
  }
}

void PlannerEnd(int mode, int window, bool inside) {
  TrackState& t = Track();
  switch (mode) {
    case 14:
    case 16:
    case 19:
      if (!inside) return;
      SetUpdate(short(window));
      if (ItemActs(mode, window) && !WindowIsNamedClass(short(window), "DateSClass")) {
        if (mode == 14) EFDeselNoAfter(window);
        if (mode == 14)
          OpenViewOnDate(window, "MonthWClass", 1, 0, -2);
        else
          OpenViewOnDate(window, "WeekWClass", 0, 6, -2);
      }
      return;
    case 15:
    case 17:
    case 18:
      if (!inside) return;
      if (Nested()) {
        SetDate(WindowFile(window), GetRa(window), SelField(WindowFile(window), "ed", "sEndDate"), &t.date);
        SetUpdate(short(window));
        return;
      }
      if (ItemActs(mode, window)) {
        if (WindowIsNamedClass(short(window), "DateSClass"))
          PasteDate(window, &t.date);
        else
          OpenDayView(window, &t.date);
      }
      SetUpdate(short(window));
      return;
    case 25:
      InvertBack();
      if (!inside || !ItemActs(25, window)) return;
      if (WindowIsNamedClass(short(window), "ResHotelWClass")) {
        FileDesc2* reg = WindowFile(window);
        SetInt(reg, GetRa(window), SelField(reg, "ViewMode", "flags[20]"), 2);
        SetDate(reg, GetRa(window), SelField(reg, "sd", "sStartDate"), &t.date);
        SetDate(reg, GetRa(window), SelField(reg, "ed", "sEndDate"), &t.date);
        FillResDayW(window);
      } else {
        OpenViewOnDate(window, "ResDayWClass", 0, 0, 2);
      }
      return;
    case 26:
      InvertBack();
      if (inside && ItemActs(26, window)) OpenViewOnDate(window, "DayWClass", 0, 0, -1);
      return;
    case 23:
    case 27: {
      InvertBack();
      if (!inside || !ItemActs(mode, window)) return;
      WinGlobals& g = Wst();
      const int16_t saved = g.hookWn;
      g.hookWn = int16_t(window);
      RunRoutine(mode == 23 ? "TrackRTMon" : "TrackResMon", [&](glExecType* exec) {
        Push_long(t.value, exec);
        Push_cstr(t.text.c_str(), exec);
        Push_record(WindowFile(window), GetRa(window), exec);
      });
      g.hookWn = saved;
      return;
    }
    case 20:
      ItemEndStart();
      if (!Nested() && t.dropWn != 0 && t.dropValid) {
        RunRoutine("MoveActivity", [&](glExecType* exec) {
          Push_int(short(t.company), exec);
          Push_long(t.value, exec);
          Push_date(&t.dropDate, exec);
          Push_time(&t.dropTime, exec);
        });
        t.dropValid = false;
      }
      if (!inside) return;
      if (ItemActs(20, window)) {
        t.pickedWn = 0;
        OpenActivity(window, t.value, t.company, &t.date);
        SetUpdate(short(window));
      } else {
        TrackActivity(window, t.value, t.company);
      }
      return;
    case 22:
    case 42:
    case 43: {
      ItemEndStart();
      if (!Nested() && t.dropWn != 0 && t.dropValid) {
        // An item moved to another resource is a move, whichever edge was
        // dragged.
        const char* name = mode == 42 ? "ResMonRightEdgeMove" : mode == 43 ? "ResMonLeftEdgeMove" : "ResMonMove";
        if (t.code != t.dropResCode) name = "ResMonMove";
        RunRoutine(name, [&](glExecType* exec) {
          Push_int(short(t.company), exec);
          Push_int(short(t.itemKind), exec);
          Push_long(t.value, exec);
          Push_cstr(t.code.c_str(), exec);
          Push_cstr(t.dropResCode.c_str(), exec);
          Push_date(&t.dropDate, exec);
          Push_time(&t.dropTime, exec);
        });
      }
      if (!inside) return;
      if (!ItemActs(mode, window)) {
        switch (t.itemKind) {
          case 0: TrackActivity(window, t.value, t.company); break;
          case 1: t.pickedWn = int16_t(window); t.pickedActivity = -1; t.pickedJob = t.value;
                  t.pickedReservation = -1; t.pickedCompany = t.company; break;
          case 2: t.pickedWn = int16_t(window); t.pickedActivity = -1; t.pickedJob = -1;
                  t.pickedReservation = t.value; t.pickedCompany = t.company; break;
          default: break;
        }
        return;
      }
      t.pickedWn = 0;
      OpenPlannerItem(window);
      return;
    }
    case 29:
      InvertBack();
      if (!inside || Nested()) return;
      SelectToDoW(window, t.company, t.value, &t.rect);
      if (ItemActs(29, window)) OpenActivity(window, t.value, t.company, &t.date);
      return;
    default:
      return;
  }
}

void EndTable(int window, int compileType) {
  TrackState& t = Track();
  acdesc* a = WindowAcpOfType(window, kTableView);
  if (!a) return;
  const auto* buf = static_cast<const uint8_t*>(a->buf1);
  const int size = buf ? m4blocksize(buf) : 0;
  int pos = 0;
  TableLayout table;
  bool found = false;
  for (int i = 0; i <= t.value; i++) {
    // Only the pressed table's texts are copied.
    if (!GetTableFromLayoutHandle(buf, size, &pos, i == t.value ? &table : nullptr)) break;
    if (i == t.value) found = true;
  }
  if (!found) return;
  hstring name;
  if (!HookRoutineName(window, "", "HitTable", name)) return;
  const bool flag = t.doubleClick || compileType == 10;
  RunScriptHook(
      name,
      [&](glExecType* exec) {
        Push_int(short(window), exec);
        Push_strp(reinterpret_cast<const char*>(table.texts[0]), exec);
        Push_bool(flag ? 1 : 0, exec);
      },
      nullptr);
}

// Whether a single click may act as OK in the window.
bool ClickOK(int window) {
  return WindowOpen(window) && DoOKAllowed(window) && !Nested() && !TouchScreenLook(WindowWName(window));
}

// The layout editor's end of a move (7), a band (8) or a resize (9, 10).
void LayoutEnd(int mode, int window, int32_t point) {
  TrackState& t = Track();
  const int dh = M4PointH(point) - t.startH, dv = M4PointV(point) - t.startV;
  if (mode == 7) {
    DocXorMarked(short(window), int16_t(t.lastH - t.startH), int16_t(t.lastV - t.startV));
    // A move of three pixels or less is a click.
    // The drag in document units: each delta x (1 / scale), whole units.
    if (std::abs(dh) + std::abs(dv) > 3)
      DocMoveSels(short(window), int16_t(dh * (1.0 / DocLayoutScale())), int16_t(dv * (1.0 / DocLayoutScale())));
    if (t.doubleClick && !Nested()) DocOpenRow(short(window));
    SetUpdate(short(window));
    return;
  }
  XorM4Rect(window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
  if (mode == 8) {
    if (t.value < 1)
      DocXorMark(short(window), &t.rect);
    else
      DocNewRow(short(window), &t.rect, int16_t(t.value));
    t.value = 0;
    SetUpdate(short(window));
    return;
  }
  if (std::abs(dh) + std::abs(dv) > 0) DocNewSize(short(window), &t.rect);
}

// The report designer's end of a row drag (38) or a section item drag
// (39): a drop on a designer window, else a double click opens the row.
void DesignerEnd(int mode, int window, int32_t point, bool inside) {
  TrackState& t = Track();
  RepGenXorMarked(short(window), t.tile, int16_t(t.lastH - t.startH), int16_t(t.lastV - t.startV));
  if (t.dropWn != 0) {
    MarkDropField(false);
    if (t.dropWn != 0) {
      if (mode == 38)
        gRepGenHooks.dropDef(t.dropWn, point, t.edgeOrRow);
      else
        gRepGenHooks.dropSect(t.dropWn, point, t.edgeOrRow, int16_t(M4PointH(point) - t.startH),
                       int16_t(M4PointV(point) - t.startV));
      return;
    }
  }
  if (inside && t.doubleClick && !Nested()) gRepGenHooks.openRow(short(window), t.edgeOrRow);
}

// A register icon of the master window dropped on a window: a navigation
// link to the register's list window goes onto the drop window's archive.
// An icon whose number names no register stores nothing.
void DropRegisterIcon(const TrackState& t) {
  if (!t.cd) return;
  unsigned char name[64] = {0};
  GetRegisterWName(t.cd->extra[0], name);
  if (name[0] == 0) return;
  const std::string cls(reinterpret_cast<const char*>(name + 1), name[0]);
  if (DoDropRegisterOnArchive(t.dropWn, cls.c_str(), t.text.c_str(), t.text2.c_str())) UpdateAllArchives();
}

void EndAction(int mode, int window, int32_t point, bool inside) {
  TrackState& t = Track();
  if (mode == 4 || mode == 13 || mode == 21 || mode == 24 || mode == 28) DragEndStart(mode);
  // A drop window that closed during the drag takes no drop.
  if (t.dropWn != 0 && !WindowOpen(t.dropWn)) t.dropWn = 0;
  switch (mode) {
    case 4:
      if (t.dropWn != 0 && !Nested() && WindowState(t.dropWn) != 1 && AccessLevel(t.dropWn) < 2) {
        if (t.link) {
          // From the master window the register named by the icon goes onto
          // the drop window's archive; from a report window the report is
          // linked; from another window the marked records are linked.
          if (WindowIsNamedClass(short(window), "MasterWClass")) {
            DropRegisterIcon(t);
          } else if (WindowIsNamedClass(short(window), "RepWClass")) {
            LinkReportToWindow(window, t.dropWn);
          } else if (t.dropWn != window) {
            RLinkWindow(window, t.modifier);
          }
        } else if (g_dropRecord) {
          g_dropRecord(window);
        }
      }
      if (t.icon != 0) R2PlotIcon(window, t.icon, t.rect.left + 16, t.rect.top + 16, false);
      if (inside && t.cd) {
        const int front = Wst().frontWn;
        const bool toFront = WindowType(window) == 5 || (front > 0 && WindowIsNamedClass(short(front), "KestavoWClass"));
        ToolAction(toFront ? front : window, iconAction(t.cd), iconArgument(t.cd), t.modifier);
      }
      break;
    case 5:
      if (inside && !Nested()) RLSelKey(window, t.control, -1);
      break;
    case 13:
      if (t.dropWn != 0 && !Nested() && WindowState(t.dropWn) != 1 && t.link && t.iconValues[0] != 0 &&
          t.iconValues[1] <= 4) {
        hstring comm;
        HSetStr(comm, 2258);
        if (DoDropRegisterOnArchive(t.dropWn, "ConferenceWClass", t.name.c_str(), t.name.c_str(), -1, &comm))
          UpdateAllArchives();
      }
      if (t.icon != 0) R2PlotIcon(window, t.icon, t.rect.left + 16, t.rect.top + 16, false);
      if (!t.doubleClick) {
        WindDesc* d = WindowDesc(window);
        if (d && d->iconPos != t.value) {
          d->iconPos = t.value;
          SetUpdate(short(window));
        }
      } else if (!Nested()) {
        DoOK(short(window), 0, 1);
      }
      break;
    case 21:
      if (t.dropWn != 0 && !Nested() && AccessLevel(t.dropWn) < 2) DropRowOnWindow(window);
      if (inside) {
        const int row = WindowCurRow(window);
        RecordMacroRlSelect(window, row);
        if (WindowType(window) == 2) {
          RecordMacroRlOK(window, row);
          DoSlistOK(window, false);
        } else {
          unsigned char result = 0;
          CallQslWA("RLClick", window, window, row, &result);
        }
      }
      if (inside && ClickOK(window)) DoOK(short(window), t.modifier ? 1 : 0, 1);
      break;
    case 24:
      if (t.dropWn != 0 && !Nested() && t.link && !t.text.empty()) {
        hstring comm;
        comm.copyc(t.linkText.c_str());
        if (DoDropRegisterOnArchive(t.dropWn, t.code.c_str(), t.text.c_str(), t.text2.c_str(),
                                    t.archiveRowFlag ? t.archiveRow : -1, &comm))
          UpdateAllArchives();
      }
      if (!inside) {
        if (t.dropWn != 0 && !Nested() && AccessLevel(t.dropWn) < 2 && t.dropField >= 0)
          PasteDropField(window, t.dropWn, t.dropField);
      } else if (WindowOpen(window) && DoOKAllowed(window)) {
        if (!Nested()) DoOK(short(window), t.modifier ? 1 : 0, 1);
      } else {
        HandleListClick(short(window), t.doubleClick);
      }
      break;
    case 28:
      // A string-list row goes only to a window the user may change, as
      // rows of the other lists do.
      if (t.dropWn != 0 && !Nested() && WindowState(t.dropWn) != 1 && AccessLevel(t.dropWn) < 2)
        DropRowOnWindow(window);
      if (inside && !Nested()) {
        if (ItemActs(28, window))
          DoOK(short(window), t.modifier ? 1 : 0, 1);
        else
          HandleListClick(short(window), t.doubleClick);
      }
      break;
    case 30:
      InvertM4Rect(window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
      t.inverted = false;
      if (inside) {
        // The task's open flag or status word takes the value the press
        // chose, within the pane's buffer.
        SetPlannerBufferLong(window, kDayList, t.value, t.value2);
        SetUpdate(short(window));
      }
      break;
    case 14: case 15: case 16: case 17: case 18: case 19: case 20: case 22: case 23:
    case 25: case 26: case 27: case 29: case 42: case 43:
      PlannerEnd(mode, window, inside);
      break;
    case 40:
      gRepWinHooks.endTrackRep(window, point, t.doubleClick);
      break;
    case 45:
      EndTable(window, WindowCompileType(window));
      break;
    case 7:
    case 8:
    case 9:
    case 10:
      LayoutEnd(mode, window, point);
      break;
    case 38:
    case 39:
      DesignerEnd(mode, window, point, inside);
      break;
    default:
      break;
  }
}

}  // namespace

void M4TrackControl(int wn, int32_t point, int32_t /*point2*/) {
  TrackState& t = Track();
  if (t.mode == 0) return;
  const int w = WindowOfPoint(wn, point);
  const int16_t v = M4PointV(point), h = M4PointH(point);
  // The drag feedback highlights the target under this point.
  trackPoint = point;
  t.dragOverWn = int16_t(w);
  const bool samePoint = v == t.lastV && h == t.lastH;
  const int m = t.mode;
  bool inside = false;
  bool changed = false;
  M4Rect band = t.rect;
  switch (m) {
    case 4: case 13: case 20: case 21: case 22: case 24: case 28: case 38: case 39: case 41:
      if (t.noDrag) {
        inside = false;
      } else if (w == t.window && M4PtInRect(point, t.rect)) {
        inside = true;
      } else {
        inside = false;
        if (m != 38 && m != 39) t.dragStarted = true;
      }
      SetDragCursor();
      changed = !samePoint;
      break;
    case 42: case 43: case 44:
      t.dragStarted = true;
      inside = false;
      changed = true;
      break;
    case 8: case 9:
      band = M4Rect{std::min(t.startV, v), std::min(t.startH, h), std::max(t.startV, v), std::max(t.startH, h)};
      changed = band.top != t.rect.top || band.left != t.rect.left || band.bottom != t.rect.bottom ||
                band.right != t.rect.right;
      break;
    case 10:
      switch (t.edgeOrRow) {
        case 1: band.top = v; break;
        case 2: band.right = h; break;
        case 3: band.bottom = v; break;
        case 4: band.left = h; break;
        default: break;
      }
      changed = band.top != t.rect.top || band.left != t.rect.left || band.bottom != t.rect.bottom ||
                band.right != t.rect.right;
      break;
    case 7:
      if (w != t.window) return;
      changed = !samePoint;
      break;
    default:
      inside = w == t.window && M4PtInRect(point, t.rect);
      changed = inside != t.inside;
      break;
  }
  if (!changed && m != 41) return;
  const int saved = GetThreadgWn();
  SetThreadgWn(t.window);
  switch (m) {
    case 4: case 13: case 20: case 21: case 22: case 24: case 28: case 41: case 42: case 43: case 44:
      if (t.dragStarted) {
        TrackDragBox(t.window, v, h, t.dragBox.top, t.dragBox.left, t.dragBox.bottom, t.dragBox.right);
        t.dragBoxShown = true;
        t.lastV = v;
        t.lastH = h;
      }
      break;
    case 23: case 26: case 27: case 29:
      if (inside != t.inverted) {
        InvertM4Rect(t.window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
        t.inverted = !t.inverted;
      }
      break;
    case 8: case 9: case 10:
      XorM4Rect(t.window, t.rect.top, t.rect.left, t.rect.bottom, t.rect.right);
      XorM4Rect(t.window, band.top, band.left, band.bottom, band.right);
      t.rect = band;
      break;
    case 38: case 39:
      // The designer's marks move from the old offset to the new one.
      RepGenXorMarked(t.window, t.tile, int16_t(t.lastH - t.startH), int16_t(t.lastV - t.startV));
      RepGenXorMarked(t.window, t.tile, int16_t(h - t.startH), int16_t(v - t.startV));
      t.lastV = v;
      t.lastH = h;
      if (t.dragStarted) {
        TrackDragBox(t.window, v, h, t.dragBox.top, t.dragBox.left, t.dragBox.bottom, t.dragBox.right);
        t.dragBoxShown = true;
      }
      break;
    case 7:
      // The outline of the marked objects follows the pointer.
      DocXorMarked(t.window, int16_t(t.lastH - t.startH), int16_t(t.lastV - t.startV));
      DocXorMarked(t.window, int16_t(h - t.startH), int16_t(v - t.startV));
      t.lastV = v;
      t.lastH = h;
      break;
    default:
      break;
  }
  t.inside = inside;
  SetThreadgWn(saved);
}

void M4EndTrack(int wn, int /*frontWn*/, int32_t point, bool modifier) {
  TrackState& t = Track();
  const int w = WindowOfPoint(wn, point);
  bool inside = false;
  if (w != 0 && w == t.window) {
    int32_t p = point;
    // The designer's rows are tested in its scrolled coordinates, as its
    // press handler tests them.
    if (t.mode == 38 || t.mode == 39) p = RepGenPanePoint(short(w), point);
    inside = M4PtInRect(p, t.rect);
  }
  if (modifier) t.modifier = true;
  const int mode = t.mode;
  t.lastMode = mode;
  t.mode = 0;
  // A release for a window that closed, or whose number a new window now
  // uses, must not act on it.
  const WindDesc* d = WindowDesc(t.window);
  if (!d || d->serial != t.windowSerial) {
    M4StopTrack(0);
    return;
  }
  const int saved = GetThreadgWn();
  SetThreadgWn(t.window);
  EndAction(mode, t.window, point, inside);
  SetThreadgWn(saved);
  t.dragStarted = false;
  if (t.doubleClick) t.value = 0;
}

void M4StopTrack(int /*wn*/) {
  TrackState& t = Track();
  t.mode = 0;
  t.value = 0;
  t.window = 0;
  t.windowSerial = 0;
  t.tile = -100;
}

bool TestOSDragStart(int /*wn*/, int32_t /*point*/) { return false; }

void TrackActivity(int wn, int serial, int company) {
  TrackState& t = Track();
  t.pickedWn = int16_t(wn);
  t.pickedActivity = serial;
  t.pickedJob = -1;
  t.pickedReservation = -1;
  t.pickedCompany = company;
  if (WindowIsNamedClass(short(wn), "DayWClass") || WindowIsNamedClass(short(wn), "WeekWClass") ||
      WindowIsNamedClass(short(wn), "MonthWClass")) {
    hstring user;
    FileDesc2* reg = WindowFile(wn);
    if (Has(reg, "f1") && GetRa(wn)) F4GetStr(reg, GetRa(wn), "f1", user);
    t.pickedUser.assign(user.data() ? user.data() : "", size_t(user.length()));
  }
}

bool ButtonPressed() {
  TrackState& t = Track();
  const bool pressed = t.lastMode == 1;
  t.lastMode = 0;
  return pressed;
}
