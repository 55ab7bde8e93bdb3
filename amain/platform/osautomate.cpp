#include "platform/osautomate.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/osrunloop.h"

OSPointerShell gOSPointerShell;

namespace {

void Sleep(int ms) {
  if (ms <= 0) return;
  if (gOSPointerShell.sleep) {
    gOSPointerShell.sleep(ms);
    return;
  }
  // Without the macro player's wait: passes of the run loop.
  const uint64_t until = OSNowMs() + uint64_t(ms);
  while (OSNowMs() < until) OSRunLoopRunOnce(kOSModeDefault, until);
}

bool Location(double* x, double* y) {
  *x = *y = 0;
  return gOSPointerShell.location && gOSPointerShell.location(x, y);
}

void SetLocation(double x, double y) {
  if (gOSPointerShell.setLocation) gOSPointerShell.setLocation(x, y);
}

// Moves from (x0, y0) to (tx, ty) over g milliseconds in 10 ms steps; each
// intermediate step is reported to step (may be null).
template <class Step>
void Glide(double x0, double y0, double tx, double ty, int g, Step step) {
  const uint64_t start = OSNowMs();
  for (;;) {
    const uint64_t elapsed = OSNowMs() - start;
    if (g <= 0 || elapsed >= uint64_t(g)) {
      SetLocation(tx, ty);
      return;
    }
    const double f = double(elapsed) / double(g);
    const double x = x0 + (tx - x0) * f, y = y0 + (ty - y0) * f;
    SetLocation(x, y);
    step(x, y, f);
    Sleep(10);
  }
}

void ToScreenRect(int wn, int what, int n, int row, int durationMs) {
  OSRectF r{};
  const int scrollMs = int(0.7 * durationMs);
  if (!gOSPointerShell.screenRect || !gOSPointerShell.screenRect(wn, what, n, row, scrollMs, &r)) r = OSRectF{};
  OSMoveMouseCursorToRect(r, durationMs);
}

}  // namespace

void OSMoveMouseCursorToRect(const OSRectF& rect, int durationMs) {
  double x0 = 0, y0 = 0;
  Location(&x0, &y0);
  const double tx = rect.x + rect.width * 0.5, ty = rect.y + rect.height * 0.5;
  const int natural = int(std::sqrt((tx - x0) * (tx - x0) + (ty - y0) * (ty - y0)) * 1.5 + 300);
  int glide = durationMs;
  if (natural < durationMs) {
    Sleep(durationMs - natural);
    glide = natural;
  }
  Glide(x0, y0, tx, ty, glide, [](double, double, double) {});
}

void OSMoveMouseCursorToControl(int wn, int n, int durationMs) { ToScreenRect(wn, 0, n, 0, durationMs); }
void OSMoveMouseCursorToRlRow(int wn, int row, int durationMs) { ToScreenRect(wn, 1, 0, row, durationMs); }
void OSMoveMouseCursorToSListRow(int wn, int row, int durationMs) { ToScreenRect(wn, 2, 0, row, durationMs); }
void OSMoveMouseCursorToArchiveRow(int wn, int row, int durationMs) { ToScreenRect(wn, 3, 0, row, durationMs); }
void OSMoveMouseCursorToCloseWindowButton(int durationMs, int wn) { ToScreenRect(wn, 4, 0, 0, durationMs); }

void OSMoveMouseCursor(int dx, int dy, int durationMs) {
  double x0 = 0, y0 = 0;
  Location(&x0, &y0);
  std::printf("mouse-move %i,%i\n", dx, dy);
  Glide(x0, y0, x0 + dx, y0 + dy, durationMs,
        [](double x, double y, double f) { std::printf("moveto %i,%i tdelta %f\n", int(x), int(y), f); });
  std::fflush(stdout);
}

void OSMoveMouseEvent(int x, int y) {
  if (gOSPointerShell.postMove) gOSPointerShell.postMove(x, y);
}

void OSClickMouseEvent(int x, int y) {
  if (gOSPointerShell.postClick) gOSPointerShell.postClick(x, y);
}

void OSScheduleNextMacro(int delayMs) {
  if (gOSPointerShell.schedule) gOSPointerShell.schedule(std::max(0, delayMs));
}

void OSMoveMouseCursorToOpsMenu(int durationMs, int wn, const std::string& item, int group) {
  OSRectF r{};
  // No such button or item: the pointer stays.
  if (!gOSPointerShell.opsMenuButton || !gOSPointerShell.opsMenuButton(wn, item, group, &r, nullptr)) return;
  OSMoveMouseCursorToRect(r, durationMs);
}

void OSOpenOpsMenu(int durationMs, int wn, const std::string& item, int group) {
  OSRectF r{};
  int index = -1;
  if (!gOSPointerShell.opsMenuButton || !gOSPointerShell.opsMenuButton(wn, item, group, &r, &index)) return;
  int interval = 0, ticks = 0;
  OpsMenuTiming(durationMs, &interval, &ticks);
  if (gOSPointerShell.openOpsMenu) gOSPointerShell.openOpsMenu(wn, item, group, index, interval, ticks);
}

void SelectOpsMenuSteps(int index, int ticks) {
  // Onto the first item, then down one item at a time.
  OSMoveMouseCursor(-7, 24, 100);
  for (int i = 0; i < index; i++) OSMoveMouseCursor(0, 16, 50);
  double x = 0, y = 0;
  Location(&x, &y);
  OSMoveMouseEvent(int(x), int(y));
  OSMoveMouseEvent(int(x) + 1, int(y));
  Sleep(ticks);
}

double RlRowScrollTarget(double y, double h, double c) { return std::max(0.0, y - (c - h) / 2); }

void OpsMenuTiming(int d, int* intervalMs, int* ticks) {
  d = std::max(d, 0);
  *intervalMs = d <= 3000 ? d / 2 : 2000;
  *ticks = d <= 3000 ? d / 2 : d - 2000;
}
