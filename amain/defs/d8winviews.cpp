#include "defs/d8winviews.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8langtable.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8lookup.h"

int ScrollBarWidth() {
  int ct = int(GetThreadCompileType());
  if (ct == 1) return 10;
  if (ct == 4 || ct == 5 || ct == 6 || ct == 11) return 9;
  if (ct == 7 || ct == 10) return 0;
  return 16;
}

namespace {

// Binds the entry to the field by name: a found field of another base
// type is reported and bound all the same; a missing one keeps its name.
void Bind(Cdesc* cd, const char* field, std::initializer_list<int> allowed, const char* error) {
  int32_t type = 0;
  int fo = BindFieldByName(field, &type);
  if (fo < 0) {
    cd->fieldOffset = -1;
    size_t n = field ? std::min(std::strlen(field), sizeof cd->text2 - 1) : 0;
    if (n) std::memcpy(cd->text2, field, n);
    cd->text2[n] = 0;
    return;
  }
  if (std::find(allowed.begin(), allowed.end(), BaseType(type)) == allowed.end()) DictError(error);
  cd->fieldOffset = int16_t(fo);
}

std::string Resolve(const char* text) {
  hstring in, out;
  in.copyc(text ? text : "");
  ResolveDictKeys(in, out);
  std::string r(out.data() ? out.data() : "", size_t(out.length()));
  if (r.size() > 255) r.resize(255);
  return r;
}

void AddFrameEntry(const M4Rect& rect, const std::string& text, int style, int32_t shade) {
  WinBuildState& s = ThreadWinBuild();
  // Sized from the stored text.
  size_t size = (size_t(kFrameEntryFixed) + 1 + text.size() + 7) & ~size_t(7);
  auto& t = s.tables[kR4Frames];
  size_t at = t.size();
  t.resize(at + size, 0);
  ++s.header.counts[kR4Frames];
  auto* f = reinterpret_cast<FrameEntry*>(t.data() + at);
  f->rect = rect;
  f->size = int16_t(size);
  f->tile = s.tile;
  f->style = int16_t(style);
  f->shade = shade;
  f->pText[0] = uint8_t(text.size());
  std::memcpy(f->pText + 1, text.data(), text.size());
}

}  // namespace

Cdesc* DropDownMenu(int x, int y, int right, const char* text1, const char* field, int command) {
  Cdesc* cd = AddCd(MakeRect(x, y, right, y + 19), k4DropDownMenu, 0, 0, "", -1, text1 ? text1 : "", command, nullptr);
  Bind(cd, field, {M4Str, M4Int}, "DropDownMenu wrong type");
  return cd;
}

Cdesc* NewTextArea(int x, int y, int w, int h, const char* field) {
  Cdesc* cd = AddCd(MakeRect(x, y, x + w, y + h), k4NewTextArea, 0, 0, "", -1, nullptr, 0, nullptr);
  Bind(cd, field, {M4Str}, "NewEditField wrong type");
  return cd;
}

int AddScroll(const M4Rect& rect, int v1, int v2, int v3, int v4, int fieldOffset, bool wide) {
  WinBuildState& s = ThreadWinBuild();
  Cdesc* cd = AddCd(rect, wide ? 17 : 16, v1, v3, "", fieldOffset, nullptr, 0, nullptr);
  cd->value[1] = int16_t(v2);
  cd->value[3] = int16_t(v4);
  return s.header.counts[kR4Controls] - 1;
}

Cdesc* StringList(int x1, int y1, int x2, int y2, bool second) {
  WcdType* w = CurWcd();
  ThreadWinBuild().rowMenuType = 13;
  w->listRect = MakeRect(x1, y1, x2, y2);
  // The scroll bar stands right of a list placed from the left edge; a
  // negative right edge counts from the window's right, and the list then
  // keeps its bar inside that edge (adding the bar's width would turn the
  // edge into a place near the left one).
  const int right = x2 < 0 ? x2 : x2 + ScrollBarWidth();
  Cdesc* cd = AddCd(MakeRect(x1, y1, right, y2), k4StringList, 1, 1, "", -1, "", 0, nullptr);
  cd->value[1] = 1;
  cd->value[3] = 9;
  cd->listNumber = second ? 1 : 0;
  return cd;
}

Cdesc* BottomBar() {
  Cdesc* cd = AddCd(M4Rect{-50, 0, -10, 360}, 67, 0, 0, "", -1, nullptr, 0, nullptr);
  ThreadWinBuild().tile = -3;
  return cd;
}

