#include "commands/w4questions.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "platform/osquestion.h"
#include "base/hstring.h"
#include "base/m4log.h"
#include "commands/w4cmdutil.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4fields.h"
#include "controls/w4repaint.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "defs/d8winviews.h"
#include "engine/d4desc.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "defs/d8defsenv.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4window.h"

namespace {

// The answer of a question record: its 16-bit "Answer" field, else the
// 16-bit value at byte 212 of the image.
constexpr int kAnswerOffset = 212;

int GetAnswer(int wn) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra) return 0;
  if (F4FieldNumber(reg, "Answer", 0) >= 0) return F4GetInt(reg, ra, "Answer");
  if (reg->recLength < kAnswerOffset + 2) return 0;
  int16_t v = 0;
  std::memcpy(&v, static_cast<char*>(ra) + kAnswerOffset, sizeof v);
  return v;
}

int Ask(short mother, const char* text, const char* cls, int focus) {
  FileDesc2* rc = gdefsp ? NameToVc(gdefsp, "RcVc") : nullptr;
  ScopedImage image(rc);
  if (rc && image.get() && F4FieldNumber(rc, "f1", 0) >= 0) F4SetStr(rc, image.get(), "f1", hstring().copyc(text));
  const int wn = OpenNamedView(cls, 0, image.get(), 0, mother, 0);
  if (wn <= 0) return -1;
  SelectControl(wn, focus);
  ModalAction(wn);
  int answer = WindowDesc(wn) ? GetAnswer(wn) : 0;
  if (answer == 0) answer = 2;
  if (WindowDesc(wn)) WClose(short(wn), 1);
  return answer;
}

}  // namespace

void SetQuestionAnswer(int wn, int code) {
  FileDesc2* reg = WindowFile(wn);
  void* ra = GetRa(wn);
  if (!reg || !ra) return;
  if (F4FieldNumber(reg, "Answer", 0) >= 0) {
    F4SetInt(reg, ra, "Answer", int16_t(code));
  } else if (reg->recLength >= kAnswerOffset + 2) {
    const int16_t v = int16_t(code);
    std::memcpy(static_cast<char*>(ra) + kAnswerOffset, &v, sizeof v);
  }
}

int CommonM4YesNo(short mother, const char* text, short focus) {
  if (!gdefsp || !gdefsp->localDBOpen) return OSM4YesNo(text);
  const int r = Ask(mother, text, "YesNoWClass", focus);
  return r < 0 ? 2 : r;
}

int CommonM4YesNoCancel(short mother, const char* text) {
  const int r = Ask(mother, text, "YesNoCancelWClass", 2);
  if (r < 0) {
    LogCText("YesNoCancelWClass missing", kVerbSilent, nullptr);
    return 0;
  }
  return r;
}

void SelectControl(int wn, int cn) {
  WindDesc* d = WindowDesc(wn);
  const Cdesc* cd = d ? GetCdescp(short(wn), short(cn)) : nullptr;
  if (!cd) return;
  if (cd->kind == k4EditField) {
    EFGoto(short(wn), short(cn + 1), 1);
    return;
  }
  DeselectAll(wn);
  if ((d = WindowDesc(wn))) {
    d->seltype = 1;
    d->hit = int16_t(cn);
  }
}

int WindowNamedStyle(const char* windowClass, int) {
  return windowClass && strcasecmp(windowClass, "KestavoWClass") == 0 ? 8 : 1;
}

void SelectQslButton(short wn, const unsigned char* name) {
  if (!name || !WindowDesc(wn)) return;
  const int count = WdCnt(wn, kR4Controls);
  for (int i = 0; i < count; i++) {
    const Cdesc* cd = GetCdescp(wn, short(i));
    if (cd && cd->kind == k4PushButton && cd->pText1[0] == name[0] &&
        std::memcmp(cd->pText1 + 1, name + 1, name[0]) == 0) {
      SelectControl(wn, i);
      return;
    }
  }
}

int StringListWidth(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4) return 0;
  const int cn = WindowCnOfType(wn, k4StringList);
  if (cn < 0) return 0;
  M4Rect r{};
  if (!GetContRect(d->r4, cn, &r)) return 0;
  return r.right - r.left;
}

bool ControlInBottomBar(short wn, const Cdesc* control) {
  if (!control) return false;
  if (control->tile == -3) return true;
  const std::string name(reinterpret_cast<const char*>(control->pText1 + 1), control->pText1[0]);
  if (name == "ActType2SClassTop" || name == "Obj2SClassTop") return true;
  return control->kind == k4PushButton &&
         cmdutil::ClassIn(WindowWName(wn), {"RemoteBackupsSClass", "JobStatusClass", "IN2SClass",
                                            "ForSaleIN2SClass", "Acc2SClass"});
}

