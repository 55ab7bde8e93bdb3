#include "links/l4phonecalls.h"

#include <algorithm>
#include <cstring>
#include <vector>
#include <initializer_list>
#include <optional>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "base/m4thread.h"
#include "client/m4switch.h"
#include "compiler/q4areacall.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4desc.h"
#include "engine/d4types.h"
#include "records/m4fields.h"
#include "phone/p4callerid.h"
#include "phone/p4callnotify.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "values/m4numtext.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
#include "records/m4companies.h"

namespace {

hstring CallText(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int32_t(s.size()));
  return h;
}

// The first non-empty value of the fields of the named block, cut to
// limit bytes; the block is opened once, at its first field it has.
std::string BlockText(const char* blockName, std::initializer_list<const char*> fields, size_t limit) {
  BlockDesc* desc = NameToBlock(blockName);
  if (!desc) return {};
  std::optional<block> settings;
  for (const char* field : fields) {
    if (BlockFieldNumber(desc, field) < 0) continue;
    if (!settings) settings.emplace(desc, true);
    hstring t;
    settings->get_string(field, t);
    const size_t length = t.data() ? std::min(size_t(std::max(int(t.length()), 0)), limit) : 0;
    std::string text(t.data() ? t.data() : "", length);
    if (!text.empty()) return text;
  }
  return {};
}

// The CRM company's code of the settings: "UserContactCompany", else
// "MainCRMCompany" of "GlobalCRMBlock" (20 bytes).
std::string CompanyCode() { return BlockText("GlobalCRMBlock", {"UserContactCompany", "MainCRMCompany"}, 20); }

// Switches the thread to the CRM company of the settings for its life.
class CrmCompany {
 public:
  CrmCompany() {
    const std::string code = CompanyCode();
    if (code.empty()) return;
    unsigned char p[32];
    p[0] = uint8_t(code.size());
    std::memcpy(p + 1, code.data(), code.size());
    const int32_t company = StrToLongInt(p);
    if (company < 1) return;
    former_ = int16_t(GetThreadCompno());
    if (company == former_) return;
    switched_ = SetCompanyWithoutLogin(int16_t(company));
  }
  ~CrmCompany() {
    if (switched_) (void)SetCompanyWithoutLogin(former_);
  }
  CrmCompany(const CrmCompany&) = delete;
  CrmCompany& operator=(const CrmCompany&) = delete;

 private:
  int16_t former_ = 0;
  bool switched_ = false;
};

std::string TextField(FileDesc2* reg, void* image, const char* field) {
  if (F4FieldNumber(reg, field, 0) < 0) return {};
  record r(reg, image, nullptr);
  hstring t;
  r.get_string(field, t);
  r.abandon();
  return std::string(t.data() ? t.data() : "", size_t(t.length()));
}

// The first record of the register in main-key order whose "CustCode" is
// the contact code; its "Code" or empty.
std::string UserOfContact(const char* regName, const std::string& contact) {
  FileDesc2* reg = NameToVc(gdefsp, regName);
  if (!reg || F4FieldNumber(reg, "CustCode", 0) < 0 || F4FieldNumber(reg, "Code", 0) < 0) return {};
  ScopedImage image(reg);
  if (!image.get()) return {};
  int32_t position = -1, positionRecid = -1;
  while (m4_LoopMain(reg, image.get(), 0, true, &position, &positionRecid)) {
    if (TextField(reg, image.get(), "CustCode") == contact) return TextField(reg, image.get(), "Code");
  }
  return {};
}

// The user behind the parties: user code and the user's contact code.
void FindCallUser(const std::string& a, const std::string& b, std::string* user, std::string* userContact) {
  user->clear();
  userContact->clear();
  FileDesc2* cu = ContactsRegister();
  if (!cu) return;
  ScopedImage image(cu);
  if (!image.get()) return;
  const struct {
    const char* field;
    const std::string* value;
  } tries[] = {{"SIPCode", &a}, {"SIPCode", &b}, {"Extension", &a}, {"Extension", &b}};
  for (const auto& t : tries) {
    if (t.value->empty()) continue;
    if (!LookForUser(image.get(), t.field, t.field, *t.value)) continue;
    const std::string contact = TextField(cu, image.get(), "Code");
    std::string code = UserOfContact("GlobalUserVc", contact);
    if (code.empty()) code = UserOfContact("UserVc", contact);
    if (code.empty()) return;
    *user = code;
    *userContact = contact;
    return;
  }
}

// A party as its first 255 bytes; copied into cut only when longer.
const std::string& PartyCut(const std::string& party, std::string* cut) {
  return party.size() > 255 ? (*cut = party.substr(0, 255)) : party;
}

// Tells the session found for the (cut) party about the call; see
// NotifyClientAboutPhoneCall.
int32_t NotifyParty(const std::string& p, int32_t session, const std::string& other, int32_t skip,
                    const std::string& number, bool inbound, int32_t serial, int16_t value, int16_t status,
                    int16_t type) {
  if (p.empty()) return -1;
  if (gSingleUserTelephony && (p == CurSlotSIPCode() || p == CurSlotPhoneCode())) {
    SkypeInboundCall(other, number, status, inbound, serial, value, 0);
    return -1;
  }
  if (session < 0) return -1;
  if (!InServerModule() && !gSingleUserTelephony) {
    SkypeInboundCall(other, number, status, inbound, serial, value, 0);
    return session;
  }
  if (session != skip) (void)SendNotifyPhoneCall(session, other, number, inbound, serial, value, status, type);
  return session;
}

