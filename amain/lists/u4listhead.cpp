#include "lists/u4listhead.h"

#include <cstring>
#include <iterator>
#include <string>

#include "platform/oslists.h"
#include "platform/osfontwidth.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4langstate.h"
#include "commands/w4fieldmoves.h"
#include "lists/u4listhooks.h"
#include "commands/w4questions.h"
#include "compiler/q4run.h"
#include "controls/w4g1draw.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "defs/d8matrix.h"
#include "defs/d8windef.h"
#include "devtools/t4devmode.h"
#include "devtools/t4windefs.h"
#include "engine/d4desc.h"
#include "files/f4picture.h"
#include "links/l4reports.h"
#include "lists/u4rlist.h"
#include "records/m4progtype.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4recidopen.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool HeadMirrored(int wn) { return WindowIsMirrored(short(wn)); }

// The tile of the window's first record list; false without one.
bool HeadFirstListTile(int wn, int* tile) {
  const WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || WdCnt(d->r4, kR4RecordLists) <= 0) return false;
  *tile = GetRecordListDescp(d->r4, 0)->tile;
  return true;
}

bool HeadListTileVisible(int wn) {
  int tile = 0;
  return HeadFirstListTile(wn, &tile) && TileVis(wn, tile);
}

M4Rect HeadGrown(M4Rect r, int by) {
  r.top = int16_t(r.top - by);
  r.left = int16_t(r.left - by);
  r.bottom = int16_t(r.bottom + by);
  r.right = int16_t(r.right + by);
  return r;
}


// The icon of the first row whose code the text ends in.
struct FlagIconRow {
  const char* code;
  int icon;
};

int FlagIcon(const char* text, const FlagIconRow* table, size_t n) {
  const size_t length = text ? std::strlen(text) : 0;
  if (length < 3) return 0;
  const char* last = text + length - 3;
  for (size_t i = 0; i < n; i++)
    if (std::memcmp(last, table[i].code, 3) == 0) return table[i].icon;
  return 0;
}

constexpr FlagIconRow kLanguageFlags[] = {
    {"ARG", 3001}, {"AUS", 3002}, {"BRA", 3003}, {"CAN", 3004}, {"CZE", 3005}, {"SVK", 3005}, {"DEN", 3006},
    {"EST", 3007}, {"FIN", 3008}, {"FRA", 3009}, {"FRC", 3009}, {"GER", 3010}, {"HUN", 3011}, {"LAT", 3012},
    {"LIT", 3013}, {"NZE", 3014}, {"PHL", 3023}, {"POL", 3015}, {"POR", 3016}, {"ROM", 3017}, {"RUS", 3018},
    {"SGP", 3019}, {"SAF", 3020}, {"ZAF", 3020}, {"ESP", 3021}, {"USS", 3021}, {"SWE", 3022}, {"ENG", 3023},
    {"GBR", 3023}, {"USA", 3024}, {"VIE", 3025}, {"NOR", 3026}, {"ARB", 3027}, {"SAU", 3027}, {"AGO", 3028},
    {"CHI", 3029}, {"IND", 3030}, {"UKR", 3033}, {"MEX", 3031}, {"MOZ", 3031}, {"BOL", 3034}, {"CHL", 3057},
    {"CRI", 3035}, {"COL", 3056}, {"SLV", 3036}, {"GTM", 3037}, {"HND", 3038}, {"NIC", 3039}, {"PAN", 3040},
    {"HRV", 3041}, {"KEE", 3042}, {"SLO", 3045}, {"SER", 3043}, {"ZWE", 3044}, {"SVN", 3045}, {"DZA", 3046},
    {"BHR", 3047}, {"EGY", 3048}, {"JOR", 3049}, {"KWT", 3050}, {"LBN", 3051}, {"OMN", 3052}, {"QAT", 3053},
    {"YEM", 3054}, {"ITA", 3055}};

