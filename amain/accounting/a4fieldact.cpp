#include "accounting/a4fieldact.h"
#include "impex/i4regread.h"

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "accounting/a4mailfiles.h"
#include "accounting/a4serial.h"
#include "base/hstring.h"
#include "base/m4time.h"
#include "base/m4workstate.h"

#include "values/m4textsearch.h"
#include "defs/d8fieldaccess.h"
#include "defs/d8lookup.h"
#include "engine/d4state.h"
#include "links/l4mailbox.h"
#include "records/m4convert.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4image.h"
#include "records/m4recid.h"
#include "records/m4record.h"
#include "records/m4shared.h"
#include "records/m4fielderr.h"
#include "records/m4companyfmt.h"
#include "records/m4fields.h"
#include "records/m4rows.h"
#include "records/m4regdefs.h"
#include "sync/y4synchelp.h"
#include "users/u4curuser.h"
#include "users/u4pwhash.h"
#include "sync/y4syncglue.h"
#include "winmgr/w4window.h"

namespace {

// What empties the report windows' style cache (none until its owner
// registers it).
std::atomic<void (*)()> g_styleCacheClearer{nullptr};

void* Field(FileDesc2* reg, void* image, const char* name) {
  const FieldDesc* f = image ? FieldNameDescC(reg, name) : nullptr;
  return f ? static_cast<char*>(image) + f->fo : nullptr;
}

bool UUIDBlank(const void* field) {
  static const uint8_t zero[20] = {};
  return std::memcmp(field, zero, sizeof zero) == 0;
}

void GiveUUID(FileDesc2* reg, void* image) { AssignUUIDIfNeeded(reg, image); }

// An attachment's file goes with its record: once the record is removed
// here, its file in "Attach/" is removed too.
void faAttach2Vc(FileDesc2* reg, int code, void* a1, void*, void*, void*, void*, int) {
  if (code != kFARemoveAfter || !a1) return;
  const void* id = Field(reg, a1, "UUID");
  if (!id || UUIDBlank(id)) return;
  hstring name;
  UUIDToStr(static_cast<const m4_uuid_t*>(id), name, true);
  const std::string path = "Attach/" + std::string(name.data(), size_t(name.length()));
  (void)unlink(path.c_str());
}

// A mail saved with its send flag newly on is sent (SendAndPostEMail):
// a new one from 0, an updated one from the stored record's flag.
void faMailVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window) {
  faAutosync(reg, code, a1, a2, a3, a4, a5, window);
  if (!a1 || (code != kFASave && code != kFAUpdate)) return;
  int16_t previous = 0;
  if (code == kFAUpdate && a2) {
    const FieldDesc* flag = FieldNameDescC(reg, "SendFlag");
    if (flag) std::memcpy(&previous, static_cast<char*>(a2) + flag->fo, 2);
  }
  (void)SendAndPostEMail(reg, a1, previous);
}

// Jobs are numbered by their first field: -1 until saved, then the next
// free number of the register.
void faM4JobVc(FileDesc2* reg, int code, void* a1, void*, void*, void*, void*, int) {
  void* serNr = Field(reg, a1, "SerNr");
  if (!serNr) return;
  int32_t value;
  std::memcpy(&value, serNr, 4);
  switch (code) {
    case kFANew:
    case kFADuplicate:
      value = -1;
      break;
    case kFASave:
    case kFAImport:
    case kFAUpdate:
    case kFAWCheck:
    case kFAImportTest:
      if (value != -1) return;
      {
        m4date today{};
        GetCurDate(&today);
        value = NextFreeSerNr(reg->cname, today, -1, false, nullptr, 0);
      }
      break;
    default:
      return;
  }
  std::memcpy(serNr, &value, 4);
}

// A removed link was the last one to an attachment or an archive entry:
// that record goes too (an attachment with its file). The stored link is
// gone when this runs, so any link still found is another one.
void faRLinkVc(FileDesc2* reg, int code, void* a1, void*, void*, void*, void*, int) {
  if (code == kFAImport && a1) {
    // An imported end keeps the company whose database holds its register
    // (a global record read into a company's backup is company 0's).
    record link(reg, a1, nullptr);
    for (const char* field : {"FromRecidStr", "ToRecidStr"}) {
      hstring id;
      link.get_string(field, id);
      FileDesc2* end = nullptr;
      handle_dummy_struct* image = nullptr;
      int32_t company = 0;
      if (UnpackRecordIdStrH(id, &end, &image, &company) && end && image) {
        const int actual = ActualFileCompany(end, company);
        hstring rebuilt;
        if (actual != company && BuildRecordIdStrH(end, actual, image, rebuilt)) link.set_string(field, rebuilt);
      }
      if (image) DisposePost(end, &image);
    }
    link.abandon();
    return;
  }
  if (code != kFARemoveAfter || !a1) return;
  hstring to;
  {
    record view(reg, a1, nullptr);
    view.get_string("ToRecidStr", to);
    view.abandon();
  }
  FileDesc2* target = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  if (!UnpackRecordIdStrH(to, &target, &image, &company) || !target || !image) {
    if (image) DisposePost(target, &image);
    return;
  }
  const bool attachment = std::strcmp(target->cname, "Attach2Vc") == 0;
  if (attachment || std::strcmp(target->cname, "ArchiveVc") == 0) {
    record other(reg);
    other.set_string("ToRecidStr", to);
    if (!m4_ReadFirstCKey(reg, "ToRecKey", other.get_dpr(), 1, kIxExact) &&
        m4_ReadFirstLPMain(target, image, 0, kIxExact, nullptr, nullptr) && Do_DeletePost(target, image) &&
        attachment)
      faAttach2Vc(target, kFARemoveAfter, image, nullptr, nullptr, nullptr, nullptr, 0);
  }
  DisposePost(target, &image);
}

