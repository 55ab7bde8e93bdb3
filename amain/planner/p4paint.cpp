#include "planner/p4paint.h"

#include <cstring>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "platform/oswindraw.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "client/m4langstate.h"
#include "controls/w4painthooks.h"
#include "controls/w4control.h"
#include "controls/w4ctlrect.h"
#include "controls/w4mouse.h"
#include "controls/w4msgwin.h"
#include "controls/w4paintimg.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "files/f4folder.h"
#include "files/f4name.h"
#include "links/l4phonecalls.h"
#include "planner/p4paintprims.h"
#include "planner/p4planner.h"
#include "records/m4blocks.h"
#include "records/m4dbapi.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "values/m4calendar.h"
#include "values/m4date.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

void MirrorRect(short wn, M4Rect* r) {
  M4Rect o{};
  OSWindowRect(wn, &o);
  const int width = r->right - r->left;
  r->left = int16_t(o.left + o.right - r->right);
  r->right = int16_t(r->left + width);
}

int64_t SettingInt(const char* block, const char* field) {
  int64_t v = 0;
  (void)M4BlockGetInt(block[0] == 'L' ? kInstallationBlocks : 0, block, field, &v);
  return v;
}

unsigned char* PStr(const std::string& s, unsigned char* buf) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  buf[0] = uint8_t(n);
  std::memcpy(buf + 1, s.data(), n);
  return buf;
}

struct Reader {
  const uint8_t* p;
  size_t size, pos = 0;
  bool ok = true;
  int32_t Int() {
    if (pos + 4 > size) return ok = false, 0;
    const int32_t v = int32_t(uint32_t(p[pos]) << 24 | uint32_t(p[pos + 1]) << 16 | uint32_t(p[pos + 2]) << 8 |
                              uint32_t(p[pos + 3]));
    pos += 4;
    return v;
  }
  void Skip(size_t n) {
    if (pos + n > size) ok = false;
    else pos += n;
  }
  std::string PString() {
    if (pos >= size) return ok = false, std::string();
    const size_t n = p[pos];
    if (pos + 1 + n > size) return ok = false, std::string();
    std::string s(reinterpret_cast<const char*>(p + pos + 1), n);
    pos += 1 + n;
    return s;
  }
};

// The selected date of a half-year view or date picker: "sEndDate" of
// its criteria record, which the keys and presses move between fills;
// the one the last fill saw when the register has no such field.
m4date SelectedOf(short wn, const m4date& filled) {
  const FileDesc2* reg = WindowFile(wn);
  const void* ra = GetRa(wn);
  const FieldDesc* f = reg ? FieldNameDescC(reg, "sEndDate") : nullptr;
  if (!f || !ra || f->type != M4Date) return filled;
  m4date d{};
  F4GetDate(reg, ra, "sEndDate", &d);
  return d;
}

// The month grid's columns and rows from the window rectangle.
void GridSize(short wn, int* columns, int* rows) {
  M4Rect w{};
  OSWindowRect(wn, &w);
  *columns = (w.right - 10 - w.left) / 230;
  *rows = (w.bottom - 60 - w.top) / 145;
}

}  // namespace

