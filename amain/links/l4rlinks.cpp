#include "links/l4rlinks.h"

#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"

namespace {

FileDesc2* LinkRegister() { return NameToVc(gdefsp, "RLinkVc"); }

hstring* Str(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? reinterpret_cast<hstring*>(static_cast<char*>(image) + f->fo) : nullptr;
}

M4Handle NewLink(FileDesc2* reg) {
  M4Handle h = static_cast<M4Handle>(m4malloc(reg->recLength));
  std::memset(h, 0, size_t(reg->recLength));
  RecordClear(reg, h);
  return h;
}

// Copies of every link whose field (in the key's order) equals id.
std::vector<M4Handle> LinksWhere(FileDesc2* reg, const char* key, const char* field, const hstring& id) {
  std::vector<M4Handle> found;
  M4Handle at = NewLink(reg);
  hstring* value = Str(reg, at, field);
  if (value) {
    SetDBStr(value, id);
    int32_t pos = -1;
    while (m4_LoopCKey(reg, key, at, 1, true, &pos) && Str(reg, at, field)->eq(id)) {
      M4Handle copy = NewLink(reg);
      CopyPost(reg, at, copy);
      found.push_back(copy);
    }
  }
  DisposePost(reg, &at);
  return found;
}

}  // namespace

bool RLinkPost(const hstring& from, const hstring& to, const hstring& comment, int16_t linkType) {
  FileDesc2* reg = LinkRegister();
  if (!reg || !FieldNameDescC(reg, "FromRecidStr") || !FieldNameDescC(reg, "ToRecidStr")) return false;
  M4Handle link = NewLink(reg);
  SetDBStr(Str(reg, link, "FromRecidStr"), from);
  SetDBStr(Str(reg, link, "ToRecidStr"), to);
  if (hstring* c = Str(reg, link, "Comment")) SetDBStr(c, comment);
  if (const FieldDesc* f = FieldNameDescC(reg, "LinkType"))
    std::memcpy(reinterpret_cast<char*>(link) + f->fo, &linkType, 2);
  const bool stored = RecordInsert(reg, link);
  DisposePost(reg, &link);
  return stored;
}

void RemoveRLinks(FileDesc2* reg, const void* image, int company) {
  FileDesc2* links = LinkRegister();
  if (!links || !FieldNameDescC(links, "FromRecidStr") || reg == links) return;
  hstring id;
  if (!BuildRecordIdStrH(reg, company, image, id)) return;
  for (const char* field : {"FromRecidStr", "ToRecidStr"}) {
    const char* key = std::strcmp(field, "FromRecidStr") == 0 ? nullptr : "ToRecKey";
    for (M4Handle link : LinksWhere(links, key, field, id)) {
      Do_DeletePost(links, link);
      DisposePost(links, &link);
    }
  }
}

void MoveRLinks(const hstring& from, const hstring& to) {
  FileDesc2* links = LinkRegister();
  if (!links || !FieldNameDescC(links, "FromRecidStr") || !FieldNameDescC(links, "ToRecidStr")) return;
  for (const char* field : {"FromRecidStr", "ToRecidStr"}) {
    const char* key = std::strcmp(field, "FromRecidStr") == 0 ? nullptr : "ToRecKey";
    for (M4Handle link : LinksWhere(links, key, field, from)) {
      M4Handle moved = NewLink(links);
      CopyPost(links, link, moved);
      SetDBStr(Str(links, moved, field), to);
      // Both directions keep the link's comment and kind.
      RecordInsert(links, moved);
      Do_DeletePost(links, link);
      DisposePost(links, &moved);
      DisposePost(links, &link);
    }
  }
}
