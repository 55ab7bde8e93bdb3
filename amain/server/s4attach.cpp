// Request 130: an attachment a record's HTML view refers to, by the
// attachment's identifier or its content id, looked for among the
// attachments linked from the window's record and then from the HTML
// template it names.
//
// Body (wire writers of wire/c4writers; frozen): owner identifier, window
// class, attachment identifier (20 raw bytes), content id, template code,
// file name (strings but the identifier). Reply: the file name (the found
// attachment's "FileName", else the one sent), the bytes (handle; -1 when
// nothing was found or they exceed 300,000 bytes). An owner of a register
// the session may not read, or of a company it does not work in, is
// refused with 13, as is an owner the session's limited access hides; so
// is a template code without an owner when the session
// may not read the template register (with an owner, only the owner's
// attachments are then looked among).
#include <cctype>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "impex/i4attach.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4linkwalk.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "server/s4reception.h"
#include "server/s4services.h"
#include "users/u4viewfilter.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int32_t kInlineAttachmentBytes = 300000;
constexpr char kTemplateRegister[] = "HtmlTemplateVc";
// The largest picture read for a record window.
constexpr int32_t kPictureBytes = 1000000;

hstring* Str(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? reinterpret_cast<hstring*>(static_cast<char*>(image) + f->fo) : nullptr;
}

M4Handle NewImage(FileDesc2* reg) {
  M4Handle h = static_cast<M4Handle>(m4malloc(reg->recLength));
  std::memset(h, 0, size_t(reg->recLength));
  RecordClear(reg, h);
  return h;
}

// The stored record a link's target identifier names, when it is an
// attachment; null otherwise (the caller owns the record).
bool ReadAttachment(const hstring& target, record* out) { return ReadLinkedRecord(target, out, "Attach2Vc"); }

// The targets of the record's links (its identifier in the company), in
// the links' key order.
std::vector<hstring> LinkTargets(FileDesc2* reg, const void* image, int company) {
  std::vector<hstring> targets;
  hstring owner;
  BuildRecordIdStrH(reg, company, image, owner);
  ForEachLink(LinkEnd::kFrom, owner, [&](record&, hstring& target) {
    targets.push_back(target);
    return true;
  });
  return targets;
}

}  // namespace

handle_dummy_struct* GetAttachmentToRecord(const hstring& owner, const m4_uuid_t& id, const hstring& contentId,
                                           hstring& fileName) {
  handle_dummy_struct* bytes = nullptr;
  if (owner.length() == 0) return bytes;
  ForEachLink(LinkEnd::kFrom, owner, [&](record&, hstring& target) {
    record attachment;
    if (!ReadAttachment(target, &attachment)) return true;
    // A field the attachments register lacks matches nothing: reading it
    // would stop the server on a client's request.
    FileDesc2* reg = attachment.get_fnr();
    m4_uuid_t stored{};
    const bool hasId = FieldNameDescC(reg, "UUID") != nullptr;
    if (hasId) attachment.get_uuid("UUID", &stored);
    hstring storedContent;
    if (FieldNameDescC(reg, "ContentId")) attachment.get_string("ContentId", storedContent);
    const bool match = (hasId && std::memcmp(&stored, &id, sizeof id) == 0) ||
                       (contentId.length() > 0 && storedContent.eq(contentId));
    if (!match) return true;
    bytes = LocalAttachToHandle(attachment, 0);
    attachment.get_string("FileName", fileName);
    return false;
  });
  return bytes;
}

handle_dummy_struct* Do_GetAttachmentToWindow(const hstring& owner, const hstring& windowClass, const m4_uuid_t& id,
                                              const hstring& contentId, const hstring& templateCode,
                                              hstring& fileName) {
  if (handle_dummy_struct* h = GetAttachmentToRecord(owner, id, contentId, fileName)) return h;
  // The mailbox signature's attachments need the session's mailbox, which
  // sessions do not carry yet.
  const std::string cls(windowClass.data() ? windowClass.data() : "", size_t(windowClass.length()));
  if (cls.rfind("Html", 0) != 0 || templateCode.length() == 0) return nullptr;
  FileDesc2* templates = NameToVc(gdefsp, kTemplateRegister);
  if (!templates || !FieldNameDescC(templates, "Code")) return nullptr;
  M4Handle t = NewImage(templates);
  SetDBStr(Str(templates, t, "Code"), templateCode);
  handle_dummy_struct* h = nullptr;
  const KeyDesc* key = MainKeyKdp(templates);
  // A template the session's limited access hides is as one that is not.
  if (key && ViewableRead(templates, t, m4_ReadFirstLPMain(templates, t, key->segCount, kIxExact, nullptr, nullptr))) {
    hstring templateId;
    BuildRecordIdStrH(templates, GetThreadCompno(), t, templateId);
    h = GetAttachmentToRecord(templateId, id, contentId, fileName);
  }
  DisposePost(templates, &t);
  return h;
}

