#include "platform/osmenus.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "commands/w4languages.h"
#include "defs/d8defsenv.h"
#include "defs/d8controls.h"
#include "defs/d8lookup.h"
#include "defs/d8menus.h"
#include "defs/d8regtables.h"
#include "defs/d8windef.h"
#include "defs/d8winfinish.h"
#include "records/m4setvalues.h"
#include "records/m4record.h"
#include "users/u4access.h"
#include "winmgr/w4paste.h"
#include "winmgr/w4window.h"
#include "platform/osapp.h"
#include "platform/osevent.h"

OSMenuCommands gOSMenuCommands{};

namespace {

// Every menu made here, owned until disposed.
std::vector<std::unique_ptr<OSMenu>> g_menus;
std::map<int, OSMenu*> g_slots;
std::vector<OSMenu*> g_bar;  // the menu bar, position 1 first
OSMenuObserver g_observer{nullptr, nullptr};
int g_specMenuCounter = 0;              // numbers of definition menus
std::map<int, OSMenu*> g_opsButtons;    // window -> its operations button's menu

void changed(const OSMenu* menu) {
  if (g_observer.changed) g_observer.changed(menu);
}

OSMenu* make_menu(int number, const std::string& title) {
  g_menus.push_back(std::make_unique<OSMenu>());
  OSMenu* menu = g_menus.back().get();
  menu->number = number;
  menu->title = title;
  return menu;
}

void release(OSMenu* menu) {
  if (!menu) return;
  if (g_observer.removed) g_observer.removed(menu);
  for (auto& [slot, held] : g_slots) {
    if (held == menu) held = nullptr;
  }
  for (auto it = g_opsButtons.begin(); it != g_opsButtons.end();) {
    if (it->second == menu) it = g_opsButtons.erase(it);
    else ++it;
  }
  g_bar.erase(std::remove(g_bar.begin(), g_bar.end(), menu), g_bar.end());
  auto it = std::find_if(g_menus.begin(), g_menus.end(), [menu](const auto& m) { return m.get() == menu; });
  if (it != g_menus.end()) {
    g_menus.erase(it);
  }
}

std::string product_name() {
  return gbasep && gbasep->programType == 35 ? "Quilo Uninstaller" : "Quilo";
}

void add_item(OSMenu* menu, const std::string& title, int tag, char key, uint32_t modifiers) {
  OSMenuItem item;
  item.title = title;
  item.separator = title.empty();
  item.tag = tag;
  item.key = key;
  item.modifiers = modifiers;
  menu->items.push_back(item);
}

// The core's menu data of the language: the head of the numbered menu and
// its items (data owned by the caller's copy).
const MenuHead* find_head(const std::vector<uint8_t>& data, int number) {
  size_t at = 0;
  while (at + sizeof(MenuHead) <= data.size()) {
    const auto* head = reinterpret_cast<const MenuHead*>(data.data() + at);
    if (head->size <= 0) return nullptr;
    if (head->number == number) return head;
    // Skip the head and its items.
    at += size_t(head->size);
    for (int i = 0; i < head->itemCount && at + sizeof(MenuItemRec) <= data.size(); i++) {
      const auto* item = reinterpret_cast<const MenuItemRec*>(data.data() + at);
      if (item->size <= 0) return nullptr;
      at += size_t(item->size);
    }
  }
  return nullptr;
}

std::string ptitle(const unsigned char* p) { return std::string(reinterpret_cast<const char*>(p + 1), p[0]); }

FileDesc2* NameToVcMail() { return NameToVc(gdefsp, "MailVc"); }

// Fills the menu from the definition's operations-menu items: those of the
// group (-1 every group), tagged by their 1-based place in the whole chain.
void buildSpecMenu(OSMenu* menu, const uint8_t* block, int group, int value) {
  const int n = block ? WdCnt(block, kR4MenuItems) : 0;
  int position = int(menu->items.size());
  for (int i = 0; i < n; i++) {
    const SpecMenuItem* item = GetSpecMenuItemp(block, i);
    if (!item) break;
    if (group != -1 && item->groupType != group) continue;
    CreateM4MenuItem(menu, item->pTitle, position, i + 1, kMenuItemCommand, value);
    OSMenuItem& made = menu->items[size_t(position)];
    if (!made.separator) ShortKeyEquivalent(item->mnemonic, &made.key, &made.modifiers);
    position++;
  }
}

// The menu of registers a new record can be made in.
OSMenu* RegisterPlusMenu() {
  OSMenu* menu = NewM4Menu(25, "");
  const std::vector<RegisterEntry> regs = GetRegsRecp();
  for (size_t i = 0; i < regs.size(); i++) {
    const RegisterEntry& r = regs[i];
    if (r.state == 5 || (!r.module.empty() && !ModuleExists(r.module))) continue;
    const std::string& name = r.registerName;
    if (name.size() >= 6 && name.compare(name.size() - 6, 6, "TClass") == 0) continue;
    std::string cls = name;
    if (cls.size() >= 2 && cls.compare(cls.size() - 2, 2, "Vc") == 0) cls.resize(cls.size() - 2);
    cls += "DClass";
    uint8_t newFlag = 1, duplicate = 0, ok = 0, restore = 0;
    SetButFlagSpec(cls.c_str(), &newFlag, &duplicate, &ok, &restore);
    if (!newFlag) continue;
    OSMenuItem item;
    item.title = r.secondTitle.empty() ? r.firstTitle : r.secondTitle;
    item.tag = int(i);
    item.regPlus = true;
    menu->items.push_back(item);
  }
  return menu;
}

}  // namespace

