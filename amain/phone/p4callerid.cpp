#include "phone/p4callerid.h"

#include <cstdlib>
#include <cstring>

#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4blocks.h"
#include "records/m4companies.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "users/m4access.h"
#include "users/m4session.h"
#include "users/u4finduser.h"

namespace {

std::string Cut(const std::string& s, size_t n) { return s.size() > n ? s.substr(0, n) : s; }

std::string BlockText(const char* block, const char* field, size_t width) {
  hstring h;
  if (!M4BlockGetText(GetThreadCompno(), block, field, h)) return std::string();
  return Cut(std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0)), width);
}

bool AllDigits(const std::string& s) {
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// The thread's company for a look-up, restored on every way out.
struct CompanySwitch {
  int saved = -1;
  void to(int company) {
    if (saved < 0) saved = GetThreadCompno();
    SetServCompany(company);
  }
  ~CompanySwitch() {
    if (saved >= 0) SetServCompany(saved);
  }
};

thread_local ContactsLookupOnce* t_contactsOnce = nullptr;

FileDesc2* Contacts() {
  FileDesc2* cu = ContactsRegister();
  return cu && cu->recLength > 0 ? cu : nullptr;
}

// The first contact whose key holds the value exactly.
bool ReadBy(record& contact, const char* key, const char* field, const std::string& value) {
  FileDesc2* cu = contact.get_fnr();
  if (!cu || value.empty() || !HasField(contact, field) || !KeyExists(cu, key)) return false;
  contact.clear();
  SetFieldText(contact, field, Cut(value, 255));
  return m4_ReadFirstCKey(cu, key, contact.get_dpr(), 1, kIxExact);
}

bool ReadContactByCode(record& contact, const std::string& code) {
  FileDesc2* cu = contact.get_fnr();
  if (!cu || code.empty()) return false;
  contact.clear();
  SetFieldText(contact, "Code", Cut(code, 20));
  return m4_ReadFirstLPMain(cu, contact.get_dpr(), 1, kIxExact, nullptr, nullptr);
}

}  // namespace

ContactsLookupOnce::ContactsLookupOnce() : outer_(t_contactsOnce) { t_contactsOnce = this; }

ContactsLookupOnce::~ContactsLookupOnce() { t_contactsOnce = outer_; }

FileDesc2* ContactsRegister() {
  ContactsLookupOnce* once = t_contactsOnce;
  if (!once) return NameToVc(gdefsp, "CUVc");
  if (!once->known_) {
    once->register_ = NameToVc(gdefsp, "CUVc");
    once->known_ = true;
  }
  return once->register_;
}

bool NormalizePhoneNumberWithSettings(const std::string& number, std::string* out, const DialSettings& given) {
  out->clear();
  DialSettings s;
  if (given.empty()) {
    s.intPrefix = BlockText("CompPhonePrefsBlock", "IntPrefix", 4);
    s.countryCode = BlockText("CompPhonePrefsBlock", "CountryCode", 4);
    s.defAreaCode = BlockText("CompPhonePrefsBlock", "DefAreaCode", 4);
    s.skipDigit = BlockText("CompPhonePrefsBlock", "SkipDigit", 4);
  } else {
    s.intPrefix = Cut(given.intPrefix, 5);
    s.countryCode = Cut(given.countryCode, 5);
    s.defAreaCode = Cut(given.defAreaCode, 10);
    s.skipDigit = Cut(given.skipDigit, 5);
  }
  const std::string& p = s.intPrefix;
  std::string result;
  result.reserve(number.size() + 16);
  bool noDigitYet = true, plusSeen = false;
  for (size_t i = 0; i < number.size(); i++) {
    const char c = number[i];
    if (c == ' ' || c == '-' || c == '/') continue;
    if (c == '+') {
      if (!noDigitYet || plusSeen) return false;
      plusSeen = true;
      result += p;
      noDigitYet = false;
      continue;
    }
    if (c < '0' || c > '9') return false;
    if (noDigitYet) {
      bool prefixMatch = true;
      for (size_t k = 0; k < p.size() && k < number.size(); k++) {
        const char n = number[k];
        if (n >= '0' && n <= '9' && n != p[k]) prefixMatch = false;
      }
      if (prefixMatch) {
        result += c;
      } else {
        result += p;
        result += s.countryCode;
        if (!s.skipDigit.empty() && c != s.skipDigit[0]) {
          result += s.defAreaCode;
          result += c;
        }
      }
      noDigitYet = false;
      continue;
    }
    result += c;
  }
  *out = result;
  return true;
}

