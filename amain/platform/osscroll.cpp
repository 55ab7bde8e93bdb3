#include "platform/osscroll.h"

#include <map>
#include <vector>

#include "platform/osdialogs.h"

namespace {

std::map<int, std::vector<OsScroller>> g_scrollers;

}  // namespace

OsScroller* OsScrollerOf(int wn, int cn) {
  if (wn < 1 || wn > 100 || cn < 0 || cn > 32767) return nullptr;
  std::vector<OsScroller>& v = g_scrollers[wn];
  if (size_t(cn) >= v.size()) v.resize(size_t(cn) + 1);
  return &v[size_t(cn)];
}

void OsForgetScrollers(int wn) {
  if (wn == -1)
    g_scrollers.clear();
  else
    g_scrollers.erase(wn);
}

void (*gOSScrollerChanged)(int wn, int cn) = nullptr;

void OsScrollerDragTo(int wn, int cn, float f) {
  if (OsScroller* s = OsScrollerOf(wn, cn)) s->floatValue = f < 0 ? 0 : f > 1 ? 1 : f;
}

namespace {

// The scroller's numbers as the core sets them.
void SetM4ScrollState(int wn, int cn, int32_t top, int32_t value, int enabled, int32_t page) {
  OsScroller* s = OsScrollerOf(wn, cn);
  if (!s) return;
  s->enabled = enabled != 0;
  s->page = page > 0 ? page : 0;
  if (top >= 0 && value < 0) return;  // a position past the range: the knob stays
  if (top <= 0) {
    // Everything fits (or the caller asks for a full bar): no knob travel,
    // so no fraction to compute.
    s->top = top < 0 ? -1 : 0;
    s->value = 0;
    s->floatValue = 0;
    s->knobProportion = 1;
    return;
  }
  s->top = top;
  s->value = value > top ? top : value;
  s->floatValue = float(s->value) / float(top);
  const float knob = float(s->page) / float(int64_t(top) + s->page);
  s->knobProportion = knob > 1 ? 1 : knob;
}

}  // namespace

void SetM4Scroll(int wn, int cn, void*, int32_t top, int32_t value, int enabled, int32_t page) {
  SetM4ScrollState(wn, cn, top, value, enabled, page);
  if (gOSScrollerChanged) gOSScrollerChanged(wn, cn);
}

int32_t Handle3Scroll(int wn, int cn, int part, void*, int32_t current, int32_t position, int32_t page,
                      int32_t line, int32_t minimum, int32_t maximum) {
  OsScroller* s = OsScrollerOf(wn, cn);
  const int64_t step = s && s->horizontal ? -int64_t(line) : int64_t(line);
  int64_t r = current;
  switch (part) {
    case -3:
      r = minimum;
      break;
    case -2:
      r = maximum;
      break;
    case 1:
      r = int64_t(position) - page + step;
      break;
    case 3:
      r = int64_t(position) + page - step;
      break;
    case 4:
      r = int64_t(position) - step;
      break;
    case 5:
      r = int64_t(position) + step;
      break;
    case 2:
    case 6: {
      const float f = s ? s->floatValue : 0.0f;
      int64_t v = int64_t(double(int64_t(maximum) + 1 - minimum - page) * double(f));
      if (v == 1) v = 0;
      r = (maximum < 11 || v < int64_t(maximum) - 10) ? v : maximum;
      break;
    }
    default:
      break;
  }
  if (r > INT32_MAX) r = INT32_MAX;
  if (r < INT32_MIN) r = INT32_MIN;
  return int32_t(r);
}

void TextFieldSetScr(int, int, int32_t, int) { MissingStub("TextFieldSetScr"); }