std::vector<ResTypeRow> ReadResTypeBuffer(const uint8_t* buffer, size_t size) {
  std::vector<ResTypeRow> rows;
  if (!buffer) return rows;
  Reader r{buffer, size};
  const int32_t n = r.Int();
  for (int32_t i = 0; r.ok && i < n; i++) {
    ResTypeRow row;
    const int32_t m = r.Int();
    r.Skip(4);
    row.code = r.PString();
    r.Skip(4);
    for (int32_t j = 0; r.ok && j < m; j++) {
      ResTypeItem item;
      r.Skip(8);
      item.number = r.Int();
      r.Skip(4);
      item.status = r.Int();
      r.Skip(4);
      (void)r.PString();
      if (r.ok) row.items.push_back(item);
    }
    if (!r.ok) break;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::string ResTypeNumberText(int32_t number, int dayWidth) {
  const std::string text = std::to_string(number);
  return int(text.size()) > dayWidth + 2 ? "**" : text;
}

void DrawResTypeRows(short wn, const M4Rect& inside, const std::vector<ResTypeRow>& rows, int first, int visible,
                     int dw, int dh, bool mirrored) {
  const int rowHeight = dh * 8 + 16, cellWidth = dw * 8 + 16;
  unsigned char buf[256];
  int i = 0;
  for (size_t k = size_t(first < 0 ? 0 : first); k < rows.size() && i < visible; k++, i++) {
    const ResTypeRow& row = rows[k];
    const int t = inside.top + i * rowHeight;
    if (mirrored)
      DrawM4LabelString(wn, inside.right + 5, t + rowHeight / 2 + 1, row.code.c_str(), 0);
    else
      DrawM4LabelString(wn, inside.left - 5, t + rowHeight / 2 + 1, row.code.c_str(), 1);
    for (size_t j = 0; j < row.items.size(); j++) {
      const ResTypeItem& item = row.items[j];
      PStr(ResTypeNumberText(item.number, dw), buf);
      SetFontBackgroundTransparent(wn);
      const int anchor = mirrored ? inside.right - dw * 8 - 13 - int(j) * cellWidth
                                  : inside.left + dw * 8 + 10 + int(j) * cellWidth;
      const int align = mirrored ? 0 : 1;
      if (item.status == 0) {
        DrawM4EditString(wn, anchor, t + rowHeight / 2 + 3, buf, align);
        continue;
      }
      if (item.status == 52) ColourM4Text(10);
      if (item.status == 38) ColourM4Text(16);
      if (item.status == 1) ColourM4Text(19);
      DrawM4LabelString(wn, anchor + 3, t + rowHeight / 2 + 2, std::string(reinterpret_cast<char*>(buf + 1), buf[0]).c_str(),
                        align);
      BlackM4Text();
    }
  }
}

void PaintDatePicker(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->calendarMarks) return;
  CalendarFields f = GetCalendarFields(wn);
  const bool own = f.calendar == 6 || f.calendar == 7;
  const int c = own ? f.calendar : int(DateOrder());
  GridSize(wn, &f.columns, &f.rows);
  f.months = f.columns * f.rows;
  f.selected = SelectedOf(wn, f.selected);
  PutCalendarFields(wn, f);
  if (f.first.year == 0) return;
  if (!own) {
    const m4date before = f.first;
    const m4date& sel = f.selected;
    if (sel.year < f.first.year) {
      f.first = m4date{1, 12, int16_t(f.first.year - 1), 0};
    } else if (sel.year > f.first.year) {
      f.first = m4date{1, 1, int16_t(f.first.year + 1), 0};
    } else if (sel.month < f.first.month) {
      AddMonthsToDate(c, &f.first, -1);
      if (f.first.month < sel.month) AddMonthsToDate(c, &f.first, 1);
    } else if (sel.month > f.first.month) {
      AddMonthsToDate(c, &f.first, 1);
    }
    if (std::memcmp(&before, &f.first, sizeof before) != 0) f.weekNr = GetWeekNr2(f.first, &f.weekYear);
  }
  f.months = 1;
  PutCalendarFields(wn, f);
  int x = 0, y = 0;
  HalfYearMonPos(wn, 0, &x, &y);
  DrawMonthCal(wn, x, y, f.first, f.selected, f.weekNr);
  // The selected date in a second calendar: a Hijri picker shows it in the
  // ordinary calendar, a Gregorian one in the Hijri calendar when the
  // company uses several calendars; a Persian picker shows none.
  int64_t many = 0;
  (void)M4BlockGetInt(-1, "CalendarOptionBlock", "ManyCalendarSystems", &many);
  int other = 0;
  if (c == 6) other = 1;
  else if (c != 7 && many != 0) other = 6;
  if (other == 0) return;
  glExecType* exec = GetThreadExec();
  const int16_t kept = DateOrder();
  SetDateOrder(exec, int16_t(other));
  unsigned char text[256] = {0};
  DateToStr(&f.selected, text);
  SetDateOrder(exec, kept);
  BlackM4Text();
  DrawM4String(wn, 43, -12, text);
}

void PaintHalfYear(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->calendarMarks) return;
  CalendarFields f = GetCalendarFields(wn);
  const int ct = WindowCompileType(wn);
  if (ct == 10 || ct == 13) {
    f.columns = 3;
    f.rows = 4;
  } else {
    GridSize(wn, &f.columns, &f.rows);
  }
  f.months = f.columns * f.rows;
  f.selected = SelectedOf(wn, f.selected);
  PutCalendarFields(wn, f);
  if (f.first.year == 0) return;
  const int c = (f.calendar == 6 || f.calendar == 7) ? f.calendar : int(DateOrder());
  m4date date = f.first;
  int dayIndex = 0, week = f.weekNr;
  for (int k = 0; k < f.months; k++) {
    int x = 0, y = 0;
    HalfYearMonPos(wn, k, &x, &y);
    DrawMonthCal(wn, x, y, date, f.selected, week, &dayIndex, &week);
    AddMonthsToDate(c, &date, 1);
  }
}