bool NormalizePhoneNumber(const std::string& number, std::string* out) {
  return NormalizePhoneNumberWithSettings(number, out, DialSettings());
}

bool LookupNormalizedPhoneNumber(record& contact, const std::string& normalized, int16_t company,
                                 int16_t* outCompany) {
  if (outCompany) *outCompany = -1;
  FileDesc2* index = NameToVc(gdefsp, "NormPhoneNumVc");
  if (!index || index->recLength <= 0 || normalized.empty()) return false;
  record entry(index);
  SetFieldText(entry, "NormNum", Cut(normalized, 60));
  SetFieldText(entry, "CompCode", std::to_string(company));
  if (m4_ReadFirstLPMain(index, entry.get_dpr(), 2, kIxExact, nullptr, nullptr) &&
      ReadContactByCode(contact, FieldText(entry, "CustCode"))) {
    if (outCompany) *outCompany = company;
    return true;
  }
  entry.clear();
  SetFieldText(entry, "NormNum", Cut(normalized, 60));
  if (!m4_ReadFirstLPMain(index, entry.get_dpr(), 1, kIxExact, nullptr, nullptr)) return false;
  const std::string other = FieldText(entry, "CompCode");
  if (!AllDigits(other) || other.size() > 5) return false;
  const int otherCompany = std::atoi(other.c_str());
  bool found = false;
  {
    CompanySwitch sw;
    sw.to(otherCompany);
    found = ReadContactByCode(contact, FieldText(entry, "CustCode"));
  }
  if (found && outCompany) *outCompany = int16_t(otherCompany);
  return found;
}

bool GetCallerContactRecWithSettings(const std::string& number, record& contact, int16_t company,
                                     const DialSettings& settings, std::string* matched,
                                     const std::string& alternative, int16_t* outCompany) {
  if (outCompany) *outCompany = -1;
  std::string scratch;
  if (!matched) matched = &scratch;
  if (!CurDBisOpen() || number.empty() || !contact.get_fnr()) return false;
  std::string normalized;
  if (!NormalizePhoneNumberWithSettings(number, &normalized, settings)) normalized = number;
  if (!normalized.empty() && LookupNormalizedPhoneNumber(contact, normalized, company, outCompany)) {
    *matched = normalized;
    return true;
  }
  if (!alternative.empty() && LookupNormalizedPhoneNumber(contact, alternative, company, outCompany)) {
    *matched = alternative;
    return true;
  }
  *matched = number;
  static const char* const kFields[][2] = {{"AltPhone", "AltPhone"}, {"Mobile", "Mobile"},
                                           {"SkypeName", "SkypeName"}, {"AllPhones", "Phone"},
                                           {"SIPCode", "SIPCode"},     {"Extension", "Extension"}};
  for (const auto& f : kFields)
    if (ReadBy(contact, f[0], f[1], number)) return true;
  if (!alternative.empty()) {
    *matched = alternative;
    if (ReadBy(contact, "SIPCode", "SIPCode", alternative)) return true;
  }
  matched->clear();
  return false;
}

bool GetCallerContactRec(const std::string& number, record& contact, int16_t company, int16_t* outCompany) {
  return GetCallerContactRecWithSettings(number, contact, company, DialSettings(), nullptr, std::string(),
                                         outCompany);
}

bool Do_IdentifyCallerWithSettings(const std::string& number, std::string* code, std::string* name,
                                   const DialSettings& settings, std::string* matched,
                                   const std::string& alternative) {
  std::string scratch;
  if (!matched) matched = &scratch;
  if (code) code->clear();
  if (name) name->clear();
  FileDesc2* cu = Contacts();
  bool found = false;
  // A session whose user may not see the contacts learns none of them by
  // a number (the server answers its clients' identification requests
  // here).
  const m4_slot_id slot = GetThreadSlotno();
  if (slot >= 0 && SlotRegisterAccess(slot, "CUVc") >= kAccessNone) cu = nullptr;
  // Without a number nothing can be found: no company is switched to.
  if (cu && !number.empty()) {
    CompanySwitch sw;
    int16_t company = -1;
    if (CompanyProgMode(GetThreadCompno(), 0) == 0) {
      const int main = std::atoi(BlockText("GlobalCRMBlock", "MainCRMCompany", 20).c_str());
      if (main > 0) {
        sw.to(main);
        company = int16_t(main);
      }
    }
    // Nor without the (company's) database: no record is made for it.
    if (CurDBisOpen()) {
      record contact(cu);
      found = GetCallerContactRecWithSettings(number, contact, company, settings, matched, alternative, nullptr);
      if (found) {
        if (code) *code = FieldText(contact, "Code");
        if (name) *name = FieldText(contact, "Name");
      }
    }
  }
  if (!found) matched->clear();
  return found;
}

