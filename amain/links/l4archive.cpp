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
#include "base/m4runmodes.h"
#include "accounting/a4dispnr.h"
#include "records/m4companies.h"
#include "impex/i4attach.h"
#include "links/l4rlinks.h"
#include "defs/d8regtables.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "users/u4viewfilter.h"
#include <strings.h>
#include <initializer_list>
#include <memory>

namespace {

// The user-interface texts of an archive with no rows: the master
// window, the link-central window, any other archive window.
constexpr int kMasterNoLinksText = 38816;
constexpr int kLinkCentralNoLinksText = 38817;
constexpr int kNoLinksText = 38818;

hstring* Str(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? reinterpret_cast<hstring*>(static_cast<char*>(image) + f->fo) : nullptr;
}

std::string Text(const hstring* h) {
  return h && h->data() ? std::string(h->data(), size_t(std::max(h->length(), 0))) : std::string();
}

void PStr(unsigned char* p, const std::string& text) {
  p[0] = uint8_t(std::min<size_t>(text.size(), 255));
  std::memcpy(p + 1, text.data(), p[0]);
}

// The key fields of a key image as AddMainKeyFields writes them.
std::string KeyFields(const FileDesc2* reg, const void* image) {
  unsigned char text[256] = {0};
  AddMainKeyFields(reg, image, text);
  return std::string(reinterpret_cast<const char*>(text + 1), text[0]);
}

// The company's name and ":" for a record of another company than the
// thread's (none for company 0).
std::string CompanyPrefix(int32_t company) {
  if (company == GetThreadCompno() || company == 0) return std::string();
  std::string name, shortName;
  GetCompanyName(company, &name, &shortName);
  return (name.empty() ? std::to_string(company) : name) + ":";
}

// " " and the display number of a transaction or liquidity record read by
// its key; nothing when it is not found.
std::string DisplayNumber(FileDesc2* reg, void* keyImage, const std::string& name) {
  if (!keyImage) return std::string();
  record rec(reg);
  CopyPost(reg, keyImage, rec.get_dpr());
  const KeyDesc* main = MainKeyKdp(reg);
  if (!main || !m4_ReadFirstLPMain(reg, rec.get_dpr(), main->segCount, kIxExact, nullptr, nullptr))
    return std::string();
  unsigned char number[256] = {0};
  const bool ok = name == "TRVc" ? TRExtYc(reg, rec.get_dpr(), number) : LiqInfoExtYc(reg, rec.get_dpr(), number);
  return ok ? " " + std::string(reinterpret_cast<const char*>(number + 1), number[0]) : std::string();
}

bool In(const std::string& name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (name == n) return true;
  return false;
}

// A row of the record reg (unpacked from id, with its key image).
void Row(m4area* out, const hstring& id, FileDesc2* reg, handle_dummy_struct* image, int32_t company,
         const hstring& comment, RecordIconFinder& icons) {
  std::string text;
  const int16_t kind = id.length() > 0 ? int16_t(AttachPasteStrOf(reg, image, company, comment, text, nullptr)) : 24;
  unsigned char p[256];
  PStr(p, text);
  ArchListRow(out, kind, p, id, comment, nullptr, nullptr, icons.icon(id));
}

// Rows for the links from (or, backwards, to) the id; the number written.
int Links(m4area* out, FileDesc2* links, const hstring& id, bool backwards, bool filtered, const std::string& cls,
          bool isFolder) {
  const char* key = backwards ? "ToRecKey" : nullptr;
  const char* field = backwards ? "ToRecidStr" : "FromRecidStr";
  const char* other = backwards ? "FromRecidStr" : "ToRecidStr";
  // The link's fields are looked up once for the walk.
  const FieldDesc* fieldDesc = FieldNameDescC(links, field);
  const FieldDesc* otherDesc = FieldNameDescC(links, other);
  const FieldDesc* commentDesc = FieldNameDescC(links, "Comment");
  if (!fieldDesc || !otherDesc) return 0;
  auto at = [](void* image, const FieldDesc* f) {
    return reinterpret_cast<hstring*>(static_cast<char*>(image) + f->fo);
  };
  hstring ownText;
  if (backwards) {
    FileDesc2* reg = nullptr;
    handle_dummy_struct* image = nullptr;
    int32_t company = 0;
    if (UnpackRecordIdStrH(id, &reg, &image, &company) && reg && image) {
      record rec(reg);
      CopyPost(reg, image, rec.get_dpr());
      const KeyDesc* main = MainKeyKdp(reg);
      if (main) (void)m4_ReadFirstLPMain(reg, rec.get_dpr(), main->segCount, kIxExact, nullptr, nullptr);
      SetLinkText(reg, rec.get_const_dpr(), ownText);
    }
    if (reg && image) DisposePost(reg, &image);
  }
  ScopedImage link(links);
  SetDBStr(at(link.get(), fieldDesc), id);
  int32_t position = -1, positionRecid = -1;
  int n = 0;
  // The targets come in key order: their icons are found along.
  RecordIconFinder icons;
  const LinkTypeReader linkType(links);
  while (m4_LoopCKey(links, key, link.get(), 1, true, &position, &positionRecid) &&
         at(link.get(), fieldDesc)->eq(id)) {
    const hstring& target = *at(link.get(), otherDesc);
    // The target is unpacked once for the filter and its row.
    const UnpackedRecordId unpacked(target);
    // A record of a register closed to the session, or one its limited
    // access hides, is no row: the row's text would tell it.
    if (RegisterClosedToSession(unpacked.reg) || RecordIdHidden(target)) continue;
    const std::string targetReg = unpacked.reg ? std::string(GetView2Name(unpacked.reg)) : std::string();
    if (filtered) {
      if (targetReg == "ActVc") continue;
      if (!backwards) {
        if (linkType(link.get()) != 0) continue;
        if (In(targetReg, {"Attach2Vc", "NotepadVc", "ArchiveVc"})) {
          if (cls == "LinkCentralWClass" && !isFolder) continue;
        } else if (cls != "MasterWClass" && cls != "LinkCentralWClass" && !isFolder) {
          continue;
        }
      }
    }
    const hstring* stored = commentDesc ? at(link.get(), commentDesc) : nullptr;
    hstring comment = stored ? *stored : hstring();
    if (backwards && ownText.length() > 0 && comment.eq(ownText)) {
      // A link commented with the record's own text shows the source's.
      FileDesc2* reg = nullptr;
      handle_dummy_struct* image = nullptr;
      int32_t company = 0;
      if (UnpackRecordIdStrH(target, &reg, &image, &company) && reg && image) {
        record rec(reg);
        CopyPost(reg, image, rec.get_dpr());
        const KeyDesc* main = MainKeyKdp(reg);
        if (main) (void)m4_ReadFirstLPMain(reg, rec.get_dpr(), main->segCount, kIxExact, nullptr, nullptr);
        hstring text;
        SetLinkText(reg, rec.get_const_dpr(), text);
        comment = text;
      }
      if (reg && image) DisposePost(reg, &image);
    }
    Row(out, target, unpacked.reg, unpacked.image, unpacked.company, comment, icons);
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

void ArchListRow(m4area* area, int16_t kind, const unsigned char* text, const hstring& id, const hstring& comment,
                 const unsigned char* extra1, const unsigned char* extra2, int iconSerial) {
  ROSendInt(area, kind);
  ROSendStrp(area, text);
  ROSendStrm(area, id);
  ROSendStrm(area, comment);
  ROSendStrp(area, extra1);
  ROSendStrp(area, extra2);
  handle_dummy_struct* icon = nullptr;
  FileDesc2* attach = iconSerial > 0 ? NameToVc(gdefsp, "Attach2Vc") : nullptr;
  if (attach) {
    record a(attach);
    a.set_long("SerNr", iconSerial);
    if (m4_ReadFirstLPMain(attach, a.get_dpr(), 1, kIxExact, nullptr, nullptr)) icon = LocalAttachToHandle(a, 0);
  }
  ROSendHandle(area, icon);
  if (icon) m4free(icon);
}

int AttachPasteStr(const hstring& id, const hstring& comment, std::string& out) {
  return AttachPasteStr(id, comment, out, nullptr);
}

namespace {

// The registers whose paste text differs from the plain one (the key
// fields after the title), told apart once per text.
enum class PasteKind { kArchive, kAttachment, kNavLink, kNotepad, kMail, kNumbered, kActivity, kWebNavLink, kOther };

PasteKind PasteKindOf(const std::string& name) {
  static const struct {
    const char* name;
    PasteKind kind;
  } kKinds[] = {{"ActVc", PasteKind::kActivity},      {"MailVc", PasteKind::kMail},
                {"Attach2Vc", PasteKind::kAttachment}, {"NotepadVc", PasteKind::kNotepad},
                {"ArchiveVc", PasteKind::kArchive},    {"NavLinkVc", PasteKind::kNavLink},
                {"TRVc", PasteKind::kNumbered},        {"LiqInfoVc", PasteKind::kNumbered},
                {"WebNavLinkVc", PasteKind::kWebNavLink}};
  for (const auto& k : kKinds)
    if (name == k.name) return k.kind;
  return PasteKind::kOther;
}

}  // namespace

PasteTitleUse PasteTitleUseOf(const hstring& comment, const std::string& title) {
  PasteTitleUse use;
  if (comment.length() == 0 || comment.eqc(".")) {
    use.showKey = true;
    return use;
  }
  const size_t n = title.size() + 1;
  const size_t length = size_t(std::max(comment.length(), 0));
  const char* c = comment.data() ? comment.data() : "";
  use.showKey = length >= n && strncasecmp(c, title.data(), title.size()) == 0 && c[title.size()] == ' ';
  use.omitComment =
      !title.empty() && length == n && std::memcmp(c, title.data(), title.size()) == 0 && c[title.size()] == ' ';
  return use;
}

int AttachPasteStrOf(FileDesc2* reg, handle_dummy_struct* image, int32_t company, const hstring& comment,
                     std::string& out, const void* stored) {
  out.clear();
  bool omitComment = false;
  int icon = 24;
  if (reg) {
    const std::string name = GetView2Name(reg);
    const PasteKind kind = PasteKindOf(name);
    const std::string title = FindNameFromVc(name);
    const PasteTitleUse use = PasteTitleUseOf(comment, title);
    const bool showKey = use.showKey;
    omitComment = use.omitComment;
    bool titled = false;
    if (showKey) {
      out += CompanyPrefix(company);
      out += title;
      out += ':';
      titled = true;
    }
    // Only folders, navigation links and activities show fields of the
    // stored record (read into an image made for it); the others are
    // written from the identifier alone.
    const bool readsFields = kind == PasteKind::kArchive || kind == PasteKind::kNavLink || kind == PasteKind::kActivity;
    std::unique_ptr<record> rec;
    void* fields = const_cast<void*>(stored);
    bool found = stored && readsFields;
    if (image && readsFields && !stored) {
      rec = std::make_unique<record>(reg);
      CopyPost(reg, image, rec->get_dpr());
      const KeyDesc* main = MainKeyKdp(reg);
      found = main && m4_ReadFirstLPMain(reg, rec->get_dpr(), main->segCount, kIxExact, nullptr, nullptr);
      fields = rec->get_dpr();
    }
    auto field = [&](const char* f) { return Text(Str(reg, fields, f)); };
    switch (kind) {
      case PasteKind::kArchive:
        icon = 23;
        if (found) out += std::string(titled ? " " : "") + field("FolderName");
        break;
      case PasteKind::kAttachment:
        icon = 22;
        break;
      case PasteKind::kNavLink:
        icon = 22;
        if (found) {
          if (titled && !field("LinkComm").empty()) out = field("LinkComm") + ":";
          out += " " + field("Comment");
        }
        break;
      case PasteKind::kNotepad:
        icon = 25;
        break;
      case PasteKind::kMail:
        break;
      case PasteKind::kNumbered:
        out += DisplayNumber(reg, image, name);
        break;
      case PasteKind::kActivity:
        if (found) {
          out += ' ';
          if (const hstring* text = Str(reg, fields, "Comment"); text && text->data() && text->length() > 0)
            out.append(text->data(), size_t(text->length()));
        } else if (showKey) {
          out += KeyFields(reg, image);
        }
        break;
      case PasteKind::kWebNavLink:
        break;
      case PasteKind::kOther:
        if (showKey) out += KeyFields(reg, image);
        break;
    }
  }
  if (comment.length() > 0 && !omitComment) {
    if (!out.empty()) out += ' ';
    out.append(comment.data(), size_t(comment.length()));
  }
  if (out.size() > 255) out.resize(255);
  return icon;
}

int AttachPasteStr(const hstring& id, const hstring& comment, std::string& out, const void* stored) {
  out.clear();
  if (id.length() <= 0) return 24;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdStrH(id, &reg, &image, &company)) reg = nullptr;
  const int icon = AttachPasteStrOf(reg, image, company, comment, out, stored);
  if (image && reg) DisposePost(reg, &image);
  return icon;
}

void AttachPasteStrReport(const unsigned char* id, const hstring&, std::string& out, std::string& keyText) {
  out.clear();
  if (!id || id[0] == 0) return;
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdBytes(id + 1, id[0], &reg, &image, &company) || !reg) return;
  const std::string name = GetView2Name(reg);
  const std::string title = FindNameFromVc(name);
  out += CompanyPrefix(company);
  if (!title.empty()) out += title + ":";
  if (name == "TRVc" || name == "LiqInfoVc") {
    out += DisplayNumber(reg, image, name);
  } else if (name != "Attach2Vc" && name != "NotepadVc") {
    const std::string key = KeyFields(reg, image);
    out += key;
    keyText = name + ":" + key;
  }
  if (out.size() > 255) out.resize(255);
  if (image) DisposePost(reg, &image);
}

void Do_FillArchiveWindow(handle_dummy_struct** out, const hstring& givenId, const hstring& backLinks,
                          const hstring& windowClass) {
  // The count leads the rows: its place is kept and filled in at the end,
  // so the rows are written once, straight into the list.
  m4area* rows = NewM4Area();
  ROSendLong(rows, 0);
  int32_t count = 0;
  FileDesc2* links = NameToVc(gdefsp, "RLinkVc");
  const std::string cls = Text(&windowClass);
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  hstring id;
  if (links && givenId.length() > 0 && UnpackRecordIdStrH(givenId, &reg, &image, &company) && reg) {
    // The id in the company that holds its register, as links store it.
    if (!BuildRecordIdStrH(reg, ActualFileCompanyInServer(reg, company), image, id)) id = hstring();
  }
  if (reg && image) DisposePost(reg, &image);
  if (id.length() > 0) {
    const bool filtered = !(ServingClient() && SlotClientType(GetThreadSlotno()) != 8 &&
                            SlotClientType(GetThreadSlotno()) != 9);
    const bool isFolder = std::strcmp(GetView2Name(reg), "ArchiveVc") == 0;
    count += Links(rows, links, id, false, filtered, cls, isFolder);
    if (backLinks.length() > 0) {
      const unsigned char dashes[] = {3, '-', '-', '-'};
      ArchListRow(rows, 0, dashes, hstring(), hstring(), nullptr, nullptr, -1);
      count++;
      count += Links(rows, links, id, true, filtered, cls, isFolder);
    }
  }
  const int32_t type = GetThreadSlotno() >= 0 ? SlotClientType(GetThreadSlotno()) : -1;
  if (count == 0 && !(ServingClient() && (type == 9 || type == 10))) {
    hstring text;
    USetStr(text, cls == "MasterWClass"        ? kMasterNoLinksText
                  : cls == "LinkCentralWClass" ? kLinkCentralNoLinksText
                                               : kNoLinksText);
    unsigned char p[256];
    PStr(p, Text(&text));
    ArchListRow(rows, 0, p, hstring(), hstring(), nullptr, nullptr, -1);
    count = 1;
  }
  m4area* head = NewM4Area();
  ROSendLong(head, count);
  if (*out) m4free(*out);
  *out = M4AreaToHandle(rows);
  if (*out && head->used <= M4AreaGetSize(rows)) std::memcpy(*out, head->data, head->used);
  FreeM4Area(rows);
  FreeM4Area(head);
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
  int32_t position = -1, positionRecid = -1;
  const std::string first = Lower(words[0]);
  while (m4_LoopCKey(conf, "AddrName", box.get(), 1, true, &position, &positionRecid)) {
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
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(tags, tag.get(), 0, true, &position, &positionRecid)) {
    ROSendPost(records, tags, tag.get());
    count++;
  }
  ROSendLong(out, count);
  hstring bytes;
  M4AreaToHStr(records, bytes);
  AddToM4Area(out, bytes.data(), bytes.length());
  FreeM4Area(records);
}
