#include "controls/w4msgwin.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "platform/osdraw.h"
#include "platform/osimages.h"
#include "platform/osmouse.h"
#include "platform/ostext.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "controls/w4control.h"
#include "controls/w4ctlrect.h"
#include "controls/w4openrec.h"
#include "controls/w4painthooks.h"
#include "controls/w4paintimg.h"
#include "controls/w4repaint.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "records/m4fields.h"
#include "records/m4progtype.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4progress.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

std::string Cut255(std::string s) {
  if (s.size() > 255) s.resize(255);
  return s;
}

// A field of the window's record read with the layout of "RcVc".
std::string RcField(short wn, const char* field) {
  FileDesc2* rc = NameToVc(nullptr, "RcVc");
  void* ra = GetRa(wn);
  if (!rc || !ra) return std::string();
  hstring v;
  F4GetStr(rc, ra, field, v);
  return Cut255(Str(v));
}

void Frame(short wn, M4Rect* o) { OSWindowRect(wn, o); }

int MirrorX(short wn, int x) {
  M4Rect o{};
  Frame(wn, &o);
  return o.left + o.right - x;
}

void MirrorRect(short wn, M4Rect* r) {
  M4Rect o{};
  Frame(wn, &o);
  const int width = r->right - r->left;
  r->left = int16_t(o.left + o.right - r->right);
  r->right = int16_t(r->left + width);
}

bool In(int v, std::initializer_list<int> set) {
  for (int s : set)
    if (v == s) return true;
  return false;
}

bool Range(int v, int a, int b) { return v >= a && v <= b; }

SyncWindowState (*gSyncState)() = nullptr;


unsigned char* PStr(const std::string& s, unsigned char* buf) {
  const size_t n = s.size() > 255 ? 255 : s.size();
  buf[0] = uint8_t(n);
  std::memcpy(buf + 1, s.data(), n);
  return buf;
}

}  // namespace

void SetSyncWindowStateFn(SyncWindowState (*fn)()) { gSyncState = fn; }

void UpdateError(short wn) {
  const int previous = PaintPortNoFlush(wn);
  M4Rect w{};
  OSWindowRect(wn, &w);
  R2PlotIcon(wn, WindowIsNamedClass(wn, "CheckmarkClass") ? 328 : 451, w.left + 28, w.top + 28, true);
  const M4Rect text{int16_t(w.top + 15), int16_t(w.left + 57), int16_t(w.top + 75), int16_t(w.right - 10)};
  DrawM4LabelStringRect(wn, RcField(wn, "f1").c_str(), 0, 0, text);
  PaintResetPort(previous);
}

void UpdateYesNoWindows(short wn) {
  const int previous = PaintPortNoFlush(wn);
  M4Rect w{};
  OSWindowRect(wn, &w);
  const bool mirrored = WindowIsMirrored(wn);
  const bool wide = IsQuilo() || ProgramType() == 42;
  int x = w.left + 28;
  if (mirrored) {
    if (wide) x += 32;
    x = MirrorX(wn, x);
  }
  OSPlotApplicationIcon(wn, int16_t(x), int16_t(w.top + 28), true);
  M4Rect text{int16_t(w.top + 15), int16_t(w.left + (wide ? 92 : 57)), int16_t(w.bottom - 60),
              int16_t(w.right - 10)};
  if (mirrored) MirrorRect(wn, &text);
  DrawM4LabelStringRect(wn, RcField(wn, "f1").c_str(), mirrored ? 1 : 0, 0, text);
  PaintResetPort(previous);
}

int PictureNumberOfText(const std::string& text) {
  if (text.empty() || text.size() > 5) return 0;
  for (char c : text)
    if (c < '0' || c > '9') return 0;
  const int n = std::atoi(text.c_str());
  return n >= 1 && n <= 32767 ? n : 0;
}

bool ChooseLoginPicture(int ct, const char* cls, bool loginClass, int pt, const std::string& productCode,
                        const std::string& countryCode, const std::string& text914, LoginPicture* out) {
  const bool setup = strcasecmp(cls, "SetupHostingWClass") == 0;
  const bool pos = strcasecmp(cls, "POSLoginClass") == 0;
  const bool usa = countryCode.size() >= 3 && countryCode.compare(countryCode.size() - 3, 3, "USA") == 0;
  const bool products = pt == 14 || pt == 67 || Range(pt, 69, 72);
  auto set = [out](int picture, int x, int y) {
    *out = LoginPicture{picture, x, y};
    return true;
  };
  if ((ct == 0 || ct == 14) && (loginClass || pos || setup)) {
    if (In(pt, {4, 20, 64, 65, 66, 68, 73, 74}) || Range(pt, 23, 27) || Range(pt, 43, 62)) {
      // A text that is no whole picture number falls back to 1044.
      const int own = PictureNumberOfText(text914);
      const int picture = own ? own : 1044;
      if (productCode.compare(0, 5, "Quilo") == 0) return set(picture, 60, 13);
      return setup ? set(picture, 104, 10) : set(picture, 80, 10);
    }
    if (pt == 11) return set(1090, 51, 18);
    if (products) return set(1044, 51, 18);
    if (pt == 42) return set(1055, 60, 20);
    return false;
  }
  if ((ct == 7 || ct == 12) && loginClass) {
    if (products) return ct == 7 ? false : set(1044, 40, 40);
    if (pt == 33) return set(3130, 40, 40);
    if (pt == 34) return set(3132, 74, 40);
    if (pt == 36) return usa ? set(3133, 54, 40) : set(3131, 65, 40);
    if (pt == 38) return set(1044, 80, 40);
    return false;
  }
  if ((ct == 10 || ct == 13) && (loginClass || setup)) {
    if (products) return ct == 10 ? false : set(1044, 276, 160);
    if (pt == 33) return set(3130, 266, 160);
    if (pt == 34) return set(3132, 297, 160);
    if (pt == 36) return usa ? set(3133, 273, 160) : set(3131, 285, 160);
    if (pt == 38) return set(3134, 266, 160);
  }
  return false;
}

