#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "defs/d8defsenv.h"
#include "engine/d4thread.h"
#include "records/m4rechtml.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4thread.h"
#include "base/m4runmodes.h"
#include "records/m4companies.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "engine/d4key.h"
#include "engine/d4open.h"
#include "engine/d4record.h"
#include "engine/d4segtree.h"
#include "engine/d4state.h"
#include "engine/d4version.h"
#include "files/f4log.h"
#include "records/m4recid.h"
#include "records/m4fielderr.h"
#include "records/m4dbread.h"
#include "records/m4counts.h"
#include "records/m4dbseams.h"
#include "records/m4fields.h"
#include "records/m4hooks.h"
#include "records/m4image.h"
#include "records/m4remote.h"
#include "records/m4rechooks.h"
#include "records/m4shared.h"
#include "records/m4history.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"


namespace {

constexpr int kMsgDuplicate = 1547;
constexpr int kMsgCompanyLocked = 2196;

int CurrentCompany() { return GetThreadCompno(); }
int Actual(const FileDesc2* reg) { return ActualFileCompany(reg, CurrentCompany()); }
bool CompanyIsClient() { return CompanyProgMode(CurrentCompany(), 0) == 3; }
bool NameIs(const FileDesc2* reg, const char* name) { return std::strcmp(reg->cname, name) == 0; }

template <typename T>
void Put(T* out, T value) {
  if (out) *out = value;
}

// Holds the database for the scope unless the current company is a client.
class Hold {
 public:
  Hold() : held_(!CompanyIsClient()) {
    if (held_) D4DiskHold();
  }
  ~Hold() {
    if (held_) D4DiskFlush();
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;

 private:
  bool held_;
};

// A private image of the register, freed with everything it owns.
class Image {
 public:
  explicit Image(FileDesc2* reg) : reg_(reg) {
    h_ = static_cast<M4Handle>(m4malloc(reg->recLength > 0 ? reg->recLength : 8));
    std::memset(h_, 0, size_t(reg->recLength > 0 ? reg->recLength : 8));
    RecordClear(reg, h_);
  }
  Image(FileDesc2* reg, const void* from) : Image(reg) { CopyPost(reg, from, h_); }
  ~Image() { DisposePost(reg_, &h_); }
  Image(const Image&) = delete;
  Image& operator=(const Image&) = delete;
  void* get() { return h_; }

 private:
  FileDesc2* reg_;
  M4Handle h_;
};

void* FieldAt(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  return f ? static_cast<char*>(image) + f->fo : nullptr;
}

bool FieldNonZero(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  if (!f) return false;
  const unsigned char* p = static_cast<unsigned char*>(image) + f->fo;
  for (int i = 0, n = ImageLength(f->type); i < n; ++i)
    if (p[i]) return true;
  return false;
}

void SetSign(void* field) {
  char sign[64] = {};
  gRecordsHooks.setUserSign(sign);
  hstring text;
  text.copyc(sign);
  SetDBStr(static_cast<hstring*>(field), text);
}

std::string UserSign() {
  char sign[64] = {};
  gRecordsHooks.setUserSign(sign);
  return sign;
}

void Message(int number, const char* what) {
  char text[120];
  std::snprintf(text, sizeof text, "message %d: %s", number, what);
  LogCText(text, kVerbSilent, nullptr);
}

// The write the engine refused: reported like a duplicate.
void ReportClash(FileDesc2* reg, const char* what) {
  char text[160];
  std::snprintf(text, sizeof text, "%s refused for register %s: a unique key is taken", what, reg->cname);
  LogCText(text, kVerbSilent, nullptr);
}

// The user-side hooks after a window write, with the client-hook flag set
// for their duration.
class ClientHooks {
 public:
  ClientHooks() : saved_(ThreadClientHookFlag()) { ThreadClientHookFlag() = 1; }
  ~ClientHooks() { ThreadClientHookFlag() = saved_; }
  ClientHooks(const ClientHooks&) = delete;
  ClientHooks& operator=(const ClientHooks&) = delete;

