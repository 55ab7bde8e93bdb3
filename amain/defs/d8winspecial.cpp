#include "defs/d8winspecial.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8dict.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winfinish.h"
#include "defs/d8winpredicates.h"

namespace {

std::string Resolve(const char* text) {
  hstring in, out;
  std::string t = text ? text : "";
  in.copy_data(t.data(), int(std::min<size_t>(t.size(), 255)));
  ResolveDictKeys(in, out);
  std::string r(out.data() ? out.data() : "", size_t(out.length()));
  if (r.size() > 255) r.resize(255);
  return r;
}

void CopyC(char* dst, size_t capacity, const char* text) {
  size_t n = text ? std::min(std::strlen(text), capacity - 1) : 0;
  if (n) std::memcpy(dst, text, n);
  dst[n] = 0;
}

void CopyP(unsigned char* dst, size_t capacity, const std::string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  dst[0] = uint8_t(n);
  std::memcpy(dst + 1, text.data(), n);
}

Cdesc* Direct(int32_t kind, int l, int t, int r, int b) { return AddDirectCd(MakeRect(l, t, r, b), kind, nullptr); }

Cdesc* DirectNamed(int32_t kind, int l, int t, int r, int b, const char* name) {
  Cdesc* cd = Direct(kind, l, t, r, b);
  CopyC(cd->text2, 61, name);
  return cd;
}

// Adds through the common adder with value 3 -1 and text 2.
Cdesc* Listed(int32_t kind, int l, int t, int r, int b, const char* name) {
  return AddCd(MakeRect(l, t, r, b), kind, 0, -1, "", -1, nullptr, 0, name ? name : "");
}

}  // namespace

Cdesc* AddViewFinder(int l, int t, int r, int b) { return Direct(53, l, t, r, b); }

Cdesc* AddWebPage(int l, int t, int r, int b, const char* url, const char* title) {
  Cdesc* cd = AddDirectCd(MakeRect(l, t, r, b), 56, url);
  CopyC(cd->text2, 61, title);
  return cd;
}

Cdesc* AddChartArea(int l, int t, int r, int b, const char* name) { return DirectNamed(92, l, t, r, b, name); }
Cdesc* AddBackgroundImage(int l, int t, int r, int b, const char* name) { return DirectNamed(93, l, t, r, b, name); }
Cdesc* AddReportView(int l, int t, int r, int b) { return Direct(k4ReportView, l, t, r, b); }
Cdesc* AddFormEditor(int l, int t, int r, int b) { return Direct(96, l, t, r, b); }
Cdesc* AddScribbler(int l, int t, int r, int b) { return Direct(75, l, t, r, b); }
Cdesc* ModuleList(int l, int t, int r, int b) { return Direct(78, l, t, r, b); }

Cdesc* AddLocationer(int l, int t, int width, int height, const char* field) {
  Cdesc* cd = AddCd(MakeRect(l, t, l + width, t + height), 57, 0, 0, "", -1, nullptr, 0, field ? field : "");
  int32_t type = 0;
  int fo = BindFieldByName(field ? field : "", &type);
  if (fo >= 0) {
    if (BaseType(type) != M4Str) DictError("Locationer wrong type");
    cd->fieldOffset = int16_t(fo);
  }
  hstring text;
  HSetStr(text, 23009);
  std::string label(text.data() ? text.data() : "", size_t(text.length()));
  PushButton(l, t + height - 22, l + width, 0, 117, label.c_str());
  return cd;
}

Cdesc* WindowLine(int l, int t, int r, int b, int lineType) {
  return AddCd(MakeRect(l, t, r, b), 69, 0, lineType, "", -1, nullptr, 0, nullptr);
}

