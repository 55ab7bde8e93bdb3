#include "devtools/t4qslfind.h"

#include <atomic>
#include <cstring>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>

#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4log.h"
#include "compiler/q4windefs.h"
#include "controls/w4fields.h"
#include "devtools/t4qobwalk.h"
#include "lists/u4strlist.h"
#include "records/m4record.h"
#include "winmgr/w4close.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4open.h"
#include "winmgr/w4vars.h"
#include "winmgr/w4window.h"

namespace {

// The search text: "f1" of the window's record; empty without one.
std::string SearchText(int wn) {
  WindDesc* d = WindowDesc(wn);
  FileDesc2* reg = WindowFile(wn);
  if (!d || !d->ra || !reg) return std::string();
  record rc(reg, d->ra, nullptr);
  std::string what;
  if (rc.field_offset("f1") >= 0) {
    hstring t;
    rc.get_string("f1", t);
    what.assign(t.data() ? t.data() : "", size_t(t.length()));
  }
  rc.abandon();
  return what;
}

struct WindowRef {
  std::string name;
  std::string file;
};

// Every window definition of the loaded objects in list order, each
// part's window list in its order.
std::vector<WindowRef> AllWindows() {
  std::vector<WindowRef> out;
  for (const DevPart& part : DevLoadedParts()) {
    std::vector<DevWindow> list;
    DevWindowList(part.body, part.size, &list, nullptr);
    for (const DevWindow& w : list) out.push_back({DevWindowName(w.name), part.path});
  }
  return out;
}

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

// Opens the definitions from index on in direction step until one opens;
// at most the whole list is tried.
void OpenSibling(int wn, bool forward) {
  const std::string current = Text(GetWnStr(short(wn), "WindowOverrideTitle"));
  const std::vector<WindowRef> all = AllWindows();
  long at = -1;
  for (size_t i = 0; i < all.size() && !current.empty(); i++)
    if (DevSameName(all[i].name, current)) {
      at = long(i);
      break;
    }
  long i;
  if (forward) i = current.empty() ? 0 : at < 0 ? long(all.size()) : at + 1;
  else i = at < 0 ? long(all.size()) - 1 : at - 1;
  for (; i >= 0 && i < long(all.size()); i += forward ? 1 : -1) {
    unsigned char pname[256];
    const std::string& name = all[size_t(i)].name;
    pname[0] = uint8_t(name.size() > 255 ? 255 : name.size());
    std::memcpy(pname + 1, name.data(), pname[0]);
    const int opened = DoOpenAnyWindow(reinterpret_cast<const char*>(pname), nullptr);
    if (opened > 0) {
      hstring file;
      file.copyc(all[size_t(i)].file.c_str());
      SetWnStr(short(opened), "WinDefFileName", file);
      WClose(wn);
      return;
    }
  }
  M4Beep();
}

std::atomic<bool> g_noEditorLogged{false};

}  // namespace

void FindSiblingWindows(const std::string& name, std::string* next, std::string* nextFile, std::string* prev,
                        std::string* prevFile) {
  next->clear(), nextFile->clear(), prev->clear(), prevFile->clear();
  const std::vector<WindowRef> all = AllWindows();
  if (all.empty()) return;
  if (name.empty()) {
    *next = all[0].name, *nextFile = all[0].file;
    *prev = all.back().name, *prevFile = all.back().file;
    return;
  }
  for (size_t i = 0; i < all.size(); i++) {
    if (DevSameName(all[i].name, name)) {
      if (i + 1 < all.size()) *next = all[i + 1].name, *nextFile = all[i + 1].file;
      return;
    }
    *prev = all[i].name, *prevFile = all[i].file;
  }
}

void OpenNextWindow(int wn) { OpenSibling(wn, true); }

void OpenPrevWindow(int wn) { OpenSibling(wn, false); }