 private:
  int saved_;
};

// The reply of a window insert or update after the leading fields: the
// field-error location, unchanged, and the record when it changed.
void ReadLocationAndRecord(mem_reader& r, FileDesc2* reg, void* image) {
  FieldErrorLocation& at = ThreadFieldError();
  at.field = r.get_int();
  at.row = r.get_int();
  at.rowField = r.get_int();
  const bool unchanged = r.get_bool();
  if (!unchanged) r.get_post(reg, image, 1);
}

// The main key of an image as its record identifier string.
hstring KeyString(FileDesc2* reg, const void* image, int company) {
  hstring id;
  BuildRecordIdStrH(reg, company, image, id);
  return id;
}

bool Local(FileDesc2* reg) { return (reg->flags & kRegLocal) != 0; }

}  // namespace

uint64_t& ThreadNextWriteSequence() {
  thread_local uint64_t seq = 0;
  return seq;
}

bool MayWriteLocalDB(const char* what, const char* kind, const char* name) {
  if (IsMainThread()) return true;
  char text[200];
  std::snprintf(text, sizeof text, "%s of %s %s refused: may not write on this thread", what, kind,
                name ? name : "?");
  LogCText(text, kVerbSilent, nullptr);
  return false;
}

namespace {

// A script run on a session's word writes only what that session's user
// may write: the server's own writes pass every access check.
bool SessionMayWrite(const FileDesc2* reg, bool insert) {
  const m4_slot_id slot = GetThreadRightsSlot();
  if (!reg || slot == BlankSlotId() || IsRemoteRegister(reg)) return true;
  return !gRecordsHooks.slotRefusesRegister(slot, reg->cname, insert ? 1 : 2);
}

}  // namespace

bool MayWriteRecords(const FileDesc2* reg, const char* what) {
  if (!reg || IsRemoteRegister(reg)) return true;
  // An insert's words say so ("insert", "SavePost insert", ...): a plain
  // search of a short word (the library's strstr costs more to set up).
  const bool insert = std::string_view(what).find("nsert") != std::string_view::npos;
  if (!SessionMayWrite(reg, insert)) return false;
  if (IsMainThread()) return true;
  return MayWriteLocalDB(what, "register", reg->cname);
}

// ---- Inserts ----

namespace {

// m4_InsertPost2 once the session's right to insert into reg is checked:
// the callers that checked it for this write already do not ask again
// (each question locks the session table and looks up the register).
bool InsertPostChecked(FileDesc2* reg, void* image, int32_t* recid, bool sign, int company) {
  AppInsertPost(reg, image);
  if (sign && reg->signFo >= 0) {
    void* field = static_cast<char*>(image) + reg->signFo;
    if (!(NameIs(reg, "KPIDefVc") && !static_cast<hstring*>(field)->empty())) SetSign(field);
  }
  if (reg->okByFo >= 0 && FieldNonZero(reg, image, "OKFlag")) {
    const std::string user = UserSign();
    if (!user.empty()) SetSign(static_cast<char*>(image) + reg->okByFo);
  }
  CheckThatFideIsOpen(reg);
  int32_t id = -1;
  bool stored;
  if (Local(reg)) {
    stored = D4RecordStore(reg, image, &id, ThreadNextWriteSequence(), int16_t(company));
    ThreadNextWriteSequence() = 0;
    if (stored && id < 0 && !reg->simple) stored = false;
  } else {
    id = D4NextSegmentNr(GetThreadDV() ? GetThreadDV() : D4E().MasterDVp);
    HR_InsertPost(reg, id, image, 0, company);
    stored = true;
  }
  if (stored && NameIs(reg, "MailVc")) gRecordsHooks.mailInserted(image);
  if (stored) NoteUserCountChange(reg);
  Put(recid, id);
  return stored;
}

}  // namespace

bool m4_InsertPost2(FileDesc2* reg, void* image, int32_t* recid, bool sign, int company) {
  if (!MayWriteRecords(reg, "insert")) {
    Put(recid, -1);
    return false;
  }
  return InsertPostChecked(reg, image, recid, sign, company);
}

namespace {

// Numbers handed out by the check and the save stay this insert's until
// the record holding them is stored.
struct Numbering {
  FileDesc2* reg;
  explicit Numbering(FileDesc2* r) : reg(r) { gRecordsHooks.numberingLock(reg, true); }
  ~Numbering() { gRecordsHooks.numberingLock(reg, false); }
  Numbering(const Numbering&) = delete;
  Numbering& operator=(const Numbering&) = delete;
};

// The local body of the window inserts; html null: no body. keyFree: the
// caller has just found the main key free, and the duplicate test, that
// same look-up for a register that is not synced, is not repeated (the
// store refuses a key taken meanwhile all the same).
int16_t LocalInsert(FileDesc2* reg, void* image, int32_t* recid, handle_dummy_struct* html, bool withHtml,
                    bool keyFree) {
  *recid = -1;
  if (!MayWriteRecords(reg, "insert")) return 1;
  const int company = Actual(reg);
  if (!gRecordsHooks.actionPossible(reg, kDbInsert, nullptr, image, false)) return 1;
  Hold hold;
  Numbering numbering(reg);
  bool duplicate = false;
  if (!keyFree || (reg->flags & kRegSynced)) gRecordsHooks.dupTest(reg, image, &duplicate);
  if (duplicate) {
    SetEFErr(kMsgDuplicate, "", 0);
    return -1;
  }
  if (CompanyLockLevel(CurrentCompany()) > 0) {
    Message(kMsgCompanyLocked, "company locked");
    return 2;
  }
  const int16_t check = FnOnWCheck(reg, image, image, 1, 1);
  if (check != 0) return check;
  int32_t sendFlag = 0;
  void* sendField = withHtml && NameIs(reg, "MailVc") ? FieldAt(reg, image, "SendFlag") : nullptr;
  if (sendField && FieldNonZero(reg, image, "SendFlag")) {
    const FieldDesc* f = FieldNameDescC(reg, "SendFlag");
    const int n = ImageLength(f->type);
    std::memcpy(&sendFlag, sendField, size_t(n < 4 ? n : 4));
    std::memset(sendField, 0, size_t(n));
  } else {
    sendField = nullptr;
  }
  FnOnSave(reg, image);
  if (!InsertPostChecked(reg, image, recid, true, company)) {
    ReportClash(reg, "insert");
    SetEFErr(kMsgDuplicate, "", 0);
    return -1;
  }
  StoreRecordHTML(reg, image, html);
  int16_t result = 0;
  if (sendField) {
    Image updated(reg, image);
    const FieldDesc* f = FieldNameDescC(reg, "SendFlag");
    std::memcpy(static_cast<char*>(updated.get()) + f->fo, &sendFlag, size_t(ImageLength(f->type) < 4 ? ImageLength(f->type) : 4));
    int32_t id = *recid;
    int16_t error = 0;
    Do_UpdatePost4(reg, updated.get(), image, &id, &error);
    if (error == 0) CopyPost(reg, updated.get(), image);
    // The mail is sent only when its flag went back in: report that.
    result = error;
  }
  FnOnSave2(reg, image, *recid);
  WriteCntUpdate();
  return result;
}

bool WindowInsert(int16_t type, FileDesc2* reg, void* image, int32_t* recid, int16_t* error, int window,
                  handle_dummy_struct* html, bool keyFree = false) {
  int32_t id = recid ? *recid : -1;
  int16_t code = 0;
  if (!ServingClient()) {
    ClientHooks flag;
    code = FnOnWCheckClient(window, reg, image, image, 1, 1);
  }
  if (code == 0) {
    if (IsRemoteRegister(reg)) {
      const bool ok = ClientRequest(
          type, reg,
          [&](m4area* a) {
            ROSendPost(a, reg, image);
            if (type == mpInsertPostWithHtml) ROSendHandle(a, html);
          },
          [&](mem_reader& r) {
            id = r.get_long();
            code = r.get_int();
            ReadLocationAndRecord(r, reg, image);
          });
      if (!ok) {
        code = 1;
        id = -1;
      }
    } else {
      code = LocalInsert(reg, image, &id, html, type == mpInsertPostWithHtml, keyFree);
    }
    if (code == 0 && !ServingClient()) {
      ClientHooks flag;
      CheckThatFideIsOpen(reg);
      CallQslFAFunc(reg, kHookRecordSaveClient, image, nullptr, 1, 0, 0, window, true);
      CallFAFunc(reg, kFASaveClient, image, &id, nullptr, nullptr, nullptr);
    }
  }
  Put(error, code);
  Put(recid, id);
  return code == 0;
}

}  // namespace

bool m4_InsertPost1(FileDesc2* reg, void* image, int32_t* recid, int16_t* error, int window) {
  return WindowInsert(mpInsertPost, reg, image, recid, error, window, nullptr);
}

bool m4_InsertPostKeyFree(FileDesc2* reg, void* image, int32_t* recid, int16_t* error, int window) {
  return WindowInsert(mpInsertPost, reg, image, recid, error, window, nullptr, true);
}

bool m4_InsertPostWithHtml(FileDesc2* reg, void* image, int32_t* recid, int16_t* error, int window,
                           handle_dummy_struct* html) {
  return WindowInsert(mpInsertPostWithHtml, reg, image, recid, error, window, html);
}

bool RecordInsert(FileDesc2* reg, void* image) {
  // A client company's record is inserted at its server, with the
  // server's checks and hooks (a store that does not update).
  if (reg && IsRemoteRegister(reg)) return RecordStore(reg, image, false);
  if (!MayWriteRecords(reg, "RecordInsert")) return false;
  if (!gRecordsHooks.actionPossible(reg, kDbInsert, nullptr, image, false)) return false;
  Hold hold;
  Numbering numbering(reg);
  FnOnSave(reg, image);
  int32_t id = -1;
  if (!InsertPostChecked(reg, image, &id, true, Actual(reg))) {
    ReportClash(reg, "RecordInsert");
    return false;
  }
  FnOnSave2(reg, image, id);
  WriteCntUpdate();
  return true;
}

namespace {

// Makes the register the one being unshared while it lives: its records
// and their look-ups are the current company's own.
class BeingUnshared {
 public:
  explicit BeingUnshared(const FileDesc2* reg) { SetRegisterBeingUnshared(reg); }
  ~BeingUnshared() { SetRegisterBeingUnshared(nullptr); }
  BeingUnshared(const BeingUnshared&) = delete;
  BeingUnshared& operator=(const BeingUnshared&) = delete;
};

}  // namespace

bool RecordUnshareInsert(FileDesc2* reg, void* image) {
  if (!MayWriteRecords(reg, "insert")) return false;
  if (!gRecordsHooks.actionPossible(reg, kDbInsert, nullptr, image, false)) return false;
  BeingUnshared unsharing(reg);
  if (RecordExists(reg, image)) return false;
  Hold hold;
  int32_t id = -1;
  return InsertPostChecked(reg, image, &id, true, Actual(reg));
}

bool BuildUnshareRecordIdStr(const FileDesc2* reg, int company, const void* image, hstring& id) {
  BeingUnshared unsharing(reg);
  return BuildRecordIdStrH(reg, company, image, id);
}

// ---- Updates ----

namespace {

// m4_UpdatePost2 once the session's right to change reg's records is
// checked (as InsertPostChecked).
bool UpdatePostChecked(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int company) {
  AppUpdatePost(reg, newImage);
  if (reg->modifiedSignFo >= 0 && !NameIs(reg, "KPIDefVc"))
    SetSign(static_cast<char*>(newImage) + reg->modifiedSignFo);
  CheckThatFideIsOpen(reg);
  bool written;
  if (Local(reg)) {
    m4sequence seq = ThreadNextWriteSequence();
    written = D4RecordPostUpdate(reg, recid ? *recid : -1, newImage, oldImage, &seq, int16_t(company));
    ThreadNextWriteSequence() = 0;
  } else {
    HR_RemovePost(reg, newImage);
    HR_InsertPost(reg, recid ? *recid : -1, newImage, 0, company);
    written = true;
  }
  if (written && NameIs(reg, "MailVc")) gRecordsHooks.mailInserted(newImage);
  return written;
}

}  // namespace

bool m4_UpdatePost2(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int company) {
  if (!MayWriteRecords(reg, "update")) return false;
  return UpdatePostChecked(reg, newImage, oldImage, recid, company);
}

namespace {

// The full update; stampOkBy: an "OKFlag" set by this update stamps "OKBy".
bool FullUpdate(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int16_t* error, bool stampOkBy) {
  int32_t id = recid ? *recid : -1;
  if (!MayWriteRecords(reg, "update")) {
    Put(error, int16_t(1));
    return false;
  }
  const int company = Actual(reg);
  int16_t code = 0;
  bool written = false;
  {
    Hold hold;
    CheckThatFideIsOpen(reg);
    Image stored(reg, oldImage);
    if (!Do_ReadFirstCKey(reg, MainKeyName(reg), stored.get(), 0, kIxExact, &id, nullptr, nullptr, company)) {
      char text[160];
      std::snprintf(text, sizeof text, "update of register %s refused: the stored record is gone", reg->cname);
      LogCText(text, kVerbSilent, nullptr);
      code = 1;
    } else if (!gRecordsHooks.actionPossible(reg, kDbUpdate, stored.get(), newImage, false)) {
      code = 1;
    } else {
      CopyProtectedFields(reg, stored.get(), newImage);
      bool duplicate = false;
      gRecordsHooks.dupTest2(reg, newImage, id, &duplicate);
      if (duplicate) {
        // Told as an insert's taken key is: the field error the window and
        // the web interface show.
        SetEFErr(kMsgDuplicate, "", 0);
        code = 1;
      } else if (CompanyLockLevel(CurrentCompany()) > 0) {
        Message(kMsgCompanyLocked, "company locked");
        code = 1;
      } else {
        code = FnOnWCheck(reg, newImage, stored.get(), 2, 1);
      }
      if (code == 0) {
        CallQslFAFunc(reg, kHookRecordUpdate, newImage, stored.get(), 0, 0, 0);
        CallFAFunc(reg, kFAUpdate, newImage, stored.get(), nullptr, nullptr, nullptr);
        if (stampOkBy && reg->okByFo >= 0 && FieldAt(reg, newImage, "OKFlag") &&
            FieldNonZero(reg, newImage, "OKFlag") && !FieldNonZero(reg, oldImage, "OKFlag"))
          SetSign(static_cast<char*>(newImage) + reg->okByFo);
        written = UpdatePostChecked(reg, newImage, stored.get(), &id, company);
        if (written) {
          // The locks go with a write that happened, the links and history
          // follow the key it wrote.
          FreeRecordLocks(reg, id);
          UpdateRHistVc(reg, stored.get(), newImage, company);
          FixRLinks(reg, stored.get(), newImage);
          CallQslFAFunc(reg, kHookRecordUpdateAfter, newImage, stored.get(), 0, 0, 0);
          WriteCntUpdate();
        } else {
          ReportClash(reg, "update");
          SetEFErr(kMsgDuplicate, "", 0);
          code = 1;
        }
      }
    }
  }
  Put(recid, id);
  Put(error, code);
  return written;
}

bool WindowUpdate(int16_t type, FileDesc2* reg, void* newImage, void* oldImage, int16_t* error, int window,
                  handle_dummy_struct* html) {
  ThreadFieldError().field = -1;
  Image old(reg, oldImage);
  int16_t code = 0;
  bool written = false;
  if (!ServingClient()) {
    ClientHooks flag;
    code = FnOnWCheckClient(window, reg, newImage, old.get(), 2, 1);
  }
  if (code == 0) {
    if (IsRemoteRegister(reg)) {
      const bool ok = ClientRequest(
          type, reg,
          [&](m4area* a) {
            ROSendRecid(a, -1);
            ROSendPost(a, reg, newImage);
            ROSendPost(a, reg, old.get());
            if (type == mpUpdatePostWithHtml) ROSendHandle(a, html);
          },
          [&](mem_reader& r) {
            code = r.get_int();
            FieldErrorLocation& at = ThreadFieldError();
            at.field = r.get_int();
            at.row = r.get_int();
            at.rowField = r.get_int();
            r.get_long();
            if (!r.get_bool()) r.get_post(reg, newImage, 1);
          });
      if (!ok) code = 1;
      written = code == 0;
    } else {
      int32_t id = -1;
      written = type == mpUpdatePostWithHtml ? Do_UpdatePostWithHtml(reg, newImage, old.get(), &id, &code, html)
                                             : Do_UpdatePost4(reg, newImage, old.get(), &id, &code);
    }
    if (code == 0 && !ServingClient()) {
      ClientHooks flag;
      int32_t id = -1;
      CheckThatFideIsOpen(reg);
      CallQslFAFunc(reg, kHookRecordUpdateClient, newImage, old.get(), 2, 0, 0, window, true);
      CallFAFunc(reg, kFAUpdateClient, newImage, old.get(), &id, nullptr, nullptr);
    }
  }
  Put(error, code);
  return written && code == 0;
}

}  // namespace

bool Do_UpdatePost4(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int16_t* error) {
  return FullUpdate(reg, newImage, oldImage, recid, error, true);
}

bool Do_UpdatePostWithHtml(FileDesc2* reg, void* newImage, void* oldImage, int32_t* recid, int16_t* error,
                           handle_dummy_struct* html) {
  if (!FullUpdate(reg, newImage, oldImage, recid, error, false)) return false;
  UpdateRecordHTML(reg, newImage, html);
  return true;
}

bool m4_UpdatePostID4(FileDesc2* reg, void* newImage, void* oldImage, int16_t* error, int window) {
  return WindowUpdate(mpUpdatePost2, reg, newImage, oldImage, error, window, nullptr);
}

bool m4_UpdatePostWithHtml(FileDesc2* reg, void* newImage, void* oldImage, int16_t* error, int window,
                           handle_dummy_struct* html) {
  return WindowUpdate(mpUpdatePostWithHtml, reg, newImage, oldImage, error, window, html);
}

bool RecordUpdate(FileDesc2* reg, void* oldImage, void* newImage, int32_t recid) {
  // A client company's record is updated at its server, against the image
  // the client read from there: the client holds no copy of it.
  if (reg && IsRemoteRegister(reg)) return m4_SavePost(reg, oldImage, newImage, true);
  if (!MayWriteRecords(reg, "RecordUpdate")) return false;
  CheckThatFideIsOpen(reg);
  Hold hold;
  CallQslFAFunc(reg, kHookRecordUpdate, newImage, oldImage, 0, 0, 0);
  CallFAFunc(reg, kFAUpdate, newImage, oldImage, nullptr, nullptr, nullptr);
  if (!UpdatePostChecked(reg, newImage, oldImage, &recid, Actual(reg))) {
    ReportClash(reg, "RecordUpdate");
    return false;
  }
  CallQslFAFunc(reg, kHookRecordUpdateAfter, newImage, oldImage, 0, 0, 0);
  return true;
}

bool m4_UpdatePost(FileDesc2* reg, void* oldImage, void* newImage, int company) {
  if (CompanyProgMode(company, 0) == 3) DBCallErr();
  CheckThatFideIsOpen(reg);
  if (SimpleFile(reg)) return false;
  int32_t id = -1;
  if (!Record2Exists(reg, oldImage, &id)) return false;
  return m4_UpdatePost2(reg, newImage, oldImage, &id, company);
}

void FixRLinks(FileDesc2* reg, void* stored, void* newImage) {
  const int company = Actual(reg);
  const hstring from = KeyString(reg, stored, company);
  const hstring to = KeyString(reg, newImage, company);
  if (from.eq(to)) return;
  gRecordsHooks.moveLinks(from, to);
}

void UpdateRHistVc(FileDesc2* reg, void* stored, void* newImage, int company) {
  if (reg->logRuleCount <= 0) return;
  FileDesc2* hist = NameToVc(gdefsp, "RHistVc");
  if (!hist) return;
  const hstring from = KeyString(reg, stored, company);
  const hstring to = KeyString(reg, newImage, company);
  if (from.eq(to) || to.empty()) return;
  // Collect the entries under the old key first: inserting while walking
  // the same key would move the walk.
  std::vector<M4Handle> entries;
  {
    Image at(hist);
    SetDBStr(static_cast<hstring*>(FieldAt(hist, at.get(), "RecidStr")), from);
    int32_t pos = -1, posRecid = -1;
    while (m4_LoopCKey(hist, "RecidStr", at.get(), 1, true, &pos, &posRecid)) {
      if (!static_cast<hstring*>(FieldAt(hist, at.get(), "RecidStr"))->eq(from)) break;
      M4Handle copy = static_cast<M4Handle>(m4malloc(hist->recLength));
      std::memset(copy, 0, size_t(hist->recLength));
      CopyPost(hist, at.get(), copy);
      entries.push_back(copy);
    }
  }
  for (M4Handle entry : entries) {
    SetDBStr(static_cast<hstring*>(FieldAt(hist, entry, "RecidStr")), to);
    RecordInsert(hist, entry);
    DisposePost(hist, &entry);
  }
}

// ---- Removals ----

namespace {

// Deletes the stored record id (a simple register's by its image), counted
// for the user count.
bool DeleteStored(FileDesc2* reg, void* image, int32_t id, int company) {
  if (!MayWriteRecords(reg, "delete")) return false;
  const bool deleted = SimpleFile(reg) ? D4RecordPostDelete(reg, image, int16_t(company), id)
                                       : D4RecordIDDelete(reg, id, int16_t(company));
  if (deleted) NoteUserCountChange(reg);
  return deleted;
}

}  // namespace

bool Do_Remove(FileDesc2* reg, void* image, int32_t, const char* keyName, bool* removed) {
  Put(removed, false);
  // Refused: nothing removed, and the caller keeps its record.
  if (!MayWriteRecords(reg, "remove")) return true;
  if (!gRecordsHooks.actionPossible(reg, kDbDelete, image, nullptr, true)) return true;
  const int company = Actual(reg);
  const char* key = keyName && *keyName ? keyName : MainKeyName(reg);
  Hold hold;
  CheckThatFideIsOpen(reg);
  int32_t id = -1, pos = 0;
  if (!Do_ReadFirstCKey(reg, MainKeyName(reg), image, 0, kIxExact, &id, &pos, nullptr, company)) return true;
  if (std::strcmp(key, MainKeyName(reg)) != 0) {
    // The record's place in the key the caller shows.
    Image probe(reg, image);
    Do_ReadFirstCKey(reg, key, probe.get(), 0, kIxNearest, nullptr, &pos, nullptr, company);
  }
  if (!FnOnRemovTest(reg, image, 1)) return true;
  AppRemovePost(reg, image);
  CallQslFAFunc(reg, kHookRecordRemove, image, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFARemove, image, nullptr, nullptr, nullptr, nullptr);
  if (!Local(reg)) HR_RemovePost(reg, image);
  const bool deleted = DeleteStored(reg, image, id, company);
  if (!deleted) {
    char text[160];
    std::snprintf(text, sizeof text, "remove of a record of register %s failed", reg->cname);
    LogCText(text, kVerbSilent, nullptr);
    return true;
  }
  gRecordsHooks.removeLinks(reg, image, company);
  CallQslFAFunc(reg, kHookRecordRemoveAfter, image, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFARemoveAfter, image, nullptr, nullptr, nullptr, nullptr);
  Put(removed, true);
  const int32_t count = D4RecordCount(reg, key, int16_t(company));
  if (pos > count) pos = count;
  int32_t at = -1;
  m4sequence seq = 0;
  const bool read = pos >= 1 && D4RecordReadLogicalNr(reg, key, pos, image, &at, int16_t(company), &seq, false,
                                                      false, nullptr);
  if (!read) RecordClear(reg, image);
  return read;
}

bool m4_Remove(FileDesc2* reg, void* image, int32_t value, const char* keyName, int window) {
  bool removed = false;
  bool result = true;
  if (IsRemoteRegister(reg)) {
    Image sent(reg, image);
    const hstring sentKey = KeyString(reg, image, 0);
    const bool ok = ClientRequest(
        mpRemove, reg,
        [&](m4area* a) {
          ROSendPost(a, reg, image);
          ROSendLong(a, value);
          ROSendCStr(a, keyName ? keyName : "");
        },
        [&](mem_reader& r) {
          result = r.get_bool();
          r.get_post(reg, image, 1);
        });
    if (!ok) {
      // Nothing removed: the caller keeps its record.
      CopyPost(reg, sent.get(), image);
      return true;
    }
    // A refusal sends the stored record back; a removal the record in its
    // place (another key), or nothing when the register is now empty.
    const hstring back = KeyString(reg, image, 0);
    const hstring blank = [&] {
      Image empty(reg);
      return KeyString(reg, empty.get(), 0);
    }();
    removed = !result || (!back.eq(sentKey) && !back.eq(blank));
  } else {
    result = Do_Remove(reg, image, value, keyName, &removed);
  }
  if (removed && !ServingClient()) {
    ClientHooks flag;
    CheckThatFideIsOpen(reg);
    CallQslFAFunc(reg, kHookRecordRemoveClient, image, nullptr, 0, 0, 0, window, true);
    CallFAFunc(reg, kFARemoveClient, image, nullptr, nullptr, nullptr, nullptr);
  }
  return result;
}

bool Do_DeletePost(FileDesc2* reg, void* image) {
  if (!MayWriteRecords(reg, "delete")) return false;
  if (!gRecordsHooks.actionPossible(reg, kDbDelete, image, nullptr, false)) return false;
  Hold hold;
  if (IsRemoteRegister(reg)) DBCallErr();
  CheckThatFideIsOpen(reg);
  const int company = Actual(reg);
  int32_t id = -1;
  if (!Do_Record2Exists(reg, image, &id)) return false;
  const bool deleted = DeleteStored(reg, image, id, company);
  const bool keepLinks = NameIs(reg, "UniversityURLCacheVc") ||
                         (CompanyProgMode(CurrentCompany(), 0) == 4 && !IsClientLocalRegister(reg));
  if (deleted && !keepLinks) gRecordsHooks.removeLinks(reg, image, company);
  return deleted;
}

void m4_DeletePost(FileDesc2* reg, void* image) {
  if (IsRemoteRegister(reg))
    ClientRequest(mpDeletePost, reg, [&](m4area* a) { ROSendPost(a, reg, image); }, nullptr);
  else
    Do_DeletePost(reg, image);
  gRecordsHooks.updateBrowses(reg);
}

bool m4_DeleteID(FileDesc2* reg, void* image, int32_t recid) {
  if (!MayWriteRecords(reg, "delete")) return false;
  Hold hold;
  if (IsRemoteRegister(reg)) DBCallErr();
  CheckThatFideIsOpen(reg);
  const int company = Actual(reg);
  // Record ids are shared by the companies of the file: an id of another
  // company's record is refused before any remove hook runs for a delete
  // that is not done.
  if (!D4RecordOfCompany(reg, recid, int16_t(company))) {
    LogCText(("Delete by id refused: record " + std::to_string(recid) + " of " + reg->cname +
              " is no record of company " + std::to_string(company))
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  Image own(reg);
  if (!image) {
    if (!Do_ReadPostIDNr(reg, recid, own.get(), nullptr)) return false;
    image = own.get();
  }
  AppRemovePost(reg, image);
  CallQslFAFunc(reg, kHookRecordRemove, image, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFARemove, image, nullptr, nullptr, nullptr, nullptr);
  if (!Local(reg)) HR_RemovePost(reg, image);
  if (!D4RecordIDDelete(reg, recid, int16_t(company))) return false;
  NoteUserCountChange(reg);
  gRecordsHooks.removeLinks(reg, image, company);
  CallQslFAFunc(reg, kHookRecordRemoveAfter, image, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFARemoveAfter, image, nullptr, nullptr, nullptr, nullptr);
  return true;
}

bool Do_Invalidate(FileDesc2* reg, void* image) {
  if (!MayWriteRecords(reg, "invalidate")) return false;
  Hold hold;
  CheckThatFideIsOpen(reg);
  int32_t id = -1;
  if (!Do_ReadFirstCKey(reg, MainKeyName(reg), image, 0, kIxExact, &id, nullptr, nullptr, Actual(reg)))
    return false;
  Image stored(reg, image);
  unsigned char verdict = 0;
  FnOnInvalidateTest(reg, image, &verdict);
  if (!verdict) return false;
  int16_t error = 0;
  return Do_UpdatePost4(reg, image, stored.get(), &id, &error) && error == 0;
}

bool m4_Invalidate(FileDesc2* reg, void* image) {
  if (IsRemoteRegister(reg)) {
    Image sent(reg, image);
    bool result = false;
    const bool ok = ClientRequest(
        mpInvalidate, reg, [&](m4area* a) { ROSendPost(a, reg, image); },
        [&](mem_reader& r) {
          result = r.get_bool();
          r.get_post(reg, image, 1);
        });
    if (!ok) {
      CopyPost(reg, sent.get(), image);
      return false;
    }
    return result;
  }
  return Do_Invalidate(reg, image);
}

// ---- New and duplicate ----

void m4_NewPost(FileDesc2* reg, void* image) {
  if (IsRemoteRegister(reg)) {
    const bool ok = ClientRequest(mpNewPost, reg, nullptr, [&](mem_reader& r) { r.get_post(reg, image, 1); });
    if (!ok) RecordClear(reg, image);
    return;
  }
  // A cleared image holds null handles: the new record owns no rows, text,
  // picture or data.
  RecordClear(reg, image);
  FnOnNew(reg, image);
}

void RecordNew(record& rec) {
  if (rec.get_fnr()) m4_NewPost(rec.get_fnr(), rec.get_dpr());
}

void m4_DuplicatePost(FileDesc2* reg, void* image) {
  if (!reg) {
    LogCText("m4_DuplicatePost got blank fnr", kVerbSilent, nullptr);
    return;
  }
  if (IsRemoteRegister(reg)) {
    Image sent(reg, image);
    const bool ok = ClientRequest(
        mpDuplicatePost, reg, [&](m4area* a) { ROSendPost(a, reg, image); },
        [&](mem_reader& r) { r.get_post(reg, image, 1); });
    if (!ok) CopyPost(reg, sent.get(), image);
    return;
  }
  CheckThatFideIsOpen(reg);
  CallQslFAFunc(reg, kHookRecordDuplicate, image, nullptr, 0, 0, 0);
  CallFAFunc(reg, kFADuplicate, image, nullptr, nullptr, nullptr, nullptr);
}

void CopySisterFields(FileDesc2* reg, void* image, FileDesc2* sister, void* sisterImage) {
  if (!sister || !sisterImage) return;
  const KeyDesc* key = MainKeyKdp(reg);
  if (!key) return;
  const char* keyName = reinterpret_cast<const char*>(key->name + 1);
  const FieldDesc* to = FieldNameDescC(sister, keyName);
  if (!to) return;
  const FieldDesc* fields = FileFields(reg);
  const KeySeg* segs = KeySegs(key);
  for (int s = 0; s < key->segCount; ++s) {
    const FieldDesc* from = nullptr;
    for (int i = 0; i < reg->fieldCount && !from; ++i)
      if (fields[i].fo == segs[s].segFo) from = &fields[i];
    // Only a value of the same kind fits the sister field.
    if (!from || BaseType(from->type) != BaseType(to->type)) continue;
    const char* src = static_cast<char*>(image) + from->fo;
    char* dst = static_cast<char*>(sisterImage) + to->fo;
    if (BaseType(from->type) == M4Str) src = static_cast<const char*>(GetKeySegmentAddr(reg, key->name, s, image, from->fo));
    if (src == dst) continue;
    if (BaseType(from->type) == M4Str) {
      const hstring text = *reinterpret_cast<const hstring*>(src);
      SetDBStr(reinterpret_cast<hstring*>(dst), text);
    } else {
      const int n = ImageLength(from->type) < ImageLength(to->type) ? ImageLength(from->type)
                                                                     : ImageLength(to->type);
      if (n > 0) std::memmove(dst, src, size_t(n));
    }
  }
}

// ---- Saving and storing ----

bool Do_SavePost(FileDesc2* reg, void* oldImage, void* newImage, bool update) {
  if (!MayWriteRecords(reg, update ? "SavePost" : "SavePost insert")) return false;
  if (!gRecordsHooks.actionPossible(reg, update ? kDbUpdate : kDbInsert, oldImage, newImage, false)) return false;
  const int company = Actual(reg);
  bool written = false;
  if (update) {
    if (CompanyProgMode(company, 0) == 3) DBCallErr();
    int32_t id = -1;
    if (SimpleFile(reg)) {
      LogCText((std::string("SavePost: simple register ") + reg->cname + " is not updated").c_str(), kVerbSilent,
               nullptr);
    } else if (!Record2Exists(reg, oldImage, &id)) {
      // The stored record went away meanwhile: nothing is written, and
      // the caller hears of it rather than taking it as saved.
      LogCText((std::string("SavePost: no stored record to update in ") + reg->cname).c_str(), kVerbSilent,
               nullptr);
    } else if (!(written = UpdatePostChecked(reg, newImage, oldImage, &id, company))) {
      ReportClash(reg, "SavePost");
    }
  } else {
    int32_t id = -1;
    written = InsertPostChecked(reg, newImage, &id, true, company);
    if (!written) ReportClash(reg, "SavePost");
  }
  WriteCntUpdate();
  return written;
}

bool m4_SavePost(FileDesc2* reg, void* oldImage, void* newImage, bool update) {
  if (!reg) return false;
  if (IsRemoteRegister(reg)) {
    bool written = false;
    const bool answered = ClientRequest(
        mpSavePost, reg,
        [&](m4area* a) {
          ROSendPost(a, reg, oldImage);
          ROSendPost(a, reg, newImage);
          ROSendBool(a, update ? 1 : 0);
        },
        [&](mem_reader& r) { written = r.get_bool() != 0; });
    if (!answered || !written)
      LogCText((std::string("SavePost: the server did not save the record of ") + reg->cname).c_str(),
               kVerbSilent, nullptr);
    return answered && written;
  }
  return Do_SavePost(reg, oldImage, newImage, update);
}

bool m4_RecordStore(FileDesc2* reg, void* image, bool update) {
  if (!reg) {
    LogCText("m4_RecordStore got blank fnr", kVerbSilent, nullptr);
    return false;
  }
  if (!MayWriteRecords(reg, update ? "RecordStore" : "RecordStore insert")) return false;
  Hold hold;
  const int company = Actual(reg);
  Image stored(reg, image);
  int32_t id = -1;
  bool result = false;
  if (m4_ReadFirstLPMain(reg, stored.get(), 0, kIxExact, &id, nullptr)) {
    if (update && gRecordsHooks.actionPossible(reg, kDbUpdate, stored.get(), image, false)) {
      result = UpdatePostChecked(reg, image, stored.get(), &id, company);
      if (!result) ReportClash(reg, "RecordStore");
    }
  } else if (gRecordsHooks.actionPossible(reg, kDbInsert, nullptr, image, false)) {
    FnOnSave(reg, image);
    result = m4_InsertPost2(reg, image, &id, true, company);
    if (result)
      FnOnSave2(reg, image, id);
    else
      ReportClash(reg, "RecordStore");
  }
  WriteCntUpdate();
  return result;
}

bool RecordStore(FileDesc2* reg, void* image, bool update) {
  if (reg && IsRemoteRegister(reg)) {
    bool result = false;
    ClientRequest(
        mpRecordStore, reg,
        [&](m4area* a) {
          ROSendPost(a, reg, image);
          ROSendBool(a, update ? 1 : 0);
        },
        [&](mem_reader& r) {
          result = r.get_bool();
          const bool unchanged = r.get_bool();
          if (!unchanged) r.get_post(reg, image, 1);
        });
    return result;
  }
  return m4_RecordStore(reg, image, update);
}
