#include "links/l4rlinks.h"
#include "records/m4linkwalk.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "client/m4outstanding.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4recid.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "records/m4setvalues.h"
#include "base/m4thread.h"
#include "impex/i4attach.h"
#include "links/l4clientreqs.h"
#include "links/l4comments.h"
#include "defs/d8regtables.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"

bool (*gAttachNamedFileHook)(FileDesc2* reg, const void* image, int company, const std::string& fileName,
                             const handle_dummy_struct* data) = nullptr;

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
// Copies of the links of one end of the identifier (a caller that
// deletes or moves them does so after the walk).
std::vector<M4Handle> LinksWhere(FileDesc2* reg, LinkEnd end, const hstring& id) {
  std::vector<M4Handle> found;
  ForEachLink(end, id, [&](record& link, hstring&) {
    M4Handle copy = NewLink(reg);
    CopyPost(reg, link.get_dpr(), copy);
    found.push_back(copy);
    return true;
  });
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
  for (LinkEnd end : {LinkEnd::kFrom, LinkEnd::kTo}) {
    for (M4Handle link : LinksWhere(links, end, id)) {
      Do_DeletePost(links, link);
      DisposePost(links, &link);
    }
  }
}

void MoveRLinks(const hstring& from, const hstring& to) {
  FileDesc2* links = LinkRegister();
  if (!links || !FieldNameDescC(links, "FromRecidStr") || !FieldNameDescC(links, "ToRecidStr")) return;
  for (LinkEnd end : {LinkEnd::kFrom, LinkEnd::kTo}) {
    for (M4Handle link : LinksWhere(links, end, from)) {
      M4Handle moved = NewLink(links);
      CopyPost(links, link, moved);
      SetDBStr(Str(links, moved, end == LinkEnd::kFrom ? "FromRecidStr" : "ToRecidStr"), to);
      // Both directions keep the link's comment and kind.
      RecordInsert(links, moved);
      Do_DeletePost(links, link);
      DisposePost(links, &moved);
      DisposePost(links, &link);
    }
  }
}

void RemoveRLink(const hstring& from, const hstring& to) {
  FileDesc2* links = LinkRegister();
  if (!links || !FieldNameDescC(links, "FromRecidStr") || !FieldNameDescC(links, "ToRecidStr")) return;
  M4Handle link = NewLink(links);
  SetDBStr(Str(links, link, "FromRecidStr"), from);
  SetDBStr(Str(links, link, "ToRecidStr"), to);
  // By the whole main key; the delete reaches the server of a client
  // company.
  if (m4_ReadFirstLPMain(links, link, 2, kIxExact, nullptr, nullptr)) m4_DeletePost(links, link);
  DisposePost(links, &link);
}

namespace {

// The user-interface texts of an attachment's link.
constexpr int kUploadingText = 1478;
constexpr int kKilobyteText = 1479;

std::string FieldText(FileDesc2* reg, const void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  if (!f || !image) return std::string();
  const hstring* h = reinterpret_cast<const hstring*>(static_cast<const char*>(image) + f->fo);
  return h->data() ? std::string(h->data(), size_t(h->length())) : std::string();
}

}  // namespace

void SetLinkText(FileDesc2* reg, const void* image, hstring& out) {
  if (out.length() > 0 || !reg || !image) return;
  const std::string name = GetView2Name(reg);
  std::string text;
  if (name == "Attach2Vc") {
    record r(reg, const_cast<void*>(image), nullptr);
    text = FieldText(reg, image, "FileName");
    hstring ui;
    if (r.field_offset("Uploading") >= 0 && r.get_integer("Uploading") != 0) {
      USetStr(ui, kUploadingText);
      text += "    " + std::string(ui.data() ? ui.data() : "", size_t(ui.length()));
    } else if (r.field_offset("FileSize") >= 0 && r.get_long("FileSize") > 0) {
      USetStr(ui, kKilobyteText);
      text += "    " + std::to_string(r.get_long("FileSize")) + " " +
              std::string(ui.data() ? ui.data() : "", size_t(ui.length()));
    }
    r.abandon();
  }
  if (text.empty() && name == "MailVc") text = FieldText(reg, image, "Header");
  if (text.empty() && name == "ActVc") text = FieldText(reg, image, "Comment");
  if (text.empty() && name != "MailVc" && name != "ArchiveVc" && name != "NavLinkVc") {
    const KeyDesc* key = MainKeyKdp(reg);
    std::string first;
    if (key && key->segCount > 0) {
      const KeySeg& seg = KeySegs(key)[0];
      if (seg.segFo >= 0) {
        const char* at = static_cast<const char*>(image) + seg.segFo;
        if (seg.segType == M4Long) first = std::to_string(*reinterpret_cast<const int32_t*>(at));
        else if (seg.segType == M4Str) {
          const hstring* h = reinterpret_cast<const hstring*>(at);
          if (h->data()) first.assign(h->data(), size_t(h->length()));
        }
      }
    }
    text = FindNameFromVc(name) + " " + first;
  }
  if (text.size() > 255) text.resize(255);
  out.copy_data(text.data(), int(text.size()));
}

