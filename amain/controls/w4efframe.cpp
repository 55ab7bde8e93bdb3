#include "controls/w4efframe.h"

#include "platform/osdraw.h"
#include "winmgr/w4window.h"

namespace {

void Line(int x1, int y1, int x2, int y2) {
  MoveM4To(x1, y1);
  LineM4To(x2, y2);
}

}  // namespace

void DrawOneEFFrame(short wn, const M4Rect* r, bool focused, bool highlighted, const Cdesc*) {
  const int top = r->top, left = r->left, bottom = r->bottom, right = r->right;
  const int frame = highlighted ? 19 : (WindowStyle(wn) == 8 ? 2 : 5);
  FillM4Rect(*r, 1);
  PenM4Pat(frame);
  Line(left - 2, top - 1, right + 2, top - 1);
  Line(left - 3, top - 1, left - 3, bottom);
  PenM4Pat(1);
  Line(left - 2, top, left - 2, bottom - 1);
  Line(left - 1, top, left - 1, bottom - 1);
  if (focused) {
    Line(left - 1, top, right + 1, top);
    Line(left - 1, bottom - 1, right + 1, bottom - 1);
  }
  PenM4Pat(frame);
  Line(left - 2, bottom, right + 1, bottom);
  Line(right + 2, top, right + 2, bottom);
  if (!focused) {
    PenM4Pat(1);
    Line(right + 1, top, right + 1, bottom - 1);
    Line(right, top, right, bottom - 1);
  }
  AddM4FlushRect(wn, M4Rect{int16_t(top - 1), int16_t(left - 3), int16_t(bottom), int16_t(right + 2)});
}
