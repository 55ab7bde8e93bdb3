#include "winmgr/w4saved.h"

#include <strings.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "controls/w4fields.h"
#include "controls/w4hooks.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "defs/d8windef.h"
#include "lists/u4lists.h"
#include "output/r4screenlines.h"
#include "planner/p4planner.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "users/u4curuser.h"
#include "winmgr/w4contentrect.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4find.h"
#include "winmgr/w4open.h"
#include "winmgr/w4wait.h"
#include "winmgr/w4window.h"

namespace {

bool g_restoringSaved = false;  // main thread only

// The class name a window's state is stored under.
std::string StoredClass(const char* windowClass) {
  static const char* const kHtml[] = {"HtmlMailDClass", "HtmlLetDClass", "HtmlLTxtDClass", "HtmlConfSignDClass"};
  for (const char* h : kHtml)
    if (std::strcmp(windowClass, h) == 0) return windowClass + 4;
  return windowClass;
}

// The register's third key, or null.
const char* ThirdKeyName(const FileDesc2* reg, std::string* name) {
  const KeyDesc* k = FirstKey(reg);
  if (reg->lastKey < 2) return nullptr;
  k = NextKey(NextKey(k));
  name->assign(reinterpret_cast<const char*>(k->name + 1), k->name[0]);
  return name->c_str();
}

// A zero-filled record image of the register, freed with FreeImage.
void* NewImage(FileDesc2* reg) {
  void* p = m4malloc(reg->recLength);
  std::memset(p, 0, size_t(reg->recLength));
  RecordClear(reg, p);
  return p;
}

void FreeImage(FileDesc2* reg, void* image) {
  if (!image) return;
  DisposePostHandle(reg, image);
  m4free(image);
}

void SetKeys(FileDesc2* reg, void* image, const char* windowClass, const hstring& subset, bool withSubset) {
  F4SetStr(reg, image, "Sign", hstring().copyc(CurrentUserSign().c_str()));
  F4SetStr(reg, image, "WClassName", hstring().copyc(StoredClass(windowClass).c_str()));
  if (withSubset) F4SetStr(reg, image, "Subset", subset);
}

// Reads the class's record into image; false when none.
bool ReadSaved(FileDesc2* reg, void* image, const char* windowClass, const hstring& subset, bool withSubset) {
  std::string key;
  if (!ThirdKeyName(reg, &key)) return false;
  SetKeys(reg, image, windowClass, subset, withSubset);
  return m4_ReadFirstCKey(reg, key.c_str(), image, withSubset ? 3 : 2, kIxExact);
}

FileDesc2* SavedRegister() {
  if (GetThreadCompno() < 0 || !gdefsp->localDBOpen) return nullptr;
  return NameToVc(gdefsp, "WRVc");
}

void CentreOnScreen(int mwn, M4Rect* rect) {
  M4Rect screen{};
  const int on = mwn >= 1 ? mwn : Wst().keyWn >= 1 ? Wst().keyWn : Wst().frontWn;
  SetScreenRect(on, &screen);
  const int w = rect->right - rect->left;
  const int sw = screen.right - screen.left;
  rect->left = int16_t(screen.left + (sw - w) / 2);
  rect->right = int16_t(screen.left + (w + sw) / 2);
}

}  // namespace

void SetRestoringSavedWindows(bool on) { g_restoringSaved = on; }

bool SavedWinPosShouldIncludeSubset(const char* windowClass) {
  static const char* const kWithout[] = {"CUDClass",   "JobDClass", "GroupJobDClass", "KestavoWClass",
                                         "COCUServiceDClass", "ActDClass", "SVODClass", "WODClass",
                                         "HRMCODClass", "MktngMsgDClass"};
  for (const char* c : kWithout)
    if (std::strcmp(c, windowClass) == 0) return false;
  return true;
}

