// Record link, comment and history requests: a new to-do activity linked
// to a record (150), a record's window data (153), its attached picture
// (2005), comments and descriptions (2011,
// 2015), link texts and links (2019, 2020), record history (2023) and
// records by id (2024).
//
// Bodies (wire writers of wire/c4writers; frozen). "R" is a register name
// (C string, 255) followed by a record of that register:
//   150  R, company (16). Reply: the stored activity ("ActVc" record).
//   153  R, company (16), flag (boolean). Reply: window data, the flag.
//   2005 R, company (32). Reply: attachment name (string), kind (16),
//        picture (handle; -1 when none, above 300,000 bytes, or of a
//        record the session's limited access hides).
//   2011, 2015 R (the comment or description), R (the record), company
//        (32). Reply: no fields.
//   2019 register (C string), company (16), record; register (C string),
//        company (16), record; link text (length-byte string, 255).
//   2020 from, to, comment (length-byte strings, 255), kind (16).
//   2023 R, company (32), user (string, not used), action (16), keep
//        image (boolean). No reply. The history names the session's user.
//   2024 register (C string), ids (handle of 32-bit ids in the order of
//        both machines; a multiple of 4 bytes). Reply: count (32), the
//        records (absent ids as blank records).
// Unknown registers answer 13 with a trace naming the request; a register
// the session has no access to answers 13 (logged), and so does a change
// of links (150, 2011, 2015, 2019, 2020) of a record whose register the
// session's level lets it see but not change the links of. A record the
// session's limited access hides answers 13 to all of these and to 153
// and 2023, and has no picture (2005).
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "links/l4comments.h"
#include "links/l4panelrows.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "records/m4dbread.h"
#include "engine/d4fatal.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "server/s4reception.h"
#include "server/s4services.h"
#include "users/m4session.h"
#include "users/m4access.h"
#include "users/u4access.h"
#include "users/u4viewfilter.h"
#include "records/m4fields.h"
#include "base/m4log.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The most ids one 2024 request may name.
constexpr int32_t kMaxIdsPerRequest = 32767;

