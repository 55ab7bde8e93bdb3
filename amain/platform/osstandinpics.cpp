#include "platform/osimages.h"

#include <iterator>

#include "platform/osdraw.h"
#include "base/m4filelock.h"

namespace {

// The frame of a square box of size pixels: top, right, bottom, left.
#define TARNO_BOX(size) \
  {false, 0, 0, (size) - 1, 0}, {false, (size) - 1, 0, (size) - 1, (size) - 1}, \
      {false, (size) - 1, (size) - 1, 0, (size) - 1}, {false, 0, (size) - 1, 0, 0}

constexpr OSPictureStroke kBullet[] = {{true, 0, 0, 4, 4}};
constexpr OSPictureStroke kCheckBox[] = {TARNO_BOX(11)};
constexpr OSPictureStroke kTicked[] = {TARNO_BOX(11), {false, 2, 5, 4, 8}, {false, 4, 8, 8, 2}};
constexpr OSPictureStroke kClosed[] = {TARNO_BOX(9), {false, 2, 4, 6, 4}, {false, 4, 2, 4, 6}};
constexpr OSPictureStroke kOpen[] = {TARNO_BOX(9), {false, 2, 4, 6, 4}};
// A page with its top right corner folded and three lines of text.
constexpr OSPictureStroke kPage[] = {
    {false, 3, 1, 9, 1},   {false, 9, 1, 12, 4},   {false, 12, 4, 12, 14}, {false, 12, 14, 3, 14},
    {false, 3, 14, 3, 1},  {false, 9, 1, 9, 4},    {false, 9, 4, 12, 4},   {false, 5, 7, 10, 7},
    {false, 5, 9, 10, 9},  {false, 5, 11, 10, 11},
};
// An hourglass between two bars, its sand run down.
constexpr OSPictureStroke kHourglass[] = {
    {false, 7, 3, 24, 3},    {false, 7, 28, 24, 28},  {false, 9, 4, 15, 15},  {false, 22, 4, 16, 15},
    {false, 15, 16, 9, 27},  {false, 16, 16, 22, 27}, {true, 12, 24, 20, 28}, {true, 15, 14, 17, 24},
};

#undef TARNO_BOX

struct Entry {
  int number;
  OSStandInPicture picture;
};
constexpr Entry kPictures[] = {
    {1395, {5, 5, kBullet, int(std::size(kBullet))}},
    {1393, {11, 11, kCheckBox, int(std::size(kCheckBox))}},
    {1394, {11, 11, kTicked, int(std::size(kTicked))}},
    {1391, {9, 9, kClosed, int(std::size(kClosed))}},
    {1392, {9, 9, kOpen, int(std::size(kOpen))}},
    {492, {16, 16, kPage, int(std::size(kPage))}},
    {326, {32, 32, kHourglass, int(std::size(kHourglass))}},
};

}  // namespace

const OSStandInPicture* OSStandInPictureOf(int n) {
  for (const Entry& e : kPictures)
    if (e.number == n) return &e.picture;
  return nullptr;
}

bool OSDrawStandInPicture(int n, int left, int top, int mirrorSum) {
  const OSStandInPicture* p = OSStandInPictureOf(n);
  if (!p) return false;
  auto x = [&](int dx) { return mirrorSum != 0 ? mirrorSum - (left + dx) : left + dx; };
  for (int i = 0; i < p->count; i++) {
    const OSPictureStroke& s = p->strokes[i];
    if (s.fill) {
      const int a = x(s.x1), b = x(s.x2);
      FillM4Rect(M4Rect{int16_t(top + s.y1), int16_t(a < b ? a : b), int16_t(top + s.y2), int16_t(a < b ? b : a)},
                 2);
    } else {
      PenM4Pat(2);
      MoveM4To(x(s.x1), top + s.y1);
      LineM4To(x(s.x2), top + s.y2);
    }
  }
  return true;
}