void ApplySavedRect(const WcdType* wcd, const M4Rect& saved, M4Rect* rect, int mwn) {
  if (!wcd) {
    *rect = saved;
  } else {
    int width = rect->right - rect->left, height = rect->bottom - rect->top;
    if (wcd->options & kWoSizeable) {
      width = saved.right - saved.left;
      height = saved.bottom - saved.top;
      const int minH = wcd->sizeLimits[0], minW = wcd->sizeLimits[1];
      const int maxH = wcd->sizeLimits[2], maxW = wcd->sizeLimits[3];
      if (maxW > 0 && width > maxW) width = maxW;
      else if (minW > 0 && width < minW) width = minW;
      if (maxH > 0 && height > maxH) height = maxH;
      else if (minH > 0 && height < minH) height = minH;
    }
    rect->top = saved.top;
    rect->left = saved.left;
    rect->right = int16_t(saved.left + width);
    rect->bottom = int16_t(saved.top + height);
  }
  // A rectangle saved on a screen that is gone would open out of reach:
  // wholly off the mother's screen, it moves onto it keeping its size.
  M4Rect screen{};
  SetScreenRect(mwn, &screen);
  const bool off = rect->right <= screen.left || rect->left >= screen.right || rect->bottom <= screen.top ||
                   rect->top >= screen.bottom;
  if (off) {
    const int w = rect->right - rect->left, h = rect->bottom - rect->top;
    rect->left = int16_t(screen.left + (screen.right - screen.left - w) / 2);
    rect->top = int16_t(screen.top + 25);
    rect->right = int16_t(rect->left + w);
    rect->bottom = int16_t(rect->top + h);
  }
}

void SavedWrt(unsigned char* hassaved, const char* windowClass, const hstring& subset, M4Rect* rect, short* keynr,
              short* sortorder, short* firsttile, short* flip, unsigned char* norect,
              std::vector<int32_t>** columns, unsigned char* keepopen) {
  FileDesc2* reg = SavedRegister();
  if (!reg) return;
  void* image = NewImage(reg);
  if (hassaved) *hassaved = 0;
  if (!ReadSaved(reg, image, windowClass, subset, SavedWinPosShouldIncludeSubset(windowClass))) {
    FreeImage(reg, image);
    return;
  }
  if (hassaved) *hassaved = 1;
  const WcdType* wcd = WNameWcdp(windowClass, 0);
  M4Rect saved{int16_t(F4GetLong(reg, image, "rttop")), int16_t(F4GetLong(reg, image, "rtleft")),
               int16_t(F4GetLong(reg, image, "rtbottom")), int16_t(F4GetLong(reg, image, "rtright"))};
  if (norect && saved.top == -1 && saved.left == -1 && saved.bottom == -1 && saved.right == -1) {
    *norect = 1;
  } else if (rect) {
    ApplySavedRect(wcd, saved, rect, 0);
  }
  if (keynr) *keynr = short(F4GetLong(reg, image, "startKey"));
  if (sortorder) *sortorder = short(F4GetLong(reg, image, "sortorder"));
  if (firsttile) {
    *firsttile = short(F4GetLong(reg, image, "firsttile"));
    if (*firsttile == 0) *firsttile = 1;
  }
  if (flip) {
    *flip = short(F4GetLong(reg, image, "firstflip"));
    if (*flip == 0 && std::strcmp(windowClass, "ToDoWClass") != 0) *flip = 1;
  }
  if (columns) *columns = nullptr;
  if (keepopen) *keepopen = static_cast<unsigned char>(F4GetLong(reg, image, "keepopenf"));
  FreeImage(reg, image);
}

void SaveCurWrt(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  M4Rect r{};
  GetWrt(wn, &r);
  FileDesc2* reg = SavedRegister();
  if (!reg) return;
  void* image = NewImage(reg);
  void* old = NewImage(reg);
  const bool withSubset = SavedWinPosShouldIncludeSubset(d->wclass);
  const bool found = ReadSaved(reg, image, d->wclass, d->subset, withSubset);
  if (found) CopyPost(reg, image, old);
  else SetKeys(reg, image, d->wclass, d->subset, withSubset);
  F4SetLong(reg, image, "vis", 1);
  F4SetLong(reg, image, "rtleft", r.left);
  F4SetLong(reg, image, "rttop", r.top);
  F4SetLong(reg, image, "rtright", r.right);
  F4SetLong(reg, image, "rtbottom", r.bottom);
  F4SetLong(reg, image, "startKey", d->keynr);
  F4SetLong(reg, image, "sortorder", d->sortorder);
  F4SetLong(reg, image, "firsttile", d->tile);
  F4SetLong(reg, image, "firstflip", d->flip);
  d->hassaved = 1;
  if (found) m4_UpdatePost2(reg, image, old, nullptr, GetThreadCompno());
  else m4_InsertPost2(reg, image, nullptr, false, GetThreadCompno());
  FreeImage(reg, image);
  FreeImage(reg, old);
}