OSMenu* OSMenuInSlot(int slot) {
  auto it = g_slots.find(slot);
  return it == g_slots.end() ? nullptr : it->second;
}

void OSSetMenuSlot(int slot, OSMenu* menu) { g_slots[slot] = menu; }

void ShortKeyEquivalent(int c, char* key, uint32_t* modifiers) {
  c &= 0xff;
  *key = 0;
  *modifiers = 0;
  if (c == ' ' || c == '#' || c == 0) return;
  if (c == '$') {
    *key = 11;
    *modifiers = kOSShiftKeyMask;
  } else if (c == '%') {
    *key = 11;
    *modifiers = kOSCommandKeyMask;
  } else if (c >= 'a' && c <= 'z') {
    *key = char(c);
    *modifiers = kOSCommandKeyMask | kOSShiftKeyMask;
  } else if (c >= 'A' && c <= 'Z') {
    *key = char(c - 'A' + 'a');
    *modifiers = kOSCommandKeyMask;
  } else {
    *key = char(c);
    *modifiers = kOSCommandKeyMask;
  }
}

OSMenu* OSApplicationMenu() { return OSMenuInSlot(kSlotApplication); }

void OSBuildApplicationMenu() {
  OSMenu* menu = OSApplicationMenu();
  if (!menu) {
    menu = make_menu(1, "Korvelheim");
    OSSetMenuSlot(kSlotApplication, menu);
  }
  menu->items.clear();
  const std::string name = product_name();
  add_item(menu, "About " + name, kAppMenuAbout, 0, 0);
  add_item(menu, "", 0, 0, 0);
  add_item(menu, "Hide " + name, kAppMenuHide, 'h', kOSCommandKeyMask);
  add_item(menu, "Hide Others", kAppMenuHideOthers, 'h', kOSCommandKeyMask | kOSOptionKeyMask);
  add_item(menu, "Show All", kAppMenuShowAll, 0, 0);
  add_item(menu, "", 0, 0, 0);
  add_item(menu, "Quit " + name, kAppMenuQuit, 'q', kOSCommandKeyMask);
  if (g_bar.empty()) g_bar.push_back(menu);
  changed(menu);
  changed(nullptr);
}

OSMenu* NewM4Menu(int number, const std::string& title) {
  OSMenu* menu = make_menu(number, title);
  if (number == 2) menu->autoEnable = false;
  return menu;
}

OSMenu* CreateM4Menu(int number, const std::string& title) { return NewM4Menu(number, title); }