bool UpdateRLink(FileDesc2* fromReg, int fromCompany, const void* from, FileDesc2* toReg, int toCompany,
                 const void* to, const hstring& text) {
  if (!fromReg || !toReg) return false;
  hstring comment = text;
  SetLinkText(toReg, to, comment);
  FileDesc2* links = LinkRegister();
  if (links && IsRemoteRegister(links)) {
    // The server changes the link (request 2019); its answer is not read.
    hstring toName;
    toName.copyc(toReg->cname);
    // The server knows the records' company by its own number.
    const int16_t serverCompany = ClientServerCompany();
    return ClientRequest(
        mpUpdateRLink, fromReg,
        [&](m4area* a) {
          ROSendInt(a, int16_t(serverCompany > 0 ? serverCompany : fromCompany));
          ROSendPost(a, fromReg, const_cast<void*>(from));
          ROSendStrm(a, toName);
          ROSendInt(a, int16_t(serverCompany > 0 ? serverCompany : toCompany));
          ROSendPost(a, toReg, const_cast<void*>(to));
          ROSendStrm(a, comment);
        },
        nullptr);
  }
  return Do_UpdateRLink(fromReg, fromCompany, from, toReg, toCompany, to, comment);
}

bool RLinkRecords(FileDesc2* fromReg, int fromCompany, const void* from, FileDesc2* toReg, int toCompany,
                  const void* to, const hstring& comment, int16_t kind) {
  if (!fromReg || !toReg) return false;
  hstring text = comment, fromId, toId;
  SetLinkText(toReg, to, text);
  if (!BuildRecordIdStrH(fromReg, fromCompany, from, fromId) || !BuildRecordIdStrH(toReg, toCompany, to, toId))
    return false;
  return Do_RLinkPost(fromId, toId, text, kind);
}

namespace {

// Whether the identifier names an attachment whose file name is
// "body.html"; its content into *content (when asked and not yet read).
bool IsHtmlBody(const hstring& id, handle_dummy_struct** content) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* key = nullptr;
  int32_t company = 0;
  bool body = false;
  if (UnpackRecordIdStrH(id, &reg, &key, &company) && reg && key && std::strcmp(GetView2Name(reg), "Attach2Vc") == 0) {
    record attachment(reg);
    CopyPost(reg, key, attachment.get_dpr());
    const KeyDesc* main = MainKeyKdp(reg);
    if (main && m4_ReadFirstLPMain(reg, attachment.get_dpr(), main->segCount, kIxExact, nullptr, nullptr)) {
      hstring name;
      attachment.get_string("FileName", name);
      body = name.eqc("body.html");
      if (body && content && !*content) *content = LocalAttachToHandle(attachment, 0);
    }
  }
  if (reg && key) DisposePost(reg, &key);
  return body;
}

}  // namespace

void CopyRecordLinks(FileDesc2* fromReg, const void* fromImage, FileDesc2* toReg, const void* toImage) {
  FileDesc2* links = LinkRegister();
  hstring source, copy;
  if (!links || !FieldNameDescC(links, "FromRecidStr") ||
      !BuildRecordIdStrH(fromReg, GetThreadCompno(), fromImage, source) ||
      !BuildRecordIdStrH(toReg, GetThreadCompno(), toImage, copy))
    return;
  // The user's mailbox: no mailbox is kept for a session yet.
  const hstring mailbox;
  handle_dummy_struct* body = nullptr;
  bool bodyRead = false;
  for (M4Handle link : LinksWhere(links, LinkEnd::kFrom, source)) {
    const hstring to = *Str(links, link, "ToRecidStr");
    handle_dummy_struct* content = nullptr;
    const bool isBody = IsHtmlBody(to, bodyRead ? nullptr : &content);
    if (isBody && bodyRead) {
      DisposePost(links, &link);
      continue;
    }
    if (isBody && content) {
      body = content;
      bodyRead = true;
    } else {
      // Any other link, and a body whose content does not read.
      Do_RLinkPost(copy, to, *Str(links, link, "Comment"), 0);
    }
    DisposePost(links, &link);
  }
  for (M4Handle link : LinksWhere(links, LinkEnd::kTo, source)) {
    const hstring from = *Str(links, link, "FromRecidStr");
    if (!(mailbox.length() > 0 && from.eq(mailbox)) && !IsHtmlBody(from, nullptr))
      Do_RLinkPost(from, copy, *Str(links, link, "Comment"), 0);
    DisposePost(links, &link);
  }
  if (body) {
    if (gAttachNamedFileHook) (void)gAttachNamedFileHook(toReg, toImage, GetThreadCompno(), "body.html", body);
    m4free(body);
  }
}