// Both parties, their sessions found in one walk: the second is not told
// again when it is the first's session.
void NotifyBoth(const std::string& a, const std::string& b, const std::string& number, int32_t serial,
                int16_t value, int16_t status, int16_t type) {
  // No session a party could match and no local telephony user: nobody
  // is told (NotifyParty does nothing for a party without a session).
  if (!gSingleUserTelephony && !AnyCallPartySession()) return;
  std::string cutA, cutB;
  const std::string& pa = PartyCut(a, &cutA);
  const std::string& pb = PartyCut(b, &cutB);
  int32_t sessionA = -1, sessionB = -1;
  FindSessionsFromPartyCodes(pa, pb, &sessionA, &sessionB);
  const int32_t s = NotifyParty(pa, sessionA, b, -1, number, true, serial, value, status, type);
  (void)NotifyParty(pb, sessionB, a, s, number, false, serial, value, status, type);
}

}  // namespace

int32_t NotifyClientAboutPhoneCall(const std::string& party, const std::string& other, int32_t skip,
                                   const std::string& number, bool inbound, int32_t serial, int16_t value,
                                   int16_t status, int16_t type) {
  std::string cut;
  const std::string& p = PartyCut(party, &cut);
  return NotifyParty(p, p.empty() ? -1 : FindSessionFromPartyCode(p), other, skip, number, inbound, serial, value,
                     status, type);
}

int32_t PhoneCallDetected3(const std::string& a, const std::string& b, const std::string& number, int16_t idType,
                           int16_t* value, int16_t type, const std::string& extra, const std::string& channel,
                           const std::string& exchange) {
  StartCallRecording(exchange, channel);
  int32_t serial = -1;
  // The user, the contact and the CRM company serve the two hooks only:
  // without either of them the call is not looked up.
  glExecType* const exec = GetThreadExec();
  if (exec &&
      (QslRoutineDefined("ServerMakeActOutgoingPhoneCall") || QslRoutineDefined("ServerOnPhoneCallConnected5"))) {
    CrmCompany crm;
    std::string user, userContact;
    std::string from = a, to = b;
    std::string contact, name;
    {
      // The user and the parties are found with one look-up of the
      // contacts register: no script runs before the hooks below.
      const ContactsLookupOnce once;
      FindCallUser(a, b, &user, &userContact);
      if (!IdentifyCaller(number, &contact, &name)) {
        if (IdentifyCaller(a, &contact, &name)) {
          if (!userContact.empty() && contact == userContact) {
            (void)IdentifyCaller(b, &contact, &name);
            from = b;
            to = a;
          }
        } else {
          (void)IdentifyCaller(b, &contact, &name);
        }
      }
    }
    if (!userContact.empty() && contact == userContact) {
      contact.clear();
      name.clear();
    }
    {
      RoutineAreaCall outgoing("ServerMakeActOutgoingPhoneCall", 0);
      if (outgoing.defined()) {
        for (const std::string* s : std::initializer_list<const std::string*>{&contact, &name, &number, &user}) Push_hstr(CallText(*s), exec);
        (void)outgoing.Run();
      }
    }
    {
      RoutineAreaCall connected("ServerOnPhoneCallConnected5", 0);
      if (connected.defined()) {
        const int depth = StackDepth(exec);
        // The serial number's cell lies below the result cell, which the
        // routine's return fills right below its arguments.
        Push_long(-1, exec);
        stack_atom* serialCell = exec->top;
        Push_int(value ? *value : 0, exec);
        for (const std::string* s : std::initializer_list<const std::string*>{&contact, &name, &number, &user}) Push_hstr(CallText(*s), exec);
        Push_int(idType, exec);
        for (const std::string* s : std::initializer_list<const std::string*>{&from, &to, &extra}) Push_hstr(CallText(*s), exec);
        Push_stackref(serialCell, exec);
        Push_hstr(CallText(channel), exec);
        Push_hstr(CallText(exchange), exec);
        if (connected.Run() && StackDepth(exec) == depth + 2) {
          const int16_t v = Pop_int(exec);
          serial = Pop_long(exec);
          if (value) *value = v;
        }
      }
    }
  }
  NotifyBoth(a, b, number, serial, value ? *value : 0, 5, type);
  return serial;
}

int32_t PhoneCallDetected2(const std::string& a, const std::string& b, const std::string& number, int16_t idType,
                           int16_t* value, int16_t type) {
  return PhoneCallDetected3(a, b, number, idType, value, type, {}, {}, {});
}