void CreateM4MenuItem(OSMenu* menu, const unsigned char* title, int position, int tag, int kind, int window) {
  if (!menu) return;
  OSMenuItem item;
  item.title = title ? ptitle(title) : std::string();
  item.separator = item.title == "(-";
  if (item.separator) item.title.clear();
  item.tag = tag;
  item.kind = kind;
  if (kind == kMenuItemMailTag && position != 0) {
    // The window's mail carries the tag when its code is one of the
    // comma-separated entries of "Tags".
    item.checkBox = true;
    hstring text, code;
    GetStrSetFromNr(-9, tag, text, code);
    const std::string want(code.data() ? code.data() : "", size_t(code.length()));
    FileDesc2* mail = gdefsp ? NameToVcMail() : nullptr;
    void* image = GetRa(window);
    if (mail && image && !want.empty()) {
      record r(mail, image, nullptr);
      if (r.field_number("Tags") >= 0) {
        hstring tags;
        r.get_string("Tags", tags);
        std::string list(tags.data() ? tags.data() : "", size_t(tags.length()));
        size_t at = 0;
        while (at <= list.size()) {
          size_t comma = list.find(',', at);
          if (comma == std::string::npos) comma = list.size();
          if (list.compare(at, comma - at, want) == 0 && comma - at == want.size()) item.checkBoxOn = true;
          at = comma + 1;
        }
      }
      r.abandon();
    }
  }
  position = std::clamp(position, 0, int(menu->items.size()));
  menu->items.insert(menu->items.begin() + position, item);
}

void buildMenu(OSMenu* menu, int n, const MenuItemRec* first, int mode, int value, int group) {
  if (!menu || !first) return;
  // The File menu's last two items have no native item; fewer than two
  // items give none.
  const int made = mode == 2 ? std::max(0, n - 2) : n;
  const auto* bytes = reinterpret_cast<const uint8_t*>(first);
  int position = int(menu->items.size());
  for (int i = 0; i < made; i++) {
    const auto* item = reinterpret_cast<const MenuItemRec*>(bytes);
    if (item->size <= 0) break;
    bytes += item->size;
    int tag = item->command;
    if (mode == 7) tag = i + 1;
    if (mode == 100) {
      if (group != -1 && item->groupType != group) continue;
      tag = i + 1;
    }
    CreateM4MenuItem(menu, item->pTitle, position, tag, kMenuItemCommand, value);
    OSMenuItem& made_item = menu->items[size_t(position)];
    if (!made_item.separator) ShortKeyEquivalent(item->mnemonic, &made_item.key, &made_item.modifiers);
    position++;
  }
}

OSMenu* GetM4Menu(int number) {
  if (number == 25) {
    OSMenu* menu = RegisterPlusMenu();
    changed(menu);
    return menu;
  }
  int count = 0;
  std::vector<uint8_t> data = LanguageMenuData(GetThreadLangStruct(), &count);
  const MenuHead* head = find_head(data, number);
  if (!head && gdefsp && gdefsp->mainLangStruct) {
    data = LanguageMenuData(gdefsp->mainLangStruct, &count);
    head = find_head(data, number);
  }
  if (!head) return nullptr;
  OSMenu* menu;
  if (number == 1) {
    menu = OSApplicationMenu();
    if (!menu) {
      OSBuildApplicationMenu();
      menu = OSApplicationMenu();
    }
    menu->items.clear();
  } else {
    menu = NewM4Menu(number, ptitle(head->pTitle));
  }
  const auto* first = reinterpret_cast<const MenuItemRec*>(reinterpret_cast<const uint8_t*>(head) + head->size);
  buildMenu(menu, head->itemCount, first, number, -1, -1);
  changed(menu);
  return menu;
}

void SetupMenus(unsigned char) {
  if (!OSApplicationMenu()) OSBuildApplicationMenu();
  (void)GetM4Menu(1);
  if (!gbasep || gbasep->programType != 35) {
    for (int slot = kSlotFile; slot <= kSlotHelp; slot++) {
      OSMenu* menu = GetM4Menu(slot);
      if (menu) {
        release(OSMenuInSlot(slot));
        OSSetMenuSlot(slot, menu);
      }
    }
    release(OSMenuInSlot(kSlotArchivePlus));
    OSSetMenuSlot(kSlotArchivePlus, GetM4Menu(7));
    for (int slot = kSlotFile; slot <= kSlotHelp; slot++) {
      if (OSMenu* menu = OSMenuInSlot(slot)) OSInsertMenu(menu, slot);
    }
  }
  changed(nullptr);
}