bool RLinkArchive(const hstring& from, FileDesc2* toReg, int toCompany, const void* toImage, const hstring& comment) {
  if (!toReg || !toImage || from.length() <= 0) return false;
  hstring text = comment, to;
  SetLinkText(toReg, toImage, text);
  if (!BuildRecordIdStrH(toReg, toCompany, toImage, to)) return false;
  return RLinkPost(from, to, text, 0);
}

void RemoveFromRLinks(FileDesc2* reg, const void* image, int company, const std::vector<hstring>& keep) {
  FileDesc2* links = LinkRegister();
  hstring id;
  if (!links || !FieldNameDescC(links, "FromRecidStr") || !BuildRecordIdStrH(reg, company, image, id)) return;
  for (M4Handle link : LinksWhere(links, LinkEnd::kFrom, id)) {
    const hstring& to = *Str(links, link, "ToRecidStr");
    bool kept = false;
    for (const hstring& k : keep) kept = kept || k.eq(to);
    if (!kept) Do_DeletePost(links, link);
    DisposePost(links, &link);
  }
}

void CurUserRecordIdStr(hstring& out) {
  out = hstring();
  char code[256];
  FileDesc2* conf = NameToVc(gdefsp, "ConfVc");
  if (!conf || !FieldNameDescC(conf, "SerNr") || !CurUserHasMailbox(code)) return;
  record box(conf);
  box.set_long("SerNr", int32_t(std::strtol(std::string(code + 1, uint8_t(code[0])).c_str(), nullptr, 10)));
  (void)BuildRecordIdStrH(conf, 0, box.get_const_dpr(), out);
}

void CopyMailLinks(FileDesc2* mailReg, const void* mailImage, const void* queueImage) {
  FileDesc2* links = LinkRegister();
  FileDesc2* queue = NameToVc(gdefsp, "EMailQueVc");
  hstring mail, copy, mailbox;
  if (!links || !queue || !FieldNameDescC(links, "FromRecidStr") ||
      !BuildRecordIdStrH(mailReg, GetThreadCompno(), mailImage, mail) ||
      !BuildRecordIdStrH(queue, GetThreadCompno(), queueImage, copy))
    return;
  CurUserRecordIdStr(mailbox);
  for (M4Handle link : LinksWhere(links, LinkEnd::kFrom, mail)) {
    RLinkPost(copy, *Str(links, link, "ToRecidStr"), *Str(links, link, "Comment"), 0);
    DisposePost(links, &link);
  }
  for (M4Handle link : LinksWhere(links, LinkEnd::kTo, mail)) {
    const hstring& from = *Str(links, link, "FromRecidStr");
    if (!(mailbox.length() > 0 && from.eq(mailbox))) RLinkPost(from, copy, *Str(links, link, "Comment"), 0);
    DisposePost(links, &link);
  }
}

namespace {

// How identifiers a and b order as the first segment of a link key (their
// first 254 bytes and a zero byte, compared byte-wise): -1 or 1 where they
// differ inside both segments; 0 where they are equal or the zero byte of
// one meets a zero byte of the other, an order the rest of the key
// decides.
int LinkKeyOrder(const hstring& a, const hstring& b) {
  const int la = std::min(std::max(a.length(), 0), 254), lb = std::min(std::max(b.length(), 0), 254);
  const int n = std::min(la, lb);
  const int c = n > 0 ? std::memcmp(a.data(), b.data(), size_t(n)) : 0;
  if (c != 0) return c < 0 ? -1 : 1;
  if (la == lb) return 0;
  const char next = la < lb ? b.data()[la] : a.data()[lb];
  if (next == 0) return 0;
  return la < lb ? -1 : 1;
}

// The icon's serial among the links from id, the first of them read into
// link (a hit of the search by the first key segment): read in place, up
// to the first one commented "Icon." that names an attachment.
int IconFromLinks(FileDesc2* links, M4Handle link, const hstring& id, bool more, int32_t position, int32_t recid) {
  const FieldDesc* fromDesc = FieldNameDescC(links, "FromRecidStr");
  const FieldDesc* commentDesc = FieldNameDescC(links, "Comment");
  const FieldDesc* toDesc = FieldNameDescC(links, "ToRecidStr");
  auto at = [](M4Handle image, const FieldDesc* f) {
    return f ? reinterpret_cast<hstring*>(reinterpret_cast<char*>(image) + f->fo) : nullptr;
  };
  int serial = -1;
  while (more && at(link, fromDesc)->eq(id)) {
    const hstring* comment = at(link, commentDesc);
    const bool icon = comment && comment->length() >= 5 && comment->data() &&
                      strncasecmp(comment->data(), "Icon.", 5) == 0;
    if (icon && toDesc) {
      FileDesc2* reg = nullptr;
      handle_dummy_struct* key = nullptr;
      int32_t company = 0;
      if (UnpackRecordIdStrH(*at(link, toDesc), &reg, &key, &company) && reg && key &&
          std::strcmp(GetView2Name(reg), "Attach2Vc") == 0) {
        record attachment(reg);
        CopyPost(reg, key, attachment.get_dpr());
        serial = attachment.get_long("SerNr");
      }
      if (reg && key) DisposePost(reg, &key);
      if (serial >= 0) break;
    }
    more = m4_LoopMain(links, link, 1, true, &position, &recid);
  }
  return serial;
}

}  // namespace

