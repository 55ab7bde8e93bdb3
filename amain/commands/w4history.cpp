#include "commands/w4history.h"

#include <cstdio>
#include <cstring>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4namedview.h"
#include "commands/w4shell.h"
#include "controls/w4repaint.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "links/l4recid.h"
#include "lists/u4strlist.h"
#include "records/m4blocks.h"
#include "records/m4convert.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4setvalues.h"
#include "users/u4access.h"
#include "winmgr/w4window.h"

namespace {

constexpr size_t kMaxItems = 30;
constexpr size_t kMaxId = kRecordIdMaxH;
constexpr const char* kBlock = "OpenWinHistBlock";
constexpr const char* kField = "WindowsHistory";

std::vector<std::string> g_history;  // oldest first
bool g_adminMode = false;

// The stored form: each id as a length byte and its bytes, items separated
// by one ",".
std::string Pack(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& id : items) {
    if (!out.empty()) out += ',';
    out += char(uint8_t(id.size()));
    out += id;
  }
  return out;
}

// Reads the stored form item by item from the start (an id may itself
// hold the byte ","); false when it is damaged.
bool Unpack(const std::string& bytes, std::vector<std::string>* items) {
  items->clear();
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t n = uint8_t(bytes[pos]);
    if (n == 0 || n > kMaxId || pos + 1 + n > bytes.size()) return false;
    items->push_back(bytes.substr(pos + 1, n));
    pos += 1 + n;
    if (pos == bytes.size()) break;
    if (bytes[pos] != ',' || pos + 1 == bytes.size()) return false;
    pos++;
  }
  return true;
}

void Store() {
  const std::string bytes = Pack(g_history);
  hstring blob;
  blob.copy_data(bytes.data(), int(bytes.size()));
  M4BlockSetText(GetThreadCompno(), kBlock, kField, blob);
}

// The row text: the register's display name, two blanks and the main
// key's value (text and number types; nothing for the others). False when
// the register has no main key.
bool RowText(FileDesc2* reg, const void* image, std::string* text) {
  unsigned char keyName[64] = {0};
  int16_t type = 0, length = 0;
  const int32_t fo = MainKeyOff(reg, keyName, &type, &length);
  if (keyName[0] == 0) return false;
  hstring regName, title;
  regName.copyc(reg->cname);
  int index = 0;
  GetStrSetFromID(-3, regName, &index, title);
  *text = std::string(title.data() ? title.data() : "", size_t(title.length())) + "  ";
  const unsigned char* field = static_cast<const unsigned char*>(image) + fo;
  switch (type) {
    case M4Str:
    case M4UStr:
    case M4Code:
    case M4List:
    case M4TokenList:
    case M4PhoneNo: {
      unsigned char out[256];
      M4DToStr(field, M4Type(type), length, out, 0);
      text->append(reinterpret_cast<const char*>(out + 1), out[0]);
      break;
    }
    case M4Long: {
      int32_t v = 0;
      std::memcpy(&v, field, sizeof v);
      *text += std::to_string(v);
      break;
    }
    default:
      break;
  }
  return true;
}

}  // namespace

void SetAdministratorMode(bool on) { g_adminMode = on; }

bool AdministratorMode() { return g_adminMode; }

std::vector<std::string> OpenedWindowsHistory() { return g_history; }

void AddToOpenedWindowsHistory(short, FileDesc2* reg, void* rec) {
  if (g_adminMode || !reg || !rec) return;
  hstring h;
  if (!BuildRecordIdStrH(reg, GetThreadCompno(), rec, h) || h.length() <= 0) return;
  const std::string id(h.data(), size_t(h.length()));
  if (id.size() > kMaxId) return;
  for (const std::string& item : g_history)
    if (item == id) return;
  g_history.push_back(id);
  if (g_history.size() > kMaxItems) g_history.erase(g_history.begin());
  Store();
}

void LoadOpenedWindowsHistory() {
  g_history.clear();
  hstring blob;
  if (!M4BlockGetText(GetThreadCompno(), kBlock, kField, blob) || blob.length() <= 0) return;
  std::vector<std::string> items;
  if (!Unpack(std::string(blob.data(), size_t(blob.length())), &items)) return;
  if (items.size() > kMaxItems) items.erase(items.begin(), items.end() - kMaxItems);
  g_history = items;
}

void DispOpenWindowsHistoryOClass(int16_t wn) {
  if (wn <= 0 || !WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  for (const std::string& id : g_history) {
    FileDesc2* reg = nullptr;
    handle_dummy_struct* image = nullptr;
    int32_t company = 0;
    hstring h;
    h.copy_data(id.data(), int(id.size()));
    if (!UnpackRecordIdStrH(h, &reg, &image, &company) || !reg || !image) {
      if (reg && image) DisposePost(reg, &image);
      continue;
    }
    std::string text;
    if (RowText(reg, image, &text)) {
      unsigned char t[256], tag[256];
      const size_t n = text.size() > 255 ? 255 : text.size();
      t[0] = uint8_t(n);
      std::memcpy(t + 1, text.data(), n);
      tag[0] = uint8_t(id.size());
      std::memcpy(tag + 1, id.data(), id.size());
      LSetStr(wn, 0, t, tag, 0);
    }
    DisposePost(reg, &image);
  }
  SetUpdate(short(wn), 1);
}

void OpenLinkedRecordWindowsHistoryOClass(int16_t wn) {
  unsigned char text[256], tag[256];
  int16_t flag = 0;
  if (!WindowDesc(wn) || SelList(wn) < 0) return;
  GetSelectedSLData(wn, text, tag, &flag);
  if (tag[0] == 0) return;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  hstring h;
  h.copy_data(reinterpret_cast<const char*>(tag + 1), tag[0]);
  if (!UnpackRecordIdStrH(h, &reg, &image, &company) || !reg || !image) return;
  void* rec = image;
  char recordClass[64] = "", vc[64] = "";
  constexpr int kNoAccess = 5;
  if (CurrentSlotRegisterAccess(reg->cname) != kNoAccess && GetFnrDClass(reg, recordClass, vc) && recordClass[0] &&
      m4_ReadFirstLPMain(reg, rec, 1, kIxExact, nullptr, nullptr))
    OpenAndSetAccess(reg->cname, recordClass, rec, 1, 0, 0);
  DisposePost(reg, &image);
}
