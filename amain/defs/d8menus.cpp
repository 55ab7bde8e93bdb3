#include "defs/d8menus.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4lang.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8langtable.h"

namespace {

struct MenuStore {
  std::vector<uint8_t> data;
  // A shared copy of data for readers, made at the first read after a
  // change (menu look-ups run for every key).
  std::shared_ptr<const std::vector<uint8_t>> shared;
  int menus = 0;
  long head = -1;  // offset of the menu being defined, -1 none
  int items = 0;   // items added since its StartNrMenu
};

std::mutex g_mutex;
std::map<const LangStructType*, MenuStore>& Stores() {
  static auto* stores = new std::map<const LangStructType*, MenuStore>();
  return *stores;
}

LangStructType* CurrentLang() {
  if (LangStructType* lang = GetThreadCurLangStruct()) return lang;
  if (LangStructType* lang = GetThreadLangStruct()) return lang;
  return gbasep ? gdefsp->mainLangStruct : nullptr;
}

int MapChar(int c) {
  const langtables_t* tables = GetThreadLangTables();
  if (tables && tables->upper) return tables->upper[uint8_t(c)];
  return uint8_t(c);
}

// Even length of a title, plus the fixed part, rounded down to 8; never
// less than the record needs for the stored title.
size_t RecordSize(size_t titleLength, size_t extra, size_t fixed) {
  size_t even = titleLength + (titleLength & 1);
  size_t size = (even + extra) & ~size_t(7);
  size_t need = (fixed + 1 + titleLength + 7) & ~size_t(7);
  return std::max(size, need);
}

void PutTitle(unsigned char* p, const std::string& title) {
  p[0] = uint8_t(title.size());
  std::memcpy(p + 1, title.data(), title.size());
}

}  // namespace

void SetWindowsMenuMode(bool on) {
  if (gbasep) gdefsp->windowMode = on ? 1 : 0;
}
bool WindowsMenuMode() { return gbasep && gdefsp->windowMode != 0; }

void ShortKey(std::string& title, bool windowsMarks, int16_t* key, int16_t* position) {
  const bool amp = windowsMarks && WindowsMenuMode();
  std::string copy;
  int found = -1, mnemonic = 0;
  for (size_t i = 0; i < title.size(); ++i) {
    char c = title[i];
    if (c != '_') {
      copy += c;
      continue;
    }
    if (i + 1 == title.size()) {
      // A trailing mark: only it goes, the other marks stay, and a
      // mnemonic found before it stays unmapped.
      title.pop_back();
      *key = int16_t(found >= 0 ? uint8_t(mnemonic) : 0);
      *position = int16_t(found >= 0 ? found : 0);
      return;
    }
    if (found < 0) {
      mnemonic = uint8_t(title[i + 1]);
      found = int(copy.size()) + 1;
      if (amp) copy += '&';
    }
  }
  if (found < 0) {
    if (!copy.empty()) {
      mnemonic = uint8_t(copy[0]);
      found = 1;
      if (amp) copy.insert(copy.begin(), '&');
    } else {
      found = 0;
    }
  }
  title = copy;
  *key = int16_t(found > 0 ? MapChar(mnemonic) : 0);
  *position = int16_t(found);
}

void StartNrMenu(int number, const char* title) {
  LangStructType* lang = CurrentLang();
  if (!lang) return;
  std::string text = title ? title : "";
  if (text.size() > 255) text.resize(255);
  int16_t key = 0, position = 0;
  ShortKey(text, true, &key, &position);
  text = ResolveDictText(text);
  size_t size = RecordSize(text.size(), 15, offsetof(MenuHead, pTitle));
  std::lock_guard<std::mutex> lock(g_mutex);
  MenuStore& store = Stores()[lang];
  store.shared.reset();
  size_t at = store.data.size();
  store.data.resize(at + size, 0);
  auto* head = reinterpret_cast<MenuHead*>(store.data.data() + at);
  head->size = int16_t(size);
  head->number = int16_t(number);
  PutTitle(head->pTitle, text);
  store.head = long(at);
  store.items = 0;
  ++store.menus;
}

void MenuItem2(int submenu, const char* title, int key, int command, int second, int third, int fourth) {
  LangStructType* lang = CurrentLang();
  if (!lang) return;
  std::string text = title ? title : "";
  if (text.size() > 255) text.resize(255);
  if (text != "(-") {
    int16_t ignoredKey = 0, position = 0;
    ShortKey(text, true, &ignoredKey, &position);
  }
  if (WindowsMenuMode() && !text.empty() && (uint8_t(text.back()) == 201 || uint8_t(text.back()) == 138)) {
    text.pop_back();
    text += "...";
  }
  text = ResolveDictText(text);
  size_t size = RecordSize(text.size(), 215, offsetof(MenuItemRec, pTitle));
  std::lock_guard<std::mutex> lock(g_mutex);
  MenuStore& store = Stores()[lang];
  store.shared.reset();
  size_t at = store.data.size();
  store.data.resize(at + size, 0);
  auto* item = reinterpret_cast<MenuItemRec*>(store.data.data() + at);
  item->size = int16_t(size);
  item->mnemonic = int16_t(key);
  item->command = int16_t(command);
  item->second = int16_t(second);
  item->third = int16_t(third);
  item->submenu = int16_t(submenu);
  item->fourth = int16_t(fourth);
  PutTitle(item->pTitle, text);
  ++store.items;
}

void MenuItem(const char* title, int key, int command, int second) {
  MenuItem2(0, title, key, command, second, -1, -1);
}

void M4EndMenu() {
  LangStructType* lang = CurrentLang();
  if (!lang) return;
  std::lock_guard<std::mutex> lock(g_mutex);
  MenuStore& store = Stores()[lang];
  if (store.head < 0) return;
  store.shared.reset();
  reinterpret_cast<MenuHead*>(store.data.data() + store.head)->itemCount = int16_t(store.items);
  store.head = -1;
}

void DisposeAllMenuData() {
  std::lock_guard<std::mutex> lock(g_mutex);
  Stores().clear();
}

std::vector<uint8_t> LanguageMenuData(const LangStructType* lang, int* menus) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Stores().find(lang);
  if (it == Stores().end()) {
    if (menus) *menus = 0;
    return {};
  }
  if (menus) *menus = it->second.menus;
  return it->second.data;
}

std::shared_ptr<const std::vector<uint8_t>> SharedLanguageMenuData(const LangStructType* lang, int* menus) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = Stores().find(lang);
  if (it == Stores().end()) {
    if (menus) *menus = 0;
    return std::make_shared<const std::vector<uint8_t>>();
  }
  if (menus) *menus = it->second.menus;
  if (!it->second.shared) it->second.shared = std::make_shared<const std::vector<uint8_t>>(it->second.data);
  return it->second.shared;
}

std::shared_ptr<const std::vector<uint8_t>> GetMenuHeadp(int* menus) {
  std::shared_ptr<const std::vector<uint8_t>> shared = SharedLanguageMenuData(GetThreadLangStruct(), menus);
  if (shared->empty() && gdefsp && gdefsp->mainLangStruct)
    shared = SharedLanguageMenuData(gdefsp->mainLangStruct, menus);
  return shared;
}
