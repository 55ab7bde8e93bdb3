#include "defs/d8winfinish.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "defs/d8controls.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "defs/d8langtable.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8windef_int.h"
#include "defs/d8winhooks.h"
#include "defs/d8winpredicates.h"
#include "defs/d8winviews.h"
#include "platform/osfontwidth.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "base/m4featurestates.h"
#include "base/m4productcode.h"
#include "defs/d8progtype.h"

namespace {

std::atomic<int> g_styleForTests{-1};

void CopyP(unsigned char* dst, size_t capacity, const std::string& text) {
  size_t n = std::min(text.size(), capacity - 1);
  dst[0] = uint8_t(n);
  std::memcpy(dst + 1, text.data(), n);
}

bool IsClass(const WinBuildState& s, const char* name) { return std::strcmp(s.wcd.className, name) == 0; }

bool GroupA(int ct) { return ct == 2 || ct == 8 || ct == 9; }

bool FamilyEdition() { return gbasep && IsVantorelProduct(gdefsp->productName); }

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

// An icon push button on the tool bar: no label, the picture's number.
Cdesc* ToolbarIcon(int left, int top, int right, int bottom, int command, int icon) {
  WinBuildState& s = ThreadWinBuild();
  WindowHasToolbar(0);
  int16_t saved = s.tile;
  s.tile = -1;
  Cdesc* cd = PushButton(left, top, right, bottom, command, "");
  cd->iconNumber = int16_t(icon);
  s.tile = saved;
  return cd;
}

bool IsClassNoCase(const WinBuildState& s, const char* name) { return strcasecmp(s.wcd.className, name) == 0; }

bool SingleUserRun() { return WindowDefHooksNow().companyProgMode(GetThreadCompno(), 1) == 0; }

// The print buttons of the tool bar (print and preview) at f; f moves on.
void PrintButtons(int* f) {
  ToolbarIcon(*f - 15, 5, *f + 15, 25, 9, 2024);
  ToolbarIcon(*f + 19, 5, *f + 49, 25, 63, 2025);
  *f += 34;
}

// The attachment and activity icons of record windows.
void AttachmentIcons(const WinBuildState& s) {
  bool attach = WindowAllowsAttach(s.wcd.kind, s.wcd.className);
  // They sit on the tool bar (tile -1), x counted from its right edge; the
  // command is the icon button's key.
  if (attach) {
    AddBicInTile(5097, 0, -51, 0, 40, 0, "", -1);
    AddBicInTile(5095, 0, -52, 0, 197, 0, "", -1);
  }
  if (CurWindowShouldHaveActButton(s.wcd.kind) && (attach || IsClass(s, "TODOWCLASS")))
    AddBicInTile(5072, 0, -53, 0, 189, 0, "", -1);
}

M4Rect ButtonRect(int x1, int y1, int x2, int y2) {
  M4Rect r;
  Def_PushButtonRect(&r, x1, y1, x2, y2);
  return r;
}

// The picture of the master window's logo.
int MasterLogo(int style) {
  std::string own = UiText(912);
  if (!own.empty()) return std::atoi(own.c_str());
  int type = ProgramType();
  if (style != 9 && style != 10) {
    if (IsOstrel2(true)) return 907;
    if (IsOstrel1(true)) return 957;
    return type == 42 ? 1053 : IsKorvelheimCRM() ? 1090 : 1044;
  }
  if (IsVtlQuilo()) return 3171;
  return IsOstrel1(true) || IsOstrel2(true) || type == 3 ? 3120 : 3113;
}

// The language menu is offered when more than one language waits to be
// loaded on first use (not in program type 42).
bool LanguageMenuWanted() { return ProgramType() != 42 && LazyLanguageCodes().size() > 1; }

// The family's restaurant edition (by its product name) with its
// workflow overview on.
bool RestaurantWorkflow() {
  return IsFamilyRestaurant() && GetGlobalBoolean("HasWorkflowOverview");
}

// A family edition with a logged-in user and at most one user record:
// one person uses the program, so it has no personal button.
bool SinglePersonFamily() {
  if (!FamilyEdition() || !WindowDefHooksNow().loggedIn()) return false;
  FileDesc2* users = NameToVc(nullptr, "UserVc");
  return !users || !gdefsp->localDBOpen || D4RecordCount(users, "Code", int16_t(GetThreadCompno())) <= 1;
}

// The tool bar of the master window in the editions of the first group:
// language menu, personal, communication, workflow and mail-service
// buttons from x = 110, then the edition's icon.
void OstrelMasterButtons(WinBuildState& s, int style, bool uni, int* f) {
  bool large = style == 9 || style == 10;
  *f = uni && large && WindowHasLargeToolbar(s.wcd.className) ? 150 : 110;
  if (LanguageMenuWanted()) {
    AddCd(MakeRect(*f + 42, 5, *f + 157, 22), k4MenuButton, 0, 160, "", -1, nullptr, 0, nullptr);
    *f += 157;
  }
  if (!SinglePersonFamily()) {
    ToolbarIcon(*f + 27, 8, *f + 57, 28, 54, 2022);
    *f += 42;
  }
  int type = ProgramType();
  bool estonian = type == 20 && ProductHasLocalization("EST");
  if (HasRavensel()) {
    ToolbarIcon(*f + 27, 8, *f + 57, 28, 46, 2021);
    int v = *f + 42;
    if (type == 69 || estonian || RestaurantWorkflow()) {
      ToolbarIcon(*f + 69, 8, *f + 99, 28, 187, 1100);
      v = *f + 84;
    }
    if (WeAreTarnoMail()) {
      ToolbarIcon(v + 27, 8, v + 57, 28, 215, 5094);
      v += 42;
    }
    *f = v;
    if (estonian) {
      ToolbarIcon(v + 27, 8, v + 57, 28, 178, 1120);
      *f = v + 42;
    }
  }
  if (RestaurantWorkflow()) {
    ToolbarIcon(*f + 27, 8, *f + 57, 28, 187, 1100);
    *f += 42;
  }
  if (!large) {
    std::string own = UiText(912);
    AddBicInTile(own.empty() ? 1052 : std::atoi(own.c_str()), 0, 0, 0, 0, 0, UiText(23504).c_str(), -100);
  }
}

// The master window's tool bar: its menu button, logo, the personal
// buttons and the communication buttons, then a one-unit separator.
void MasterWindowButtons(WinBuildState& s, int style, bool uni, int* f) {
  WindowHasToolbar(0);
  int16_t saved = s.tile;
  s.tile = -1;
  bool large = style == 9 || style == 10;
  if (strcasecmp(s.wcd.className, "MASTERWCLASS") == 0)
    AddCd(ButtonRect(*f + 42, 6, *f + 102, 30), k4MenuButton, 0, 201, "", -1, nullptr, 0, nullptr);
  if (IsOstrel1(true)) {
    OstrelMasterButtons(s, style, uni, f);
    AddFrame(MakeRect(341, 0, 342, -1), "", 0, 3);
    s.tile = saved;
    return;
  }
  if (style == 9) {
    AddCd(ButtonRect(-230, 10, -10, 90), k4PushButton, 0, 56, "\\im3113", -1, nullptr, -1, nullptr);
  } else if (style == 10) {
    if (ProgramType() == 3) {
      s.tile = -3;
      AddCd(ButtonRect(10, 10, 330, 90), k4PushButton, 0, 56, "\\im3120", -1, nullptr, -1, nullptr);
      s.tile = -1;
    }
  } else {
    AddBicInTile(MasterLogo(style), 0, 0, 0, 0, 0, UiText(23504).c_str(), -28);
  }
  bool largeBar = WindowHasLargeToolbar(s.wcd.className);
  int v = 140;
  if (style == 10 && largeBar) v = uni ? 112 : 77;
  if (large && largeBar && uni) v -= 35;
  if (LanguageMenuWanted()) {
    AddCd(MakeRect(v + 42, 5, v + 157, 22), k4MenuButton, 0, 160, "", -1, nullptr, 0, nullptr);
    v += 157;
  }
  ToolbarIcon(v + 27, 8, v + 57, 28, 54, 2022);
  if (HasRavensel()) {
    ToolbarIcon(v + 69, 8, v + 99, 28, 46, 2021);
    int type = ProgramType();
    bool workflow = type == 67 || type == 69 || type == 70 || type == 71 || type == 72 ||
                    (type == 20 && ProductHasLocalization("EST"));
    if (workflow) {
      ToolbarIcon(v + 111, 8, v + 141, 28, 187, 1100);
      *f = v + 126;
    } else {
      *f = v + 84;
    }
    if (WeAreTarnoMail()) {
      ToolbarIcon(*f + 27, 8, *f + 57, 28, 215, 5094);
      ToolbarIcon(*f + 69, 8, *f + 99, 28, 232, 5103);
      *f += 84;
    }
    if (type == 67 || type == 69 || type == 70 || type == 72) {
      ToolbarIcon(*f + 27, 8, *f + 57, 28, 178, 1120);
      ToolbarIcon(*f + 69, 8, *f + 99, 28, 235, 5102);
      *f += 84;
    }
  } else {
    *f = v + 42;
  }
  AddFrame(MakeRect(341, 0, 342, -1), "", 0, 3);
  s.tile = saved;
}

// A report criteria window in the new report style: at least 470
// high, 800 units wider, with the report view to the right of the old
// width (past the tiles' tabs when it has tiles); sizeable, never
// auto-sized.
void NewReportStyle(WinBuildState& s) {
  M4Rect& r = s.wcd.rect;
  if (r.bottom - r.top < 470) r.bottom = int16_t(r.top + 470);
  int oldWidth = r.right - r.left;
  r.right = int16_t(r.right + 800);
  int left = s.header.counts[kR4Tiles] > 0 ? oldWidth + 28 : oldWidth;
  int16_t saved = s.tile;
  s.tile = 0;
  AddDirectCd(MakeRect(left, 0, -1, -1), k4ReportView, nullptr);
  s.tile = saved;
  s.wcd.autoSizeMode = 2;
  s.wcd.options |= kWoSizeable;
  s.wcd.sizeLimits[0] = s.wcd.sizeLimits[1] = 150;
  s.wcd.sizeLimits[2] = s.wcd.sizeLimits[3] = 0;
}

// The master window of style 10: each row of icon buttons on tile 0 whose
// widest label needs fewer than 3 lines is made 15 - 5 x lines lower; the
// controls and frames of tile 0 below it move up by as much, and so does
// the window's bottom edge in total.
void CompactIconRows(WinBuildState& s) {
  struct RowInfo {
    int top, lines;
  };
  std::vector<RowInfo> rows;
  int count = s.header.counts[kR4Controls];
  for (int i = 0; i < count; ++i) {
    const Cdesc* cd = BuildCdesc(s, i);
    if (cd->kind != k4IconButton || cd->tile != 0) continue;
    int width = std::max(1, cd->rect.right - cd->rect.left);
    const char* label = cd->label ? cd->label : "";
    int lines = (StringM4Width(label, int(std::strlen(label))) + width - 1) / width;
    auto it = std::find_if(rows.begin(), rows.end(), [&](const RowInfo& r) { return r.top == cd->rect.top; });
    if (it == rows.end())
      rows.push_back({cd->rect.top, lines});
    else
      it->lines = std::max(it->lines, lines);
  }
  std::sort(rows.begin(), rows.end(), [](const RowInfo& a, const RowInfo& b) { return a.top < b.top; });
  int total = 0;
  for (const RowInfo& row : rows) {
    if (row.lines >= 3) continue;
    int shift = 15 - 5 * row.lines;
    int top = row.top - total;  // where the row lies after the rows above moved
    for (int i = 0; i < count; ++i) {
      Cdesc* cd = BuildCdesc(s, i);
      if (cd->tile != 0) continue;
      if (cd->kind == k4IconButton && cd->rect.top == top) {
        cd->rect.bottom = int16_t(cd->rect.bottom - shift);
      } else if (cd->kind == k4StaticText) {
        // Static texts keep their position apart from the rectangle.
        if (cd->staticY > top) cd->staticY = int16_t(cd->staticY - shift);
      } else if (cd->rect.top > top) {
        cd->rect.top = int16_t(cd->rect.top - shift);
        cd->rect.bottom = int16_t(cd->rect.bottom - shift);
      }
    }
    auto& frames = s.tables[kR4Frames];
    for (size_t at = 0; at + kFrameEntryFixed <= frames.size();) {
      auto* fr = reinterpret_cast<FrameEntry*>(frames.data() + at);
      if (fr->size <= 0) break;
      if (fr->tile == 0 && fr->rect.top > top) {
        fr->rect.top = int16_t(fr->rect.top - shift);
        fr->rect.bottom = int16_t(fr->rect.bottom - shift);
      }
      at += size_t(fr->size);
    }
    total += shift;
  }
  s.wcd.rect.bottom = int16_t(s.wcd.rect.bottom - total);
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

void AddAutoRunCancel() {
  if (int(GetThreadCompileType()) == 1) {
    FunctionButton(1, UiText(1670).c_str(), "", 8);
    FunctionButton(4, UiText(1671).c_str(), "", 5);
    return;
  }
  ToolbarButton(-70, 5, -2, 22, 8, 1670);
}

Cdesc* FunctionButton(int slot, const char* text, const char* name, int command) {
  WinBuildState& s = ThreadWinBuild();
  int ct = int(GetThreadCompileType());
  int left = 10, top = slot * 15 + 10;
  if (ct == 1) {
    WindowHasToolbar(0);
    left = -70;
    top = slot * 45 - 20;
  } else if (ct == 3) {
    WindowHasToolbar(26);
    left = -70 * slot - 10;
    top = 2;
  }
  int16_t saved = s.tile;
  s.tile = -1;
  // A push button: the command is its third value.
  Cdesc* cd = AddCd(MakeRect(left, top, left + 68, top + 17), k4PushButton, 0, command, text, -1, name, -1, nullptr);
  s.tile = saved;
  return cd;
}

void TileButtons(int, int count) {
  WinBuildState& s = ThreadWinBuild();
  bool groupA = GroupA(int(GetThreadCompileType()));
  for (int i = 0; i < count; ++i) {
    int left = i * 30 - count * 30 + (groupA ? 5 : -7) - 9;
    char label[2] = {char(49 + i), 0};
    AddCd(MakeRect(left, s.curLine + 12, -1, s.curLine + 32), k4HTab, i + 1, 24, label, -1, nullptr, 0, nullptr);
  }
  s.curLine += 30;
}

Cdesc* BrowseSubsetButton(int, int) {
  int ct = int(GetThreadCompileType());
  if (ct == 1 || ct == 3) return nullptr;
  return ToolbarControl(MakeRect(202, 4, 225, 67), k4BrowseSubsetButton, 0, "", 0);
}

Cdesc* CommunicateButton() {
  WinBuildState& s = ThreadWinBuild();
  int ct = int(GetThreadCompileType());
  if (ct == 3 || ct == 4 || ct == 5 || ct == 6 || ct == 11 || !HasRavensel()) return nullptr;
  static const int kCentres[] = {18, 16, 15, 15, 15, 15, 15, 18, 15, 19, 19};
  int style = WindowNamedStyle(s.wcd.className);
  int b = style >= 0 && style <= 10 ? kCentres[style] : 15;
  bool customers = IsClass(s, "CULCLASS") || IsClass(s, "CONTACTLCLASS");
  int c;
  if (WindowDefHooksNow().frontCompileType() == 1) {
    b = IsClass(s, "CULCLASS") || IsClass(s, "CUDCLASS") ? 165 : 19;
    c = 540;
  } else if (style != 9 && style != 10) {
    c = customers ? 252 : 272;
  } else if (CurWindowShouldHaveActButton(s.wcd.kind)) {
    c = customers ? 222 : 242;
  } else {
    c = customers ? 179 : 199;
  }
  return ToolbarIcon(c - 15, b - 12, c + 15, b + 8, 46, 2021);
}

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
      bool family = gbasep && IsVantorelProduct(gdefsp->productName);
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

  // Maintenance windows offer scheduling the maintenance to users who may.
  if (kind == kWinMaintenance && WindowDefHooksNow().userCanAction("RequestSchedMaint", false))
    Do_SpecMenuItem(UiText(21092).c_str(), 0, s.menuGroupNumber, 0, "ScheduleMaintenanceDsm", "", 0);

  int d = 0;  // left edge of the last record button
  if (IsClass(s, "ARCHIVEWCLASS") && GroupA(ct)) {
    ToolbarButton(-70, 5, -10, 22, 8, 1688);
    d = -70;
  }
  if (IsClass(s, "REPDEFCLASS")) {
    ToolbarButton(-70, 5, -10, 22, 8, 1681);
    ToolbarButton(-142, 5, -74, 22, 5, 1687);
    d = -142;
  }
  if (kind == kWinRecord || kind == kWinRecordLike) {
    if (GroupA(ct)) {
      s.wcd.toolbarHeight = 0;
    } else {
      AttachmentIcons(s);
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

  // Print buttons; f is the left position of the next tool-bar button.
  int f = 0;
  bool browse = (s.wcd.options & kWoBrowseButtons) != 0;
  bool shifted = (s.wcd.options & kWoShiftButtons) != 0;
  if (kind == kWinPlain && !GroupA(ct)) {
    if (IsClass(s, "TODOWCLASS")) {
      int g = (browse ? 80 : 42) + (shifted ? 110 : 0);
      f = g;
      PrintButtons(&f);
    } else if (IsClass(s, "DOCPREWCLASS") && !ProductHasLocalization("PRT") && SingleUserRun()) {
      ToolbarIcon(27, 5, 57, 25, 9, 2024);
      f = 42;
    }
  }
  if (kind == kWinRecord && !GroupA(ct)) {
    bool large = style == 9 || style == 10;
    WindowHasToolbar(large ? 32 : 37);
    int unstyled = large ? -24 : 42;
    int base = unstyled - (style == 0 || style == 7 ? 9 : 0);
    if (shifted) {
      f = unstyled + (browse ? 38 : 0) + 110;
    } else {
      f = base + (browse ? 38 + 76 : 0);
    }
    const std::string printRoutine = std::string(s.wcd.className) + "Print";
    if (s.wcd.formName[0] || WindowDefHooksNow().routineDefined(printRoutine.c_str())) PrintButtons(&f);
  }
  if (IsClass(s, "CONFERENCEWCLASS") && !GroupA(ct)) ToolbarButton(-142, 5, -82, 22, 3, 1683);

  if (kind == kWinMailList && !GroupA(ct)) {
    int h = shifted ? -280 : 85;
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
  int uniPicture = 0;
  bool uni = CurWindowShouldTarnoUni(&uniPicture);
  if ((kind == kWinSettings || kind == 9) && !GroupA(ct) && ct != 7 && ct != 10) {
    if (uni) ToolbarButton(-105, 5, -37, 22, 8, 1690);
    else ToolbarButton(-70, 5, -2, 22, 8, 1690);
  }
  if (kind == kWinReportSpec && gbasep && gbasep->sw.newReportWindows) NewReportStyle(s);
  if (IsClass(s, "MATVARINSCLASS")) ToolbarButton(-70, 5, -2, 22, 8, 1689);
  if (IsClass(s, "REPWCLASS")) {
    if (GroupA(ct) || ct == 3) {
      s.wcd.toolbarHeight = 0;
    } else if (ct != 7 && ct != 10 && ct != 12 && ct != 13) {
      ToolbarIcon(147, 5, 177, 25, 9, 2024);
      f = 162;
    } else {
      for (int twice = 0; twice < 2; ++twice) {
        ToolbarButton(10, 17, 50, 30, 70, 20901);
        ToolbarControl(MakeRect(55, 17, 95, 30), k4PushButton, 9, "Print", -1);
      }
      f = 162;
    }
  }
  if (IsClassNoCase(s, "TimekeeperMasterWClass")) {
    ToolbarIcon(135, 8, 165, 28, 54, 2022);
    f = 150;
  }
  if (IsClassNoCase(s, "MasterWClass") || IsClassNoCase(s, "PersonalWClass")) MasterWindowButtons(s, style, uni, &f);
  if (IsClass(s, "KVMESSAGECLASS")) s.wcd.toolbarHeight = 0;
  if (IsClass(s, "WORKFLOWWCLASS")) ToolbarControl(MakeRect(266, 8, 296, 28), k4PushButton, 42, "+", -1);
  if (uni) {
    bool large = style == 9 || style == 10;
    bool nearF = large ? WindowHasLargeToolbar(s.wcd.className) : strcasecmp(s.wcd.className, "MASTERWCLASS") == 0;
    int command = strcasecmp(s.wcd.className, "KESTAVOWCLASS") == 0 ? 18 : 104;
    Cdesc* cd = nearF ? ToolbarButton(f + 27, 8, f + 57, 28, command, 23503)
                      : ToolbarButton(-43, 8, -13, 28, command, 23503);
    cd->iconNumber = 2023;
  }
  if (WindowHasPasteSpecialSelectionButtons(&s.wcd)) {
    int x = 10;
    if (s.wcd.dataListControl >= 0) {
      if (const Cdesc* list = BuildCdesc(s, s.wcd.dataListControl)) x = list->rect.right - list->rect.left + 60;
    }
    Check2Box(x, -20, 0, UiText(32128).c_str(), "$pastemultiple");
    ToolbarButton(-120, -23, -20, -3, 70, 32129);
  }
  if (style == 10 && IsClassNoCase(s, "MASTERWCLASS")) CompactIconRows(s);
  // The master window's definition run in place of a missing second
  // master window's gives that window a definition of its own.
  if (ThreadWindowBuildState().secondMaster && strcasecmp(s.wcd.className, "MASTERWCLASS") == 0)
    std::strcpy(s.wcd.className, "MASTER2WCLASS");
}

// ---- The operations menu ----

void StartOperationsMenu() {
  WinBuildState& s = ThreadWinBuild();
  int kind = s.wcd.kind;
  if (kind == kWinList || kind == kWinRecord || IsClass(s, "DOCWCLASS")) {
    s.menuGroupType = 12;
    s.menuGroupTitle = ResolveDictText(UiText(23510)).substr(0, 60);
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
  s.menuGroupTitle = ResolveDictText(title ? title : "").substr(0, 60);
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
  std::string text = ResolveDictText(title ? title : "");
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

// ---- Row menus ----

namespace {

int RowMenuGroupType(int rowMenuType) {
  switch (rowMenuType) {
    case 10: return 5;
    case 11: return 10;
    case 12: return 13;
    case 13: return 11;
    default: return -1;
  }
}

}  // namespace

void SetRowMenuType(int type) { ThreadWinBuild().rowMenuType = type; }
int RowMenuDepth() { return ThreadWinBuild().rowMenuDepth; }

void RowMenuBegin(const char* type) {
  WinBuildState& s = ThreadWinBuild();
  ++s.rowMenuDepth;
  if (type && type[0]) s.rowMenuType = std::atoi(type);
  if (s.rowMenuType < 10 || s.rowMenuType > 13) DictError("RowMenuBegin with unsupported menu type");
  if (s.rowMenuDepth != 1) DictError("RowMenuBegin without previous EndRowMenu/EndRowSubMenu");
}

void RowMenuItem(int extra, const char* title, int key, int, int group, const char* commandText) {
  WinBuildState& s = ThreadWinBuild();
  int32_t saved = s.menuGroupType;
  int groupType = RowMenuGroupType(s.rowMenuType);
  if (groupType >= 0) s.menuGroupType = groupType;
  std::string text = commandText ? commandText : "";
  int command = std::atoi(text.c_str());
  std::string icon = command != 0 ? std::string() : text.substr(0, 255);
  Do_SpecMenuItem(title, key, group, command, icon.c_str(), "", extra);
  s.menuGroupType = saved;
}

void RowSubMenuBegin(const char*, int, int, int) {
  WinBuildState& s = ThreadWinBuild();
  if (s.rowMenuDepth == 0) DictError("RowSubMenuBegin called before RowMenuBegin");
  else if (s.rowMenuDepth > 2) DictError("Too many RowSubMenuBegin, can't do more than 2 submenus");
  ++s.rowMenuDepth;
}

void EndRowSubMenu() {
  WinBuildState& s = ThreadWinBuild();
  if (s.rowMenuDepth <= 1) DictError("EndRowSubMenu without matching RowSubMenuBegin");
  if (s.rowMenuDepth > 0) --s.rowMenuDepth;
}

void EndRowMenu() {
  WinBuildState& s = ThreadWinBuild();
  if (s.rowMenuDepth == 1) {
    s.rowMenuDepth = 0;
  } else {
    DictError("EndRowMenu without previous RowMenuBegin/EndRowSubMenu");
    if (s.rowMenuDepth > 0) --s.rowMenuDepth;
  }
  s.rowMenuType = 0;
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
    DictError("GridViewItemOrderBegin before EndGridViewItemOrder");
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
    DictError("GridViewItemOrder without GridViewItemOrderBegin");
    return;
  }
  if (s.gridCounter > 20) {
    DictError("GridViewItemOrder: more than 20 items");
    return;
  }
  s.gridOrder[s.gridCounter - 1] = int16_t(number);
  s.gridSizes[s.gridCounter - 1] = size;
  ++s.gridCounter;
}

void EndGridViewItemOrder() {
  WinBuildState& s = ThreadWinBuild();
  if (s.gridCounter == 0) DictError("EndGridViewItemOrder without GridViewItemOrderBegin");
  s.gridCounter = 0;
}
