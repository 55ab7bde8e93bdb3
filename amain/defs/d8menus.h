// The menu bar of each user-interface language: while a language's
// definition objects run, StartNrMenu, MenuItem and M4EndMenu append
// numbered menus and their items to the thread's current language
// structure; the window shell builds its native menus from them.
//
// Menu data of a language: records back to back, each starting with its
// size (a multiple of 8, measured from the stored title):
//   head  size i16, menu number i16, item count i16 (set by M4EndMenu),
//         title (length byte, at most 255 bytes)
//   item  size i16, mnemonic character i16 (as the definition gives it),
//         command i16, second value i16, i32 0, third value i16, submenu
//         number i16 (0 for a plain item), fourth value i16, title
// A title "(-" is a separator.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct LangStructType;

struct MenuHead {
  int16_t size, number, itemCount;
  unsigned char pTitle[2];  // length byte; the title's bytes follow
};
struct MenuItemRec {
  int16_t size, mnemonic, command, second;
  int32_t groupType;  // 0 here; special-menu items keep their group here
  int16_t third, submenu, fourth;
  unsigned char pTitle[2];
};

// Removes the mnemonic marks "_" from a title and gives the mnemonic
// (mapped through the thread's upper-case table) and its 1-based place.
// With windowsMarks in the Windows menu mode an "&" marks the place.
void ShortKey(std::string& title, bool windowsMarks, int16_t* key, int16_t* position);
// The Windows menu mode of the global state (the WindowsMode built-in
// reads it).
void SetWindowsMenuMode(bool on);
bool WindowsMenuMode();

void StartNrMenu(int number, const char* title);
void MenuItem2(int submenu, const char* title, int key, int command, int second, int third, int fourth);
void MenuItem(const char* title, int key, int command, int second);
void M4EndMenu();
// Forgets the menus of every language.
void DisposeAllMenuData();

// A copy of the language's menu data and its number of menus.
std::vector<uint8_t> LanguageMenuData(const LangStructType* lang, int* menus);
// The same without a copy: the data as it stands, kept alive for the
// caller while the menus are defined anew (never null).
std::shared_ptr<const std::vector<uint8_t>> SharedLanguageMenuData(const LangStructType* lang, int* menus);
// The menu data the calling thread's menus come from: its language's, else
// the main language's when its own has none; menus gets their number.
std::shared_ptr<const std::vector<uint8_t>> GetMenuHeadp(int* menus);