// A record of a register read from the request, freed with what it owns.
class Image {
 public:
  Image() = default;
  ~Image() { reset(nullptr); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  void reset(FileDesc2* reg) {
    if (reg_ && h_) DisposePost(reg_, &h_);
    reg_ = reg;
    h_ = nullptr;
    if (reg) {
      h_ = static_cast<M4Handle>(m4malloc(reg->recLength > 0 ? reg->recLength : 8));
      std::memset(h_, 0, size_t(reg->recLength > 0 ? reg->recLength : 8));
    }
  }
  FileDesc2* reg() const { return reg_; }
  void* get() { return h_; }

 private:
  FileDesc2* reg_ = nullptr;
  M4Handle h_ = nullptr;
};

// Reads a register name; null (traced or logged) when it names no
// register or one the session may not reach.
FileDesc2* ReadRegister(int16_t type, mem_reader& in) {
  char name[256];
  in.get_cstring(name, 255);
  if (!in.complete()) return nullptr;
  FileDesc2* reg = NameToVc(gdefsp, name);
  if (!reg) {
    hstring n;
    n.copyc(name);
    M4TraceText((std::string(AcToCstr(type)) + " called with unknown register").c_str(), n);
    return nullptr;
  }
  return RequestAccessRefused(name, false) ? nullptr : reg;
}

// A register name and its record into image; false when refused.
bool ReadRecord(int16_t type, mem_reader& in, Image& image) {
  FileDesc2* reg = ReadRegister(type, in);
  if (!reg) return false;
  image.reset(reg);
  return in.get_post(reg, image.get(), 1) && in.complete();
}

int16_t WindowData(mem_reader& in, m4area* out) {
  Image rec;
  if (!ReadRecord(mpRLinkExists, in, rec)) return kStatusNotAllowed;
  const int16_t company = in.get_int();
  const uint8_t flag = in.get_bool();
  if (!in.complete()) return ServiceRefuse(mpRLinkExists, "body does not read");
  if (StoredRecordHidden(rec.reg(), rec.get())) return kStatusNotAllowed;
  record_window_data rwd;
  GetRecordWindowData(rec.reg(), company, rec.get(), flag, &rwd);
  ROSendRWD(out, &rwd);
  ROSendBool(out, flag);
  return kStatusOK;
}

int16_t AttachedImage(mem_reader& in, m4area* out) {
  Image rec;
  if (!ReadRecord(mpGetAttachedImageHandle, in, rec)) return kStatusNotAllowed;
  const int32_t company = in.get_long();
  if (!in.complete()) return ServiceRefuse(mpGetAttachedImageHandle, "body does not read");
  if (!SessionMayUseCompany(company)) return kStatusNotAllowed;
  hstring name;
  int16_t kind = 0;
  // A record the session's limited access hides has no picture, as one
  // asked for by its id (146): the stored record decides, not the image
  // the client sent.
  handle_dummy_struct* picture =
      StoredRecordHidden(rec.reg(), rec.get()) ? nullptr
                                               : Do_GetAttachedImageHandle(rec.reg(), rec.get(), company, name, &kind);
  // A picture above 300,000 bytes is fetched by its name as a file.
  if (picture && m4blocksize(picture) > 300000) {
    m4free(picture);
    picture = nullptr;
  }
  ROSendStrm(out, name);
  ROSendInt(out, kind);
  ROSendHandle(out, picture);
  if (picture) m4free(picture);
  return kStatusOK;
}

// Whether the session's user may add records to the register: the levels
// that allow a new record (0, 1, 3, 4, 7 and 9). A refusal is logged.
bool MayWrite(int16_t type, const char* name) {
  const int level = SlotRegisterLevel(GetThreadSlotno(), name);
  if (level == 0 || level == 1 || level == 3 || level == 4 || level == 7 || level == 9) return true;
  ServiceRefuse(type, (std::string("no write access to ") + name).c_str());
  return false;
}

// Whether the session's level of the register closes changes to its
// records' links (comments, descriptions, activities and attachments
// linked to them, link texts): a record window changes links only at
// levels 0, 1 and 9, and a client that skips its window's check is held
// to the same here. At 2 and 3 the user reads or only adds records, at 4
// he sees the record and its links, at 5 nothing; the levels 6 to 8 that
// stored rows give pass as before. A refusal is logged.
bool LinkChangeRefused(int16_t type, const FileDesc2* reg) {
  const char* name = GetView2Name(reg);
  const int level = SlotRegisterLevel(GetThreadSlotno(), name);
  if (level < 2 || level > kAccessNone) return false;
  ServiceRefuse(type, ("the access level " + std::to_string(level) + " of " + std::string(name).substr(0, 60) +
                       " does not change its records' links")
                          .c_str());
  return true;
}

int16_t NewActivity(mem_reader& in, m4area* out) {
  Image rec;
  if (!ReadRecord(mpCreateNewActivity, in, rec)) return kStatusNotAllowed;
  const int16_t company = in.get_int();
  if (!in.complete()) return ServiceRefuse(mpCreateNewActivity, "body does not read");
  FileDesc2* acts = NameToVc(gdefsp, "ActVc");
  if (!acts) return ServiceRefuse(mpCreateNewActivity, "no activity register");
  if (RequestAccessRefused("ActVc", false) || !SessionMayUseCompany(company) ||
      !MayWrite(mpCreateNewActivity, "ActVc") || LinkChangeRefused(mpCreateNewActivity, rec.reg()) ||
      StoredRecordHidden(rec.reg(), rec.get()))
    return kStatusNotAllowed;
  Image activity;
  activity.reset(acts);
  if (!Do_CreateNewActivity(rec.reg(), rec.get(), company, activity.get()))
    return ServiceRefuse(mpCreateNewActivity, "the activity was not stored");
  ROSendPost(out, acts, activity.get());
  return kStatusOK;
}

int16_t AddLinked(int16_t type, mem_reader& in) {
  Image linked, rec;
  if (!ReadRecord(type, in, linked) || !ReadRecord(type, in, rec)) return kStatusNotAllowed;
  const int32_t company = in.get_long();
  if (!in.complete()) return ServiceRefuse(type, "body does not read");
  // The note is a mail of the session's own company, linked to a record of
  // a company the session works in.
  if (!SessionMayUseCompany(company) || !MayWrite(type, GetView2Name(linked.reg())) ||
      LinkChangeRefused(type, rec.reg()) || StoredRecordHidden(rec.reg(), rec.get()))
    return kStatusNotAllowed;
  // A note that was not stored or not linked is refused: the client must
  // not take it for stored.
  const bool stored = type == mpAddComment
                          ? Do_AddComment(linked.reg(), linked.get(), rec.reg(), rec.get(), company)
                          : Do_AddDescription(linked.reg(), linked.get(), rec.reg(), rec.get(), company);
  if (!stored) return ServiceRefuse(type, "the note was not stored and linked");
  return kStatusOK;
}

}  // namespace

