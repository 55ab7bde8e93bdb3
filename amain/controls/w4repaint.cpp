#include "controls/w4repaint.h"

#include <cstring>
#include <mutex>

#include "platform/oshtmledit.h"
#include "net/s4message.h"
#include "platform/ostablereload.h"
#include "platform/oswindows.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "defs/d8controls.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "engine/d4types.h"
#include "lists/u4lists.h"
#include "net/s4events.h"
#include "wire/c4events.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4htmledit.h"
#include "winmgr/w4idle.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

int g_repaints = 0;     // main thread only
int g_matRowHeight = 0;

int TreatSetUpdate(kTxMessageType, void* data, socket_ref, TimingData*) {
  FinishSetUpdate(data);
  return 0;
}

void InstallSetUpdateHandler() {
  static std::once_flag once;
  std::call_once(once, [] { SetMessageHandler(msg_setupdate, TreatSetUpdate); });
}

// Rule of one coordinate: v from the near edge, or from the far edge plus
// extra when negative.
int Rel(int v, int nearEdge, int farEdge, int extra) { return v >= 0 ? v + nearEdge : v + farEdge + extra; }

void ApplyRule(const M4Rect& c, M4Rect* r, int extraX, int extraY) {
  r->left = int16_t(Rel(r->left, c.left, c.right, extraX));
  r->right = int16_t(Rel(r->right, c.left, c.right, extraX));
  r->top = int16_t(Rel(r->top, c.top, c.bottom, extraY));
  r->bottom = int16_t(Rel(r->bottom, c.top, c.bottom, extraY));
}

// The window's rectangle in its own coordinates.
M4Rect WindowArea(int wn) {
  M4Rect r{};
  OSWindowRect(wn, &r);
  return M4Rect{0, 0, int16_t(r.bottom - r.top), int16_t(r.right - r.left)};
}

}  // namespace

void SetUpdate(short wn, unsigned char reload, unsigned char html) {
  if (!IsMainThread()) {
    InstallSetUpdateHandler();
    auto* block = static_cast<uint8_t*>(m4malloc(8));
    const int32_t w = wn;
    std::memcpy(block, &w, 4);
    block[4] = reload;
    block[5] = html;
    block[6] = block[7] = 0;
    EnqueueMessage(block, msg_setupdate, -1, 0);
    return;
  }
  if (wn == 0) return;
  InvalWin(wn);
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  g_repaints++;
  d->update = 1;
  if (d->cs.linkedWn > 0 && d->cs.linkedWn != wn && WindowDesc(d->cs.linkedWn))
    SetUpdate(d->cs.linkedWn, 1, 0);
  SetWindowRepaintPending();
  // A window whose data is loaded again anyway (its load-needed flag)
  // reloads its lists then.
  if (reload && !d->reload) SetTablesToReloadSoon(wn);
  // The HTML editor shows the record's page when HTML is attached there.
  if (html && WindowHasHtmlEditor(wn) && WindowShouldAttachHtml(wn)) OSUpdateHtmlEditor(wn);
}

void SetUpdate(short wn) { SetUpdate(wn, 1, 0); }
void SetUpdate(short wn, unsigned char reload) { SetUpdate(wn, reload, 0); }

void FinishSetUpdate(void* block) {
  if (!block) return;
  const auto* b = static_cast<const uint8_t*>(block);
  int32_t wn;
  std::memcpy(&wn, b, 4);
  const uint8_t reload = b[4], html = b[5];
  m4free(block);
  if (wn > 0 && wn <= 100) SetUpdate(short(wn), reload, html);
}

bool IsUpdateSet(int wn) {
  const WindDesc* d = wn > 0 && wn <= 100 ? WindowDesc(wn) : nullptr;
  return d && d->update;
}

void ClearUpdate(int wn) {
  if (WindDesc* d = WindowDesc(wn)) d->update = 0;
}

void SetPainting(int wn, bool on) {
  if (WindDesc* d = wn > 0 && wn <= 100 ? WindowDesc(wn) : nullptr) d->painting = on ? 1 : 0;
}

bool IsPainting(int wn) {
  const WindDesc* d = wn > 0 && wn <= 100 ? WindowDesc(wn) : nullptr;
  return d && d->painting;
}

void WindowLoadNeeded(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  d->reload = 1;  // the load-needed flag
  SetWindowLoadPending();
}

int RepaintRequests() { return g_repaints; }

int MatrixRowHeight() { return g_matRowHeight; }
void SetMatrixRowHeight(int height) { g_matRowHeight = height > 0 ? height : 0; }

int CalcRelH(const M4Rect& r, int x) { return x >= 0 ? x + r.left : x + r.right; }
int CalcRelV(const M4Rect& r, int y) { return y >= 0 ? y + r.top : y + r.bottom; }

void OffsetM4Rect(M4Rect* r, int dx, int dy) {
  r->left = int16_t(r->left + dx);
  r->right = int16_t(r->right + dx);
  r->top = int16_t(r->top + dy);
  r->bottom = int16_t(r->bottom + dy);
}

void GetTileRect(int wn, int tile, M4Rect* out) { DoGetTileRect(wn, tile, out, false); }

void DoGetTileRect(int wn, int tile, M4Rect* out, bool whole) {
  *out = WindowArea(wn);
  WindDesc* d = WindowDesc(wn);
  if (whole || !d) return;
  GUIGetTileRect(wn, tile, out, 0);
  if (tile == 0 && wn > 0 && WdCnt(short(wn), kR4Tiles) > 1) {
    out->left = int16_t(out->left + 12);
    out->right = int16_t(out->right - 12);
  }
}