Cdesc* iPhoneTopBar() { return AddCd(M4Rect{0, 0, 40, 360}, 68, 0, 0, "", -1, nullptr, 0, nullptr); }

Cdesc* ProgressBar(int x1, int y1, int x2, int y2) {
  return AddCd(MakeRect(x1, y1, x2, y2), 66, 0, 0, "", -1, "", 0, nullptr);
}

Cdesc* GridViewGroup(int n, const char* title, int32_t type) {
  Cdesc* cd = AddCd(M4Rect{0, 0, 0, 0}, 90, 0, 0, title, -1, nullptr, 0, nullptr);
  cd->gridGroup = int16_t(n);
  cd->gridGroupType = type;
  ThreadWinBuild().gridGroup = int16_t(n);
  return cd;
}

Cdesc* GroupedGridView() {
  Cdesc* cd = AddCd(M4Rect{0, 0, 0, 0}, 89, 0, 0, "", -1, nullptr, 0, nullptr);
  WinBuildState& s = ThreadWinBuild();
  s.gridGroup = -1;
  s.groupedGridView = true;
  return cd;
}

namespace {

Cdesc* RectView(int32_t kind, int x1, int y1, int x2, int y2) {
  Cdesc* cd = AddCd(MakeRect(x1, y1, x2, y2), kind, 0, 0, "", 0, nullptr, 0, nullptr);
  return cd;
}

}  // namespace

Cdesc* AddStatusField(int x1, int y1, int x2, int y2) {
  Cdesc* cd = RectView(k4StatusField, x1, y1, x2, y2);
  WinBuildState& s = ThreadWinBuild();
  s.wcd.statusFieldControl = int16_t(s.header.counts[kR4Controls] - 1);
  s.wcd.statusFieldTile = s.tile;
  return cd;
}
Cdesc* AddAttachDisplay(int x1, int y1, int x2, int y2) { return RectView(52, x1, y1, x2, y2); }
Cdesc* TaskManager(int x1, int y1, int x2, int y2) { return RectView(58, x1, y1, x2, y2); }
Cdesc* DoraDozo(int x1, int y1, int x2, int y2) { return RectView(60, x1, y1, x2, y2); }
Cdesc* StatusList(int x1, int y1, int x2, int y2) { return RectView(70, x1, y1, x2, y2); }
Cdesc* ValuePicker(int x1, int y1, int x2, int y2) { return RectView(72, x1, y1, x2, y2); }
Cdesc* DatePicker(int x1, int y1, int x2, int y2) { return RectView(73, x1, y1, x2, y2); }
Cdesc* TimePicker(int x1, int y1, int x2, int y2) { return RectView(94, x1, y1, x2, y2); }
Cdesc* ColumnGrid(int x1, int y1, int x2, int y2) { return RectView(97, x1, y1, x2, y2); }
Cdesc* AddTimeBoxes(int x1, int y1, int x2, int y2) { return RectView(47, x1, y1, x2, y2); }
Cdesc* AddCalendar(int x1, int y1, int x2, int y2) { return RectView(48, x1, y1, x2, y2); }
Cdesc* QslEditor(int x1, int y1, int x2, int y2) {
  Cdesc* cd = RectView(k4EditField, x1, y1, x2, y2);
  cd->fieldType = 40;
  return cd;
}

void AddFrame(const M4Rect& rect, const char* title, int style, int32_t shade) {
  WinBuildState& s = ThreadWinBuild();
  if (s.groupedGridView) return;
  const char* cls = s.wcd.className;
  bool master = std::strcmp(cls, "MasterWClass") == 0 || std::strcmp(cls, "ComMasterWClass") == 0 ||
                std::strcmp(cls, "PersonalWClass") == 0 || std::strcmp(cls, "BPadMasterWClass") == 0 ||
                std::strcmp(cls, "PhMasterWClass") == 0;
  if (style == 0 && master) style = 2;
  AddFrameEntry(rect, Resolve(title), style, shade);
}

void AddPict_Field(const M4Rect& rect, const char* picture) { AddFrameEntry(rect, Resolve(picture), 1, 0); }

const FrameEntry* GetFrameEntryp(const uint8_t* block, int n) {
  int count = WdCnt(block, kR4Frames);
  if (n < 0 || n >= count) return nullptr;
  const uint8_t* p = block + WdOff(block, kR4Frames);
  for (int i = 0; i < n; ++i) p += reinterpret_cast<const FrameEntry*>(p)->size;
  return reinterpret_cast<const FrameEntry*>(p);
}