void OSInsertMenu(OSMenu* menu, int position) {
  if (!menu || position < 1) return;
  if (g_bar.empty()) g_bar.push_back(OSApplicationMenu());
  if (int(g_bar.size()) < position) {
    g_bar.push_back(menu);
  } else if (g_bar[size_t(position - 1)] != menu) {
    g_bar[size_t(position - 1)] = menu;
  }
  changed(nullptr);
}

void DeleteAllMenus() {
  while (g_bar.size() > 1) release(g_bar.back());
  changed(nullptr);
}

void OSRemoveMenu(int position) {
  if (position < 1 || position > int(g_bar.size())) return;
  g_bar.erase(g_bar.begin() + (position - 1));
  changed(nullptr);
}

void OSMenuChanged(const OSMenu* menu) {
  if (menu) changed(menu);
}

void DisposeM4Menu(OSMenu** menu) {
  if (!menu || !*menu) return;
  // Only a menu of the bar (or of a slot) changes what the bar shows: the
  // menus made for a pop-up or a drop-down come and go without a rebuild.
  bool shown = std::find(g_bar.begin(), g_bar.end(), *menu) != g_bar.end();
  for (const auto& [slot, held] : g_slots) shown = shown || held == *menu;
  release(*menu);
  *menu = nullptr;
  if (shown) changed(nullptr);
}

OSMenu* GetM4MenuHandle(int position) {
  if (position < 1 || position > int(g_bar.size())) return nullptr;
  return g_bar[size_t(position - 1)];
}

int OSMenuBarCount() { return int(g_bar.size()); }

void M4SetMenuStatus(OSMenu* menu, int item, bool enable) {
  if (!menu || item < 0 || item > int(menu->items.size())) return;
  if (item == 0) {
    for (OSMenuItem& i : menu->items) i.enabled = enable;
  } else {
    menu->items[size_t(item - 1)].enabled = enable;
  }
  changed(menu);
}

void M4CheckOneItem(OSMenu* menu, int tag, bool on) {
  if (!menu) return;
  for (OSMenuItem& i : menu->items) i.checked = on && i.tag == tag;
  changed(menu);
}

void MenHeadStat(int wn, int head, bool enable) {
  if (!gbasep || wn > 100 || head < kSlotApplication || head > kSlotLanguage) return;
  if (OSMenu* menu = OSMenuInSlot(head)) M4SetMenuStatus(menu, 0, enable);
}

void OSDoMenuItem(const OSMenu* menu, int tag) {
  if (!menu) return;
  const int wn = GetThreadgWn();
  for (const OSMenuItem& item : menu->items) {
    if (item.tag == tag && item.regPlus) {
      if (gOSMenuCommands.DoRegPlusMenu) gOSMenuCommands.DoRegPlusMenu(wn, tag);
      return;
    }
  }
  auto drop = [tag](const char* which) {
    char line[96];
    std::snprintf(line, sizeof line, "Menu command %d of the %s menu has no handler", tag, which);
    LogCText(line, kVerbDebug, nullptr);
  };
  if (menu == OSMenuInSlot(kSlotApplication)) {
    OSDoAppMenuItem(tag);
  } else if (menu == OSMenuInSlot(kSlotFile)) {
    gOSMenuCommands.DoFileMenu ? gOSMenuCommands.DoFileMenu(wn, tag) : drop("File");
  } else if (menu == OSMenuInSlot(kSlotEdit)) {
    gOSMenuCommands.DoEditMenu ? gOSMenuCommands.DoEditMenu(wn, tag) : drop("Edit");
  } else if (menu == OSMenuInSlot(kSlotCommand)) {
    gOSMenuCommands.DoCmdMenu ? gOSMenuCommands.DoCmdMenu(wn, tag, false) : drop("command");
  } else if (menu == OSMenuInSlot(kSlotWindow)) {
    gOSMenuCommands.DoWCMenu ? gOSMenuCommands.DoWCMenu(wn, tag + 1) : drop("window");
  } else if (menu == OSMenuInSlot(kSlotHelp)) {
    gOSMenuCommands.DoHelpMenu ? gOSMenuCommands.DoHelpMenu(wn, tag) : drop("Help");
  } else if (menu == OSMenuInSlot(kSlotArchivePlus)) {
    gOSMenuCommands.DoArchivePlusMenu ? gOSMenuCommands.DoArchivePlusMenu(wn, tag) : drop("archive plus");
  } else if (menu == OSMenuInSlot(kSlotLanguage)) {
    gOSMenuCommands.DoLanguageMenu ? gOSMenuCommands.DoLanguageMenu(wn, tag) : drop("language");
  }
}

