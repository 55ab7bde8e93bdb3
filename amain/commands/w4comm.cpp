#include "commands/w4comm.h"

#include <cctype>
#include <cstring>

#include "accounting/a4runs.h"
#include "amac/osnotify.h"
#include "amac/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4cmdutil.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4openrec.h"
#include "controls/w4repaint.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8winpredicates.h"
#include "defs/d8windef.h"
#include "links/l4recid.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4rlist.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "phone/p4skypecalls.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "users/u4rcdefaults.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4master.h"
#include "winmgr/w4outbound.h"
#include "winmgr/w4window.h"

namespace {

std::string Text(const hstring& h) { return std::string(h.data() ? h.data() : "", size_t(h.length())); }

FileDesc2* Contacts() { return gdefsp ? NameToVc(gdefsp, "CUVc") : nullptr; }

std::string ContactField(FileDesc2* reg, const void* rec, const char* field) {
  if (!reg || !rec || FieldOffset(reg, field) < 0) return "";
  hstring v;
  F4GetStr(reg, rec, field, v);
  return Text(v);
}

// Places a call of the value by the path the method names; a value the
// path cannot take is refused with a beep. False when no call was placed.
bool PlaceCall(const std::string& value, int method, bool sip) {
  if (method == 1) {
    if (!ComTargetUsable(value, kComSkype) && !ComTargetUsable(value, kComPhone)) {
      M4Beep();
      return false;
    }
    SkypeOutboundCall(value);
    return true;
  }
  if (method == 6 || method == 15 || method == 16 || method == 20) {
    if (!ComTargetUsable(value, kComDial, sip)) {
      M4Beep();
      return false;
    }
    OutboundCall(value, method);
    return true;
  }
  return false;
}

// Opens the communications window of the program (the phone window in
// the phone product) with no record; its number, 0 when none opened.
int OpenComWindow() {
  return OpenNamedView(ProgramType() == 17 ? "KestavoWClass" : "ComWClass", 0, nullptr, 0, 0, 0);
}

}  // namespace

bool ComTargetUsable(const std::string& target, int16_t rowType, bool sip) {
  if (target.empty() || target.size() > 64) return false;
  bool digit = false;
  const bool skype = rowType == kComSkype || rowType == kComSkypeChat;
  if (skype && !std::isalpha(static_cast<unsigned char>(target[0]))) return false;
  for (unsigned char c : target) {
    if (std::isdigit(c)) {
      digit = true;
      continue;
    }
    if (skype) {
      if (std::isalpha(c) || std::strchr("._-:", c)) continue;
      return false;
    }
    if (std::strchr("+*#-.() ", c)) continue;
    if (sip && (std::isalpha(c) || std::strchr("@_:", c))) continue;
    return false;
  }
  return skype || sip || digit;
}

void ComSetContact(short wn, FileDesc2* reg, void* rec, const char* label, const char* field, short type) {
  const std::string value = ContactField(reg, rec, field);
  if (value.empty()) return;
  hstring text, second;
  text.copyc((std::string(label ? label : "") + ":  " + value).c_str());
  second.copyc(value.c_str());
  LSetStrm(wn, 0, text, second, int16_t(type));
}

void UpdateComTargets(void* contact, short wn) {
  FileDesc2* cu = Contacts();
  if (!cu || !contact || !WindowDesc(wn)) return;
  hstring id, name;
  BuildRecordIdStrH(cu, GetThreadCompno(), contact, id);
  name.copyc(ContactField(cu, contact, "Name").c_str());
  LSetStrm(wn, 0, name, id, kComContact);
  struct Target {
    const char* field;
    int text;
    short type;
  };
  static const Target kTargets[] = {{"Phone", 27510, kComPhone},     {"Extension", 27511, kComPhone},
                                    {"AltPhone", 27510, kComPhone},  {"SIPCode", 27512, kComPhone},
                                    {"Mobile", 27513, kComMobile},   {"SkypeName", 27514, kComSkype},
                                    {"eMail", 27515, kComEmail}};
  for (const Target& t : kTargets) {
    char label[256];
    CSetStr(label, t.text);
    ComSetContact(wn, cu, contact, label, t.field, t.type);
  }
  SetTablesToReload(wn);
}

void WhoIsOnline() {
  if (GetThreadSendLevel() != 0) return;
  record rc("RcVc");
  if (!rc.get_dpr()) return;
  RcWDefaultVals(rc, "");
  rc.set_integer("Media", 6);
  rc.set_cstring("critname", "");
  rc.set_cstring("repname", "WhosOnRn");
  Do_Report(rc.get_fnr(), rc.get_dpr(), false);
}

void DoCommunicate(short wn) {
  for (const char* master : {"ComMasterWClass", "E61MasterWClass", "E90MasterWClass"})
    if (WindowDesc(wn) && WindowIsNamedClass(wn, master)) {
      WhoIsOnline();
      return;
    }
  const int ct = WindowDesc(wn) ? WindowCompileType(wn) : CurCompileType();
  if (ct == 0 || ct == 14) {
    OpenPhoneW(wn);
    return;
  }
  if (!HasRavensel()) return;
  const int com = OpenComWindow();
  if (com <= 0) return;
  LM4DelAllRows(com);
  if (FileDesc2* cu = Contacts()) {
    ScopedImage contact(cu);
    GetCustomerCode(wn, contact.get());
    if (!ContactField(cu, contact.get(), "Code").empty() &&
        m4_ReadFirstLPMain(cu, contact.get(), 1, kIxExact, nullptr, nullptr))
      UpdateComTargets(contact.get(), short(com));
  }
  SetTablesToReload(com);
  LM4SetSelect(com, 1, 0);
}

void DoCom2b(short wn) {
  if (wn == 0 || !WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  int32_t id = -1;
  RLFirstMarkId(wn, &id);
  FileDesc2* cu = Contacts();
  if (cu && id >= 0) {
    ScopedImage contact(cu);
    if (m4_ReadPostIDNr(cu, id, contact.get())) UpdateComTargets(contact.get(), wn);
  }
  SetUpdate(wn, 0, 0);
}

void OneClickCall(short wn, short kind) {
  FileDesc2* reg = WindowFile(wn);
  if (!reg || std::strcmp(reg->cname, "CUVc") != 0 || !GetRa(wn)) return;
  const std::string number = ContactField(reg, GetRa(wn), kind == 5 ? "Mobile" : "Phone");
  if (number.empty()) return;
  PlaceCall(number, 1, false);
}

void DoComField(short wn, short field) {
  if (!HasRavensel() || !WindowDesc(wn) || field <= 0) return;
  if (CallQslFieldAction(wn, "CallPhone", field, 0)) return;
  const Cdesc* cd = GetCdescp(wn, short(field - 1));
  if (!cd) return;
  hstring value;
  GetControlValueAsString(wn, cd, value);
  const std::string number = Text(value);
  int64_t preferred = 0;
  if (!M4BlockGetInt(GetThreadCompno(), "LocalMachineBlock", "PreferredCallingMethod", &preferred)) preferred = 0;
  switch (preferred) {
    case 0:
    case 5:
    case 1:
      // No SIP client is linked on this platform: the Skype path.
      PlaceCall(number, 1, false);
      break;
    case 2:
      PlaceCall(number, 6, false);
      break;
    case 3:
    case 4:
    case 6:
      PlaceCall(number, 16, false);
      break;
    default:
      break;
  }
  DoCommunicate(wn);
}
