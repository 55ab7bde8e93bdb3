#include "commands/w4comm.h"

#include <cctype>
#include <cstring>

#include "platform/osnotify.h"
#include "platform/oswindows.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "commands/w4cmdutil.h"
#include "commands/w4help.h"
#include "users/u4finduser.h"
#include "base/m4datetypes.h"
#include "base/m4time.h"
#include "engine/d4desc.h"
#include "lists/u4fielderr.h"
#include "records/m4companies.h"
#include "links/l4chatreqs.h"
#include "commands/w4okcmd.h"
#include "lists/u4regwindow.h"
#include "winmgr/w4focus.h"
#include "controls/w4fields.h"
#include "vm/m4valapi.h"
#include "winmgr/w4services.h"
#include "commands/w4shell.h"
#include "controls/w4control.h"
#include "controls/w4openrec.h"
#include "controls/w4repaint.h"
#include "defs/d8defsenv.h"
#include "defs/d8lang.h"
#include "defs/d8lookup.h"
#include "defs/d8winpredicates.h"
#include "defs/d8windef.h"
#include "links/l4recid.h"
#include "lists/u4fieldhooks.h"
#include "lists/u4rlist.h"
#include "lists/u4rlselect.h"
#include "lists/u4strlist.h"
#include "phone/p4callnotify.h"
#include "phone/p4callqueue.h"
#include "phone/p4skypecalls.h"
#include "records/m4blocks.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "winmgr/w4recidopen.h"
#include "records/m4fieldtext.h"
#include "records/m4image.h"
#include "records/m4progtype.h"
#include "records/m4record.h"
#include "users/u4rcdefaults.h"
#include "winmgr/w4defs.h"
#include "winmgr/w4master.h"
#include "winmgr/w4phonecmds.h"
#include "winmgr/w4window.h"
#include "output/r4runreport.h"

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
    hstring number;
    number.cat_data(value.data(), int(value.size()));
    OutboundCall(number, method);
    return true;
  }
  return false;
}

// Opens the communications window of the program (the phone window in
// the phone product) with no record; its number, 0 when none opened.
int OpenComWindow() {
  return OpenNamedView(ProgramType() == 17 ? "KestavoWClass" : "ComWClass", 0, nullptr, 0, 0, 0);
}

struct TargetRow {
  std::string value;
  int16_t type = 0;
};

bool RowAt(int wn, int row, TargetRow* out) {
  unsigned char text[256] = {0}, value[256] = {0};
  int16_t type = 0;
  if (row < 0 || !LM4GetCell(wn, row, text, value, &type)) return false;
  out->value.assign(reinterpret_cast<const char*>(value + 1), value[0]);
  out->type = type;
  return true;
}

// The value of the first row of the type; false when there is none.
bool FirstOfType(int wn, int16_t type, std::string* value) {
  TargetRow r;
  for (int i = 0; RowAt(wn, i, &r); i++)
    if (r.type == type) {
      *value = r.value;
      return true;
    }
  return false;
}

// The number typed: the "dial" field when it is the current field, else
// the text last typed into a field of the window.
std::string TypedTarget(int wn) {
  WindDesc* d = WindowDesc(wn);
  if (!d) return "";
  hstring name;
  if (d->fn > 0) EFGetFnFieldname(wn, d->fn, name);
  if (name.length() == 4 && std::memcmp(name.data(), "dial", 4) == 0) {
    const Cdesc* cd = GetCdescp(short(wn), short(d->fn - 1));
    hstring value;
    if (cd) GetControlValueAsString(wn, cd, value);
    return Text(value);
  }
  return std::string(reinterpret_cast<const char*>(d->lastefstr + 1), d->lastefstr[0]);
}

void Notify(const char* text) {
  auto pstr = [](const char* c, unsigned char* out) {
    const size_t n = std::strlen(c) > 255 ? 255 : std::strlen(c);
    out[0] = uint8_t(n);
    std::memcpy(out + 1, c, n);
  };
  unsigned char title[256], body[256], none[1] = {0};
  pstr("Communications Centre", title);
  pstr(text, body);
  OSShowNotification(title, body, none, none, nullptr, 0);
}