Cdesc* WindowTitleBar(int first, int second, int third, const char* text) {
  WinBuildState& s = ThreadWinBuild();
  s.wcd.titleBar[0] = int16_t(first);
  s.wcd.titleBar[1] = int16_t(second);
  s.wcd.titleBar[2] = int16_t(third);
  CopyC(s.wcd.titleBarText, 61, Resolve(text).c_str());
  int16_t saved = s.tile;
  s.tile = -4;
  Cdesc* cd = AddCd(MakeRect(0, 0, -1, -1), 84, 0, 0, "", -1, nullptr, 0, nullptr);
  s.tile = saved;
  return cd;
}

namespace {
std::string& SearchFieldNameSlot() {
  static std::string name;
  return name;
}
}  // namespace

std::string ListSearchFieldName() { return SearchFieldNameSlot(); }
void SetListSearchFieldName(const std::string& name) { SearchFieldNameSlot() = name; }

Cdesc* SearchField(const char* label, int left, int top, bool onToolbar) {
  WinBuildState& s = ThreadWinBuild();
  if (WindowIsPopoverWindow(&s.wcd)) return nullptr;
  // No search has run in this process when a definition is built: the
  // global search text starts empty.
  const char* searchText = "";
  int ct = int(GetThreadCompileType());
  if (ct == 1 || ct == 4 || ct == 5 || ct == 6 || ct == 11)
    return Edit3Field(70, -17, 135, label, M4Str, 3, 60, -1, 0, "0", nullptr);
  if (ct == 7 || ct == 9 || ct == 12 || ct == 13)
    return AddCd(MakeRect(0, 0, 360, 40), 71, 0, 0, label, -1, "", 0, searchText);
  if (s.wcd.kind == kWinSelection) return nullptr;
  bool rs2 = std::strcmp(s.wcd.className, "RS2WCLASS") == 0;
  int width = rs2 ? 200 : 115;
  int x = rs2 ? -300 : left ? left : -200;
  int16_t saved = s.tile;
  if (onToolbar) {
    WindowHasToolbar(0);
    s.tile = -1;
    int style = WindowNamedStyle(s.wcd.className);
    if (style == 9 || style == 10) x += 7;
  }
  Cdesc* cd = Edit3Field(x, top + 8, width, "", M4Str, 3, 60, -1, 0, "0", nullptr);
  s.tile = saved;
  return cd;
}

Cdesc* ControlLabel(int l, int t, int r, int b, const char* label, const char* text1, int size, int32_t style,
                    int alignment, int32_t colour) {
  Cdesc* cd = AddCd(MakeRect(l, t, r, b), 77, 0, -1, label, -1, text1 ? text1 : "", 0, nullptr);
  cd->textSize = int16_t(size);
  cd->labelTextStyle = style;
  cd->alignment = int16_t(alignment);
  cd->colour = cd->colour2 = colour;
  return cd;
}

Cdesc* AddAdView() { return AddCd(MakeRect(0, -50, 360, -10), 79, 0, 0, "", -1, "", 0, nullptr); }

Cdesc* RLCellLabel(int l, int t, int r, int b, const char* label, int third, int command, int alignment) {
  Cdesc* cd = AddCd(MakeRect(l, t, r, b), 80, 0, third, label, -1, nullptr, command, nullptr);
  cd->alignment = int16_t(alignment);
  return cd;
}

Cdesc* FlexibleSpace() { return AddCd(M4Rect{}, 81, 0, 0, "", -1, nullptr, 0, nullptr); }

Cdesc* GlassBar(int l, int t, int r, int b, int command) {
  return AddCd(MakeRect(l, t, r, b), 82, 0, 0, "", -1, nullptr, command, nullptr);
}

Cdesc* RestaurantTableView(int l, int t, int r, int b) {
  return AddCd(MakeRect(l, t, r, b), 83, 0, -1, "", -1, nullptr, 0, nullptr);
}

Cdesc* DataList(int l, int t, int r, int b, const char* name) {
  WinBuildState& s = ThreadWinBuild();
  s.wcd.listRect = MakeRect(l, t, r, b);
  s.wcd.dataListControl = s.header.counts[kR4Controls];
  s.wcd.dataListTile = s.tile;
  return Listed(86, l, t, r, b, name);
}

