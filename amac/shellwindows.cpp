// The core's window-event handlers and the helpers of the desktop side
// that need no toolkit (shellwindows.h).
#include "amac/shellwindows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/osclipboard.h"
#include "platform/osmenus.h"
#include "platform/osrunloop.h"
#include "platform/oswindows.h"
#include "amac/shellviews.h"
#include "base/m4exit.h"
#include "commands/w4closecmd.h"
#include "commands/w4keys.h"
#include "commands/w4menukeys.h"
#include "commands/w4menus.h"
#include "commands/w4questions.h"
#include "commands/w4typing.h"
#include "controls/w4mouse.h"
#include "controls/w4repaint.h"
#include "controls/w4track.h"
#include "defs/d8strings.h"
#include "planner/p4planner.h"
#include "records/m4progtype.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4saved.h"
#include "winmgr/w4window.h"

namespace {

// The core's key handling of a window (the order is the native window's:
// key commands, navigation keys, the window's own keys, then typing).
bool core_key_command(int wn, uint32_t key) { return DoWindowKeyCommand(wn, int32_t(key)) != 0; }
bool core_nav_keys(int wn, uint32_t key, int shift, int control) {
  return M4GenNavKeys(wn, int32_t(key), shift != 0, control != 0) != 0;
}
bool core_dkey(int wn, uint32_t key, int shift, int control, int command) {
  return HandleDKey(int16_t(wn), int32_t(key), shift != 0, control != 0, command != 0) != 0;
}
void core_field_key(int wn, uint32_t key) { EFInKey(wn, int(key), true, true); }

// The menu commands' calls into the native windows.
[[maybe_unused]] const bool kMenuCallsSet = [] {
  gMenuPlatformCalls = MenuPlatformCalls{OSCloseCmd, WindowNext, MarkRsWMedia, MarkDsWMedia, DoEditUndo, DoEditCut, DoEditPaste};
  return true;
}();

}  // namespace

namespace {

// The core's mouse handling of a window: the press's hit test (the views
// the core draws itself; native controls take their own clicks), and the
// tracking it starts, followed to its end.
bool core_hit_control(int wn, int32_t point, int shift, int doubleClick) {
  return M4HitControl(wn, wn, point, shift != 0, doubleClick != 0, nullptr);
}
int core_tracking_kind() { return Track().mode; }
void core_end_track(int wn, int32_t point, int shift) {
  const int front = gOSWindowManager.frontWindow ? gOSWindowManager.frontWindow() : wn;
  M4EndTrack(wn, front, point, shift != 0);
}
void core_track_control(int wn, int32_t point) { M4TrackControl(wn, point, point); }
// The close box and Window > Close: the close command with its checks
// (an unsaved record asks first).
bool core_close_command(int wn) { return CloseCmd2(wn, false, true, true, 0); }

// After a resize: the core's own work, then the calendars whose number of
// months or weeks follows the size fill again for it.
void core_resized(int wn) {
  ResizeSpec(short(wn));
  if (!WindowOpen(wn)) return;
  for (const char* cls : {"HalfYearWClass", "MonthWClass", "ConferenceWClass"})
    if (WindowIsNamedClass(short(wn), cls)) {
      WindowLoadGeneral(wn, 0);
      WindowLoadNeeded(wn);
      break;
    }
}

}  // namespace

OSWindowHandlers gOSWindowHandlers{core_key_command,   core_nav_keys,       core_dkey,      core_field_key,
                                   core_hit_control,   nullptr,             core_tracking_kind, core_end_track,
                                   core_track_control, nullptr,             nullptr,        core_close_command,
                                   core_resized};

namespace {

void default_stub_alert(const std::string& text) {
  std::vector<unsigned char> p(1 + std::min<size_t>(text.size(), 255));
  p[0] = static_cast<unsigned char>(p.size() - 1);
  std::copy(text.begin(), text.begin() + std::ptrdiff_t(p.size() - 1), p.begin() + 1);
  SysErrorStr(p.data());
}

}  // namespace

void (*gShellStubAlert)(const std::string& text) = default_stub_alert;

std::string CutUTF8(const std::string& text, size_t max) {
  if (text.size() <= max) return text;
  size_t end = max;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
  return text.substr(0, end);
}


// ---- Modal questions, menus and the bottom bar ----

OSBottomBarSources gOSBottomBarSources{};

void HideWnMenu(int wn) {
  if (WindowMenuh(short(wn))) SetShownWindowMenu(0);
}

int M4YesNo(int parent, const char* text, int focus) { return CommonM4YesNo(short(parent), text, short(focus)); }

void NotifyRunLoopOfClientReply() { OSRunLoopWake(); }

namespace {

OSMenu* g_serverMenu = nullptr;

// The 16-bit value at the byte offset of the window's record image; 0
// without a record.
int record_short(int wn, size_t offset) {
  const auto* image = static_cast<const unsigned char*>(GetRa(wn));
  if (!image) return 0;
  int16_t v;
  std::memcpy(&v, image + offset, sizeof v);
  return v;
}

void set_check(OSMenu* menu, int item, bool on) {
  if (item >= 1 && item <= int(menu->items.size())) menu->items[size_t(item - 1)].checked = on;
}

}  // namespace

void MarkDsWMedia(int wn) {
  auto* menu = static_cast<OSMenu*>(WindowMenuh(short(wn)));
  if (!menu) return;
  for (OSMenuItem& item : menu->items) item.checked = false;
  const int medium = record_short(wn, 24);
  if (medium == 1) set_check(menu, 1, true);
  if (medium == 16) set_check(menu, 2, true);
  OSMenuChanged(menu);
}

void MarkRsWMedia(int wn) {
  auto* menu = static_cast<OSMenu*>(WindowMenuh(short(wn)));
  if (!menu) return;
  for (int i = 1; i <= 5; i++) set_check(menu, i, false);
  switch (record_short(wn, 24)) {
    case 6: set_check(menu, 1, true); break;
    case 1: set_check(menu, 2, true); break;
    case 2: set_check(menu, 4, true); break;
    case 5: set_check(menu, 5, true); break;
    default: break;
  }
  set_check(menu, 7, record_short(wn, 28) != 0);
  OSMenuChanged(menu);
}

void SetServerMenu() {
  while (OSMenuBarCount() > 2) OSRemoveMenu(3);
  OSMenu* menu = NewM4Menu(2, "File");
  menu->autoEnable = false;
  g_serverMenu = menu;
  OSInsertMenu(menu, 3);
  unsigned char text[256];
  const int type = ProgramType();
  if (type == 43 || type == 44 || type == 45) {
    CreateM4MenuItem(menu, reinterpret_cast<const unsigned char*>("\002(-"), 0, 1, 0, -1);
  } else {
    USetStr(text, 1885);
    CreateM4MenuItem(menu, text, 0, 1, 0, -1);
  }
  USetStr(text, 1886);
  CreateM4MenuItem(menu, text, 1, 2, 0, -1);
}

OSMenu* OSServerMenu() { return g_serverMenu; }

int PrXScale(int x) { return x; }
int PrYScale(int y) { return y; }
bool CanHandlePrint() { return true; }
void MarkModule(const char*) {}
void RegisterMenu() {}