bool OpenQslEditor(const std::string& path) {
  if (!path.empty() && WindowDefNameExists("QSLEditorWClass")) {
    // The subset is a length-byte string: the path, at most 255 bytes.
    char subset[256];
    const size_t n = path.size() > 255 ? 255 : path.size();
    subset[0] = char(n);
    std::memcpy(subset + 1, path.data(), n);
    return WOpen("QSLEditorWClass", subset, 0, 0, nullptr) > 0;
  }
  if (!g_noEditorLogged.exchange(true))
    LogCText("no script-source editor (QSLEditorWClass) is defined: sources are not opened", kVerbSilent, nullptr);
  return false;
}

void OpenWindowSource(int wn) { OpenQslEditor(Text(GetWnStr(short(wn), "WinDefFileName"))); }

namespace {

bool EndsWithQsl(const std::string& path) {
  if (path.size() < 4) return false;
  return DevUpper(path.substr(path.size() - 4)) == ".QSL";
}

unsigned char Fold(unsigned char c) { return c < 128 ? static_cast<unsigned char>(std::tolower(c)) : c; }

std::string Cut255(const std::string& s) {
  if (s.size() <= 255) return s;
  size_t n = 255;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;  // a whole character
  return s.substr(0, n);
}

}  // namespace

void FindInSource(const std::string& path, const std::string& source, const std::string& what, size_t room,
                  std::vector<SourceHit>* out) {
  if (what.empty() || room == 0) return;
  const size_t n = what.size();
  size_t pos = 0;
  while (pos + n <= source.size() && room > 0) {
    size_t hit = std::string::npos;
    for (size_t i = pos; i + n <= source.size(); i++) {
      size_t k = 0;
      while (k < n && Fold(static_cast<unsigned char>(source[i + k])) == Fold(static_cast<unsigned char>(what[k]))) k++;
      if (k == n) {
        hit = i;
        break;
      }
    }
    if (hit == std::string::npos) return;
    size_t lineStart = source.rfind('\n', hit);
    lineStart = lineStart == std::string::npos ? 0 : lineStart + 1;
    size_t lineEnd = source.find_first_of("\r\n", hit);
    if (lineEnd == std::string::npos) lineEnd = source.size();
    out->push_back({Cut255(path + ": " + source.substr(lineStart, lineEnd - lineStart)),
                    Cut255(path + ":" + std::to_string(hit) + ":" + std::to_string(hit + n))});
    room--;
    pos = hit + n;
  }
}

void SearchForString(int wn) {
  EFDesel(wn);
  LM4DelAllRows(wn);
  const std::string what = SearchText(wn);
  std::vector<SourceHit> hits;
  bool more = false;
  if (!what.empty()) {
    std::set<std::string> seen;
    for (const DevPart& part : DevLoadedParts()) {
      if (!EndsWithQsl(part.path) || !seen.insert(part.path).second) continue;
      std::ifstream in(part.path, std::ios::binary);
      if (!in) continue;
      const std::string source((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      const size_t room = size_t(kMaxSearchRows) + 1 - hits.size();
      FindInSource(part.path, source, what, room, &hits);
      if (hits.size() > size_t(kMaxSearchRows)) {
        hits.resize(size_t(kMaxSearchRows));
        more = true;
        break;
      }
    }
  }
  for (const SourceHit& h : hits) {
    hstring text, tag;
    text.copyc(h.text.c_str());
    tag.copyc(h.tag.c_str());
    unsigned char pt[256], pg[256];
    text.topstr(reinterpret_cast<char*>(pt), 256);
    tag.topstr(reinterpret_cast<char*>(pg), 256);
    LSetStr(wn, 0, pt, pg, 0);
  }
  if (more) {
    unsigned char pt[] = "\x13more hits not shown";
    unsigned char pg[] = "\x00";
    LSetStr(wn, 0, pt, pg, 0);
  }
  LM4Update(wn);
}

void EditFoundQslFile(int wn) {
  const int row = SelList(wn);
  unsigned char text[256], tag[256];
  if (row < 0 || !LM4GetCell(wn, row, text, tag, nullptr)) return;
  std::string where(reinterpret_cast<const char*>(tag + 1), tag[0]);
  // "path:start:end": the path is what stands before the last two colons.
  for (int i = 0; i < 2; i++) {
    const size_t colon = where.rfind(':');
    if (colon == std::string::npos) return;
    where.resize(colon);
  }
  OpenQslEditor(where);
}
