#include "records/m4companyfmt.h"

#include <cstring>
#include <string>

#include "platform/osdefaults.h"
#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "base/m4langstate.h"
#include "base/m4log.h"
#include "defs/d8dict.h"
#include "defs/d8langtable.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "records/m4blockcache.h"
#include "records/m4convert.h"
#include "records/m4fields.h"
#include "records/m4record.h"
#include "records/m4setvalues.h"
#include "records/m4rechooks.h"

namespace {

// A field of a loaded block by name: 0 or empty when the block or the
// field is missing.
int32_t BlockNumber(const BlockDesc* block, const void* data, const char* name) {
  const int n = block && data ? BlockFieldNumber(block, name) : -1;
  if (n < 0) return 0;
  const FieldDesc& f = BlockFields(block)[n];
  const char* at = static_cast<const char*>(data) + f.fo;
  switch (f.type) {
    case M4Int: case M4Mark: case M4Set: {
      int16_t v;
      std::memcpy(&v, at, 2);
      return v;
    }
    case M4Long: case M4NLong: {
      int32_t v;
      std::memcpy(&v, at, 4);
      return v;
    }
    case M4Bool: return *reinterpret_cast<const uint8_t*>(at);
    default: return 0;
  }
}

std::string BlockText(const BlockDesc* block, const void* data, const char* name) {
  const int n = block && data ? BlockFieldNumber(block, name) : -1;
  if (n < 0) return {};
  const FieldDesc& f = BlockFields(block)[n];
  hstring out;
  M4DToHStr(static_cast<const char*>(data) + f.fo, M4Type(f.type), short(f.length), out, 0);
  return std::string(out.data() ? out.data() : "", size_t(out.length()));
}

// The first character of a text, whole: a UTF-8 character is never split
// (a separator of three bytes or less fits the thread's format).
std::string FirstChar(const std::string& text) {
  if (text.empty()) return {};
  const unsigned char lead = static_cast<unsigned char>(text[0]);
  size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
  if (n > text.size() || n > 3) return {};
  return text.substr(0, n);
}

void SetSep(unsigned char* slot, const std::string& text) {
  const std::string c = FirstChar(text);
  slot[0] = uint8_t(c.size());
  std::memcpy(slot + 1, c.data(), c.size());
}

// The company entry's byte: the character when it is one ASCII byte, else
// the default.
char EntryByte(const std::string& text, char fallback) {
  const std::string c = FirstChar(text);
  return c.size() == 1 ? c[0] : fallback;
}

struct Formats {
  std::string decimalPt, thousSep, dateSep;
  int16_t dateOrder = 0, zeroDay = 0, zeroMonth = 0, century = 0;
  uint8_t thousSepf = 0;
};

Formats FromBlock(const BlockDesc* block, const void* data) {
  Formats f;
  f.decimalPt = BlockText(block, data, "decimalPt");
  f.thousSep = BlockText(block, data, "thousSep");
  f.dateSep = BlockText(block, data, "dateSep");
  f.dateOrder = int16_t(BlockNumber(block, data, "DateOrder"));
  f.zeroDay = int16_t(BlockNumber(block, data, "LeadingZDay"));
  f.zeroMonth = int16_t(BlockNumber(block, data, "LeadingZMonth"));
  f.century = int16_t(BlockNumber(block, data, "LeadingCentury"));
  return f;
}

void ToThread(const Formats& f) {
  m4LangState* state = CurrentLangState();
  if (!state) return;
  SetSep(state->decimalPt, f.decimalPt);
  SetSep(state->thousSep, f.thousSep);
  SetSep(state->dateSep, f.dateSep);
  state->dateOrder = f.dateOrder;
  state->dayLeadingZero = f.zeroDay;
  state->monthLeadingZero = f.zeroMonth;
  state->centuryShown = f.century;
  state->thousSepf = f.thousSepf;
}

const void* Loaded(const char* name, const BlockDesc** desc) {
  *desc = NameToBlock(name);
  return *desc ? BlockLoad(*desc) : nullptr;
}

void SelectLanguage(const std::string& code) {
  (void)gRecordsHooks.setCurrentLanguage(code.c_str(), int(code.size()), false);
  LangStructType* lang = FindLangTable(code.c_str(), false, true, true);
  if (!lang) return;
  SetThreadLangStruct(lang);
  SetThreadCurLangStruct(lang);
}

}  // namespace

