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
// The record windows' tool bar: a paper clip (the record's attachments),
// two chain links (the records it links) and three steps of a flow with
// their arrows (its workflow).
constexpr OSPictureStroke kPaperClip[] = {
    {false, 6, 4, 6, 11},  {false, 6, 11, 7, 12}, {false, 7, 12, 8, 11}, {false, 8, 11, 8, 2},
    {false, 8, 2, 7, 1},   {false, 7, 1, 4, 1},   {false, 4, 1, 3, 2},   {false, 3, 2, 3, 13},
    {false, 3, 13, 4, 14}, {false, 4, 14, 8, 14}, {false, 8, 14, 10, 12}, {false, 10, 12, 10, 5},
};
constexpr OSPictureStroke kChainLinks[] = {
    {false, 2, 3, 7, 3},    {false, 7, 3, 9, 5},    {false, 9, 5, 9, 7},     {false, 9, 7, 7, 9},
    {false, 7, 9, 2, 9},    {false, 2, 9, 0, 7},    {false, 0, 7, 0, 5},     {false, 0, 5, 2, 3},
    {false, 8, 7, 13, 7},   {false, 13, 7, 15, 9},  {false, 15, 9, 15, 11},  {false, 15, 11, 13, 13},
    {false, 13, 13, 8, 13}, {false, 8, 13, 6, 11},  {false, 6, 11, 6, 9},    {false, 6, 9, 8, 7},
};
#define TARNO_FRAME(l, t, r, b) {false, l, t, r, t}, {false, r, t, r, b}, {false, r, b, l, b}, {false, l, b, l, t}
// A record card with its title bar and two lines of fields: an archive row
// of a linked record.
constexpr OSPictureStroke kRecordCard[] = {
    TARNO_FRAME(1, 3, 14, 12), {false, 1, 5, 14, 5}, {false, 3, 8, 12, 8}, {false, 3, 10, 9, 10},
};
constexpr OSPictureStroke kWorkflow[] = {
    TARNO_FRAME(0, 1, 5, 5), TARNO_FRAME(10, 1, 15, 5), TARNO_FRAME(10, 10, 15, 14),
    {false, 5, 3, 9, 3},     {false, 7, 1, 9, 3},       {false, 7, 5, 9, 3},
    {false, 12, 5, 12, 9},   {false, 10, 7, 12, 9},     {false, 14, 7, 12, 9},
};
#undef TARNO_FRAME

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
    {487, {16, 16, kRecordCard, int(std::size(kRecordCard))}},
    {5097, {12, 16, kPaperClip, int(std::size(kPaperClip))}},
    {5095, {16, 14, kChainLinks, int(std::size(kChainLinks))}},
    {5072, {16, 16, kWorkflow, int(std::size(kWorkflow))}},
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