int CalcTileRect(int wn, M4Rect* r, int tile) {
  M4Rect c;
  GetTileRect(wn, tile, &c);
  ApplyRule(c, r, 2, 0);
  return r->bottom;
}

void CalcTileNewRect(int wn, M4Rect* r, int tile) {
  M4Rect c;
  GetTileRect(wn, tile, &c);
  ApplyRule(c, r, 1, 1);
}

void CalcRect(int wn, M4Rect* r) { ApplyRule(WindowArea(wn), r, 2, 0); }

void AdjustFieldRect(int, const M4Rect& t, M4Rect* r) {
  r->left = int16_t(r->left >= 0 ? r->left + t.left : r->left + t.right + 2);
  r->right = int16_t(r->right >= 0 ? r->right + t.left : r->right + t.right + 2);
  const int y = r->top >= 0 ? r->top + t.top : r->top + t.bottom;
  r->top = int16_t(y - 12);
  r->bottom = int16_t(y + 4);
}

void GetFdRect(short wn, const Cdesc* cd, M4Rect* out, unsigned char) {
  if (!cd) {
    *out = M4Rect{};
    return;
  }
  M4Rect t;
  DoGetTileRect(wn, cd->tile, &t, false);
  *out = cd->rect;
  AdjustFieldRect(wn, t, out);
  if (cd->fieldType == M4TextField) {
    const int h = cd->value[0];
    out->bottom = int16_t(h >= 0 ? out->top + h : t.bottom + h);
  }
  if (cd->extra[0] > 0) out->bottom = int16_t(out->bottom + cd->extra[0] - 11);
}

void GetRlRect(int wn, int k, M4Rect* out, int* windowRight) {
  *out = M4Rect{};
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || k < 0 || k >= WdCnt(d->r4, kR4RecordLists)) return;
  const RecordListDesc* l = GetRecordListDescp(d->r4, k);
  const M4Rect w = WindowArea(wn);
  if (windowRight) *windowRight = w.right;
  *out = l->rect;
  if (l->tile != 0) {
    CalcTileRect(wn, out, l->tile);
  } else {
    ApplyRule(w, out, 2, 0);
  }
  const int h = d->cs.rlRowHeight;
  if (h > 0) out->bottom = int16_t(out->bottom - ((out->bottom - out->top - 1) % h) - 1);
}

void GetM2Rect(int wn, int, M4Rect* out) {
  *out = M4Rect{};
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m) return;
  *out = m->rect;
  out->right = int16_t(out->right + 15 - 15);  // the headless scroll bar is 15 wide
  CalcTileRect(wn, out, m->tile);
  AdjustMRect(out);
}

void GetMRect(int wn, int, M4Rect* out) {
  *out = M4Rect{};
  const MatrixDesc* m = WindowMatrix(wn);
  if (!m) return;
  *out = m->rect;
  CalcTileRect(wn, out, m->tile);
  out->top = int16_t(out->top - 16);
  AdjustMRect(out);
}

int AdjustMHeight(int height) {
  const int h = g_matRowHeight;
  return h > 0 ? height - height % h : height;
}

void AdjustMRect(M4Rect* r) {
  const int h = g_matRowHeight;
  if (h > 0) r->bottom = int16_t(r->bottom - (r->bottom - r->top - 16) % h);
}

bool TileVis(int wn, int tile) {
  if (tile == -1) return false;
  const WindDesc* d = WindowDesc(wn);
  if (wn != 0 && (!d || !d->cs.tilesValid)) return false;
  if (!d) return false;
  return WdCnt(d->r4, kR4Tiles) <= 1 || tile == 0 || tile == d->tile;
}

void GetBicPos(int wn, const Cdesc* cd, int* x, int* y) {
  *x = *y = 0;
  if (!cd) return;
  const int ix = cd->posX, iy = cd->posY;
  M4Rect c;
  if (cd->tile != 0) {
    GetTileRect(wn, cd->tile, &c);
    *x = ix >= 0 ? ix + c.left : ix + c.right;
  } else {
    c = WindowArea(wn);
    if (ix >= 0)
      *x = c.left + ix;
    else
      *x = c.right + ix - (WindowIsMirrored(short(wn)) ? 7 : 0);
  }
  *y = iy >= 0 ? c.top + iy : iy + c.bottom;
  short sx = short(*x);
  AdjustPosWindowMirror(short(wn), &sx);
  *x = sx;
}

void GetRlcRect2(int wn, int, int col, int last, M4Rect* out) {
  M4Rect r;
  GetRlRect(wn, 0, &r);
  auto absolute = [&](int x0) { return x0 >= 0 ? x0 + r.left : x0 + r.right; };
  out->left = int16_t(absolute(VisibleColLabelStartPos(wn, col)) - 4);
  out->right = int16_t(col < last ? absolute(VisibleColLabelStartPos(wn, col + 1)) - 4 : r.right + 16);
  out->top = int16_t(r.top - 17);
  out->bottom = int16_t(r.top - 1);
}

int CalcSyslistRect(int wn, M4Rect* r) {
  static const char* const kTileOne[] = {"RestAccOldDClass", "RestAccPriceLookupDClass", "POSIVDClass",
                                         "POSPIVCashDClass"};
  bool inTile = false;
  for (const char* cls : kTileOne) inTile = inTile || WindowIsNamedClass(short(wn), cls);
  if (inTile) {
    M4Rect c;
    GUIGetTileRect(wn, 1, &c, 0);
    ApplyRule(c, r, 1, 1);
  } else {
    CalcRect(wn, r);
  }
  r->right = int16_t(r->right - 1);
  return r->right;
}