// An imported user keeps no password in the clear: a user without a
// password value gets the legacy value of its code and "OldPassWord",
// and "OldPassWord" is emptied in every case. A change of the current
// user's own record (in a client) loads the number and date formats
// again, which take the user's own ones.
void faUserVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window) {
  faAutosync(reg, code, a1, a2, a3, a4, a5, window);
  if (code == kFAImport) SetImportUsersChanged(true);
  if (code == kFAUpdateClient && a1 && FieldNameDescC(reg, "Code")) {
    record changed(reg, a1, nullptr);
    hstring sign;
    changed.get_string("Code", sign);
    changed.abandon();
    const std::string current = CurrentUserSign();
    if (!current.empty() && current == std::string(sign.data() ? sign.data() : "", size_t(sign.length())))
      LoadCompanyDateFormat();
    return;
  }
  if (code != kFAImport || !a1 || !FieldNameDescC(reg, "OldPassWord")) return;
  record user(reg, a1, nullptr);
  hstring text;
  user.get_string("OldPassWord", text);
  const std::string old(text.data() ? text.data() : "", size_t(text.length()));
  if (FieldNameDescC(reg, "NewPassWord") && FieldNameDescC(reg, "Code") && user.get_long("NewPassWord") == 0) {
    user.get_string("Code", text);
    const std::string sign(text.data() ? text.data() : "", size_t(text.length()));
    user.set_long("NewPassWord", CalcPasswordOld(old, sign, 0));
  }
  hstring empty;
  user.set_string("OldPassWord", empty);
  user.abandon();
}

// Local mail is checked before it is stored: it needs its address rows,
// and a server mail's text may only be extended (links/l4mailbox.h).
void faLocalMailVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void*, void* a5, int) {
  if (code != kFAWCheck || !a1 || !a3 || !a5) return;
  const int16_t mode = *static_cast<int16_t*>(a3);
  record mail(reg, a1, nullptr);
  int result;
  if (a2 && mode == 2) {
    record old(reg, a2, nullptr);
    result = WCheckLocalMail(mail, &old, mode);
    old.abandon();
  } else {
    result = WCheckLocalMail(mail, nullptr, mode);
  }
  mail.abandon();
  *static_cast<int16_t*>(a5) = int16_t(result);
}

// Report styles: a changed style is seen once the report windows' style
// cache is emptied (by the cache's owner, when it registers one).
void faStyleVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window) {
  faAutosync(reg, code, a1, a2, a3, a4, a5, window);
  if (code != kFAUpdate) return;
  if (void (*clear)() = g_styleCacheClearer.load()) clear();
}

// Global users: the synchronised registers' action alone.
void faGlobalUserVc(FileDesc2* reg, int code, void* a1, void* a2, void* a3, void* a4, void* a5, int window) {
  faAutosync(reg, code, a1, a2, a3, a4, a5, window);
}

}  // namespace

void SetStyleCacheClearer(void (*clear)()) { g_styleCacheClearer = clear; }

FAFunction FAFunc(const char* name) {
  if (std::strcmp(name, "M4JobVc") == 0) return faM4JobVc;
  if (std::strcmp(name, "GlobalUserVc") == 0) return faGlobalUserVc;
  if (std::strcmp(name, "MailVc") == 0) return faMailVc;
  if (std::strcmp(name, "Attach2Vc") == 0) return faAttach2Vc;
  if (std::strcmp(name, "RLinkVc") == 0) return faRLinkVc;
  if (std::strcmp(name, "UserVc") == 0) return faUserVc;
  if (std::strcmp(name, "StyleVc") == 0) return faStyleVc;
  if (std::strcmp(name, "LocalMailVc") == 0) return faLocalMailVc;
  if (std::strcmp(name, "RegisterDefinitionVc") == 0) return faRegisterDefinitionVc;
  if (std::strcmp(name, "VelmoraVc") == 0) return faVelmoraVc;
  return nullptr;
}

