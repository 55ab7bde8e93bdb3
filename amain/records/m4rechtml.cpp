#include "records/m4rechtml.h"

#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "files/f4folder.h"
#include "records/m4recid.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4linkwalk.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "records/m4rechooks.h"

namespace {

enum class BodyName { kNone, kCurrent, kOlder };

BodyName NameOf(const record& attachment) {
  if (attachment.field_offset("FileName") < 0) return BodyName::kNone;
  hstring name;
  attachment.get_string("FileName", name);
  const std::string text(name.data() ? name.data() : "", size_t(name.length()));
  if (text == "body.html") return BodyName::kCurrent;
  if (text == "body.htm" || text == "0.htm") return BodyName::kOlder;
  return BodyName::kNone;
}

hstring RecordId(FileDesc2* reg, const void* image) {
  hstring id;
  BuildRecordIdStrH(reg, ActualFileCompany(reg, GetThreadCompno()), image, id);
  return id;
}

}  // namespace

void GetRecordHTML(const record& rec, handle_dummy_struct** html) {
  FileDesc2* reg = rec.get_fnr();
  if (!reg || !rec.get_const_dpr()) return;
  hstring id;
  BuildRecordIdStrH(reg, GetThreadCompno(), rec.get_const_dpr(), id);
  ForEachLinkedAttachment(id, [&](record&, record& attachment) {
    if (NameOf(attachment) == BodyName::kNone) return true;
    if (attachment.field_offset("FileSize") >= 0 && attachment.get_long("FileSize") < 0) return true;
    if (handle_dummy_struct* body = gRecordsHooks.localAttachToHandle(attachment, -1)) {
      if (IsLoadedHandle(*html)) m4free(*html);
      *html = body;
    }
    return true;
  });
}

void StoreRecordHTML(FileDesc2* reg, const void* image, handle_dummy_struct* html) {
  // Most stores carry no body: the registers are looked up by name only
  // for one that does.
  if (!reg || !html) return;
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  if (!attach || !NameToVc(gdefsp, "RLinkVc")) return;
  record attachment(attach);
  hstring name;
  name.copyc("body.html");
  if (!gRecordsHooks.localMemToAttach(html, m4blocksize(html), attachment, name)) return;
  gRecordsHooks.linkPost(RecordId(reg, image), RecordId(attach, attachment.get_const_dpr()), hstring(), 0);
}

void UpdateRecordHTML(FileDesc2* reg, const void* image, handle_dummy_struct* html) {
  FileDesc2* attach = NameToVc(gdefsp, "Attach2Vc");
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  if (!reg || !attach || !links) return;
  hstring id;
  BuildRecordIdStrH(reg, GetThreadCompno(), image, id);
  record current(attach);
  bool found = false;
  ForEachLinkedAttachment(id, [&](record& link, record& attachment) {
    const BodyName kind = NameOf(attachment);
    if (kind == BodyName::kCurrent) {
      current = attachment;
      found = true;
      return false;
    }
    if (kind == BodyName::kOlder) {
      hstring file, path;
      gRecordsHooks.getAttachName(attachment, file);
      Do_DeletePost(links, link.get_dpr());
      Do_DeletePost(attach, attachment.get_dpr());
      if (gRecordsHooks.findAttachmentFile(file, path)) F4Delete(path);
      return false;
    }
    return true;
  });
  if (!html) return;
  hstring name;
  name.copyc("body.html");
  if (found) {
    gRecordsHooks.updateAttachment(html, m4blocksize(html), current, name);
  } else {
    StoreRecordHTML(reg, image, html);
  }
}
