#include "platform/osmouse.h"

#include "platform/osdraw.h"
#include "platform/osheadless.h"  // M4Rect
#include "platform/osimages.h"

namespace {

std::vector<OsMouseCall>& Calls() {
  static std::vector<OsMouseCall> calls;
  return calls;
}

// The calls are kept for reading back, also in the program, where every
// paint adds some: past this many the older half goes.
constexpr size_t kKeptCalls = 8192;

void Note(const char* op, int wn, int a = 0, int b = 0, int c = 0, int d = 0, int e = 0) {
  std::vector<OsMouseCall>& calls = Calls();
  if (calls.size() >= kKeptCalls) calls.erase(calls.begin(), calls.begin() + kKeptCalls / 2);
  calls.push_back(OsMouseCall{op, wn, a, b, c, d, e});
}

}  // namespace

OSDropMarkShell gOSDropMarkShell;
bool g_drop_field_on = false;
int32_t trackPoint = 0;
void (*gOSHiliteDropTarget)() = nullptr;

OsDropMark& DropMark() {
  static OsDropMark mark;
  return mark;
}

void InvertM4Rect(int wn, int top, int left, int bottom, int right) {
  Note("InvertM4Rect", wn, top, left, bottom, right);
  OSPortScope port(wn);
  InvertM4Rect(M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)});
}

void XorM4Rect(int wn, int top, int left, int bottom, int right) {
  Note("XorM4Rect", wn, top, left, bottom, right);
  OSPortScope port(wn);
  XorM4Rect(wn, M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)});
}

void R2PlotIcon(int wn, int icon, int h, int v, bool erase) {
  Note("R2PlotIcon", wn, icon, h, v, erase ? 1 : 0);
  if (OSDrawRecording()) {
    OSDrawCall c;
    c.kind = "R2PlotIcon";
    c.wn = wn;
    c.points = {h, v};
    c.value = icon;
    c.flags = erase ? 1 : 0;
    OSDrawRecord(c);
  }
  OSDrawScope inner;
  OSPortScope port(wn);
  OSPlotIcon(wn, icon, h, v, erase);
}

// The drop target under the last drag point is highlighted by the core.
void TrackDragBox(int wn, int v, int h, int top, int left, int bottom, int right) {
  Note("TrackDragBox", wn, v + top, h + left, v + bottom, h + right);
  if (gOSHiliteDropTarget) gOSHiliteDropTarget();
}

void RestoreTrackBox(int wn) { Note("RestoreTrackBox", wn); }

void RemoveDropBox(int wn) {
  Note("RemoveDropBox", wn);
  // Only while a mark is shown.
  if (!g_drop_field_on) return;
  g_drop_field_on = false;
  if (gOSDropMarkShell.remove) gOSDropMarkShell.remove(wn);
}

void MarkDropField(bool on) {
  OsDropMark& m = DropMark();
  if (on) {
    g_drop_field_on = true;
    Note("MarkDropField", m.window, m.top, m.left, m.bottom, m.right, m.tile);
    if (gOSDropMarkShell.show) gOSDropMarkShell.show(m);
  } else if (g_drop_field_on) {
    g_drop_field_on = false;
    Note("UnmarkDropField", m.window);
    if (gOSDropMarkShell.remove) gOSDropMarkShell.remove(m.window);
  }
}

void AddM4FlushRect(int wn, int top, int left, int bottom, int right) {
  Note("AddM4FlushRect", wn, top, left, bottom, right);
  AddM4FlushRect(wn, M4Rect{int16_t(top), int16_t(left), int16_t(bottom), int16_t(right)});
}

void OsFocusControl(int wn, int cn) { Note("OSSelectControl", wn, cn); }

const std::vector<OsMouseCall>& HeadlessMouseCalls() { return Calls(); }

void HeadlessMouseReset() {
  Calls().clear();
  DropMark() = OsDropMark{};
  g_drop_field_on = false;
}
