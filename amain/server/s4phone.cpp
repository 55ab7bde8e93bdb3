// Telephony requests.
//
// Bodies (wire writers of wire/c4writers; frozen):
//   100  gateway kind (16), 1 or 2. No reply. A gateway receives every
//        user's call requests with their SIP codes, so only a session
//        with the action right "AdminClient" may register one (refused,
//        logged, otherwise).
//   101  the call (string). No reply. Hung up on the exchange; when the
//        call's text reads as a number of 0 or more, the gateway client
//        (kind 2, else kind 1, while its slot is in normal use) gets
//        smSendHangUpCall with that number (32).
//   95   call type (32), caller number, caller name, recipient number,
//        recipient name (C strings, 255), call status (32), connected
//        flag (16; the low byte counts), number key (32), name key (C
//        string, 255), text key, user text (strings), activity number
//        (32), activity company (16). No reply. Queued and pushed to the
//        clients (phone/p4callqueue); only a registered gateway session
//        may report, and a call type outside 1..8 is logged and dropped.
//   90, 91, 92, 106  the number, target or call (string). No reply. Made
//        from the session's SIP code (taken from the user's contact card
//        at login).
//   96   phone number (string), field name, value (C strings, 255).
//        Empty reply. Only the contact fields a phone may set are
//        written (phone/p4callerid); others are refused, logged.
//   107  latitude, longitude, altitude (values), date, time. Empty reply.
//   109  number, international prefix, country code, area code, skip
//        digit, second number (strings). Reply: contact code, contact
//        name, matched number (strings), identified (boolean).
//   134, 135  none. Empty reply, nothing done.
//   2008 none. Reply: Asterisk connection up, kind-1 gateway, kind-2
//        gateway registered (booleans).
//   2010 PBX hosts, comma-separated (string). Reply: entry count (16),
//        then per entry host, queue comment, trunk country code (strings)
//        and queue id (16).
//   2026 none. Reply: has SIP data (boolean), user name, password, hosts,
//        identities, own SIP address (strings).
// A body that does not read ends the request with 13, logged.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "phone/p4callqueue.h"
#include "phone/p4gateway.h"
#include "phone/p4pbx.h"
#include "server/s4services.h"
#include "users/m4session.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

void SendStrm(m4area* out, const std::string& text) {
  hstring h;
  h.copy_data(text.data(), int(text.size()));
  ROSendStrm(out, h);
}

int16_t Hangup(mem_reader& in) {
  hstring call;
  in.get_string(call);
  if (!in.complete()) return ServiceRefuse(mpSIPHangup, "body does not read");
  Make_SIPHangup(call);
  const std::string text(call.data() ? call.data() : "", size_t(call.length() > 0 ? call.length() : 0));
  const long number = std::strtol(text.c_str(), nullptr, 10);
  if (number < 0 || number > INT32_MAX) return kStatusOK;
  const m4_slot_id gateway = PbxGatewaySlot();
  if (gateway < 0) return kStatusOK;
  m4area* body = NewM4Area();
  ROSendLong(body, int32_t(number));
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  (void)SendServerMessageToSlot(gateway, smSendHangUpCall, bytes);
  return kStatusOK;
}

std::string CString(mem_reader& in) {
  char text[256];
  in.get_cstring(text, 255);
  return text;
}

std::string Text(const hstring& h) {
  return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}

std::string Text(mem_reader& in) {
  hstring h;
  in.get_string(h);
  return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}

int16_t CallItemReport(mem_reader& in) {
  CallItem report;
  report.kind = in.get_long();
  report.callerNumber = CString(in);
  report.callerName = CString(in);
  report.recipientNumber = CString(in);
  report.recipientName = CString(in);
  report.status = in.get_long();
  report.connected = (in.get_int() & 0xFF) != 0;
  report.numberKey = in.get_long();
  report.nameKey = CString(in);
  report.textKey = Text(in);
  report.userText = Text(in);
  report.activityNumber = in.get_long();
  report.activityCompany = in.get_int();
  if (!in.complete()) return ServiceRefuse(mpCallItem, "body does not read");
  (void)ServerReceiveCallItem(report, GatewayKindOfSlot(GetThreadSlotno()));
  return kStatusOK;
}

// The calls a user makes from the session, from the session's SIP code.
int16_t UserCall(int16_t type, mem_reader& in) {
  hstring number;
  in.get_string(number);
  if (!in.complete()) return ServiceRefuse(type, "body does not read");
  const std::string sipCode = CurSlotSIPCode();
  if (type == mpSIPOutboundCall) Make_SIPOutboundCall(sipCode, number);
  if (type == mpSIPTransferCall) Make_TransferCall(sipCode, number);
  if (type == mpSIPPickCall) Make_SIPPickCall(sipCode, number);
  if (type == mpMiniOutboundCall) Make_MiniOutboundCall(number);
  return kStatusOK;
}