void OSSetMenuObserver(OSMenuObserver observer) { g_observer = observer; }

OSMenu* CreateSpecMenu(const char* windowClass, const r3desc* entry) {
  const uint8_t* block = entry ? R3Block(entry) : nullptr;
  OSMenu* menu = nullptr;
  if (block && WdCnt(block, kR4MenuItems) > 0) {
    hstring title;
    USetStr(title, 1571);
    menu = CreateM4Menu(g_specMenuCounter++, std::string(title.data() ? title.data() : "", size_t(title.length())));
    buildSpecMenu(menu, block, 0, -1);
  }
  if (windowClass && std::strcmp(windowClass, "SetupAllClass") == 0)
    AddModulesToSpecMenu(menu, menu ? int(menu->items.size()) : 0);
  if (menu) changed(menu);
  return menu;
}

OSMenu* CreateOneWindowMenu(const r3desc* entry, int wn, int group) {
  const uint8_t* block = entry ? R3Block(entry) : nullptr;
  if (!block || WdCnt(block, kR4MenuItems) <= 0) return nullptr;
  OSMenu* menu = CreateM4Menu(group, "");
  buildSpecMenu(menu, block, group, wn);
  changed(menu);
  return menu;
}

void AddModulesToSpecMenu(OSMenu* menu, int position) {
  if (!menu) return;
  const std::vector<ModDesc> modules = GetModsRecp();
  for (size_t k = 0; k < modules.size(); k++) {
    const ModDesc& m = modules[k];
    if (m.type != 0 || CurrentSlotModuleAccess(m.code.c_str()) != 1) continue;
    unsigned char title[256];
    const size_t n = std::min<size_t>(m.name.size(), 255);
    title[0] = static_cast<unsigned char>(n);
    std::memcpy(title + 1, m.name.data(), n);
    CreateM4MenuItem(menu, title, position++, int(k) + 2, kMenuItemCommand, -1);
  }
  if (!menu->items.empty()) {
    for (OSMenuItem& i : menu->items) i.checked = false;
    menu->items.front().checked = true;
  }
  changed(menu);
}

void OSPunchSpecMenu(int wn, OSMenu* menu) {
  WindDesc* d = WindowDesc(wn);
  if (!d || !d->r4 || !menu) return;
  for (int i = 0;; i++) {
    const Cdesc* cd = GetCdescp(d->r4, i);
    if (!cd) return;
    if (cd->kind != k4MenuButton || cd->value[2] != 71) continue;
    if (d->controls.size() <= size_t(i)) d->controls.resize(size_t(i) + 1);
    // A pop-up button shows its first item as its face: the action item.
    if (menu->items.empty()) menu->items.push_back(OSMenuItem{});
    FixupOpsMenu(menu);
    g_opsButtons[wn] = menu;
    changed(menu);
    return;
  }
}

void FixupOpsMenu(OSMenu* menu) {
  if (!menu || menu->items.empty()) return;
  const OSMenuItem& first = menu->items.front();
  if (first.title.empty() && !first.separator && first.tag == 0) return;
  OSMenuItem face;
  face.tag = 0;
  menu->items.insert(menu->items.begin(), face);
}

namespace {
OSMenu* g_languageMenu = nullptr;
}  // namespace

OSMenu* OSLanguageMenu() {
  OSMenu* menu = NewM4Menu(0, "");
  menu->items.push_back(OSMenuItem{});
  int cursor = -1, tag = 0;
  hstring code, name;
  while (NextAvailableLanguage(cursor, code, name)) {
    OSMenuItem item;
    item.title = name.data() ? std::string(name.data(), size_t(name.length())) : std::string();
    item.tag = tag++;
    menu->items.push_back(item);
  }
  DisposeM4Menu(&g_languageMenu);
  g_languageMenu = menu;
  return menu;
}

OSMenu* OSOpsButtonMenu(int wn) {
  auto it = g_opsButtons.find(wn);
  return it == g_opsButtons.end() ? nullptr : it->second;
}

int OSNextSpecMenuNumber() { return g_specMenuCounter; }
