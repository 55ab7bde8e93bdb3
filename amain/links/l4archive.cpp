#include "links/l4archive.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4setvalues.h"
#include "users/u4recidtext.h"
#include "wire/c4writers.h"

namespace {

// The user-interface text of an archive with no links.
constexpr int kNoLinksText = 38816;

hstring* Str(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? reinterpret_cast<hstring*>(static_cast<char*>(image) + f->fo) : nullptr;
}

std::string Text(const hstring* h) {
  return h && h->data() ? std::string(h->data(), size_t(std::max(h->length(), 0))) : std::string();
}

void PStr(m4area* out, const std::string& text) {
  unsigned char p[256];
  p[0] = uint8_t(std::min<size_t>(text.size(), 255));
  std::memcpy(p + 1, text.data(), p[0]);
  ROSendStrp(out, p);
}

void Row(m4area* out, int16_t kind, const std::string& display, const hstring& id, const hstring& comment) {
  ROSendInt(out, kind);
  PStr(out, display);
  ROSendStrm(out, id);
  ROSendStrm(out, comment);
  ROSendStrp(out, nullptr);
  ROSendStrp(out, nullptr);
  ROSendLong(out, -1);
}

// The readable identifier of the record an identifier names.
std::string Display(const hstring& id) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdStrH(id, &reg, &image, &company) || !reg) return Text(&id);
  std::string text = BuildRecordIdStr2(reg, company, image);
  if (image) DisposePost(reg, &image);
  return text;
}

// Rows for the links whose field holds the identifier; the number written.
int Links(m4area* out, FileDesc2* links, const hstring& id, const char* key, const char* field, const char* other) {
  if (!FieldNameDescC(links, field) || !FieldNameDescC(links, other)) return 0;
  ScopedImage link(links);
  SetDBStr(Str(links, link.get(), field), id);
  int32_t position = -1;
  int n = 0;
  while (m4_LoopCKey(links, key, link.get(), 1, true, &position) && Str(links, link.get(), field)->eq(id)) {
    const hstring* comment = Str(links, link.get(), "Comment");
    const FieldDesc* kind = FieldNameDescC(links, "LinkType");
    const int16_t k = kind ? *reinterpret_cast<int16_t*>(static_cast<char*>(link.get()) + kind->fo) : 0;
    const hstring& target = *Str(links, link.get(), other);
    Row(out, k, Display(target), target, comment ? *comment : hstring());
    n++;
  }
  return n;
}

std::string Lower(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::vector<std::string> Words(const std::string& s) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') i++;
    size_t j = i;
    while (j < s.size() && s[j] != ' ') j++;
    if (j > i) words.push_back(s.substr(i, j - i));
    i = j;
  }
  return words;
}

}  // namespace

void Do_FillArchiveWindow(handle_dummy_struct** out, const hstring& id, const hstring& backLinks,
                          const hstring& windowClass) {
  if (*out) m4free(*out);
  *out = nullptr;
  m4area* rows = NewM4Area();
  int32_t count = 0;
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (links && id.length() > 0) {
    count += Links(rows, links, id, nullptr, "FromRecidStr", "ToRecidStr");
    if (backLinks.length() > 0) {
      Row(rows, 0, "---", hstring(), hstring());
      count++;
      count += Links(rows, links, id, "ToRecKey", "ToRecidStr", "FromRecidStr");
    }
  }
  if (count == 0) {
    hstring text;
    USetStr(text, kNoLinksText);
    Row(rows, 0, Text(&text), hstring(), hstring());
    count = 1;
  }
  m4area* image = NewM4Area();
  ROSendLong(image, count);
  hstring bytes;
  M4AreaToHStr(rows, bytes);
  AddToM4Area(image, bytes.data(), bytes.length());
  *out = M4AreaToHandle(image);
  FreeM4Area(rows);
  FreeM4Area(image);
}

bool Do_FindMailBoxName(hstring& name) {
  const std::string asked = Text(&name);
  const std::vector<std::string> words = Words(asked);
  FileDesc2* conf = NameToVc(gdefsp, "ConfVc");
  if (words.empty() || !conf || !FieldNameDescC(conf, "AddrName")) return false;
  const FieldDesc* closed = FieldNameDescC(conf, "Closed");
  ScopedImage box(conf);
  hstring key;
  key.copy_data(asked.data(), int(asked.size()));
  SetDBStr(Str(conf, box.get(), "AddrName"), key);
  if (m4_ReadFirstCKey(conf, "AddrName", box.get(), 1, 1)) {
    name = *Str(conf, box.get(), "AddrName");
    return true;
  }
  // From the first word on, in the key's order.
  key.copy_data(words[0].data(), int(words[0].size()));
  SetDBStr(Str(conf, box.get(), "AddrName"), key);
  int32_t position = -1;
  const std::string first = Lower(words[0]);
  while (m4_LoopCKey(conf, "AddrName", box.get(), 1, true, &position)) {
    const std::string addr = Lower(Text(Str(conf, box.get(), "AddrName")));
    if (addr.compare(0, first.size(), first) != 0) break;
    if (closed && *reinterpret_cast<int16_t*>(static_cast<char*>(box.get()) + closed->fo) != 0) continue;
    const bool all = std::all_of(words.begin(), words.end(),
                                 [&](const std::string& w) { return addr.find(Lower(w)) != std::string::npos; });
    if (!all) continue;
    name = *Str(conf, box.get(), "AddrName");
    return true;
  }
  return false;
}

void Do_GetMailTagsServer(m4area* out) {
  FileDesc2* tags = NameToVc(gdefsp, "MailTagVc");
  if (!tags) {
    ROSendLong(out, 0);
    return;
  }
  m4area* records = NewM4Area();
  int32_t count = 0;
  ScopedImage tag(tags);
  int32_t position = -1;
  while (m4_LoopMain(tags, tag.get(), 0, true, &position)) {
    ROSendPost(records, tags, tag.get());
    count++;
  }
  ROSendLong(out, count);
  hstring bytes;
  M4AreaToHStr(records, bytes);
  AddToM4Area(out, bytes.data(), bytes.length());
  FreeM4Area(records);
}