void UpdateLogin(short wn) {
  const WindDesc* d = WindowDesc(wn);
  if (!d) return;
  LoginPicture p;
  if (!ChooseLoginPicture(WindowCompileType(wn), d->wclass, IsLoginClass(wn), ProgramType(), ProductCode(),
                          PaintCountryCode(), UiText(914), &p))
    return;
  DrawM4Pix(wn, int16_t(p.picture), p.x, p.y);
}

void UpdateOpenFileW(short wn) { DrawM4LabelString(wn, 20, 20, RcField(wn, "f3").c_str(), 0); }

void SetItemListPageSize(short wn, int cn) {
  if (cn < 0) return;
  acdesc* a = WindowAcd(wn, cn);
  if (!a || a->rowHeight <= 0) return;
  M4Rect r{};
  if (!GetContRect(wn, cn, &r, true, false)) return;
  CalcRect(wn, &r);
  a->page = (r.bottom - r.top) / a->rowHeight + 1;
}

void UpdateRestAccD(short wn) {
  const WcdType* wcd = WindowWcdp(wn, 1);
  if (!wcd || !TileVis(wn, wcd->statusFieldTile)) return;
  const WindDesc* d = WindowDesc(wn);
  M4Rect t{};
  GetTileRect(wn, 1, &t);
  DrawM4LabelString(wn, 11, t.top + 15, Cut255(Str(d->subset)).c_str(), 0);
  SetItemListPageSize(wn, wcd->dataListControl);
}

void UpdateSyncClass(short wn) {
  const int previous = PaintPortFlush(wn);
  M4Rect w{};
  OSWindowRect(wn, &w);
  OSM4FillBgRect(wn, w);
  SetLabelFont(wn);
  const SyncWindowState s = gSyncState ? gSyncState() : SyncWindowState{};
  unsigned char buf[256];
  const std::string line1 =
      UiText(23008) + ", synced " + std::to_string(s.syncedRecords) + " records in this session.";
  const std::string line2 = "Syncing register " + s.registerName + " at sequence " + std::to_string(s.sequence);
  const std::string line3 =
      std::string(s.connected ? "" : "   * Disconnected *   ").append(s.loggedIn ? "" : "   * Not Logged In *   ");
  DrawM4String(wn, 20, 20, PStr(line1, buf));
  DrawM4String(wn, 20, 40, PStr(line2, buf));
  DrawM4String(wn, 20, 60, PStr(line3, buf));
  PaintResetPort(previous);
}

void UpdateWaitWClass(short wn) {
  // DisplayNow below paints the window again; that inner paint draws but
  // does not ask for one more.
  static bool nested = false;
  const std::string message = Cut255(Str(GetWnStr(wn, "WaitMessage")));
  const std::string text = Str(GetWnStr(wn, "WaitText"));
  const int previous = PaintPortFlush(wn);
  M4Rect w{};
  OSWindowRect(wn, &w);
  EraseM4Rect(w);
  const bool mirrored = WindowIsMirrored(wn);
  R2PlotIcon(wn, 326, mirrored ? MirrorX(wn, w.left + 26) : w.left + 26, w.top + 26, true);
  SetLabelFont(wn);
  const int x = mirrored ? MirrorX(wn, w.left + 70) - StringM4LabelWidth(wn, message.c_str()) : w.left + 70;
  DrawM4LabelString(wn, x, w.top + 31, message.c_str(), 0);
  size_t start = 0;
  for (int y = w.top + 61;; y += 20) {
    const size_t end = text.find('\n', start);
    DrawM4LabelString(wn, x, y, Cut255(text.substr(start, end == std::string::npos ? end : end - start)).c_str(), 0);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  PaintResetPort(previous);
  FlushPendingWindows();
  if (nested) return;
  nested = true;
  SetUpdate(wn);
  DisplayNow(wn);
  nested = false;
}

void UpdateSetupHostingWClass(short wn) {
  PutWnLong(wn, "UpdateTexts", 0, GetThreadExec());
  const int previous = PaintPortFlush(wn);
  const bool progress = WindowIsNamedClass(wn, "ProgressWClass");
  M4Rect w{};
  OSWindowRect(wn, &w);
  M4Rect band = w;
  band.top = int16_t(progress ? 28 : 168);
  band.bottom = int16_t(progress ? 90 : 230);
  EraseM4Rect(band);
  const int y = progress ? 40 : 180;
  const int activity = GetWnLong(wn, "CurrentActivity"), sub = GetWnLong(wn, "CurrentSubActivity");
  if (activity > 0 || sub > 0) {
    const std::string a = activity > 0 ? UiText(activity) : std::string();
    const std::string s = sub > 0 ? UiText(sub) : std::string();
    if (!a.empty()) RememberedActivity() = a;
    RememberedSubActivity() = s;
  }
  const std::string a = RememberedActivity(), s = RememberedSubActivity();
  unsigned char buf[256];
  const int align = WindowIsMirrored(wn) ? 1 : 0;
  SetVeryLargeLabelFont(wn);
  PStr(a, buf);
  DrawM4CurFontString(wn, (w.right - StringM4CurFontWidth(buf) - w.left) / 2, y, buf, align);
  if (!s.empty()) {
    SetLabelFont(wn);
    PStr(s, buf);
    DrawM4CurFontString(wn, (w.right - StringM4CurFontWidth(buf) - w.left) / 2, y + 25, buf, align);
  }
  PaintResetPort(previous);
}
