#include "records/m4cursors.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "records/m4convert.h"

namespace {

struct Cursor {
  int64_t owner = -1;
  std::string name;
  FileDesc2* reg = nullptr;
  unsigned char startText[256] = {};
  unsigned char keyName[256] = {};
  int32_t logical = -1;
};

std::mutex g_cursorsMutex;
std::vector<Cursor> g_cursors;  // GUARDED_BY(g_cursorsMutex)

std::string Name(const unsigned char* p) { return p ? std::string(reinterpret_cast<const char*>(p + 1), p[0]) : ""; }

// A text kept as a field of 20 characters.
void Keep(const unsigned char* text, unsigned char* out) {
  hstring h;
  if (text) h.copy_data(reinterpret_cast<const char*>(text + 1), text[0]);
  M4FromStr(out, M4Str, kDBCursorNameMax, h, 0, 0);
}

Cursor* Find(int64_t owner, const std::string& name) {
  if (name.empty()) return nullptr;
  for (Cursor& c : g_cursors)
    if (c.owner == owner && c.name == name) return &c;
  return nullptr;
}

}  // namespace

bool NewDBCursor(int64_t owner, const unsigned char* name, FileDesc2* reg, const unsigned char* startText,
                 const unsigned char* keyName) {
  const std::string n = Name(name);
  if (n.empty() || n.size() > size_t(kDBCursorNameMax)) return false;
  std::lock_guard<std::mutex> hold(g_cursorsMutex);
  // A cursor of that name is reused wherever it stands, so one name never
  // holds two entries.
  Cursor* c = Find(owner, n);
  if (!c) {
    const auto open = std::count_if(g_cursors.begin(), g_cursors.end(), [&](const Cursor& k) { return k.owner == owner; });
    if (open >= kDBCursors) return false;
    c = &g_cursors.emplace_back();
  }
  c->owner = owner;
  c->name = n;
  c->reg = reg;
  Keep(startText, c->startText);
  Keep(keyName, c->keyName);
  c->logical = 1;
  return true;
}

void SetDBCursorLastLog(int64_t owner, const unsigned char* name, int32_t logical) {
  std::lock_guard<std::mutex> hold(g_cursorsMutex);
  if (Cursor* c = Find(owner, Name(name))) c->logical = logical;
}

bool GetDBCursor(int64_t owner, const unsigned char* name, FileDesc2** reg, unsigned char* startText,
                 unsigned char* keyName, int32_t* logical) {
  *reg = nullptr;
  startText[0] = 0;
  keyName[0] = 0;
  *logical = -1;
  std::lock_guard<std::mutex> hold(g_cursorsMutex);
  const Cursor* c = Find(owner, Name(name));
  if (!c) return false;
  *reg = c->reg;
  std::memcpy(startText, c->startText, size_t(c->startText[0]) + 1);
  std::memcpy(keyName, c->keyName, size_t(c->keyName[0]) + 1);
  *logical = c->logical;
  return true;
}

bool KillDBCursor(int64_t owner, const unsigned char* name) {
  std::lock_guard<std::mutex> hold(g_cursorsMutex);
  Cursor* c = Find(owner, Name(name));
  if (!c) return false;
  g_cursors.erase(g_cursors.begin() + (c - g_cursors.data()));
  return true;
}

void KillDBCursorsOf(int64_t owner) {
  std::lock_guard<std::mutex> hold(g_cursorsMutex);
  std::erase_if(g_cursors, [&](const Cursor& c) { return c.owner == owner; });
}

void InitDBCursors() {
  std::lock_guard<std::mutex> hold(g_cursorsMutex);
  g_cursors.clear();
}
