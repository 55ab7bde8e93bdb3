#include "users/u4finduser.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4companies.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "users/m4session.h"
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
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
    if (SameIgnoringCase(FieldText(r, field), address) && (!HasField(r, "Closed") || r.get_integer("Closed") == 0))
      count++;
  }
  return count;
}

// The first user whose field is exactly the value.
bool ReadByField(FileDesc2* reg, const char* field, const std::string& value, record& out) {
  record r(reg);
  if (value.empty() || !HasField(r, field)) return false;
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &positionRecid)) {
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
  FileDesc2* globals = NameToVc(gdefsp, "GlobalUserVc");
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
  FileDesc2* reg = NameToVc(gdefsp, "UserVc");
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

bool FindUser(const std::string& code, record& user) {
  if (code.empty()) return false;
  SetFieldText(user, "Code", code);
  return FindTheUser2(user, true, false).found;
}

bool FindGlobalUserMainCRMCompany(const std::string& code, int16_t* company) {
  if (company) *company = -1;
  FileDesc2* reg = NameToVc(gdefsp, "GlobalUserVc");
  if (!Usable(reg) || code.empty()) return false;
  record g(reg);
  SetFieldText(g, "Code", code);
  if (!m4_ReadFirstLPMain(reg, g.get_dpr(), 1, 1, nullptr, nullptr) || FieldText(g, "Code") != code) return false;
  if (company) *company = int16_t(std::atoi(FieldText(g, "MainCRMCompany").substr(0, 20).c_str()));
  return true;
}

std::string GetUserLangCode(const record& user) {
  std::string lang = FieldText(user, "LangCode");
  if (lang.empty()) {
    hstring company;
    if (M4BlockGetText(GetThreadCompno(), "CYBlock", "LangCode", company)) lang = ToStd(company);
  }
  return lang;
}

bool FindMailboxUser(const std::string& address, record& user) {
  FileDesc2* reg = NameToVc(gdefsp, "ConfVc");
  if (!Usable(reg) || address.empty()) return false;
  record box(reg);
  if (!HasField(box, "AddrName") || !HasField(box, "AddrCode")) return false;
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, box.get_dpr(), 0, true, &position, &positionRecid)) {
    if (FieldText(box, "AddrName") != address) continue;
    SetFieldText(user, "Code", FieldText(box, "AddrCode"));
    return FindTheUser2(user, false, false).found;
  }
  return false;
}

namespace {
// The "CUVc" record whose field equals the key.
bool ReadCustomerBy(const char* field, const std::string& key, record& customer) {
  FileDesc2* reg = NameToVc(gdefsp, "CUVc");
  if (!Usable(reg) || key.empty()) return false;
  record c(reg);
  if (!HasField(c, field)) return false;
  if (std::string(field) == "Code") {
    SetFieldText(c, "Code", key);
    if (!m4_ReadFirstLPMain(reg, c.get_dpr(), 1, 1, nullptr, nullptr) || FieldText(c, "Code") != key) return false;
    customer = c;
    return true;
  }
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, c.get_dpr(), 0, true, &position, &positionRecid)) {
    if (FieldText(c, field) == key) {
      customer = c;
      return true;
    }
  }
  return false;
}

std::string GlobalUserField(const std::string& code, const char* field) {
  FileDesc2* reg = NameToVc(gdefsp, "GlobalUserVc");
  if (!Usable(reg) || code.empty()) return std::string();
  record g(reg);
  SetFieldText(g, "Code", code);
  if (!m4_ReadFirstLPMain(reg, g.get_dpr(), 1, 1, nullptr, nullptr) || FieldText(g, "Code") != code) return std::string();
  return FieldText(g, field);
}
}  // namespace

bool GetUsersContactCard(const std::string& key, bool byMailbox, record& customer, int16_t* company) {
  hstring text;
  int16_t n = -1;
  if (M4BlockGetText(GetThreadCompno(), "GlobalCRMBlock", "UserContactCompany", text) && text.length() > 0) {
    n = int16_t(std::atoi(ToStd(text).substr(0, 20).c_str()));
  } else if (!byMailbox && !GlobalUserField(key, "MainCRMCompany").empty()) {
    n = int16_t(std::atoi(GlobalUserField(key, "MainCRMCompany").substr(0, 100).c_str()));
  }
  if (n == -1 && M4BlockGetText(GetThreadCompno(), "GlobalCRMBlock", "MainCRMCompany", text) && text.length() > 0)
    n = int16_t(std::atoi(ToStd(text).substr(0, 20).c_str()));
  const int saved = GetThreadCompno();
  if (n >= 1) SetThreadCompno(n);
  std::string searchKey = byMailbox ? key.substr(0, 100) : key;
  FileDesc2* users = NameToVc(gdefsp, "UserVc");
  bool found = false;
  if (Usable(users)) {
    record user(users);
    const bool known = byMailbox ? FindMailboxUser(searchKey, user) : FindUser(searchKey, user);
    std::string cust = GlobalUserField(key, "CustCode");
    if (cust.empty() && known) cust = FieldText(user, "CustCode");
    if (!cust.empty()) {
      found = ReadCustomerBy("Code", cust, customer);
    } else {
      found = ReadCustomerBy(byMailbox ? "Name" : "Code", searchKey, customer);
    }
  } else {
    found = ReadCustomerBy(byMailbox ? "Name" : "Code", searchKey, customer);
  }
  if (n >= 1) SetThreadCompno(saved);
  if (found && company) *company = n;
  return found;
}

int32_t GetUserSerNr(const char* registerName) {
  static const struct {
    const char* reg;
    int index;
  } kSeries[] = {{"ORVc", 0},    {"SHVc", 1},  {"IVVc", 2},     {"PUVc", 3},      {"IPVc", 4},
                 {"TRVc", 5},    {"VIVc", 6},  {"OPVc", 7},     {"CLInVc", 8},    {"CLOutVc", 9},
                 {"IVCashVc", 10}, {"RestAccVc", 13}, {"POVc", 14}};
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || !registerName || SlotUsage(slot) == kSlotFree) return -1;
  for (const auto& s : kSeries)
    if (std::string(registerName) == s.reg) return GetSlotLastNumbers(slot).value[s.index];
  return -1;
}

void RecordCopyField(const record& from, const char* fromField, record& to, const char* toField) {
  if (HasField(from, fromField) && HasField(to, toField)) SetFieldText(to, toField, FieldText(from, fromField));
}