constexpr FlagIconRow kCountryFlags[] = {
    {"ARG", 3001}, {"AUS", 3002}, {"BRA", 3003}, {"CAN", 3004}, {"CZE", 3005}, {"SVK", 3005}, {"DNK", 3006},
    {"EST", 3007}, {"FIN", 3008}, {"FRA", 3009}, {"FRC", 3009}, {"DEU", 3010}, {"HUN", 3011}, {"LVA", 3012},
    {"LTU", 3013}, {"NZL", 3014}, {"NZE", 3014}, {"ZWE", 3044}, {"PHL", 3023}, {"PRT", 3016}, {"ROU", 3017},
    {"RUS", 3018}, {"SGP", 3019}, {"SAF", 3020}, {"ZAF", 3020}, {"ESP", 3021}, {"SWE", 3022}, {"GBR", 3023},
    {"USA", 3024}, {"VNM", 3025}, {"NOR", 3026}, {"ARB", 3027}, {"SAU", 3027}, {"AGO", 3028}, {"CHN", 3029},
    {"IND", 3030}, {"MEX", 3031}, {"MOZ", 3031}, {"ARE", 3032}, {"UKR", 3033}, {"BOL", 3034}, {"CHL", 3037},
    {"COL", 3056}, {"CRI", 3035}, {"SLV", 3036}, {"GTM", 3037}, {"HND", 3038}, {"NIC", 3039}, {"PAN", 3040},
    {"HRV", 3041}, {"KEE", 3042}, {"SER", 3043}, {"SVN", 3045}, {"DZA", 3046}, {"BHR", 3047}, {"EGY", 3048},
    {"JOR", 3049}, {"KWT", 3050}, {"LBN", 3051}, {"OMN", 3052}, {"QAT", 3053}, {"YEM", 3054}, {"ITA", 3055}};

bool RegisterListed(const RegisterEntry& e) { return e.state != 5 && TestModule(e.module.c_str()); }

}  // namespace

// ---- Default sort order and key ----

int RLDefSortorder(int wn, int n) {
  const Rlcdesc* c = GetRlcdescp(wn, n);
  return c ? c->reverse : 0;
}

int WindDefKeynr(const char* windowClass) {
  const std::string cls = windowClass ? windowClass : "";
  switch (CurCompileType()) {
    case 4:
    case 6:
      return cls == "MailLClass" ? 3 : 0;
    case 5:
      return cls == "MailLClass" ? 2 : 0;
    case 2:
    case 8:
    case 9:
      return 0;
    default:
      if (cls == "MailLClass" || cls == "SubscribedConferencesLClass") return 4;
      return cls == "KestavoWClass" ? 1 : 0;
  }
}

// ---- Headers and columns ----

int RLColPos(int wn, int col, bool all) {
  const int control = RlControl(wn, 0);
  const int count = control >= 0 ? VisibleRLColumns(wn, control) : 0;
  if (count <= 0) return -1;
  M4Rect list;
  GetRlRect(wn, 0, &list);
  bool anchorBefore = false;
  for (int i = 0; i < count; i++) {
    int logical = -1;
    const Rlcdesc* c = GetVisibleColumn(wn, control, i, &logical);
    if (!c || (!all && c->pLabel[0] == 0)) continue;
    if (i >= col) {
      const int start = VisibleColLabelStartPos(wn, control, i);
      if (all && anchorBefore) return start;
      return CalcRelH(list, start) - 3;
    }
    if (c->follows) anchorBefore = true;
  }
  return list.right + ScrollBarWidthWn(wn) + 1;
}

void RLHeader(int wn) {
  const int control = RlControl(wn, 0);
  if (control < 0 || !HeadListTileVisible(wn) || VisibleRLColumns(wn, control) <= 0) return;
  const int style = WindowStyle(short(wn));
  if ((style != 9 && style != 10) || WindowIsNamedClass(short(wn), "MasterWClass")) return;
  M4Rect r;
  GetRlRect(wn, 0, &r);
  r.right = int16_t(r.right + ScrollBarWidthWn(wn));
  NewDropFrameM4Rect(wn, r, false);
}