void PhoneCallEnded(const std::string& a, const std::string& b, const std::string& number, int32_t serial,
                    int16_t value, int16_t status, int16_t type, const std::string& text) {
  // The contact and the CRM company serve the end hook only: without it
  // the parties are told and nothing is looked up.
  glExecType* const exec = GetThreadExec();
  if (!exec || !QslRoutineDefined("ServerMakeActEndedPhoneCall3")) {
    NotifyBoth(a, b, number, serial, value, status, type);
    return;
  }
  // The end runs in the same company as the connection did.
  CrmCompany crm;
  std::string contact, name;
  (void)IdentifyCaller(number, &contact, &name);
  NotifyBoth(a, b, number, serial, value, status, type);
  RoutineAreaCall ended("ServerMakeActEndedPhoneCall3", 0);
  if (!ended.defined()) return;
  for (const std::string* s : std::initializer_list<const std::string*>{&contact, &name, &number}) Push_hstr(CallText(*s), exec);
  Push_hstr(hstring(), exec);
  Push_long(serial, exec);
  Push_int(value, exec);
  Push_hstr(CallText(a), exec);
  Push_hstr(CallText(b), exec);
  Push_bool(status == 7, exec);
  Push_hstr(CallText(text), exec);
  (void)ended.Run();
}

namespace {

std::string UpperText(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

bool ContainsNoCase(const std::string& hay, const std::string& needle) {
  return UpperText(hay).find(UpperText(needle)) != std::string::npos;
}

}  // namespace

bool RecordInFilter(FileDesc2* reg, const void* image, const unsigned char* filter, bool wildcards) {
  if (!filter || filter[0] == 0) return true;
  if (!reg || !image) return false;
  const std::string text(reinterpret_cast<const char*>(filter + 1), filter[0]);
  std::vector<std::string> parts;
  if (wildcards) {
    size_t at = 0;
    while (at <= text.size()) {
      const size_t star = text.find('*', at);
      const std::string part = text.substr(at, star == std::string::npos ? std::string::npos : star - at);
      if (!part.empty()) parts.push_back(UpperText(part));
      if (star == std::string::npos) break;
      at = star + 1;
    }
  }
  const bool itemCodes = gbasep && gbasep->sw.itemCodeBeginningFilter && std::strcmp(GetView2Name(reg), "INVc") == 0;
  record r(reg, const_cast<void*>(image), nullptr);
  bool match = false;
  const FieldDesc* fields = FileFields(reg);
  for (int i = 0; fields && i < reg->fieldCount && !match; i++) {
    const std::string name(reinterpret_cast<const char*>(fields[i].name + 1), fields[i].name[0]);
    const int base = BaseType(fields[i].type);
    if (base == M4TextField) {
      if (wildcards) continue;
      hstring t;
      r.get_textfield(name.c_str(), t);
      match = t.length() > 0 && ContainsNoCase(std::string(t.data(), size_t(t.length())), text);
    } else if (base == M4Long) {
      if (wildcards || itemCodes) continue;
      const std::string digits = std::to_string(r.get_long(name.c_str()));
      match = digits.size() >= text.size() && digits.find(text) != std::string::npos;
    } else if (base == M4Str) {
      hstring t;
      r.get_string(name.c_str(), t);
      if (size_t(t.length()) < text.size()) continue;
      const std::string value = UpperText(std::string(t.data() ? t.data() : "", size_t(t.length())));
      if (!wildcards) {
        if (itemCodes) match = name == "Code" && value.compare(0, text.size(), UpperText(text)) == 0;
        else match = value.find(text) != std::string::npos;
        continue;
      }
      size_t from = 0;
      match = true;
      for (const std::string& part : parts) {
        const size_t found = value.find(part);
        if (found == std::string::npos || found < from) {
          match = false;
          break;
        }
        from = found;
      }
    }
  }
  r.abandon();
  return match;
}

bool RecordInFilter(const record& rec, const hstring& filter, bool wildcards) {
  unsigned char p[256];
  p[0] = uint8_t(filter.length() > 255 ? 255 : std::max(filter.length(), 0));
  if (p[0]) std::memcpy(p + 1, filter.data(), p[0]);
  return RecordInFilter(rec.get_fnr(), rec.get_const_dpr(), p, wildcards);
}

bool VerifyFingerprint(m4area*, m4area*, int32_t) {
  (void)BlockText("LocalLoginOptBlock", {"BiometricDevice"}, 255);
  return false;
}

void AddTableLayoutToArea(m4area* area, const TableLayout& table) {
  if (!area) return;
  for (int16_t v : table.values) {
    const unsigned char b[2] = {uint8_t(uint16_t(v) >> 8), uint8_t(v)};
    AddToM4Area(area, b, 2);
  }
  for (const auto& t : table.texts) AddToM4Area(area, t, size_t(t[0]) + 1);
}

void FillTableLayout(FileDesc2* reg, void* record, handle_dummy_struct** layout) {
  RoutineAreaCall call("FillTableLayout", 1);
  if (!call.defined() || !reg || !record) return;
  Push_C_record(reg, record, call.exec());
  call.Ref(0);
  (void)call.Run();
  handle_dummy_struct* h = call.Handle(0);
  if (!layout) {
    if (h) m4free(h);
    return;
  }
  if (*layout) m4free(*layout);
  *layout = h;
}