bool SessionMayUseCompany(int32_t company) {
  const m4_slot_id slot = GetThreadSlotno();
  int32_t own = SlotCompany(slot);
  if (own <= 0) own = GetThreadCompno();
  if (company == own) return true;
  LogCText(("A request named company " + std::to_string(company) + ", which the session does not work in").c_str(),
           kVerbSilent, nullptr);
  return false;
}

namespace {

int16_t UpdateLink(mem_reader& in) {
  Image from, to;
  FileDesc2* fromReg = ReadRegister(mpUpdateRLink, in);
  if (!fromReg) return kStatusNotAllowed;
  const int16_t fromCompany = in.get_int();
  from.reset(fromReg);
  if (!in.get_post(fromReg, from.get(), 1)) return ServiceRefuse(mpUpdateRLink, "body does not read");
  FileDesc2* toReg = ReadRegister(mpUpdateRLink, in);
  if (!toReg) return kStatusNotAllowed;
  const int16_t toCompany = in.get_int();
  to.reset(toReg);
  if (!in.get_post(toReg, to.get(), 1)) return ServiceRefuse(mpUpdateRLink, "body does not read");
  unsigned char text[256];
  in.get_to_pstring(text, 255);
  if (!in.complete()) return ServiceRefuse(mpUpdateRLink, "body does not read");
  if (!SessionMayUseCompany(fromCompany) || !SessionMayUseCompany(toCompany) ||
      LinkChangeRefused(mpUpdateRLink, fromReg) || LinkChangeRefused(mpUpdateRLink, toReg) ||
      StoredRecordHidden(fromReg, from.get()) || StoredRecordHidden(toReg, to.get()))
    return kStatusNotAllowed;
  hstring t;
  t.copy_data(text + 1, text[0]);
  Do_UpdateRLink(fromReg, fromCompany, from.get(), toReg, toCompany, to.get(), t);
  return kStatusOK;
}

int16_t LinkPost(mem_reader& in) {
  unsigned char from[256], to[256], comment[256];
  in.get_to_pstring(from, 255);
  in.get_to_pstring(to, 255);
  in.get_to_pstring(comment, 255);
  const int16_t kind = in.get_int();
  if (!in.complete()) return ServiceRefuse(mpRLinkPost, "body does not read");
  hstring f, t, c;
  f.copy_data(from + 1, from[0]);
  t.copy_data(to + 1, to[0]);
  c.copy_data(comment + 1, comment[0]);
  // Each end that names a record of a register is held to the session's
  // rights: access to the register, a level that changes its links, and a
  // company the session works in.
  for (const hstring* id : {&f, &t}) {
    FileDesc2* reg = nullptr;
    int32_t company = 0;
    if (!GetRLinkFields(*id, &reg, &company) || !reg) continue;
    if (RequestAccessRefused(GetView2Name(reg), false) || LinkChangeRefused(mpRLinkPost, reg) ||
        (company > 0 && !SessionMayUseCompany(company)) || RecordIdHidden(*id))
      return kStatusNotAllowed;
  }
  Do_RLinkPost(f, t, c, kind);
  return kStatusOK;
}

int16_t History(mem_reader& in) {
  Image rec;
  if (!ReadRecord(mpLogRecordHistory, in, rec)) return kStatusNotAllowed;
  const int32_t company = in.get_long();
  hstring claimed;
  in.get_string(claimed);
  const int16_t action = in.get_int();
  const bool keep = in.get_bool() != 0;
  if (!in.complete()) return ServiceRefuse(mpLogRecordHistory, "body does not read");
  if (!SessionMayUseCompany(company) || StoredRecordHidden(rec.reg(), rec.get())) return kStatusNotAllowed;
  // The history names who did it: the session's user, not what the client
  // claims.
  Do_LogRecordHistory(rec.reg(), rec.get(), company, SlotUser(GetThreadSlotno()), action, keep);
  return kStatusOK;
}

int16_t RecordsById(mem_reader& in, m4area* out) {
  FileDesc2* reg = ReadRegister(mpGetRecordIDsAsVmArray, in);
  if (!reg) return kStatusNotAllowed;
  handle_dummy_struct* ids = nullptr;
  int32_t bytes = 0;
  in.get_handle(&ids, &bytes);
  struct Free {
    handle_dummy_struct* h;
    ~Free() {
      if (h) m4free(h);
    }
  } guard{ids};
  if (!in.complete() || bytes < 0 || bytes % 4 != 0 || bytes / 4 > kMaxIdsPerRequest)
    return ServiceRefuse(mpGetRecordIDsAsVmArray, "its record-id list does not fit the request");
  const int32_t n = bytes / 4;
  ROSendLong(out, n);
  Image rec;
  for (int32_t i = 0; i < n; i++) {
    int32_t id = 0;
    std::memcpy(&id, reinterpret_cast<const char*>(ids) + 4 * i, 4);
    rec.reset(reg);
    RecordClear(reg, rec.get());
    // Another company's record is sent as an empty one, as an id that
    // names no record; so is a record the session's limited access hides.
    if (!RecordIdOfThreadCompany(reg, id) || !ViewableRead(reg, rec.get(), m4_ReadPostIDNr(reg, id, rec.get())))
      RecordClear(reg, rec.get());
    ROSendPost(out, reg, rec.get());
  }
  return kStatusOK;
}

}  // namespace

