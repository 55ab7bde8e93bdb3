#include "records/m4linkwalk.h"

#include <cstring>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4recid.h"
#include "records/m4record.h"

void ForEachLink(LinkEnd end, const hstring& id, const std::function<bool(record& link, hstring& other)>& each) {
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links) return;
  const bool from = end == LinkEnd::kFrom;
  const FieldDesc* field = FieldNameDescC(links, from ? "FromRecidStr" : "ToRecidStr");
  const FieldDesc* otherField = FieldNameDescC(links, from ? "ToRecidStr" : "FromRecidStr");
  if (!field || !otherField || BaseType(field->type) != M4Str || BaseType(otherField->type) != M4Str) return;
  record link(links);
  link.set_string(from ? "FromRecidStr" : "ToRecidStr", id);
  // Both ends are read where the image holds them: the fields were
  // looked up once, and the loop's own end is compared without a copy.
  const auto text = [&link](const FieldDesc* f) -> const hstring& {
    return *reinterpret_cast<const hstring*>(static_cast<const char*>(link.get_const_dpr()) + f->fo);
  };
  KeyLoop loop(links, from ? nullptr : "ToRecKey");
  hstring other;
  while (loop.next(link.get_dpr(), 1)) {
    if (!text(field).eq(id)) break;
    other = text(otherField);
    if (!each(link, other)) break;
  }
}

bool ReadLinkedRecord(const hstring& id, record* out, const char* onlyRegister) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdStrH(id, &reg, &image, &company) || !reg || !image) {
    if (reg && image) DisposePost(reg, &image);
    return false;
  }
  const KeyDesc* key = MainKeyKdp(reg);
  if ((onlyRegister && std::strcmp(GetView2Name(reg), onlyRegister) != 0) || !key ||
      !m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr)) {
    DisposePost(reg, &image);
    return false;
  }
  *out = record(reg, image, image);
  return true;
}

void ForEachLinkedAttachment(const hstring& from, const std::function<bool(record& link, record& attachment)>& visit) {
  ForEachLink(LinkEnd::kFrom, from, [&](record& link, hstring& to) {
    record attachment;
    return !ReadLinkedRecord(to, &attachment, "Attach2Vc") || visit(link, attachment);
  });
}
