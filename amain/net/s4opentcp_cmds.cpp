// The commands of the line command protocol: what each reads after the
// request's first two lines and what it writes after (or instead of) the
// status block.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "vm/q4hash.h"
#include "compiler/q4hooks.h"
#include "defs/d8defsenv.h"
#include "defs/d8dict.h"
#include "defs/d8lookup.h"
#include "engine/d4record.h"
#include "engine/d4types.h"
#include "files/f4log.h"
#include "net/s4nethooks.h"
#include "net/s4opentcp_int.h"
#include "net/s4socket.h"
#include "records/m4blocks.h"
#include "records/m4counts.h"
#include "records/m4cursors.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fielderr.h"
#include "records/m4hooks.h"
#include "records/m4record.h"
#include "records/m4remote.h"
#include "records/m4shared.h"
#include "records/m4blocksecrets.h"
#include "records/m4fieldtext.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"

namespace {

void Log3(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

int32_t ToLong(const std::string& text) { return int32_t(std::strtol(text.c_str(), nullptr, 10)); }

// Field names whose values never leave the server, in any register: the
// password hashes and salts of the user registers, a customer's login
// password, a POP3 account's login password ("Passw" of "Pop3ServVc"),
// API keys.
constexpr const char* kSecretFields[] = {"NewPassWord", "PassWordHash", "PassWordSalt", "Password", "Passw", "APIKey"};

// The register named on the request; a trailing "View" stands for "Vc".
FileDesc2* FindRegister(std::string name) {
  if (name.size() > 4 && name.compare(name.size() - 4, 4, "View") == 0) name.replace(name.size() - 4, 4, "Vc");
  if (name.empty()) return nullptr;
  return NameToVc(gdefsp, name.c_str());
}

bool KeyExists(FileDesc2* reg, const std::string& key) {
  if (key.empty()) return false;
  KeyDesc* k = FirstKey(reg);
  for (int i = 0; k && i <= reg->lastKey; i++, k = NextKey(k))
    if (key.size() == k->name[0] && std::memcmp(k->name + 1, key.data(), key.size()) == 0) return true;
  return false;
}

// The refusal of a session without access to the register.
bool RegisterRefused(OtcpEval& e, FileDesc2* reg) {
  if (gNetHooks.slotMayUseRegister(e.slot, reg->cname)) return false;
  e.status = kOtcpAccessRefused;
  Log3(std::string("Line command refused: slot ") + std::to_string(e.slot) + " has no access to " + reg->cname);
  return true;
}

// Whether the session may see the record (a session of limited access:
// its own customer's records, or its sales group's).
bool RecordVisible(const OtcpEval& e, const record& rec) { return gNetHooks.slotMaySeeRecord(e.slot, rec); }

// The register's output routine ("<register>OPENTCPIPOUTPUT") run with
// the record when a loaded object defines it; false when none does.
bool RunOpenTcpOutputHook(record& rec) {
  glExecType* exec = GetThreadExec();
  if (!exec) return false;
  hstring name;
  name.copyc(rec.get_fnr()->cname).catc("OPENTCPIPOUTPUT");
  VmRoutine routine{};
  if (!QslRoutine(name, &routine)) return false;
  Push_C_record(rec, exec);
  ExecQsl(&routine, kQslCallBudget);
  return true;
}

// One record into the reply, its secrets blank: written by the register's
// output routine when there is one, else in the text-backup record form
// and the line end that closes it.
void OTCPRegisterOut(OtcpEval& e, const record& rec) {
  record shown(rec);
  // Blanked by the field's own type: a secret may be a number.
  for (const char* field : kSecretFields) BlankField(shown, field);
  // The routine writes what it wants; the record form's open line is
  // not there to close.
  if (RunOpenTcpOutputHook(shown)) return;
  e.out.bytes += gNetHooks.recordText(rec.get_fnr(), shown.get_const_dpr());
  TabTextLineEnd(e.out);
}

void StoreReplyHead(OtcpEval& e, int16_t result) {
  const FieldErrorLocation& where = ThreadFieldError();
  TabTextValue(e.out, e.reference);
  TabTextLineEnd(e.out);
  TabTextLong(e.out, e.status);
  TabTextValue(e.out, OtcpStatusText(e.status));
  TabTextLong(e.out, result);
  TabTextLong(e.out, where.field);
  TabTextLong(e.out, where.row);
  TabTextLong(e.out, where.rowField);
  TabTextLineEnd(e.out);
  TabTextValue(e.out, e.detail);
  TabTextLineEnd(e.out);
}

void Store(OtcpEval& e) {
  FileDesc2* reg = FindRegister(M4ILGet(e.in, 255));
  (void)M4ILGet(e.in, 20);  // the record tag
  const bool overwrite = ToLong(M4ILGet(e.in, 255)) != 0;
  M4SkipToEOL(e.in);
  int16_t result = 0;
  int32_t recid = -1;
  std::unique_ptr<record> rec;
  if (!reg) {
    e.status = kOtcpNotFound;
  } else if (!RegisterRefused(e, reg)) {
    rec = std::make_unique<record>(reg);
    gNetHooks.readRecordText(reg, rec->get_dpr(), e.in);
    gNetHooks.prepareStoredRecord(reg, rec->get_dpr());
    FnOnImport(reg, rec->get_dpr());
    record stored(*rec);
    const bool exists = m4_ReadFirstLPMain(reg, stored.get_dpr(), 0, kIxExact, &recid, nullptr);
    ThreadFieldError() = FieldErrorLocation{};
    if (!exists) {
      recid = -1;
      if (!m4_InsertPost1(reg, rec->get_dpr(), &recid, &result, -1) && result == 0) result = -1;
    } else if (overwrite) {
      if (!m4_UpdatePostID4(reg, rec->get_dpr(), stored.get_dpr(), &result, -1) && result == 0) result = -1;
    } else {
      e.status = kOtcpNoRecord;
      *rec = stored;
    }
    OtcpTakeCollectedError(e);
    if (e.status == kOtcpDone && result != 0) e.status = result;
  }
  StoreReplyHead(e, result);
  TabTextLong(e.out, recid);
  TabTextLineEnd(e.out);
  if (rec) OTCPRegisterOut(e, *rec);
  TabTextEmptyLine(e.out);
}

void Remove(OtcpEval& e) {
  FileDesc2* reg = FindRegister(M4ILGet(e.in, 255));
  M4SkipToEOL(e.in);
  const int32_t recid = ToLong(M4ILGet(e.in, 255));
  if (!reg) {
    e.status = kOtcpNotFound;
  } else if (!RegisterRefused(e, reg)) {
    // An id of another company's record is no record of this session's
    // company: refused before the remove hooks run on it.
    record rec(reg);
    const bool foreign =
        !IsRemoteRegister(reg) && !D4RecordOfCompany(reg, recid, int16_t(ActualFileCompany(reg, GetThreadCompno())));
    if (foreign ||
        !m4_ReadPostIDNr(reg, recid, rec.get_dpr()) || !RecordVisible(e, rec) ||
        !m4_DeleteID(reg, rec.get_dpr(), recid)) {
      e.status = kOtcpNoRecord;
    }
    OtcpTakeCollectedError(e);
  }
  OtcpWriteStatusBlock(e);
}

// A record in the reply when it may be shown; the position alone (as
// not found) otherwise.
void PositionAndRecord(OtcpEval& e, int32_t position, const record* rec) {
  const bool show = rec && position >= 0 && RecordVisible(e, *rec);
  TabTextLong(e.out, show ? position : -1);
  TabTextLineEnd(e.out);
  if (!show) return;
  OTCPRegisterOut(e, *rec);
  TabTextEmptyLine(e.out);
}

void OpenCursor(OtcpEval& e) {
  const std::string name = M4ILGet(e.in, 255);
  M4SkipToEOL(e.in);
  FileDesc2* reg = FindRegister(M4ILGet(e.in, 255));
  M4SkipToEOL(e.in);
  const std::string key = M4ILGet(e.in, 255);
  M4SkipToEOL(e.in);
  const int32_t direction = ToLong(M4ILGet(e.in, 255));
  M4SkipToEOL(e.in);
  int32_t position = -1;
  std::unique_ptr<record> rec;
  if (!reg || !KeyExists(reg, key)) {
    e.status = kOtcpNotFound;
  } else if (!RegisterRefused(e, reg)) {
    rec = std::make_unique<record>(reg);
    gNetHooks.readRecordText(reg, rec->get_dpr(), e.in);
    unsigned char pname[256], pkey[256], start[1] = {0};
    pname[0] = uint8_t(name.size() > 255 ? 255 : name.size());
    std::memcpy(pname + 1, name.data(), pname[0]);
    pkey[0] = uint8_t(key.size() > 255 ? 255 : key.size());
    std::memcpy(pkey + 1, key.data(), pkey[0]);
    if (!NewDBCursor(e.slot, pname, reg, start, pkey)) {
      e.status = kOtcpNotFound;
    } else {
      bool found = false;
      int32_t recid = -1;
      if (direction == 1 || direction == 0) {
        found = m4_ReadFirstLPCKey(reg, key.c_str(), rec->get_dpr(), 0, direction == 0 ? kIxExact : kIxNearest,
                                   &recid, &position, nullptr);
      } else if (direction == -1) {
        found = m4_ReadLastCKey(reg, key.c_str(), rec->get_dpr(), 0, kIxNearest, &recid, &position);
      }
      if (!found) {
        e.status = kOtcpNoRecord;
        position = -1;
      }
      SetDBCursorLastLog(e.slot, pname, position);
    }
    OtcpTakeCollectedError(e);
  }
  OtcpWriteStatusBlock(e);
  PositionAndRecord(e, position, rec.get());
}

struct CursorView {
  bool found = false;
  FileDesc2* reg = nullptr;
  std::string key;
  int32_t logical = -1;
  unsigned char name[256] = {0};
};

// The session's own cursor of that name.
CursorView FindCursor(const OtcpEval& e, const std::string& name) {
  CursorView c;
  c.name[0] = uint8_t(name.size() > 255 ? 255 : name.size());
  std::memcpy(c.name + 1, name.data(), c.name[0]);
  unsigned char start[256] = {0}, key[256] = {0};
  c.found = !name.empty() && GetDBCursor(e.slot, c.name, &c.reg, start, key, &c.logical) && c.reg;
  c.key.assign(reinterpret_cast<const char*>(key + 1), key[0]);
  return c;
}

void NextCursor(OtcpEval& e) {
  CursorView c = FindCursor(e, M4ILGet(e.in, 255));
  M4SkipToEOL(e.in);
  const int32_t direction = ToLong(M4ILGet(e.in, 255));
  int32_t count = ToLong(M4ILGet(e.in, 255));
  if (count < 1) count = 1;
  if (!c.found) {
    e.status = kOtcpNotFound;
    OtcpWriteStatusBlock(e);
    TabTextLong(e.out, -1);
    TabTextLineEnd(e.out);
    return;
  }
  if (RegisterRefused(e, c.reg)) {
    OtcpWriteStatusBlock(e);
    return;
  }
  // The status block comes before the first record only; each record's
  // own outcome shows in its position.
  std::vector<std::pair<int32_t, std::unique_ptr<record>>> rows;
  int32_t logical = c.logical;
  for (int32_t i = 0; i < count; i++) {
    auto rec = std::make_unique<record>(c.reg);
    bool read = false;
    if (direction == 0 || direction == 1 || direction == -1) {
      logical += direction == -1 ? -1 : 1;
      int32_t recid = -1;
      bool damaged = false;
      read = logical >= 1 && m4_ReadLogicalLPCKey(c.reg, c.key.c_str(), logical, rec->get_dpr(), &recid, nullptr,
                                                  false, &damaged);
    }
    if (!read) {
      e.status = kOtcpNoRecord;
      rows.emplace_back(-1, nullptr);
    } else {
      rows.emplace_back(logical, std::move(rec));
    }
  }
  SetDBCursorLastLog(e.slot, c.name, logical);
  OtcpTakeCollectedError(e);
  OtcpWriteStatusBlock(e);
  for (auto& [position, rec] : rows) PositionAndRecord(e, position, rec.get());
}

void CloseCursor(OtcpEval& e) {
  const std::string name = M4ILGet(e.in, 255);
  unsigned char pname[256];
  pname[0] = uint8_t(name.size() > 255 ? 255 : name.size());
  std::memcpy(pname + 1, name.data(), pname[0]);
  if (name.empty() || !KillDBCursor(e.slot, pname)) e.status = kOtcpNoRecord;
  OtcpWriteStatusBlock(e);
}

void MaxCursor(OtcpEval& e) {
  CursorView c = FindCursor(e, M4ILGet(e.in, 255));
  if (!c.found) e.status = kOtcpNotFound;
  else (void)RegisterRefused(e, c.reg);
  OtcpWriteStatusBlock(e);
  if (e.status != kOtcpDone) return;
  TabTextLong(e.out, ViewSize(c.reg));
  TabTextLong(e.out, c.logical);
  TabTextLineEnd(e.out);
}

void SetCursor(OtcpEval& e) {
  CursorView c = FindCursor(e, M4ILGet(e.in, 255));
  M4SkipToEOL(e.in);
  const int32_t position = ToLong(M4ILGet(e.in, 255));
  if (c.found) SetDBCursorLastLog(e.slot, c.name, position);
  OtcpWriteStatusBlock(e);
}

void Login(OtcpEval& e) {
  const std::string user = M4ILGet(e.in, 255);
  M4SkipToEOL(e.in);
  std::string password = M4ILGet(e.in, 255);
  M4SkipToEOL(e.in);
  const int32_t asked = ToLong(M4ILGet(e.in, 255));
  const int16_t company = asked >= 1 && asked <= 99 ? int16_t(asked) : 1;
  // A new login replaces the connection's earlier one.
  if (e.slot >= 0) LogoutOpenTCPSlot(e.slot);
  e.slot = -1;
  char peer[64] = "";
  {
    ServerLock lock;
    SocketPeerName(e.socket, peer);
  }
  // The login goes through the users layer: its guessing limit and the
  // login history with the peer address.
  const m4_slot_id slot = gNetHooks.lineLogin(kOpenTcpMachine, peer, user, password, company);
  password.assign(password.size(), '\0');
  const bool ok = slot >= 0;
  if (ok) {
    OtcpBindSession(e.socket, slot);
    e.slot = slot;
  }
  if (!ok) e.status = kOtcpNoRecord;
  TabTextValue(e.out, e.reference);
  TabTextLineEnd(e.out);
  TabTextLong(e.out, e.status);
  TabTextValue(e.out, OtcpStatusText(e.status));
  TabTextLineEnd(e.out);
  TabTextValue(e.out, ok ? std::string() : std::string("Login failed"));
  TabTextLineEnd(e.out);
  TabTextLong(e.out, ok ? 1 : 0);
  TabTextLineEnd(e.out);
  TabTextValue(e.out, user);
  TabTextLineEnd(e.out);
}

// Locking the server keeps every other line-command session out: it takes
// the administrative right, as the backup does.
bool MayLockServer(OtcpEval& e, const char* what) {
  if (gNetHooks.slotMayAct(e.slot, "AdminClient")) return true;
  e.status = kOtcpAccessRefused;
  Log3("Line command refused: slot " + std::to_string(e.slot) + " may not " + what);
  return false;
}

bool TakeLock(const OtcpEval& e) {
  OpenTcpLock& lock = OtcpLock();
  if (lock.count != 0 && lock.owner != e.slot) return false;
  lock.count++;
  lock.owner = e.slot;
  return true;
}

void ReleaseLock() {
  OpenTcpLock& lock = OtcpLock();
  if (lock.count > 0) lock.count--;
  if (lock.count == 0) lock.owner = -1;
}

void Logout(OtcpEval& e) {
  if (e.slot >= 0) LogoutOpenTCPSlot(e.slot);
  e.slot = -1;
  TabTextLong(e.out, e.status);
  TabTextValue(e.out, OtcpStatusText(e.status));
  TabTextLineEnd(e.out);
  TabTextValue(e.out, std::string());
  TabTextLineEnd(e.out);
}

void ExecuteCommand(OtcpEval& e) {
  std::string name = M4ILGet(e.in, 255);
  for (char& c : name) c = char(std::toupper(static_cast<unsigned char>(c)));
  unsigned char pname[256], argument[256];
  // A field of 255 bytes read in an 8-bit code page or with escapes can
  // grow past that as UTF-8: the counted texts hold 255 bytes at most.
  pname[0] = uint8_t(name.size() > 255 ? 255 : name.size());
  std::memcpy(pname + 1, name.data(), pname[0]);
  argument[0] = uint8_t(e.reference.size() > 255 ? 255 : e.reference.size());
  std::memcpy(argument + 1, e.reference.data(), argument[0]);
  if (name.empty() || !CallQslExecuteCommand(pname, argument, GetThreadExec())) {
    e.status = kOtcpNotFound;
    StoreReplyHead(e, 0);
  }
  TabTextEmptyLine(e.out);
}

void DoReport(OtcpEval& e) {
  const std::string name = M4ILGet(e.in, 255);
  M4SkipToEOL(e.in);
  FileDesc2* rc = NameToVc(gdefsp, "RcVc");
  if (name.empty() || !rc) {
    e.status = kOtcpNotFound;
  } else if (!gNetHooks.userMayRunReport(name)) {
    e.status = kOtcpAccessRefused;
    Log3("Line command refused: slot " + std::to_string(e.slot) + " may not run report " + name);
  } else {
    record criteria(rc);
    if (HasField(criteria, "repname")) SetFieldText(criteria, "repname", name);
    if (HasField(criteria, "Media")) criteria.set_integer("Media", 15);
    for (std::string field = M4ILGet(e.in, 255); !field.empty(); field = M4ILGet(e.in, 255)) {
      const std::string value = M4ILGet(e.in, 255);
      M4SkipToEOL(e.in);
      if (HasField(criteria, field.c_str())) SetFieldText(criteria, field.c_str(), value);
    }
    gNetHooks.runReport(rc, criteria.get_dpr());
    OtcpTakeCollectedError(e);
  }
  OtcpWriteStatusBlock(e);
}

void DoBackup(OtcpEval& e) {
  if (MayLockServer(e, "run the backup")) {
    if (!TakeLock(e)) {
      e.status = kOtcpLocked;
    } else {
      gNetHooks.runTimedTextBackup();
      ReleaseLock();
      OtcpTakeCollectedError(e);
    }
  }
  OtcpWriteStatusBlock(e);
}

// A single settings block's values in the export form, its secret fields
// blank.
void ReadBlock(OtcpEval& e) {
  const std::string name = M4ILGet(e.in, 255);
  BlockDesc* block = name.empty() ? nullptr : NameToBlock(name.c_str());
  if (!block) e.status = kOtcpNotFound;
  else if (!gNetHooks.slotMayReadBlock(e.slot, block->cname)) e.status = kOtcpAccessRefused;
  OtcpWriteStatusBlock(e);
  if (e.status != kOtcpDone) return;
  TabTextLong(e.out, -1);
  TabTextLineEnd(e.out);
  TabTextEmptyLine(e.out);
  FieldDesc* fields = BlockFields(block);
  for (int i = 0; block->kind == 1 && fields && i < block->fieldCount; i++) {
    if (fields[i].type == M4Matrix || fields[i].type == M4TextField) continue;
    const std::string field(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
    hstring value;
    const bool blank = IsBlockSecretField(block, field.c_str()) || field == "APIKey" || field == "Password";
    if (!blank) (void)M4BlockGetText(GetThreadCompno(), block->cname, field.c_str(), value);
    TabTextValue(e.out, blank ? std::string() : std::string(value.data() ? value.data() : "", size_t(value.length())));
  }
  TabTextLineEnd(e.out);
  TabTextEmptyLine(e.out);
}

}  // namespace

void OtcpRunCommand(OtcpEval& e) {
  switch (e.command) {
    case kOtcpStore: return Store(e);
    case kOtcpRemove: return Remove(e);
    case kOtcpOpenCursor: return OpenCursor(e);
    case kOtcpNextCursor: return NextCursor(e);
    case kOtcpCloseCursor: return CloseCursor(e);
    case kOtcpLogin: return Login(e);
    case kOtcpLockServer:
      if (MayLockServer(e, "lock the server") && !TakeLock(e)) e.status = kOtcpLocked;
      return OtcpWriteStatusBlock(e);
    case kOtcpReleaseServer:
      if (OtcpLock().owner == e.slot) ReleaseLock();
      return OtcpWriteStatusBlock(e);
    case kOtcpLogout: return Logout(e);
    case kOtcpMaxCursor: return MaxCursor(e);
    case kOtcpSetCursor: return SetCursor(e);
    case kOtcpExecuteCommand: return ExecuteCommand(e);
    case kOtcpDoReport: return DoReport(e);
    case kOtcpDoBackup: return DoBackup(e);
    case kOtcpReadBlock: return ReadBlock(e);
    case kOtcpNone: return;
  }
}
