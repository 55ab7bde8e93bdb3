#include "controls/w4paintimg.h"

#include <string>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/ostext.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "controls/w4imagefetch.h"
#include "controls/w4painthooks.h"
#include "controls/w4repaint.h"
#include "lists/u4strlist.h"
#include "records/m4blocks.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The flush area, the outline and the shrink that every display area
// starts with.
void PrepareArea(short wn, M4Rect* rect, bool frame) {
  AddM4FlushRect(wn, *rect);
  if (frame) {
    PenM4Pat(5);
    DrawM4Rect(*rect);
  }
  rect->top = int16_t(rect->top + 1);
  rect->left = int16_t(rect->left + 1);
  rect->bottom = int16_t(rect->bottom - 1);
  rect->right = int16_t(rect->right - 1);
}

void ShowImage(short wn, const void* image, const M4Rect& rect) {
  if (!image) return;
  OSDisplayImageInRect2(wn, static_cast<const uint8_t*>(image), size_t(m4blocksize(image)), rect, false, kScaleFit);
}

// The setting "TouchScreenLookPicture" of "LocalMachineBlock".
bool PaintTouchScreenPicture() {
  int64_t v = 0;
  return M4BlockGetInt(kInstallationBlocks, "LocalMachineBlock", "TouchScreenLookPicture", &v) && v != 0;
}

void FreeImage(WindDesc* d) {
  if (d->imageHandle && d->imageHandle != reinterpret_cast<void*>(-1)) m4free(d->imageHandle);
  d->imageHandle = nullptr;
}

}  // namespace

void FlushPendingWindows() {
  for (int w = 0; w <= 99; w++) {
    const OSFlushRecord* f = OSFlushRecordOf(w);
    if (f && (f->all || f->pending)) OSFlushDoubleBuf(w);
  }
}

void DoPaintAttachDisplay(short wn, M4Rect* rect, unsigned char frame, unsigned char load) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  PrepareArea(wn, rect, frame != 0);
  if (GetThreadSendLevel() > 0) {
    if (!d->imageHandle) PaintRedrawLater(wn);
  } else {
    if (!d->imageFlag && load && d->transferId == 0 && IsLoggedIn()) {
      void* image = FetchAttachedImage(WindowFile(wn), GetRa(wn), d->company, wn);
      FreeImage(d);
      d->imageHandle = image;
      d->imageFlag = 1;
    }
    d->transferId = 0;
  }
  ShowImage(wn, d->imageHandle, *rect);
}

void DoPaintPOSItem(short wn, M4Rect* rect, unsigned char frame, unsigned char customerDisplay) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !PaintTouchScreenPicture()) return;
  PrepareArea(wn, rect, frame != 0);
  if (customerDisplay) {
    WindDesc* mother = WindowDesc(MotherWindow(wn));
    if (!mother) return;
    if (GetThreadSendLevel() > 0) {
      if (!mother->imageHandle) PaintRedrawLater(wn);
    } else {
      mother->transferId = 0;
    }
    ShowImage(wn, mother->imageHandle, *rect);
    return;
  }
  if (GetThreadSendLevel() > 0) {
    if (!d->imageHandle) PaintRedrawLater(wn);
    ShowImage(wn, d->imageHandle, *rect);
    return;
  }
  const int row = SelList(wn);
  if (row < 0) return;
  if (row != d->itemPictureRow) {
    // Another row: the previous item's picture and its transfer go.
    d->transferId = 0;
    d->imageFlag = 0;
    FreeImage(d);
    d->itemPictureRow = int16_t(row);
  }
  const bool fetch = !d->imageFlag && d->transferId == 0 && IsLoggedIn();
  void* image = nullptr;
  if (!InvoiceRowItemImage(wn, row, fetch, d->company, &image)) return;
  if (fetch) {
    FreeImage(d);
    d->imageHandle = image;
    d->imageFlag = 1;
  }
  d->transferId = 0;
  ShowImage(wn, d->imageHandle, *rect);
}

void DrawSyncIndicator(short wn, const hstring& text, int pattern) {
  const int previous = PaintPortNoFlush(wn);
  M4Rect t{};
  GetTileRect(wn, -3, &t);
  const M4Rect box{int16_t(t.bottom - 16), int16_t(t.left + 6), int16_t(t.bottom - 6), int16_t(t.left + 16)};
  FillM4Rect(box, pattern);
  FrameM4RectPat(box, 2);
  AddM4FlushRect(wn, box);
  SetLabelFont(wn);
  std::string s(text.data() ? text.data() : "", size_t(text.length()));
  if (s.size() > 255) s.resize(255);
  DrawM4LabelString(wn, box.right + 8, box.bottom + 1, s.c_str(), 0);
  PaintResetPort(previous);
  FlushPendingWindows();
}