// The phone window opened from a window of a customer (his card, an
// invoice) shows his numbers with the first of them chosen, so that Call
// dials it.
void ShowCallersCustomer(int wn, int caller) {
  FileDesc2* cu = Contacts();
  if (!cu || cu->recLength <= 0 || wn <= 0 || caller <= 0 || caller == wn || !WindowOpen(caller) ||
      !WindowDesc(wn))
    return;
  record contact(cu);
  GetCustomerCode(caller, contact.get_dpr());
  if (FieldText(contact, "Code").empty() ||
      !m4_ReadFirstLPMain(cu, contact.get_dpr(), 1, kIxExact, nullptr, nullptr) || !WindowDesc(wn))
    return;
  LM4DelAllRows(wn);
  UpdateComTargets(contact.get_dpr(), short(wn));
  LM4SetSelect(wn, 1, 0);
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
  DoRep3(rc);
}

void DoCommunicate(short wn) {
  for (const char* master : {"ComMasterWClass", "E61MasterWClass", "E90MasterWClass"})
    if (WindowDesc(wn) && WindowIsNamedClass(wn, master)) {
      WhoIsOnline();
      return;
    }
  const int ct = WindowDesc(wn) ? WindowCompileType(wn) : CurCompileType();
  if (ct == 0 || ct == 14) {
    ShowCallersCustomer(OpenPhoneW(wn), wn);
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

void PhoneWCallClicked(short wn, bool twice) {
  FileDesc2* cu = Contacts();
  const int pos = WindowDesc(wn) ? GetCurrentCallListSel(wn) : -1;
  const CallItem* call = pos >= 0 && cu ? M4GetCallFromClientQueueByPos(pos) : nullptr;
  if (!call) return;
  // The item may go while the caller is identified at the server: its
  // numbers are taken first.
  const std::string caller = call->callerNumber, recipient = call->recipientNumber;
  std::string code, name;
  if (!IdentifyCaller(caller, &code, &name) && !IdentifyCaller(recipient, &code, &name)) return;
  if (!WindowDesc(wn)) return;
  record contact(cu);
  SetFieldText(contact, "Code", code.substr(0, 20));
  if (code.empty() || !m4_ReadFirstLPMain(cu, contact.get_dpr(), 1, kIxExact, nullptr, nullptr) || !WindowDesc(wn))
    return;
  LM4DelAllRows(wn);
  UpdateComTargets(contact.get_dpr(), wn);
  LM4SetSelect(wn, 0, 0);
  SetUpdate(wn, 0, 0);
  if (!twice) return;
  hstring id;
  BuildRecordIdStrH(cu, GetThreadCompno(), contact.get_dpr(), id);
  OpenRecidStrWindow(wn, id, 0);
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

bool ComWAnswer(short) {
  // No SIP client is linked and the Skype operations have no client here:
  // there is no waiting call this window could answer.
  return false;
}

void ComWCall(int wn, int method) {
  if (!WindowDesc(wn) || ComWAnswer(short(wn))) return;
  std::string target;
  const int row = SelList(wn);
  if (row < 0) {
    target = TypedTarget(wn);
    if (target.empty()) {
      Notify("To make a call, select a contact or enter a phone number in the number field.");
      return;
    }
  } else {
    TargetRow r;
    if (RowAt(wn, row, &r) && (r.type == kComPhone || r.type == kComSkype || r.type == kComMobile ||
                               r.type == kComDial)) {
      target = r.value;
    } else if (!FirstOfType(wn, kComDial, &target)) {
      M4Beep();
      return;
    }
  }
  PlaceCall(target, method, true);
}

void ComWSkype(int wn) {
  if (!WindowDesc(wn)) return;
  if (cmdutil::RoutineExists("HasSkypeConnection")) {
    bool connected = true;
    cmdutil::RunRoutine(
        "HasSkypeConnection", [](glExecType* e) { Push_bool(false, e); },
        [&](glExecType* e) { connected = Pop_bool(e) != 0; });
    if (!connected) return;
  }
  if (ComWAnswer(short(wn))) return;
  std::string target;
  const int row = SelList(wn);
  TargetRow r;
  if (row >= 0 && RowAt(wn, row, &r) && (r.type == kComPhone || r.type == kComSkype || r.type == kComMobile)) {
    target = r.value;
  } else if (!FirstOfType(wn, kComSkype, &target)) {
    if (row >= 0) {
      M4Beep();
      return;
    }
    target = TypedTarget(wn);
    if (target.empty()) return;
  }
  PlaceCall(target, 1, false);
}

void ComWEmail(int wn) {
  if (!WindowDesc(wn)) return;
  std::string address;
  TargetRow r;
  if (RowAt(wn, SelList(wn), &r) && r.type == kComEmail)
    address = r.value;
  else if (!FirstOfType(wn, kComEmail, &address)) {
    M4Beep();
    return;
  }
  int64_t external = 0;
  if (M4BlockGetInt(GetThreadCompno(), "MailSettingsBlock", "UseExtMailClient", &external) && external != 0) {
    if (!SendExtEmail(hstring().copyc(address.c_str()))) M4Beep();
    return;
  }
  SendTarnoMail2(hstring().copyc(address.c_str()));
}

void ComWSkypeChat(int wn) {
  if (!WindowDesc(wn)) return;
  std::string name;
  TargetRow r;
  if (RowAt(wn, SelList(wn), &r) && r.type == kComSkype)
    name = r.value;
  else if (!FirstOfType(wn, kComSkype, &name)) {
    M4Beep();
    return;
  }
  if (!ComTargetUsable(name, kComSkype)) {
    M4Beep();
    return;
  }
  SkypeStartChat(name);
}

bool PhoneWPushButAfter(short wn, short code, bool flag) {
  switch (code) {
    case 0: case 1: case 6: case 15: case 16: case 20:
      ComWCall(wn, code);
      return true;
    case 2:
      ComWEmail(wn);
      return true;
    case 3:
      ComWChat(wn);
      return true;
    case 4:
      ComWSMS(wn);
      return true;
    case 7:
      (void)ComWAnswer(wn);
      return true;
    case 8: case 9: case 10: case 11: case 12: case 14: case 19: case 21:
      // The calls of the queue belong to the SIP and Skype clients, which
      // this platform does not have.
      return true;
    case 13: {
      if (GetThreadSendLevel() != 0) return true;
      WindDesc* d = WindowDesc(wn);
      const std::string subset = d ? Text(d->namearg) : std::string();
      const int16_t access = d ? d->accesslevel : 0;
      const int contact = OpenNamedViewSubset(-1, "CUDClass", nullptr, 1, 0, subset.c_str(), "", false, true, true);
      if (contact <= 0 || !WindowDesc(contact)) return true;
      WindowDesc(contact)->accesslevel = access;
      if (RegNew(contact)) OnNewGotoField("CUDClass", short(contact));
      return true;
    }
    case 17:
      DoOK2(wn, false, false, 0);
      return true;
    case 18:
      DoTutorials();
      return true;
    case 46:
      WhoIsOnline();
      return true;
    case 56:
      DoHomepage();
      return true;
    case 64:
      DoHelp();
      return true;
    case 203:
      DoUniversity(wn);
      return true;
    case 87:
      DoSearch(wn, flag);
      return true;
    default:
      return false;
  }
}

void ComWChat(short wn) {
  if (!WindowDesc(wn)) return;
  if (CompanyProgMode(GetThreadCompno(), 0) == 3) {
    unsigned char text[256] = {0}, value[256] = {0};
    int16_t type = 0;
    if (!LM4GetCell(wn, SelList(wn), text, value, &type)) return;
    if (type == kComContact || type == kComRecord) {
      DoQuickChat(text);
      return;
    }
    if (type != kComSkype) return;
  }
  ComWSkypeChat(wn);
}

void ComWSMS(short wn) {
  FileDesc2* sms = gdefsp ? NameToVc(gdefsp, "SMSVc") : nullptr;
  if (!sms || !WindowDesc(wn)) return;
  record r(sms);
  std::string number;
  TargetRow sel;
  if (RowAt(wn, SelList(wn), &sel) && sel.type == kComMobile)
    number = sel.value;
  else if (!FirstOfType(wn, kComMobile, &number))
    return;
  std::string id;
  if (FirstOfType(wn, kComContact, &id)) {
    FileDesc2* reg = nullptr;
    M4Handle image = nullptr;
    int32_t company = 0;
    hstring idText;
    idText.copy_data(id.data(), int(id.size()));  // identifiers may hold zero bytes
    if (UnpackRecordIdStrH(idText, &reg, &image, &company) && reg && image &&
        std::strcmp(reg->cname, "CUVc") == 0 && m4_ReadFirstLPMain(reg, image, 1, kIxExact, nullptr, nullptr)) {
      r.set_cstring("CustCode", ContactField(reg, image, "Code").c_str());
      r.set_cstring("Person", ContactField(reg, image, "Name").c_str());
    }
    if (image) DisposePost(reg, &image);
  }
  r.set_cstring("PhoneNo", number.c_str());
  const int serial = r.field_number("SerNr");
  const FieldDesc* fields = FileFields(sms);
  if (serial >= 0 && serial + 2 < sms->fieldCount) {
    const std::string dateField(reinterpret_cast<const char*>(fields[serial + 1].name + 1), fields[serial + 1].name[0]);
    const std::string timeField(reinterpret_cast<const char*>(fields[serial + 2].name + 1), fields[serial + 2].name[0]);
    m4date today{};
    GetCurDate(&today);
    short h = 0, m = 0, sec = 0, ms = 0;
    GetCurTime(&h, &m, &sec, &ms);
    M4TimeRec now{int8_t(h), int8_t(m), int8_t(sec), 0};
    if (fields[serial + 1].type == M4Date) r.set_date(dateField.c_str(), today);
    if (fields[serial + 2].type == M4Time) r.set_time(timeField.c_str(), now);
  }
  const int opened = OpenNamedView("SMSDClass", 1, r.get_dpr(), 0, 0, 1);
  if (opened <= 0 || !WindowDesc(opened)) return;
  unsigned char math[5] = {4, 'M', 'a', 't', 'h'};
  WindowFieldGoto(opened, WindowFile(opened), nullptr, -1, math, true);
  SetRs(opened, 1);
}

void DoCom3(const char* user) {
  FileDesc2* cu = Contacts();
  if (!cu || !user) return;
  record card(cu);
  int16_t company = 0;
  if (!GetUsersContactCard(user, false, card, &company)) {
    unsigned char name[256];
    const size_t n = std::strlen(user) > 255 ? 255 : std::strlen(user);
    name[0] = uint8_t(n);
    std::memcpy(name + 1, user, n);
    DoQuickChat(name);
    return;
  }
  const int com = OpenComWindow();
  if (com <= 0 || !WindowDesc(com)) return;
  LM4DelAllRows(com);
  UpdateComTargets(card.get_dpr(), short(com));
  FileDesc2* spec = WindowFile(com);
  if (spec && GetRa(com) && std::strcmp(spec->cname, "RcVc") == 0) {
    const std::string code = ContactField(cu, card.get_dpr(), "Code");
    if (FieldOffset(spec, "f1") >= 0) F4SetStr(spec, GetRa(com), "f1", hstring().copyc(code.c_str()));
    if (FieldOffset(spec, "f2") >= 0) F4SetStr(spec, GetRa(com), "f2", hstring());
  }
  SetTablesToReload(com);
  LM4SetSelect(com, 0, 0);
}