bool LinkRecordWriteRefused(int16_t type, FileDesc2* reg, const void* image) {
  if (!reg || !image || std::strcmp(GetView2Name(reg), "RLinkVc") != 0) return false;
  for (const char* field : {"FromRecidStr", "ToRecidStr"}) {
    const FieldDesc* f = FieldNameDescC(reg, field);
    if (!f) continue;
    const hstring& id = *reinterpret_cast<const hstring*>(static_cast<const char*>(image) + f->fo);
    FileDesc2* named = nullptr;
    if (!GetRLinkFields(id, &named, nullptr) || !named) continue;
    if (RequestAccessRefused(GetView2Name(named), false) || LinkChangeRefused(type, named) || RecordIdHidden(id))
      return true;
  }
  return false;
}

bool IsLinkRequest(int16_t type) {
  switch (type) {
    case mpRLinkExists: case mpGetAttachedImageHandle: case mpAddComment: case mpAddDescription: case mpCreateNewActivity:
    case mpUpdateRLink: case mpRLinkPost: case mpLogRecordHistory: case mpGetRecordIDsAsVmArray:
      return true;
  }
  return false;
}

int16_t DoLinkRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpRLinkExists: return WindowData(in, out);
    case mpCreateNewActivity: return NewActivity(in, out);
    case mpGetAttachedImageHandle: return AttachedImage(in, out);
    case mpAddComment:
    case mpAddDescription: return AddLinked(type, in);
    case mpUpdateRLink: return UpdateLink(in);
    case mpRLinkPost: return LinkPost(in);
    case mpLogRecordHistory: return History(in);
    case mpGetRecordIDsAsVmArray: return RecordsById(in, out);
  }
  return kStatusNotAllowed;
}
