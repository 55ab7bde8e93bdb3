#include "defs/d8winfinish.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "lists/u4errors.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "startup/m4product.h"

namespace {

std::atomic<int> g_styleForTests{-1};

std::string UiText(int n) {
  hstring s;
  HSetStr(s, n);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

std::string Resolve(const std::string& text) {
  hstring in, out;
  in.copy_data(text.data(), int(std::min<size_t>(text.size(), 255)));
  ResolveDictKeys(in, out);
  std::string r(out.data() ? out.data() : "", size_t(out.length()));
  if (r.size() > 255) r.resize(255);
  return r;
}

void CopyP(unsigned char* dst, size_t capacity, const std::string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  dst[0] = uint8_t(n);
  std::memcpy(dst + 1, text.data(), n);
}

bool IsClass(const WinBuildState& s, const char* name) { return std::strcmp(s.wcd.className, name) == 0; }

bool GroupA(int ct) { return ct == 2 || ct == 8 || ct == 9; }

bool FamilyEdition() { return ggp && IsVantorelProduct(ggp->productName); }

// A push button on the tool bar (made present); the current tile stays.
Cdesc* ToolbarButton(int left, int top, int right, int bottom, int command, int text) {
  WinBuildState& s = ThreadWinBuild();
  WindowHasToolbar(0);
  int16_t saved = s.tile;
  s.tile = -1;
  Cdesc* cd = PushButton(left, top, right, bottom, command, UiText(text).c_str());
  s.tile = saved;
  return cd;
}

Cdesc* ToolbarControl(const M4Rect& rect, int32_t kind, int value3, const char* label, int command) {
  WinBuildState& s = ThreadWinBuild();
  WindowHasToolbar(0);
  int16_t saved = s.tile;
  s.tile = -1;
  Cdesc* cd = AddCd(rect, kind, 0, value3, label, -1, nullptr, command, nullptr);
  s.tile = saved;
  return cd;
}

bool InList(const char* name, std::initializer_list<const char*> list) {
  for (const char* item : list)
    if (std::strcmp(name, item) == 0) return true;
  return false;
}

// The New/Duplicate rule shared by both buttons: false for list and
// record windows and the listed classes; the user classes of family
// editions only when the edition has persons.
bool ButtonAllowed(std::initializer_list<const char*> refused) {
  const WinBuildState& s = ThreadWinBuild();
  if (s.wcd.kind == kWinList || s.wcd.kind == kWinRecord) return false;
  if (InList(s.wcd.className, refused)) return false;
  if ((IsClass(s, "USERLCLASS") || IsClass(s, "USDCLASS")) && FamilyEdition()) return false;
  return true;
}

void CommentPanes(WinBuildState& s) {
  if (s.wcd.kind != kWinRecord || FamilyEdition()) return;
  bool activity = strcasecmp(s.wcd.className, "ActDClass") == 0 || strcasecmp(s.wcd.className, "ProjActDClass") == 0;
  if (!activity && !(s.wcd.options & kWoComments)) return;
  int16_t saved = s.tile;
  struct Pane {
    int16_t tile;
    int32_t kind;
    int slot, command, text;
  } panes[] = {{-8, k4RecordPaneA, 0, 219, 40003}, {-9, k4RecordPaneB, 1, 218, 40004}};
  for (const Pane& p : panes) {
    s.tile = p.tile;
    AddCd(MakeRect(0, 0, -1, -120), p.kind, 0, 0, "", -1, nullptr, 0, nullptr);
    s.wcd.commentPanes[p.slot] = s.header.counts[kR4Controls] - 1;
    Cdesc* edit = Edit3Field(0, -119, -1, "", 40, 3, -52, -1, 0, "", nullptr);
    edit->rect.bottom = -20;
    PushButton(-150, -48, -10, -34, p.command, UiText(p.text).c_str());
  }
  s.tile = saved;
}

}  // namespace

int WindowNamedStyle(const char* className) {
  int forced = g_styleForTests;
  if (forced >= 0) return forced;
  return className && strcasecmp(className, "KestavoWClass") == 0 ? 8 : 1;
}

void SetWindowStyleForTests(int style) { g_styleForTests = style; }

bool WindowHasDuplicateButton() {
  return ButtonAllowed({"MAILLCLASS", "SUBSCRIBEDCONFERENCESLCLASS", "ALLMAILLCLASS", "CONFPRESLCLASS",
                        "CONFPRESDCLASS", "NOTEPADDCLASS", "RESTACCOLDDCLASS", "RESTACC2LCLASS", "RESTACCALLLCLASS",
                        "SHOPBASKDCLASS", "SHOPBASKLCLASS", "SHOPBASKSCLASS", "JOBSHOPBASKDCLASS", "ACCEPTANCEDCLASS",
                        "ACCEPTANCELCLASS", "ACCEPTANCEFULLDCLASS", "REJECTIONFULLDCLASS", "ACCEPTANCEROWDCLASS",
                        "PERSCOLLISTLClass", "RLINKDCLASS", "ACCESSSCLASS", "DOCWCLASS", "USERSCLASS",
                        "GLOBALUSERSCLASS"});
}

bool WindowHasNewButton() {
  return ButtonAllowed({"CONFPRESLCLASS", "CONFPRESDCLASS", "NOTEPADDCLASS", "RESTACCOLDDCLASS", "RESTACC2LCLASS",
                        "RESTACCALLLCLASS", "SHOPBASKDCLASS", "SHOPBASKLCLASS", "SHOPBASKSCLASS", "JOBSHOPBASKDCLASS",
                        "ACCEPTANCEDCLASS", "ACCEPTANCELCLASS", "ACCEPTANCEFULLDCLASS", "REJECTIONFULLDCLASS",
                        "ACCEPTANCEROWDCLASS", "PERSCOLLISTLCLASS", "RLINKDCLASS", "ACCESSSCLASS", "DOCWCLASS",
                        "USERSCLASS", "GLOBALUSERSCLASS"});
}

void AddAutoRunCancel() { ToolbarButton(-70, 5, -2, 22, 8, 1670); }

void CheckForBrowseButs() {
  WinBuildState& s = ThreadWinBuild();
  int ct = int(GetThreadCompileType());
  if (ct == 4 || ct == 5 || ct == 6 || ct == 7 || ct == 10 || ct == 11 || ct == 12 || ct == 13)
    return;
  int style = WindowNamedStyle(s.wcd.className);
  bool large = style == 9 || style == 10;
  bool small = style == 0 || style == 7;
  if (IsClass(s, "ARCHIVEWCLASS") || IsClass(s, "CONFERENCEWCLASS")) {
    if (large)
      ToolbarControl(M4Rect{5, 4, 28, 27}, k4PushButton, 2, "\\im3115", -1);
    else if (small)
      ToolbarControl(M4Rect{4, 4, 27, 27}, k4PushButton, 2, "\\im905", -1);
    else
      ToolbarControl(M4Rect{5, 7, 23, 25}, k4BrowseButtonLeft, 2, "", 0);
  }
  if (!(s.wcd.options & kWoBrowseButtons)) return;
  if (large || small) {
    ToolbarControl(M4Rect{4, 4, 27, 27}, k4PushButton, 2, large ? "\\im3115" : "\\im905", -1);
    ToolbarControl(M4Rect{4, 29, 27, 52}, k4PushButton, 1, large ? "\\im3116" : "\\im907", -1);
  } else {
    ToolbarControl(M4Rect{5, 7, 23, 25}, k4BrowseButtonLeft, 2, "", 0);
    ToolbarControl(M4Rect{5, 32, 23, 50}, k4BrowseButtonRight, 1, "", 0);
  }
}

void AddRepSpecMedia() {
  WinBuildState& s = ThreadWinBuild();
  bool document = IsDocumentClass(s.wcd.className);
  int ct = int(GetThreadCompileType());
  bool phone = ct == 7 || ct == 10;
  int y0 = document ? -63 : -160;
  ButtonFrame(30, y0, 320, document ? 3 : 4, UiText(1672).c_str());
  auto radio = [](int x, int y, int value, int text) { RadioButton(x, y, -1, value, UiText(text).c_str(), "Media"); };
  radio(30, y0, 6, 1673);
  radio(30, y0 + 16, 1, 1674);
  if (!document && !phone) {
    radio(30, y0 + 32, 2, 1675);
    radio(30, y0 + 48, 5, 1685);
  }
  int line = y0 + 16;  // the last radio button of the second column
  if (!phone) {
    radio(180, y0, 22, 1693);
    radio(180, y0 + 16, 27, 1698);
    if (!document) {
      int type = ProgramType();
      bool family = ggp && IsVantorelProduct(ggp->productName);
      if (type != 3 && type != 20 && type != 21 && type != 22 && !family) {
        line += 16;
        radio(180, line, 21, 1669);
      }
      // The spreadsheet program is not installed here: no choice 20.
    }
  }
  int x = phone ? 30 : 180;
  int jobLine = phone ? y0 + 32 : line + 16;
  EndFrame();
  Check2Box(x, jobLine, 0, UiText(1686).c_str(), "JobDf");
  int type = ProgramType();
  if (type == 67 || (type >= 69 && type <= 72)) Check2Box(x, jobLine + 16, 0, UiText(1692).c_str(), "NoTimeoutLimit");
  if (!document) {
    int y = jobLine + 64;
    ButtonFrame(30, y, 320, 2, UiText(21190).c_str());
    RadioButton(30, y, -1, 0, UiText(21191).c_str(), "PdfOrientf");
    RadioButton(30, y + 16, -1, 1, UiText(21192).c_str(), "PdfOrientf");
    EndFrame();
  }
}

void NormalEndWindow() {
  WinBuildState& s = ThreadWinBuild();
  int ct = int(GetThreadCompileType());
  int kind = s.wcd.kind;
  int style = WindowNamedStyle(s.wcd.className);
  bool specKind = kind == 6 || kind == 7 || kind == 9 || kind == 12 || kind == 13;
  bool excluded = IsClass(s, "BANKRECWCLASS") || IsClass(s, "NLBUDGETWCLASS") || IsClass(s, "PLANNEDPAYMENTSWCLASS");
  s.menuGroupType = 0;
  s.menuGroupTitle.clear();

  CommentPanes(s);
  if (!GroupA(ct) && ct != 7 && ct != 10 && specKind && !excluded) AddAutoRunCancel();
  CheckForBrowseButs();
  size_t n = std::strlen(s.wcd.className);
  bool qClass = n >= 6 && strcasecmp(s.wcd.className + n - 6, "QClass") == 0;
  if (!GroupA(ct) && !excluded && (kind == 6 || (kind == kWinRecord && qClass))) AddRepSpecMedia();

  int d = 0;  // left edge of the last record button
  if (IsClass(s, "REPDEFCLASS")) {
    ToolbarButton(-70, 5, -10, 22, 8, 1681);
    ToolbarButton(-142, 5, -74, 22, 5, 1687);
    d = -142;
  }
  if (kind == kWinRecord || kind == kWinRecordLike) {
    if (GroupA(ct)) {
      s.wcd.toolbarHeight = 0;
    } else {
      int e = (style == 0 || style == 7) ? -79 : style == 10 ? -75 : -70;
      ToolbarButton(e, 5, e + 68, 22, 8, 1681);
      ToolbarButton(e - 72, 5, e - 4, 22, 5, 1687);
      d = e - 72;
      if (WindowHasDuplicateButton()) {
        ToolbarButton(e - 144, 5, e - 76, 22, 4, 1682);
        d = e - 144;
      }
      if (WindowHasNewButton()) {
        d -= 72;
        ToolbarButton(d, 5, d + 68, 22, 3, 1683);
      }
    }
  }
  // The operations-menu button, when the menu that the window's start
  // opened holds items.
  bool hasOperations = IsClass(s, "DOCWCLASS");
  for (int i = 0; i < s.header.counts[kR4MenuItems] && !hasOperations; ++i) {
    size_t at = 0;
    const auto& t = s.tables[kR4MenuItems];
    for (int j = 0; j < i; ++j) at += reinterpret_cast<const SpecMenuItem*>(t.data() + at)->size;
    hasOperations = reinterpret_cast<const SpecMenuItem*>(t.data() + at)->groupType == 12;
  }
  if (hasOperations && !GroupA(ct)) ToolbarControl(MakeRect(d - 102, 5, d + 38, 22), k4MenuButton, 199, "", 0);

  if (kind == kWinMailList && !GroupA(ct)) {
    int h = (s.wcd.options & kWoShiftButtons) ? -280 : 85;
    if (!IsClass(s, "MAILLCLASS")) {
      ToolbarButton(h, 5, h + 60, 22, 4, 1682);
      h -= 72;
    }
    ToolbarButton(h, 5, h + 60, 22, 3, 1683);
    if (s.wcd.rect.right - s.wcd.rect.left <= 364) s.wcd.rect.right = int16_t(s.wcd.rect.left + 365);
  }
  if ((kind == kWinList || kind == kWinSelection) && !GroupA(ct)) {
    int base = -90;
    if (kind == kWinList) base -= 130;
    if (!IsClass(s, "FAVACTTYPESCLASS")) base -= 20;
    if (style == 0 || style == 7) base -= 9;
    if (WindowHasDuplicateButton()) {
      ToolbarButton(base, 10, base + 80, 22, 4, 1682);
      base -= 72;
    }
    if (WindowHasNewButton()) ToolbarButton(base, 10, base + 60, 22, 3, 1683);
    if (s.wcd.rect.right - s.wcd.rect.left <= 436) s.wcd.rect.right = int16_t(s.wcd.rect.left + 437);
  }
  if ((kind == kWinSettings || kind == 9) && !GroupA(ct) && ct != 7 && ct != 10)
    ToolbarButton(-70, 5, -2, 22, 8, 1690);
  if (IsClass(s, "MATVARINSCLASS")) ToolbarButton(-70, 5, -2, 22, 8, 1689);
  if (IsClass(s, "KVMESSAGECLASS")) s.wcd.toolbarHeight = 0;
}

// ---- The operations menu ----

void StartOperationsMenu() {
  WinBuildState& s = ThreadWinBuild();
  int kind = s.wcd.kind;
  if (kind == kWinList || kind == kWinRecord || IsClass(s, "DOCWCLASS")) {
    s.menuGroupType = 12;
    s.menuGroupTitle = Resolve(UiText(23510)).substr(0, 60);
    bool newItem = true, duplicate = true;
    bool users = IsClass(s, "USERLCLASS") || IsClass(s, "USDCLASS");
    if ((users && FamilyEdition()) || IsClass(s, "SUBSCRIBEDCONFERENCESLCLASS")) newItem = duplicate = false;
    if (newItem) Do_SpecMenuItem((UiText(23511) + s.title).c_str(), 'N', s.menuGroupNumber, 70, "", "", 0);
    if (duplicate) Do_SpecMenuItem(UiText(23512).c_str(), 'Y', s.menuGroupNumber, 71, "", "", 0);
    s.menuStartItems = s.header.counts[kR4MenuItems];
    s.header.counts[kR4StartMenuItems] = int16_t(s.menuStartItems);
  }
  s.menuGroupType = 0;
  s.menuGroupTitle.clear();
}

void Do_SpecMenuGroup(const char* title, int groupType, int number) {
  WinBuildState& s = ThreadWinBuild();
  s.menuGroupType = groupType;
  s.menuGroupTitle = Resolve(title ? title : "").substr(0, 60);
  s.menuGroupNumber = number;
}

void Do_SpecMenuItem(const char* title, int key, int group, int command, const char* icon, const char* text2,
                     int extra) {
  WinBuildState& s = ThreadWinBuild();
  int count = s.header.counts[kR4MenuItems];
  if (s.menuStartItems > 0 && count > s.menuStartItems && s.menuGroupType == 12 && !s.menuSeparator) {
    s.menuSeparator = true;
    Do_SpecMenuItem("(-", 0, s.menuGroupNumber, 0, "", "", 0);
    count = s.header.counts[kR4MenuItems];
  }
  int ct = int(GetThreadCompileType());
  if (s.defining && count == s.menuStartItems && (ct == 0 || ct == 12 || ct == 13 || ct == 14) &&
      s.menuGroupType != 12 && !IsClass(s, "ChatWClass")) {
    int x = IsClass(s, "ARCHIVEWCLASS") ? 29 : (s.wcd.options & 0x10) ? 58 : 20;
    M4Rect rect = WindowNamedStyle(s.wcd.className) == 8 ? MakeRect(x, 4, x + 110, 27) : MakeRect(x, 5, x + 110, 22);
    ToolbarControl(rect, k4MenuButton, 71, UiText(1571).c_str(), 0);
  }
  std::string text = Resolve(title ? title : "");
  // Sized from the stored title.
  size_t size = (size_t(kSpecMenuItemFixed) + 1 + text.size() + 7) & ~size_t(7);
  auto& t = s.tables[kR4MenuItems];
  size_t at = t.size();
  t.resize(at + size, 0);
  ++s.header.counts[kR4MenuItems];
  auto* item = reinterpret_cast<SpecMenuItem*>(t.data() + at);
  item->size = int16_t(size);
  item->mnemonic = item->mnemonic2 = int16_t(key);
  item->command = int16_t(command);
  CopyP(item->pIcon, sizeof item->pIcon, icon ? icon : "");
  CopyP(item->pText2, 61, text2 ? text2 : "");
  item->groupType = s.menuGroupType;
  CopyP(item->pGroupTitle, 61, s.menuGroupTitle);
  item->groupNumber = int16_t(group);
  item->extra = int16_t(extra);
  item->pTitle[0] = uint8_t(text.size());
  std::memcpy(item->pTitle + 1, text.data(), text.size());
}

const SpecMenuItem* GetSpecMenuItemp(const uint8_t* block, int n) {
  int count = WdCnt(block, kR4MenuItems);
  if (n < 0 || n >= count) return nullptr;
  const uint8_t* p = block + WdOff(block, kR4MenuItems);
  for (int i = 0; i < n; ++i) p += reinterpret_cast<const SpecMenuItem*>(p)->size;
  return reinterpret_cast<const SpecMenuItem*>(p);
}

// ---- Grid-view item order ----

void GridViewItemOrderBegin() {
  WinBuildState& s = ThreadWinBuild();
  if (s.gridCounter != 0) {
    ErrorC("GridViewItemOrderBegin before EndGridViewItemOrder");
    ++s.gridCounter;
  } else {
    s.gridCounter = 1;
  }
  std::fill(std::begin(s.gridOrder), std::end(s.gridOrder), int16_t(-1));
  std::fill(std::begin(s.gridSizes), std::end(s.gridSizes), 0);
}

void GridViewItemOrder(int number, int32_t size) {
  WinBuildState& s = ThreadWinBuild();
  if (s.gridCounter == 0) {
    ErrorC("GridViewItemOrder without GridViewItemOrderBegin");
    return;
  }
  if (s.gridCounter > 20) {
    ErrorC("GridViewItemOrder: more than 20 items");
    return;
  }
  s.gridOrder[s.gridCounter - 1] = int16_t(number);
  s.gridSizes[s.gridCounter - 1] = size;
  ++s.gridCounter;
}

void EndGridViewItemOrder() {
  WinBuildState& s = ThreadWinBuild();
  if (s.gridCounter == 0) ErrorC("EndGridViewItemOrder without GridViewItemOrderBegin");
  s.gridCounter = 0;
}