void SaveWindPos(short wn) {
  SaveCurWrt(wn);
  if (wn != 0)
    for (int w = 1; w <= kLastWindow; w++) {
      WindDesc* c = WindowDesc(w);
      const WcdType* wcd = WindowWcdp(w, 1);
      if (c && wcd && WcdWindowType(wcd) != 5 && c->mwn == wn && AttachmentKind(wcd) == 2) SaveCurWrt(short(w));
    }
  int inspector = WNameFind("ArtStatIClass", CurCompileType());
  if (inspector <= 0) inspector = WNameFind("EditFieldsAccessGroupIClass", CurCompileType());
  if (inspector > 0 && inspector != wn) SaveWindPos(short(inspector));
}

void RestoreWrt(short wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return;
  M4Rect r{};
  DefaultWindowPos(wn, d->mwn, WindowWcdp(wn, 1), d->wclass, &r);
  d->keynr = int16_t(WindDefKeynr(d->wclass));
  d->sortorder = int16_t(RLDefSortorder(wn, d->keynr));
  d->flip = 1;
  SizeToWrt(wn, &r);
  ReTile(wn, 1, 0);
  FileDesc2* reg = SavedRegister();
  if (!reg) return;
  void* image = NewImage(reg);
  if (ReadSaved(reg, image, d->wclass, d->subset, SavedWinPosShouldIncludeSubset(d->wclass))) {
    d->hassaved = 0;
    m4_DeletePost(reg, image);
  }
  FreeImage(reg, image);
}

void AdjustToMasterW(short master, M4Rect* rect) {
  M4Rect m{};
  GetWrt(master, &m);
  if (m.top == -1 && m.left == -1 && m.bottom == -1 && m.right == -1) return;
  const int w = rect->right - rect->left, h = rect->bottom - rect->top;
  rect->top = int16_t(m.top + 30);
  rect->bottom = int16_t(rect->top + h);
  if (WindowIsMirrored(master)) {
    rect->left = int16_t(m.left + 20);
    rect->right = int16_t(rect->left + w);
  } else {
    rect->right = int16_t(m.right - 20);
    rect->left = int16_t(rect->right - w);
  }
  M4Rect screen{};
  SetScreenRect(master, &screen);
  if (rect->right > screen.right) {
    const int by = rect->right - screen.right;
    rect->left = int16_t(rect->left - by);
    rect->right = int16_t(rect->right - by);
  }
  if (rect->bottom > screen.bottom) {
    const int by = rect->bottom - screen.bottom;
    rect->top = int16_t(rect->top - by);
    rect->bottom = int16_t(rect->bottom - by);
  }
}