int16_t ContactProperty(mem_reader& in) {
  hstring number;
  in.get_string(number);
  const std::string field = CString(in), value = CString(in);
  if (!in.complete()) return ServiceRefuse(mpSendContactProp, "body does not read");
  (void)Do_UpdateContactByCallerId(Text(number), field, value);
  return kStatusOK;
}

int16_t Position(mem_reader& in) {
  m4val place[3];
  for (m4val& v : place) in.get_val(&v);
  m4date date{};
  in.get_date(&date);
  M4TimeRec time{};
  in.get_time(&time);
  if (!in.complete()) return ServiceRefuse(mpLocationAlert, "body does not read");
  HandlePositionAlert(place[0], place[1], place[2], date, time);
  return kStatusOK;
}

int16_t IdentifyCaller(mem_reader& in, m4area* out) {
  hstring number, settings[4], second;
  in.get_string(number);
  for (hstring& h : settings) in.get_string(h);
  in.get_string(second);
  if (!in.complete()) return ServiceRefuse(mpIdentifyCallerWithSettings, "body does not read");
  DialSettings dial;
  dial.intPrefix = Text(settings[0]);
  dial.countryCode = Text(settings[1]);
  dial.defAreaCode = Text(settings[2]);
  dial.skipDigit = Text(settings[3]);
  std::string code, name, matched;
  const bool found = Do_IdentifyCallerWithSettings(Text(number), &code, &name, dial, &matched, Text(second));
  SendStrm(out, code);
  SendStrm(out, name);
  SendStrm(out, matched);
  ROSendBool(out, found ? 1 : 0);
  return kStatusOK;
}

}  // namespace

bool IsPhoneRequest(int16_t type) {
  switch (type) {
    case mpPBXGW: case mpSIPHangup: case mpCallItem: case mpSIPOutboundCall: case mpSIPTransferCall:
    case mpSIPPickCall: case mpMiniOutboundCall: case mpSendContactProp: case mpLocationAlert:
    case mpIdentifyCallerWithSettings: case mpRegisterRavensel: case mpUnregisterRavensel:
    case mpGetPBXTypesAvailable: case mpGetPBXQueueData: case mpGetUserSIPData:
      return true;
  }
  return false;
}

int16_t DoPhoneRequest(int16_t type, mem_reader& in, m4area* out) {
  switch (type) {
    case mpPBXGW: {
      const int16_t kind = in.get_int();
      if (!in.complete()) return ServiceRefuse(type, "body does not read");
      if (!ServiceAdminAllowed(type)) return kStatusNotAllowed;
      SetPbxGatewaySlot(kind, GetThreadSlotno());
      return kStatusOK;
    }
    case mpSIPHangup:
      return Hangup(in);
    case mpCallItem:
      return CallItemReport(in);
    case mpSIPOutboundCall:
    case mpSIPTransferCall:
    case mpSIPPickCall:
    case mpMiniOutboundCall:
      return UserCall(type, in);
    case mpSendContactProp:
      return ContactProperty(in);
    case mpLocationAlert:
      return Position(in);
    case mpIdentifyCallerWithSettings:
      return IdentifyCaller(in, out);
    case mpRegisterRavensel:
    case mpUnregisterRavensel:
      return kStatusOK;
    case mpGetPBXTypesAvailable: {
      bool asterisk = false, one = false, two = false;
      Do_GetPBXTypesAvailable(&asterisk, &one, &two);
      ROSendBool(out, asterisk ? 1 : 0);
      ROSendBool(out, one ? 1 : 0);
      ROSendBool(out, two ? 1 : 0);
      return kStatusOK;
    }
    case mpGetPBXQueueData: {
      mem_reader peek = in;
      hstring hosts;
      peek.get_string(hosts);
      if (!peek.complete()) return ServiceRefuse(type, "body does not read");
      Do_GetSipQueuesAvailable(in, out);
      return kStatusOK;
    }
    case mpGetUserSIPData: {
      std::string user, password, hosts, identities, own;
      const bool has = GetUserSIPData(&user, &password, &hosts, &identities, &own);
      ROSendBool(out, has ? 1 : 0);
      for (const std::string* s : {&user, &password, &hosts, &identities, &own}) SendStrm(out, *s);
      // The SIP password goes only into the reply.
      std::fill(password.begin(), password.end(), '\0');
      return kStatusOK;
    }
  }
  return kStatusNotAllowed;
}