const Rlcdesc* PtInM4Rlc(int wn, int32_t point, M4Rect* rect, int* col) {
  if (col) *col = -1;
  const int control = RlControl(wn, 0);
  if (control < 0 || !HeadListTileVisible(wn)) return nullptr;
  const int count = VisibleRLColumns(wn, control);
  for (int i = 0; i < count; i++) {
    int logical = -1;
    const Rlcdesc* c = GetVisibleColumn(wn, control, i, &logical);
    if (!c || c->fieldNumber < 0 || c->pKey[0] == 0) continue;
    M4Rect r;
    GetRlcRect2(wn, 0, i, count - 1, &r);
    if (HeadMirrored(wn)) AdjustWindowMirror(short(wn), &r);
    if (M4PtInRect(point, r)) {
      if (rect) *rect = r;
      if (col) *col = logical;
      return c;
    }
  }
  return nullptr;
}

void M4FrameListHeader(int wn, const M4Rect& rect, bool on, int b, int c) {
  if (UseG1Drawing(short(wn))) {
    G1PaintListHeader(wn, rect, on, b, HeadMirrored(wn), c);
    return;
  }
  M4Rect r = rect;
  r.bottom = int16_t(r.top + 17);
  const int edge = on ? 15 : 5;
  DrawM4Line(wn, r.left, r.top, r.right, r.top, edge);
  DrawM4Line(wn, r.left, r.bottom, r.right, r.bottom, edge);
  DrawM4Line(wn, r.left, r.top, r.left, r.bottom, edge);
  DrawM4Line(wn, r.right, r.top, r.right, r.bottom, edge);
  FillM4Rect(wn, HeadGrown(r, -1), on ? 16 : 14);
}

void M4FrameListHeaderText(int wn, const M4Rect& rect, bool on, int b, int c, int align, const std::string& text) {
  M4FrameListHeader(wn, rect, on, b, c);
  int x = align == 2 ? rect.right - StringM4Width(text.data(), int(text.size())) - ScrollBarWidthWn(wn) - 5
                     : rect.left + 3;
  const bool mirrored = HeadMirrored(wn);
  if (mirrored) x -= 8;
  DrawM4IconString(wn, x, rect.top + 12, text, 2, mirrored);
}

void NewDropFrameM4Rect(int wn, const M4Rect& rect, bool top) {
  const int style = WindowStyle(short(wn));
  // The themed control frame draws only in the themed style (in any other
  // it stops the program): style 10 gets the plain frame.
  if (style == 8) {
    M4Rect r = rect;
    r.top = int16_t(r.top - 1);
    r.left = int16_t(r.left - 1);
    G1PaintCtlFrame(short(wn), &r);
    return;
  }
  const M4Rect r = HeadGrown(rect, 1);
  if (top) DrawM4Line(wn, r.left, r.top, r.right, r.top, 5);
  DrawM4Line(wn, r.left, r.top, r.left, r.bottom, 3);
  DrawM4Line(wn, r.right, r.top, r.right, r.bottom, 3);
  DrawM4Line(wn, r.left, r.bottom, r.right, r.bottom, 3);
}

void EraseM4ListBgRect(int wn, const M4Rect& rect, int pattern) { FillM4Rect(wn, rect, pattern); }

// ---- Registers ----

std::optional<RegisterEntry> GetRdp(int n, bool shown) {
  if (n < 0) return std::nullopt;
  int seen = 0;
  for (const RegisterEntry& e : GetRegsRecp()) {
    if (!RegisterListed(e) || (shown && e.secondTitle.empty())) continue;
    if (seen++ == n) return e;
  }
  return std::nullopt;
}

void GetRegisterText(int n, unsigned char* out) {
  out[0] = 0;
  const std::optional<RegisterEntry> e = GetRdp(n, true);
  if (!e) return;
  std::string text = e->secondTitle.empty() ? e->firstTitle : e->secondTitle;
  // The bookkeeping editions show a register once.
  if (IsQuilo())
    for (int i = 0; i < n; i++)
      if (std::optional<RegisterEntry> earlier = GetRdp(i, true); earlier && earlier->registerName == e->registerName)
        text.clear();
  if (text.size() > 255) text.resize(255);
  out[0] = uint8_t(text.size());
  std::memcpy(out + 1, text.data(), text.size());
}