Cdesc* WorkflowManager(int l, int t, int r, int b, const char* name) {
  ThreadWinBuild().wcd.listRect = MakeRect(l, t, r, b);
  return Listed(98, l, t, r, b, name);
}

Cdesc* ControlGroupBegin(const char* name) {
  Cdesc* cd = Listed(100, 0, 0, 0, 0, "");
  // The group's name is its label as written.
  std::string text = name ? name : "";
  if (text.size() > 255) text.resize(255);
  std::free(cd->label);
  cd->label = static_cast<char*>(std::malloc(text.size() + 1));
  std::memcpy(cd->label, text.c_str(), text.size() + 1);
  return cd;
}

Cdesc* EndControlGroup() { return Listed(101, 0, 0, 0, 0, ""); }

Cdesc* GridButton(int number, int32_t colour, int32_t colour2, int32_t style, const char* label, const char* name,
                  int second, int extra) {
  WinBuildState& s = ThreadWinBuild();
  int16_t saved = s.tile;
  s.tile = 0;
  Cdesc* cd = AddDirectCd(M4Rect{}, 95, Resolve(label).c_str());
  s.tile = saved;
  cd->fieldOffset = 0;
  cd->gridGroup = s.gridGroup;
  cd->iconNumber = int16_t(number);
  cd->colour = colour;
  cd->gridStyle = style;
  cd->gridColour2 = colour2;
  if (name && name[0]) CopyP(cd->pText1, 62, name);
  cd->value[1] = int16_t(second);
  cd->extra[0] = int16_t(extra);  // extra 1
  return cd;
}

void DataListColumn(int p1, int p2, int p3, int p4, int alignment, const char* fieldName, const char* label,
                    int32_t type) {
  WinBuildState& s = ThreadWinBuild();
  std::string text = Resolve(label);
  size_t size = (size_t(kListColumnFixed) + 1 + text.size() + 7) & ~size_t(7);
  auto& t = s.tables[kR4ListColumns];
  size_t at = t.size();
  t.resize(at + size, 0);
  ++s.header.counts[kR4ListColumns];
  auto* c = reinterpret_cast<ListColumn*>(t.data() + at);
  c->size = int16_t(size);
  c->dataListControl = int16_t(s.header.counts[kR4Controls] - 1);
  c->p1 = int16_t(p1);
  c->p2 = int16_t(p2);
  c->p3 = int16_t(p3);
  c->p4 = int16_t(p4);
  c->alignment = alignment;
  c->fieldType = type;
  CopyP(c->pFieldName, sizeof c->pFieldName, fieldName ? fieldName : "");
  c->pLabel[0] = uint8_t(text.size());
  std::memcpy(c->pLabel + 1, text.data(), text.size());
}

const ListColumn* GetListColumnp(const uint8_t* block, int n) {
  int count = WdCnt(block, kR4ListColumns);
  if (n < 0 || n >= count) return nullptr;
  const uint8_t* p = block + WdOff(block, kR4ListColumns);
  for (int i = 0; i < n; ++i) p += reinterpret_cast<const ListColumn*>(p)->size;
  return reinterpret_cast<const ListColumn*>(p);
}

void SetActiveFieldOnNew(const char* name) {
  WinBuildState& s = ThreadWinBuild();
  int fo = s.fide ? FieldOffset(s.fide, name) : -1;
  if (s.wcd.registerName[0]) {
    if (const BlockDesc* b = NameToBlock(s.wcd.registerName)) {
      int n = BlockFieldNumber(b, name);
      fo = n >= 0 ? BlockFields(b)[n].fo : -1;
    }
  }
  s.wcd.activeFieldOnNew = fo;
}

void SetActiveFieldOnOK(const char* name) {
  WinBuildState& s = ThreadWinBuild();
  s.wcd.activeFieldOnOK = s.fide ? FieldOffset(s.fide, name) : -1;
}
