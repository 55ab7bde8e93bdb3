#include "users/u4finduser.h"

#include <cctype>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "startup/m4global.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

// The global user's fields the company's user record takes, by kind.
constexpr const char* kTextFields[] = {"Code",       "Name",          "AccessGroup",      "emailAddr",
                                       "LoginEmailAddr", "LangCode",  "OneFunction",      "CustCode",
                                       "AstPBXConnection", "AstUserName", "AstPassword", "PassWordHash",
                                       "PassWordSalt"};
constexpr const char* kLongFields[] = {"NewPassWord", "PassWordCost", "Magic", "RegistrationNumber"};
constexpr const char* kIntFields[] = {"PassWordAlgorithm", "FTPLogin", "Closed", "OnlyVoiceLogin",
                                      "TypeOfUser",        "CanUseOS", "Newf",   "LinPhonef"};

bool Usable(const FileDesc2* reg) { return reg && reg->recLength > 0; }

bool SameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// The users, not closed, whose field holds the address (letter case
// ignored).
int16_t CountOpen(FileDesc2* reg, const char* field, const std::string& address) {
  record r(reg);
  if (address.empty() || !HasField(r, field)) return 0;
  int16_t count = 0;
  int32_t position = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position)) {
    if (SameIgnoringCase(FieldText(r, field), address) && (!HasField(r, "Closed") || r.get_integer("Closed") == 0))
      count++;
  }
  return count;
}

// The first user whose field is exactly the value.
bool ReadByField(FileDesc2* reg, const char* field, const std::string& value, record& out) {
  record r(reg);
  if (value.empty() || !HasField(r, field)) return false;
  int32_t position = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position)) {
    if (FieldText(r, field) == value) {
      out = r;
      return true;
    }
  }
  return false;
}

// A user found by its other address keeps it as its login address from
// now on (stored only from the main thread, which owns such updates).
void TakeLoginAddress(FileDesc2* reg, record& r, const std::string& address) {
  if (!HasField(r, "LoginEmailAddr") || !FieldText(r, "LoginEmailAddr").empty() || address.empty()) return;
  SetFieldText(r, "LoginEmailAddr", address);
  if (IsMainThread()) (void)m4_RecordStore(reg, r.get_dpr(), true);
}

std::string CurrentCompanyCode() {
  const CompanyEntry* entry = CompanyEntryOf(GetThreadCompno());
  return entry ? entry->compCode : std::string();
}

// Copies the global user into the company's user record, with the group
// and start level its company row gave.
void CopyGlobalUser(const record& global, const std::string& group, int16_t startLevel, record& user) {
  for (const char* name : kTextFields) {
    if (HasField(global, name) && HasField(user, name)) SetFieldText(user, name, FieldText(global, name));
  }
  for (const char* name : kLongFields) {
    if (HasField(global, name) && HasField(user, name)) user.set_long(name, global.get_long(name));
  }
  for (const char* name : kIntFields) {
    if (HasField(global, name) && HasField(user, name)) user.set_integer(name, global.get_integer(name));
  }
  if (HasField(global, "DateCreated") && HasField(user, "DateCreated")) {
    m4date created{};
    global.get_date("DateCreated", created);
    user.set_date("DateCreated", created);
  }
  SetFieldText(user, "AccessGroup", group);
  if (HasField(user, "StartLevel")) user.set_integer("StartLevel", startLevel);
}

}  // namespace

FindUserResult Do_FindTheUser(record& user, bool acceptWithoutCompanyRow, bool byEmail) {
  FindUserResult result;
  FileDesc2* users = user.get_fnr();
  if (!Usable(users)) return result;
  const std::string code = FieldText(user, "Code");
  const std::string address = FieldText(user, "LoginEmailAddr");
  FileDesc2* globals = NameToVc(ggp, "GlobalUserVc");
  int16_t count = 0;
  bool globalFound = false;
  record global(Usable(globals) ? globals : users);
  if (Usable(globals)) {
    if (byEmail) {
      count = CountOpen(globals, "LoginEmailAddr", address);
      if (count == 0) count = CountOpen(globals, "emailAddr", address);
      if (count >= 1) {
        if (ReadByField(globals, "LoginEmailAddr", address, global)) {
          globalFound = true;
        } else if (ReadByField(globals, "emailAddr", address, global)) {
          TakeLoginAddress(globals, global, address);
          globalFound = true;
        }
      }
    } else if (FindUserByCode(code, global, true)) {
      TakeLoginAddress(globals, global, FieldText(global, "emailAddr"));
      count = 1;
      globalFound = true;
    } else {
      result.found = FindUserByCode(code, user, false);
      return result;
    }
  }
  if (globalFound) {
    record local(users);
    if (FindUserByCode(FieldText(global, "Code"), local, false)) user = local;
    else user = record(users);
    result.global = true;
    bool accepted = acceptWithoutCompanyRow || global.count_rows() == 0;
    int16_t startLevel = HasField(global, "StartLevel") ? global.get_integer("StartLevel") : 0;
    std::string group = FieldText(global, "AccessGroup");
    const std::string company = CurrentCompanyCode();
    for (int i = 0; i < global.count_rows(); i++) {
      row r(globals);
      global.get_row(i, r);
      hstring h;
      r.get_string("CompCode", h);
      if (ToStd(h) != company) continue;
      accepted = true;
      startLevel = r.get_integer("StartLevel");
      r.get_string("AccessGroup", h);
      if (h.length() > 0) group = ToStd(h);
      break;
    }
    if (accepted) {
      CopyGlobalUser(global, group, startLevel, user);
      result.found = true;
      result.count = count;
      return result;
    }
  }
  if (byEmail) {
    count = int16_t(count + CountOpen(users, "LoginEmailAddr", address));
    if (count == 0) count = CountOpen(users, "emailAddr", address);
    result.count = count;
    if (count == 0) return result;
    record r(users);
    if (ReadByField(users, "LoginEmailAddr", address, r)) {
      user = r;
      result.found = true;
    } else if (ReadByField(users, "emailAddr", address, r)) {
      TakeLoginAddress(users, r, address);
      user = r;
      result.found = true;
    }
    return result;
  }
  result.count = count;
  record local(users);
  result.found = FindUserByCode(code, local, false);
  if (result.found) user = local;
  return result;
}

FindUserResult FindTheUser2(record& user, bool acceptWithoutCompanyRow, bool byEmail) {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) return Do_FindTheUser(user, acceptWithoutCompanyRow, byEmail);
  FindUserResult result;
  FileDesc2* reg = NameToVc(ggp, "UserVc");
  if (!reg || reg->recLength <= 0) return result;
  StartMessage();
  m4area* body = NewM4Area();
  ROSendPost(body, reg, user.get_dpr());
  ROSendInt(body, acceptWithoutCompanyRow ? 1 : 0);
  ROSendInt(body, byEmail ? 1 : 0);
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(mpFindTheUser, body, &reply);
  FreeM4Area(body);
  if (status == msgOK && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    const bool found = in.get_bool() != 0;
    record got(reg);
    const bool read = in.get_post(reg, got.get_dpr(), 1);
    const bool global = in.get_bool() != 0;
    const int16_t count = in.get_int();
    if (read && in.complete()) {
      user = got;
      result.found = found;
      result.global = global;
      result.count = count;
    }
  }
  if (reply) m4free(reply);
  (void)EndMessage();
  return result;
}
