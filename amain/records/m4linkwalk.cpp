#include "records/m4linkwalk.h"

#include <cstring>

#include "base/hstring.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4recid.h"
#include "records/m4record.h"

void ForEachLink(LinkEnd end, const hstring& id, const std::function<bool(record& link, hstring& other)>& each) {
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!links || !FieldNameDescC(links, "FromRecidStr") || !FieldNameDescC(links, "ToRecidStr")) return;
  const bool from = end == LinkEnd::kFrom;
  const char* field = from ? "FromRecidStr" : "ToRecidStr";
  const char* otherField = from ? "ToRecidStr" : "FromRecidStr";
  record link(links);
  link.set_string(field, id);
  int32_t position = -1, positionRecid = -1;
  hstring at, other;
  while (m4_LoopCKey(links, from ? nullptr : "ToRecKey", link.get_dpr(), 1, true, &position, &positionRecid)) {
    link.get_string(field, at);
    if (!at.eq(id)) break;
    link.get_string(otherField, other);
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