int TileMinimumHeight(const uint8_t* block, short tile, int width, int tileHeight, int* preferred) {
  int content = 0, depth = 0, stretch = 0, stretchPreferred = 0;
  int lastKind = -1, lastOf92or46 = -1;
  bool topHanging = false;
  const int rowHeight = std::max(1, MatrixRowHeight());
  const int count = block ? WdCnt(block, kR4Controls) : 0;
  auto textHeight = [](const Cdesc* c) { return c->textSize > 0 ? c->textSize : 12; };
  for (int i = 0; i < count; i++) {
    const Cdesc* c = GetCdescp(block, i);
    if (!c || c->tile != tile || c->kind == k4HTab || c->kind == k4VTab) continue;
    lastKind = c->kind;
    if (c->kind == 92 || c->kind == k4Matrix) lastOf92or46 = c->kind;
    if (c->kind == k4StaticText) {
      const int v = c->posY, k = textHeight(c);
      if (v > 0) {
        content = std::max(content, v + k);
        topHanging = true;
      } else {
        depth = std::max(depth, k - v);
      }
      continue;
    }
    int top = c->rect.top;
    const int bottom = c->rect.bottom;
    if (c->kind == k4ButtonFrame && top > 8) top -= 8;
    if (top < 0 && bottom < 0) {
      depth = std::max(depth, -top);
    } else if (top < 0 || bottom < 0) {
      const int r = top % rowHeight;
      stretch = AdjustMHeight(r + 100);
      stretchPreferred = AdjustMHeight(r + 240);
    } else {
      content = std::max(content, bottom);
      topHanging = true;
    }
  }
  // Controls hanging from the bottom must clear what hangs from the top.
  for (int i = 0; i < count; i++) {
    const Cdesc* c = GetCdescp(block, i);
    if (!c || c->tile != tile || c->kind == k4StaticText || c->kind == k4HTab || c->kind == k4VTab) continue;
    if (!(c->rect.top < 0 && c->rect.bottom < 0)) continue;
    M4Rect me = c->rect;
    me.top = int16_t(me.top + content - (c->kind == k4ButtonFrame ? 16 : 0));
    me.bottom = int16_t(me.bottom + content);
    if (me.left < 0) me.left = int16_t(me.left + width);
    if (me.right < 0) me.right = int16_t(me.right + width);
    for (int j = 0; j < count; j++) {
      const Cdesc* o = GetCdescp(block, j);
      if (!o || j == i || o->tile != tile || o->kind == k4HTab || o->kind == k4VTab) continue;
      M4Rect other{};
      if (o->kind == k4StaticText) {
        if (o->posY < 0) continue;
        other.top = int16_t(o->posY - textHeight(o));
        other.bottom = o->posY;
        other.left = o->posX;
        other.right = int16_t(o->posX + 7 * (o->label ? int(std::strlen(o->label)) : 0));
      } else if (o->rect.top >= 0 && o->rect.bottom >= 0) {
        other = o->rect;
        if (other.left < 0) other.left = int16_t(other.left + width);
        if (other.right < 0) other.right = int16_t(other.right + width);
      } else {
        continue;
      }
      if (M4IntersectRectH(me, other)) stretch = std::max(stretch, other.bottom - me.top);
    }
  }
  // Frames count as controls do.
  const int frames = block ? WdCnt(block, kR4Frames) : 0;
  const uint8_t* f = frames > 0 ? block + WdOff(block, kR4Frames) : nullptr;
  for (int i = 0; f && i < frames; i++) {
    const FrameEntry* e = reinterpret_cast<const FrameEntry*>(f);
    if (e->tile == tile) {
      if (e->rect.top < 0 && e->rect.bottom < 0) {
        depth = std::max(depth, -int(e->rect.top));
      } else if (e->rect.top < 0 || e->rect.bottom < 0) {
        const int r = e->rect.top % rowHeight;
        stretch = std::max(stretch, AdjustMHeight(r + 100));
      } else {
        content = std::max(content, int(e->rect.bottom));
        topHanging = true;
      }
    }
    if (e->size <= 0) break;
    f += e->size;
  }
  const int minimum = stretch + (topHanging ? content : depth) + 6;
  const int pref = std::max(minimum, stretchPreferred + 6);
  if (preferred) *preferred = pref;
  if (lastKind == k4Matrix) return pref;
  if (lastOf92or46 == 92) return tileHeight;
  return minimum;
}

void AutoSizeWindow(const char*, const uint8_t* block) {
  if (!block) return;
  WcdType* wcd = const_cast<WcdType*>(WindowWcdp(block));
  if (!wcd) return;
  const int width = wcd->rect.right - wcd->rect.left;
  const int height = wcd->rect.bottom - wcd->rect.top;
  int p0 = 0;
  const int t0 = TileMinimumHeight(block, 0, width, height, &p0);
  const int tiles = WdCnt(block, kR4Tiles);
  uint8_t* tileTable = tiles > 0 ? const_cast<uint8_t*>(block) + WdOff(block, kR4Tiles) : nullptr;
  if (!tileTable) {
    wcd->rect.bottom = int16_t(wcd->rect.top + p0);
    return;
  }
  auto setHeight = [&](int i, int h) {
    const int16_t v = int16_t(h);
    std::memcpy(tileTable + size_t(i) * sizeof(TileRecord), &v, sizeof v);
  };
  setHeight(0, t0 + 18);
  if (tiles >= 2) {
    int largest = 0;
    for (int i = 1; i < tiles; i++) {
      int16_t current = 0;
      std::memcpy(&current, tileTable + size_t(i) * sizeof(TileRecord), sizeof current);
      int pi = 0;
      setHeight(i, TileMinimumHeight(block, short(i), width, current, &pi));
      largest = std::max(largest, pi);
    }
    wcd->rect.bottom = int16_t(wcd->rect.top + p0 + largest + 40);
  } else {
    wcd->rect.bottom = int16_t(wcd->rect.top + p0);
  }
}