void DefaultWindowPos(int wn, short mwn, const WcdType* wcd, const char* windowClass, M4Rect* rect) {
  if (!wcd) return;
  const int motherCt = WindowDesc(mwn) ? WindowCompileType(mwn) : CurCompileType();
  // 1.
  *rect = wcd->rect;
  if (WindowDesc(wn) && WindowDesc(wn)->r4 && WdCnt(WindowDesc(wn)->r4, kR4Tiles) > 1)
    rect->right = int16_t(rect->right + 24);
  // 2.
  if (WcdWindowType(wcd) == 3 && (wcd->options & kWoSizeable) && std::strcmp(windowClass, "NotepadDClass") != 0 &&
      motherCt != 1 && motherCt != 2 && motherCt != 8 && motherCt != 9) {
    M4Rect screen{};
    SetScreenRect(wn, &screen);
    if (screen.right > 755) screen.right = 755;
    if (screen.bottom > 582) screen.bottom = 582;
    if (rect->right < screen.right) rect->right = screen.right;
    const int maxW = wcd->sizeLimits[3];
    if (maxW > 0 && maxW < rect->right - rect->left) rect->right = int16_t(rect->left + maxW);
    if (rect->bottom < screen.bottom) rect->bottom = screen.bottom;
  }
  // 3 - 5.
  if (!g_restoringSaved) {
    const bool motherless = mwn == 0 || std::strcmp(windowClass, "YesNoCancelWClass") == 0 ||
                            std::strcmp(windowClass, "ErrorClass") == 0 ||
                            std::strcmp(windowClass, "CheckmarkClass") == 0;
    if (!motherless) {
      AdjustToMasterW(mwn, rect);
      if (std::strcmp(windowClass, "ItemPictureOClass") == 0) {
        rect->left = int16_t(rect->left + 180);
        rect->right = int16_t(rect->right + 180);
      }
    } else {
      bool placed = false;
      if (MenuWindow(windowClass)) {
        const int master = WNameFind("MasterWClass", CurCompileType());
        if (master > 0) {
          AdjustToMasterW(short(master), rect);
          placed = true;
        } else {
          CentreOnScreen(mwn, rect);
        }
      }
      if (!placed && motherCt != 1 && motherCt != 2 && motherCt != 4 && motherCt != 5 && motherCt != 6 &&
          motherCt != 8 && motherCt != 9 && motherCt != 11)
        CentreOnScreen(mwn, rect);
    }
  }
  // 6.
  M4Rect screen{};
  SetScreenRect(mwn, &screen);
  if (rect->bottom > screen.bottom) {
    if (std::strcmp(windowClass, "MasterWClass") == 0) {
      const int h = rect->bottom - rect->top;
      rect->top = 25;
      rect->bottom = int16_t(25 + h);
    } else {
      rect->bottom = screen.bottom;
    }
  }
  if (rect->right > screen.right) rect->right = screen.right;
}

void CascadeWindowPos(int wn, M4Rect* rect) {
  if (g_restoringSaved || !rect) return;
  constexpr int kStep = 22;
  M4Rect screen{};
  SetScreenRect(0, &screen);
  const int width = rect->right - rect->left, height = rect->bottom - rect->top;
  if (rect->left < 0) rect->left = int16_t(screen.right + rect->left - width);
  if (rect->top < 0) rect->top = int16_t(screen.bottom + rect->top - height);
  rect->right = int16_t(rect->left + width);
  rect->bottom = int16_t(rect->top + height);
  const bool mirrored = WindowIsMirrored(short(wn));
  auto taken = [&] {
    for (int w = 1; w <= kLastWindow; w++) {
      const WindDesc* d = WindowDesc(w);
      if (w == wn || !d || !d->oswindow || d->hostwn != 0) continue;
      M4Rect r{};
      GetWrt(w, &r);
      if (r.top == -1 && r.left == -1 && r.bottom == -1 && r.right == -1) continue;
      if (std::abs(r.top - rect->top) <= 2 && std::abs(r.left - rect->left) <= 2) return true;
    }
    return false;
  };
  for (int i = 0; i < kLastWindow && taken(); i++) {
    int top = rect->top + kStep;
    int left = mirrored ? rect->left - kStep : rect->left + kStep;
    if (top + height > screen.bottom) top = screen.top;
    if (left + width > screen.right) left = screen.left;
    if (left < screen.left) left = screen.right - width;
    rect->top = int16_t(top);
    rect->left = int16_t(left);
    rect->bottom = int16_t(top + height);
    rect->right = int16_t(left + width);
  }
}

void ResizeSpec(short wn) {
  if (!WindowDesc(wn)) return;
  SetRpRt(wn);
  // Reports and chats break their rows again at the new width.
  if (WindowIsNamedClass(wn, "ChatWClass") || WindowIsNamedClass(wn, "RepWClass")) {
    M4Rect content{};
    WindowRect(wn, &content);
    SetRepWinMaxCol(wn, content.right - content.left - 36);
    RedoRowbreak(wn);
    SetUpdate(wn);
  }
  // Resource planners lay out as many rows and days as the window now holds.
  if (WindowType(wn) == 0)
    for (const char* cls : {"ResHotelWClass", "ResMonWClass", "ResMonPRWClass", "RTMonWClass"})
      if (WindowIsNamedClass(wn, cls)) {
        WindowLoadGeneral(wn, 1);
        break;
      }
  if (!WindowDesc(wn)) return;
  unsigned char result = 0;
  (void)CallZezWA("DidResize", wn, wn, 0, &result);
  if (WindowDesc(wn)) SetUpdate(wn);
}
