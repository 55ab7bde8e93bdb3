#include "controls/w4fields.h"

#include "winmgr/w4idle.h"
#include "winmgr/w4title.h"
#include "winmgr/w4window.h"

namespace {

int g_repaints = 0;  // main thread only

}  // namespace

void EFDesel(int) {}

void EFGoto(int window, int field, int) {
  if (WindDesc* d = WindowDesc(window)) d->fn = int16_t(field);
}

void SetRs(int window, int recordState) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  d->rs = int16_t(recordState);
  if (d->opened) SetWindowTitle(short(window));
}

void SetUpdate(int window, bool reload) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  d->update = 1;
  if (reload) d->reload = 1;
  g_repaints++;
}

void ReTile(int window, int tile, int) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  if (tile > 0) d->tile = int16_t(tile);
  d->retile = 0;
}

void CreateLabels(int) {}

void WindowLoadNeeded(int window) {
  WindDesc* d = WindowDesc(window);
  if (!d) return;
  d->reload = 1;
  SetWindowLoadPending();
}

void DeselectAll(int window) {
  if (WindDesc* d = WindowDesc(window)) d->selrow = -1;
}

void SetScrolls(int) {}

int RepaintRequests() { return g_repaints; }