handle_dummy_struct* Do_GetAttachedImageHandle(FileDesc2* reg, const void* image, int company, hstring& name,
                                               int16_t* kind) {
  name.copyc("");
  *kind = 0;
  // The targets of the record's links in key order, walked from the last.
  const std::vector<hstring> targets = LinkTargets(reg, image, company);
  for (size_t i = targets.size(); i-- > 0;) {
    record attachment;
    if (!ReadAttachment(targets[i], &attachment)) continue;
    hstring fileName;
    attachment.get_string("FileName", fileName);
    std::string upper(fileName.data() ? fileName.data() : "", size_t(fileName.length()));
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    auto ends = [&](const char* tail) {
      const size_t n = std::strlen(tail);
      return upper.size() >= n && upper.compare(upper.size() - n, n, tail) == 0;
    };
    const int16_t found = ends(".JPG") || ends(".JPEG") ? 2 : ends(".PNG") ? 3 : ends(".BMP") ? 1 : 0;
    *kind = found;
    if (found == 0) continue;
    GetAttachName(attachment, name);
    if (handle_dummy_struct* bytes = LocalAttachToHandle(attachment, kPictureBytes)) return bytes;
  }
  return nullptr;
}

void ForEachAttachment(FileDesc2* reg, const void* image, int company, bool (*visit)(const record&, void*),
                       void* data) {
  if (!reg || !image) return;
  for (const hstring& target : LinkTargets(reg, image, company)) {
    record attachment;
    if (ReadAttachment(target, &attachment) && visit(attachment, data)) return;
  }
}

bool IsAttachmentRequest(int16_t type) { return type == mpGetAttachmentToWindow; }

int16_t DoAttachmentRequest(int16_t type, mem_reader& in, m4area* out) {
  hstring owner, windowClass, contentId, templateCode, fileName;
  in.get_string(owner);
  in.get_string(windowClass);
  m4_uuid_t id{};
  in.read(&id, int32_t(sizeof id));
  in.get_string(contentId);
  in.get_string(templateCode);
  in.get_string(fileName);
  if (!in.complete()) return ServiceRefuse(type, "body does not read");
  // The attachments of a record only for a session that may read the
  // record's register in the record's company.
  if (owner.length() > 0) {
    FileDesc2* reg = nullptr;
    int32_t company = 0;
    if (!GetRLinkFields(owner, &reg, &company) || !reg) return ServiceRefuse(type, "owner names no register");
    if (RequestAccessRefused(GetView2Name(reg), false)) return kStatusNotAllowed;
    if (company > 0 && !SessionMayUseCompany(company)) return kStatusNotAllowed;
    // Nor the attachments of a record the session's limited access hides
    // (another user's record for a user limited to his own).
    if (RecordIdHidden(owner)) return kStatusNotAllowed;
  }
  // The attachments of a template only for a session that may read the
  // template register: without an owner the request is refused, with one
  // only the owner's attachments are looked among.
  if (templateCode.length() > 0 && RequestAccessRefused(kTemplateRegister, false)) {
    if (owner.length() == 0) return kStatusNotAllowed;
    templateCode.copyc("");
  }
  handle_dummy_struct* bytes = Do_GetAttachmentToWindow(owner, windowClass, id, contentId, templateCode, fileName);
  ROSendStrm(out, fileName);
  if (bytes && m4blocksize(bytes) > kInlineAttachmentBytes) {
    m4free(bytes);
    bytes = nullptr;
  }
  ROSendHandle(out, bytes);
  if (bytes) m4free(bytes);
  return kStatusOK;
}