void PaintRTMonth(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  const CalendarFields f = GetCalendarFields(wn);
  if (f.first.year == 0) return;
  const bool mirrored = WindowIsMirrored(wn);
  M4Rect r{};
  GetRTMonRect(wn, &r, true);
  if (mirrored) MirrorRect(wn, &r);
  DrawResMonDays(wn, r, f.days, f.first, 0);
  FrameM4RectPat(r, 5);  // the drop frame of the grid
  const M4Rect inside{int16_t(r.top + 1), int16_t(r.left + 1), int16_t(r.bottom - 1), int16_t(r.right - 1)};
  FillM4Rect(inside, 1);
  int32_t todayX = -1;
  DrawResMonGrid(wn, r, f.first, f.days - 1, &todayX, 0);
  DrawResMonHGrid(wn, r, todayX);
  DrawResMonSeparators(wn, r, f.first, f.days, 0);
  const int dw = int(SettingInt("ResPlanBlock", "DayWidth"));
  const int dh = int(SettingInt("ResPlanBlock", "DayHeight"));
  const acdesc* scroll = WindowAcd(wn, 0);
  const std::vector<ResTypeRow> rows =
      d->resTypeBuffer ? ReadResTypeBuffer(static_cast<const uint8_t*>(d->resTypeBuffer),
                                           size_t(m4blocksize(d->resTypeBuffer)))
                       : std::vector<ResTypeRow>();
  DrawResTypeRows(wn, inside, rows, scroll->scroll, scroll->page, dw, dh, mirrored);
}

void PaintPOSInvoice(short wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  const WindDesc* d = WindowDesc(wn);
  if (!wcd || !d || !TileVis(wn, wcd->statusFieldTile)) return;
  M4Rect t{};
  GetTileRect(wn, 1, &t);
  std::string subset = Str(d->subset);
  if (subset.size() > 255) subset.resize(255);
  DrawM4LabelString(wn, 11, t.top + 15, subset.c_str(), 0);
  SetItemListPageSize(wn, wcd->dataListControl);
}

void DrawTableBoxes(short wn, const M4Rect& a, const void* buffer, int size) {
  int pos = 0;
  TableLayout table;
  unsigned char buf[256];
  // The reader stops at the end marker and at an entry cut short by the
  // buffer's end, so no half-read table is drawn.
  while (GetTableFromLayoutHandle(buffer, size, &pos, &table)) {
    const int y = table.values[0], x = table.values[1], h = table.values[2], w = table.values[3];
    // The view's top and left enter the bottom and right edges twice, as
    // in the hit test of the view.
    const M4Rect box{int16_t(a.top + y), int16_t(a.left + x), int16_t(a.top + (a.top + y) + h),
                     int16_t(a.left + (a.left + x) + w)};
    FillM4Rect(box, table.values[4]);
    FrameM4RectPat(box, 5);
    for (int line = 1; line <= 3; line++) {
      std::memcpy(buf, table.texts[line], size_t(table.texts[line][0]) + 1);
      DrawM4String(wn, box.left + 5, box.top + 20 * line, buf);
    }
  }
}

// The restaurant's floor under its tables: the image file of the layout
// record ("TableViewVc" by the window's "AccStr", else the machine's
// "TableViewCode"), else "RestLayout.png" here or in the resource folder.
static void DrawFloorImage(short wn, const M4Rect& a) {
  std::string code;
  if (FileDesc2* rc = NameToVc(nullptr, "RcVc")) {
    if (void* ra = GetRa(wn)) {
      hstring v;
      F4GetStr(rc, ra, "AccStr", v);
      code = Str(v);
    }
  }
  if (code.empty()) {
    hstring v;
    if (M4BlockGetText(-1, "LocalMachineBlock", "TableViewCode", v)) code = Str(v);
  }
  std::string file;
  if (FileDesc2* layouts = NameToVc(nullptr, "TableViewVc")) {
    record layout(layouts);
    layout.set_string("Code", hstring().copyc(code.c_str()));
    if (m4_ReadFirstLPMain(layouts, layout.get_dpr(), 1, 1, nullptr, nullptr)) {
      hstring name;
      layout.get_string("ImageFileName", name);
      file = Str(name);
    }
  }
  const std::string resource = OSGetResourceFolder() + "/RestLayout.png";
  if (file.empty()) file = F4FileExistsC("RestLayout.png") ? "RestLayout.png" : resource;
  if (!F4FileExistsC(file.c_str())) file = resource;
  if (!F4FileExistsC(file.c_str())) return;
  handle_dummy_struct* image = nullptr;
  LoadFileAsHandle(hstring().copyc(file.c_str()), &image, 0);
  if (!image) return;
  OSDisplayImageInRect(wn, reinterpret_cast<const uint8_t*>(image), size_t(HandleSize(image)), a, kScaleFit);
  m4free(image);
}

void PaintTableLayout(short wn) {
  const int cn = WindowCnOfType(wn, kTableView);
  if (GetThreadSendLevel() > 0) {
    SetUpdate(wn);
    return;
  }
  const int previous = PaintPortNoFlush(wn);
  M4Rect a{};
  if (cn >= 0) (void)GetContRect(wn, cn, &a, false, false);
  DrawFloorImage(wn, a);
  const acdesc* acp = cn >= 0 ? WindowAcd(wn, cn) : nullptr;
  if (acp && acp->buf1) DrawTableBoxes(wn, a, acp->buf1, m4blocksize(acp->buf1));
  AddM4FlushRect(wn, a);
  PaintResetPort(previous);
  FlushPendingWindows();
}