namespace {

// The change actions run before the block's new data reaches the cache:
// the changed block's data is passed in place of the cached copy.
void LoadFormats(const void* sysChanged, const void* clientChanged) {
  const BlockDesc *sys, *module, *client;
  const void* sysData = Loaded("SysFormatBlock", &sys);
  const void* moduleData = Loaded("ModuleBlock", &module);
  const void* clientData = Loaded("ClientFormatBlock", &client);
  if (sysChanged) sysData = sysChanged;
  if (clientChanged) clientData = clientChanged;
  Formats company = FromBlock(sys, sysData);
  company.thousSepf = uint8_t(BlockNumber(module, moduleData, "thousSepf"));
  Formats thread = company;
  const int compno = GetThreadCompno();
  if (compno > 0 && IsLoggedIn()) {
    if (BlockNumber(client, clientData, "UseClientFormat") != 0) {
      thread = FromBlock(client, clientData);
      thread.thousSepf = uint8_t(BlockNumber(client, clientData, "thousSepf"));
    }
    record user;
    if (gRecordsHooks.getCurUser(user) && user.field_number("UserEditCtlf") >= 0 && user.get_integer("UserEditCtlf") != 0) {
      auto text = [&](const char* name) {
        if (user.field_number(name) < 0) return std::string();
        hstring h;
        user.get_string(name, h);
        return std::string(h.data() ? h.data() : "", size_t(h.length()));
      };
      auto number = [&](const char* name) { return user.field_number(name) < 0 ? 0 : int(user.get_integer(name)); };
      thread.dateSep = text("DateSep");
      thread.decimalPt = text("DecimalPt");
      thread.thousSep = text("ThousandSep");
      thread.dateOrder = int16_t(number("DateOrder"));
      thread.century = int16_t(number("LeadingCentury"));
      thread.zeroDay = int16_t(number("LeadingZDay"));
      thread.zeroMonth = int16_t(number("LeadingZMonth"));
      thread.thousSepf = uint8_t(number("thousSepf"));
    }
  }
  ToThread(thread);
  if (CompanyProgMode(compno, 1) != 3) {
    CompanyFormat entry;
    entry.dateOrder = company.dateOrder;
    entry.leadingCentury = company.century;
    entry.leadingZeroDay = company.zeroDay;
    entry.leadingZeroMonth = company.zeroMonth;
    entry.decimalPt = EntryByte(company.decimalPt, '.');
    entry.thousSep = EntryByte(company.thousSep, ' ');
    entry.dateSep = EntryByte(company.dateSep, '/');
    SetCompanyFormat(compno, entry);
  }
}

}  // namespace

void LoadCompanyDateFormat() { LoadFormats(nullptr, nullptr); }

bool UILanguageCodeValid(const std::string& code) {
  if (code.empty() || code.size() > 7) return false;
  bool any = false;
  for (int pos = 0; pos < 1000; pos++) {
    unsigned char text[256];
    int value = 0;
    GetSetFromNr(619, pos, text, &value);
    if (text[0] == 0) break;
    any = true;
    if (std::string(reinterpret_cast<const char*>(text + 1), text[0]) == code) return true;
  }
  if (any) return false;
  if (code.size() != 3) return false;
  for (char c : code)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

void SetMainLanguage(bool useMain) {
  const BlockDesc *userBlock, *mainBlock;
  const void* userData = Loaded("UserLanguageBlock", &userBlock);
  const void* mainData = Loaded("MainLanguageBlock", &mainBlock);
  std::string user = BlockText(userBlock, userData, "Language").substr(0, 5);
  const std::string main = BlockText(mainBlock, mainData, "Language").substr(0, 5);
  if (!user.empty() && !UILanguageCodeValid(user)) {
    LogCText(("UserLanguageBlock: language code \"" + user + "\" refused, ENG used").c_str(), kVerbSilent, nullptr);
    user = "ENG";
  }
  if (user.empty() && main.empty()) {
    const std::string device = OSGetDeviceLanguage();
    // A language is installed when no object of it is missing.
    if (!device.empty() && gRecordsHooks.missingLanguageObjects(device, false).empty()) user = device.substr(0, 5);
  }
  if (!user.empty()) {
    SelectLanguage(user);
  } else if (useMain && !main.empty()) {
    SelectLanguage(main);
  }
}

int16_t SetTempCompany(int16_t windowCompany) {
  const int16_t former = int16_t(GetThreadCompno());
  if (windowCompany != former) SetServCompany(windowCompany);
  return former;
}

void ResetTempCompany(int16_t company) { SetServCompany(company); }

int16_t SetTempCompNr(int16_t company) {
  const int16_t former = int16_t(GetThreadCompno());
  if (company != former) SetThreadCompno(company);
  return former;
}

void OnSysFormatBlockChange(const BlockDesc*, const void* data) {
  const int compno = GetThreadCompno();
  if (compno <= 0 || gbasep->importRunning) return;
  // A client company that uses the machine's formats keeps them.
  const BlockDesc* client;
  const void* clientData = Loaded("ClientFormatBlock", &client);
  if (CompanyProgMode(compno, 0) == 3 && BlockNumber(client, clientData, "UseClientFormat") != 0) return;
  LoadFormats(data, nullptr);
}

void OnClientFormatBlockChange(const BlockDesc* block, const void* data) {
  if (GetThreadCompno() <= 0 || gbasep->importRunning) return;
  if (BlockNumber(block, data, "UseClientFormat") != 0) LoadFormats(nullptr, data);
}