bool IdentifyCallerWithSettings(const std::string& number, std::string* code, std::string* name,
                                const DialSettings& settings, std::string* matched,
                                const std::string& alternative) {
  // A client of a remote server has no contacts of its own to search; the
  // server's answer to request 109 is what its phone window shows, and
  // the window asks for it itself. Here the local contacts decide.
  return Do_IdentifyCallerWithSettings(number, code, name, settings, matched, alternative);
}

bool UsersContactName(const std::string& userCode, std::string* name) {
  name->clear();
  FileDesc2* cu = Contacts();
  if (!cu || userCode.empty()) return false;
  record card(cu);
  if (!GetUsersContactCard(userCode, false, card, nullptr)) return false;
  *name = FieldText(card, "Name");
  return true;
}

bool ContactPropertyAllowed(const std::string& field) {
  static const char* const kAllowed[] = {"Name",    "Phone",   "AltPhone",  "Mobile",   "Fax",
                                         "eMail",   "wwwAddr", "SIPCode",   "SkypeName", "BirthDate"};
  for (const char* f : kAllowed)
    if (field == f) return true;
  return false;
}

bool Do_UpdateContactByCallerId(const std::string& number, const std::string& field, const std::string& value) {
  if (!ContactPropertyAllowed(field)) {
    std::string shown;
    for (char c : Cut(field, 40)) shown += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    LogCText(("Contact property " + shown + " refused: not a field a phone may set").c_str(), kVerbSilent, nullptr);
    return false;
  }
  FileDesc2* cu = Contacts();
  if (!cu || number.empty()) {
    std::string shown;
    for (char c : Cut(number, 40)) shown += (static_cast<unsigned char>(c) < 0x20) ? '?' : c;
    LogCText(("Contact field " + field + " of " + shown + " not stored: " +
              (cu ? "no number given" : "there is no contact register"))
                 .c_str(),
             kVerbSilent, nullptr);
    return false;
  }
  record contact(cu);
  int16_t company = -1;
  bool exists = GetCallerContactRec(number, contact, int16_t(GetThreadCompno()), &company);
  // A session's device writes only what its user may write: a contact
  // made takes the right to add contacts, a contact found the right to
  // change them.
  if (const m4_slot_id slot = GetThreadSlotno(); slot >= 0) {
    const int level = SlotRegisterLevel(slot, "CUVc");
    if (level == kAccessNone || !(exists ? AccessLevelAllowsChange(level) : AccessLevelAllowsInsert(level))) {
      LogCText(("Contact field " + field + " not stored: session slot " + std::to_string(slot) + " may not " +
                (exists ? "change" : "add") + " contacts (access level " + std::to_string(level) + ")")
                   .c_str(),
               kVerbSilent, nullptr);
      return false;
    }
  }
  record before(cu);
  if (exists) {
    before.copy(contact);
  } else {
    contact.clear();
    m4_NewPost(cu, contact.get_dpr());
    SetFieldText(contact, "Name", Cut(number, 60));
    int32_t id = -1;
    int16_t error = 0;
    if (!m4_InsertPost1(cu, contact.get_dpr(), &id, &error, -1)) {
      LogCText("A contact for a caller could not be made", kVerbSilent, nullptr);
      return false;
    }
    before.copy(contact);
  }
  if (field == "BirthDate") {
    SetFieldText(contact, field.c_str(), Cut(value, 20));
  } else {
    SetFieldText(contact, field.c_str(), Cut(value, 255));
  }
  const std::string user = CurSlotUser();
  if (!user.empty()) {
    std::string books = FieldText(contact, "AddressBooks");
    bool member = false;
    size_t at = 0;
    while (at <= books.size()) {
      const size_t comma = books.find(',', at);
      const std::string one = books.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
      if (one == user) member = true;
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    if (!member) {
      const std::string grown = books.empty() ? user : books + "," + user;
      if (grown.size() <= 255) SetFieldText(contact, "AddressBooks", grown);
    }
  }
  int16_t error = 0;
  return m4_UpdatePostID4(cu, contact.get_dpr(), before.get_dpr(), &error, -1);
}