void faAutosync(FileDesc2* reg, int code, void* a1, void* a2, void*, void*, void*, int) {
  switch (code) {
    case kFANew:
    case kFADuplicate: {
      if (void* id = Field(reg, a1, "UUID")) std::memset(id, 0, 20);
      if (void* flags = Field(reg, a1, "SyncFlags")) *static_cast<int32_t*>(flags) = 0;
      if (void* seq = Field(reg, a1, "ServerSequence")) std::memset(seq, 0, 8);
      ClearAutonumberedFields(reg, a1);
      break;
    }
    case kFASave:
    case kFAUpdate: {
      GiveUUID(reg, a1);
      // A change made by the sync machinery, or replayed from the journal,
      // is not a local change to send.
      if (!SyncStoreRunning() && !SyncJournalReplaying())
        if (void* flags = Field(reg, a1, "SyncFlags")) *static_cast<int32_t*>(flags) |= 1;
      AssignAutonumberedFields(reg, a1);
      break;
    }
    case kFAImport:
    case kFAWCheck:
    case kFAImportTest:
      GiveUUID(reg, a1);
      AssignAutonumberedFields(reg, a1);
      break;
    case kFAProtectFields: {
      void* from = Field(reg, a1, "SyncFlags");
      void* to = Field(reg, a2, "SyncFlags");
      if (from && to) std::memcpy(to, from, 4);
      from = Field(reg, a1, "ServerSequence");
      to = Field(reg, a2, "ServerSequence");
      if (from && to) std::memcpy(to, from, 8);
      break;
    }
    default:
      break;
  }
}

void faOnWCheck(FileDesc2*, int, void*, void*, void*, void*, void*, int) {}

namespace {

// The record-check error of a mandatory field left empty.
constexpr int kMandatoryFieldEmpty = 2210;

bool Blank(const unsigned char* text) {
  for (int i = 1; i <= text[0]; i++)
    if (text[i] != ' ') return false;
  return true;
}

// The first empty value of the row field in the record's matrix rows: its
// row number from 0, or -1 when every row has one (or the register keeps
// no such row field).
int EmptyRow(FileDesc2* reg, void* image, const std::string& field) {
  unsigned char name[33];
  name[0] = uint8_t(field.size() > 31 ? 31 : field.size());
  std::memcpy(name + 1, field.data(), name[0]);
  const RowFieldDesc* fd = RowFieldNameDesc(reg, name);
  if (!fd) return -1;
  for (int i = 0, n = MatRowCnt(reg, 1, image); i < n; i++) {
    bool error = false;
    void* row = MatRowRef(reg, image, i, &error);
    if (!row || error) break;
    unsigned char text[256];
    M4DToStr(static_cast<char*>(row) + fd->fo, M4Type(fd->type), 0, text, 0);
    if (Blank(text)) return i;
  }
  return -1;
}

}  // namespace

// The mandatory fields of the window's class for the user's access group:
// a new record from a window is refused (-1) at the first one left empty,
// with the record-check error for that field and its row (-1 for a header
// field).
void faOnWCheckClient(FileDesc2* reg, int code, void* a1, void*, void*, void*, void* a5, int window) {
  if (code != kFAWCheckClient || !reg || !a1 || !a5 || !FileFields(reg) || window < 1 || window > 100) return;
  const char* windowClass = WindowWName(short(window));
  EditFieldAccessRule rule;
  if (!windowClass || !GetEditFieldAccessForWindowClass(windowClass, reg->cname, &rule))
    return;
  int16_t& result = *static_cast<int16_t*>(a5);
  result = 0;
  for (const EditFieldAccessRow& r : rule.rows) {
    if (r.field.empty() || r.type != 1) continue;
    if (r.rowf < 1) {
      if (!FieldNameDescC(reg, r.field.c_str())) continue;
      unsigned char text[256];
      F3Get(reg, a1, r.field.c_str(), text, 0);
      if (!Blank(text)) continue;
      result = -1;
      RecordCheckError(kMandatoryFieldEmpty, "", -1, r.field.c_str());
      return;
    }
    if (!FileMatrix(reg)) continue;
    const int row = EmptyRow(reg, a1, r.field);
    if (row < 0) continue;
    result = -1;
    RecordCheckError(kMandatoryFieldEmpty, "", row, r.field.c_str());
    return;
  }
}

void FnOnDupTest(FileDesc2* reg, void* image, bool* duplicate) {
  if (reg->flags & kRegSynced) GiveUUID(reg, image);
  *duplicate = RecordExists(reg, image);
}

void FnOnDupTest2(FileDesc2* reg, void* image, int32_t recid, bool* duplicate) {
  int32_t found = -1;
  if (Record2Exists(reg, image, &found) && found != recid) *duplicate = true;
}