int RecordIcon(const hstring& id) {
  FileDesc2* links = LinkRegister();
  const FieldDesc* fromDesc = links ? FieldNameDescC(links, "FromRecidStr") : nullptr;
  if (!fromDesc || id.length() <= 0) return -1;
  // The first link is looked up by the key alone, so a record without
  // links (most rows of a list) reads no link record.
  M4Handle link = NewLink(links);
  SetDBStr(reinterpret_cast<hstring*>(reinterpret_cast<char*>(link) + fromDesc->fo), id);
  int32_t position = -1, recid = -1;
  const bool more = m4_ReadFirstLPMain(links, link, 1, kIxExact, &recid, &position);
  const int serial = IconFromLinks(links, link, id, more, position, recid);
  DisposePost(links, &link);
  return serial;
}

int RecordIconFinder::icon(const hstring& id) {
  if (!resolved_) {
    resolved_ = true;
    links_ = LinkRegister();
    fromDesc_ = links_ ? FieldNameDescC(links_, "FromRecidStr") : nullptr;
  }
  FileDesc2* links = links_;
  const FieldDesc* fromDesc = fromDesc_;
  if (!fromDesc || id.length() <= 0) return -1;
  if (known_ && LinkKeyOrder(asked_, id) < 0 && (end_ || LinkKeyOrder(id, next_) < 0)) {
    // No link source lies between the one asked before and next_: none
    // starts at id.
    asked_ = id;
    return -1;
  }
  // The first link whose source is id or comes after it.
  M4Handle link = NewLink(links);
  hstring* from = reinterpret_cast<hstring*>(reinterpret_cast<char*>(link) + fromDesc->fo);
  SetDBStr(from, id);
  int32_t position = -1, recid = -1;
  const bool found = m4_ReadFirstLPMain(links, link, 1, kIxNearest, &recid, &position);
  asked_ = id;
  end_ = !found;
  if (found) next_ = *from;
  known_ = true;
  const int serial = found && from->eq(id) ? IconFromLinks(links, link, id, true, position, recid) : -1;
  DisposePost(links, &link);
  return serial;
}

LinkTypeReader::LinkTypeReader(FileDesc2* links)
    : type_(links ? FieldNameDescC(links, "LinkType") : nullptr),
      comment_(links ? FieldNameDescC(links, "Comment") : nullptr) {}

int LinkTypeReader::operator()(const void* link) const {
  if (!link) return 0;
  const char* at = static_cast<const char*>(link);
  const int16_t kind = type_ ? *reinterpret_cast<const int16_t*>(at + type_->fo) : 0;
  if (kind != 0) return kind;
  const hstring* comment = comment_ ? reinterpret_cast<const hstring*>(at + comment_->fo) : nullptr;
  if (comment && comment->eqc("COMMENT")) return 1;
  if (comment && comment->eqc("DESCRIPTION")) return 2;
  return 0;
}

int LinkType(FileDesc2* links, const void* link) {
  if (!links || !link) return 0;
  return LinkTypeReader(links)(link);
}

void SetDefaultLinktoRecord(void*, FileDesc2* mailReg, void* mail) {
  hstring* recid = mailReg && mail ? Str(mailReg, mail, "RecidStr") : nullptr;
  FileDesc2* conf = NameToVc(gdefsp, "ConfVc");
  char code[256];
  if (!recid || recid->length() > 0 || !conf || !FieldNameDescC(conf, "SerNr") || !CurUserHasMailbox(code)) return;
  record box(conf);
  box.set_long("SerNr", int32_t(std::strtol(std::string(code + 1, uint8_t(code[0])).c_str(), nullptr, 10)));
  if (!m4_ReadFirstLPMain(conf, box.get_dpr(), 1, kIxExact, nullptr, nullptr)) return;
  hstring id;
  if (BuildRecordIdStrH(conf, GetThreadCompno(), box.get_const_dpr(), id)) SetDBStr(recid, id);
}