int RegisterIcon(int n, bool large) {
  const std::optional<RegisterEntry> e = GetRdp(n, true);
  if (!e || e->registerName.empty()) return 0;
  const FileDesc2* reg = NameToVc(nullptr, e->registerName.c_str());
  if (reg && reg->icon >= 1) return reg->icon + (large ? 1 : 0);
  return large ? 710 : 711;
}

// ---- Flags ----

int LangageIcon(const char* code) { return FlagIcon(code, kLanguageFlags, std::size(kLanguageFlags)); }

int LangageIcon() {
  const m4LangState* s = CurrentLangState();
  if (!s || !s->langCode[0] || !LanguageQobExists(s->langCode)) return 0;
  return LangageIcon(s->langCode);
}

int CountryIcon(const char* code) { return FlagIcon(code, kCountryFlags, std::size(kCountryFlags)); }

namespace {
void (*g_countryCode)(hstring&) = nullptr;  // set once at start-up
}  // namespace

void SetCurCountryCodeHook(void (*code)(hstring& out)) { g_countryCode = code; }

int CurCountryIcon() {
  if (!g_countryCode) return 0;
  hstring code;
  g_countryCode(code);
  const std::string text(code.data() ? code.data() : "", size_t(code.length()));
  return CountryIcon(text.c_str());
}

// ---- Icons and pictures ----

void SetIconRect(int wn, int h, int v, M4Rect* rect) {
  if (wn > 0 && (h < 0 || v < 0)) {
    M4Rect frame{};
    OSWindowRect(wn, &frame);
    if (h < 0) h += frame.right;
    if (v < 0) v += frame.bottom;
  }
  rect->top = int16_t(v - 16);
  rect->left = int16_t(h - 16);
  rect->bottom = int16_t(v + 16);
  rect->right = int16_t(h + 16);
}

bool PixM4Size(int n, int16_t* vsize, int16_t* hsize) {
  if (vsize) *vsize = 0;
  if (hsize) *hsize = 0;
  handle_dummy_struct* set = ProgramPictureSet();
  if (!set) return false;
  const auto* p = reinterpret_cast<const uint8_t*>(set);
  const size_t size = size_t(m4blocksize(set));
  // Entries: id (big-endian), second word, pixel byte count (host order),
  // width and height (big-endian), the pixels; a zero id ends the set.
  size_t at = 0;
  while (at + kPictureEntryHeader <= size) {
    const int id = p[at] << 8 | p[at + 1];
    if (id == 0) break;
    uint32_t bytes;
    std::memcpy(&bytes, p + at + 4, 4);
    if (id == n) {
      if (hsize) *hsize = int16_t(p[at + 8] << 8 | p[at + 9]);
      if (vsize) *vsize = int16_t(p[at + 10] << 8 | p[at + 11]);
      return true;
    }
    if (bytes > size - at - kPictureEntryHeader) break;
    at += kPictureEntryHeader + bytes;
  }
  return false;
}

// ---- Clicks ----

void HandleRLClickOnRow(int wn, int n) {
  RecordMacroRlSelect(wn, n);
  if (WindowType(wn) == 2) {
    RecordMacroRlOK(wn, n);
    gListsHooks.selectionListOK(wn, false);
    return;
  }
  unsigned char result = 0;
  CallQslWA("RLClick", wn, wn, n, &result);
}

void HandleCGClickOnCell(int wn, bool dbl, const pipeline_item& item) {
  unsigned char result = 0;
  if (item.kind == 3) {
    if (!dbl || item.recid.empty()) return;
    hstring id;
    id.copy_data(item.recid.data(), int(item.recid.size()));
    OpenRecidStrWindow2(wn, id, 0, true, nullptr, nullptr);
    return;
  }
  if (dbl)
    CallQslWAL("CGDblClick", wn, item.kind, item.number, &result);
  else
    CallQslWA("CGClick", wn, int16_t(item.kind), int16_t(item.number), &result);
}
