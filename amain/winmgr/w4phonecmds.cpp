#include "winmgr/w4phonecmds.h"

#include <cstring>
#include <string>

#include "platform/osnotify.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "files/f4log.h"
#include "links/l4chatreqs.h"
#include "phone/p4pbx.h"
#include "records/m4record.h"
#include "users/m4session.h"

namespace {

// The support line's SIP address (a setting of the deployment).
constexpr const char kSupportSipAddress[] = "sip:support@tarno.invalid";

std::string PhoneText(const hstring& h) {
  return std::string(h.data() ? h.data() : "", size_t(h.length() > 0 ? h.length() : 0));
}

int PreferredCallingMethod() {
  block settings("LocalMachineBlock", true);
  if (!settings.get_bln()) return 0;
  return settings.get_int("PreferredCallingMethod");
}

bool ClientOfItsServer() { return CompanyProgMode(GetThreadCompno(), 0) == 3; }

// The dial string as a length-byte text for the client's requests; false
// (logged) when it may not go to an exchange.
bool DialBytes(const hstring& text, unsigned char* out) {
  if (!DialStringAllowed(text)) {
    LogCText("refused dial string: not sent to the server", kVerbSilent, nullptr);
    return false;
  }
  const std::string s = PhoneText(text);
  out[0] = uint8_t(s.size());
  std::memcpy(out + 1, s.data(), s.size());
  return true;
}

void CallFailedNotice(const std::string& error) {
  const std::string title = "Communications Centre";
  const std::string text = error.empty() ? "Failed placing the call" : error.substr(0, 255);
  unsigned char t[256], x[256], empty[1] = {0};
  t[0] = uint8_t(title.size());
  std::memcpy(t + 1, title.data(), title.size());
  x[0] = uint8_t(text.size());
  std::memcpy(x + 1, text.data(), text.size());
  (void)OSShowNotification(t, x, empty, empty, nullptr, 3);
}

}  // namespace

int ResolveCallMethod(int preference, int method) {
  if (method != kCallAutomatic) return method;
  if (preference == 3 || preference == 4) return kCallSwitchvox;
  if (preference == 2) return kCallAsterisk;
  if (preference != 0) return kCallAutomatic;
  bool first = false, second = false, third = false;
  GetPBXTypesAvailable(&first, &second, &third);
  if (second || third) return kCallSwitchvox;
  if (first) return kCallAsterisk;
  return kCallAutomatic;
}

void OutboundCall(const hstring& number, int method) {
  const int preference = PreferredCallingMethod();
  if ((preference == 0 || preference == 5) && ShouldUseLinPhone() && HasLinphone()) {
    std::string error;
    if (!Make_LinPhoneOutboundCall(number, &error)) CallFailedNotice(error);
    return;
  }
  method = ResolveCallMethod(preference, method);
  if (ClientOfItsServer()) {
    unsigned char bytes[256];
    if (DialBytes(number, bytes)) Send_OutboundCall(bytes, method);
    return;
  }
  const std::string own = CurSlotSIPCode();
  switch (method) {
    case kCallAsterisk:
      Make_SIPOutboundCall(own, number);
      break;
    case kCallMobile:
      Make_MiniOutboundCall(number);
      break;
    case kCallSwitchvox:
    case kCallAutomatic:
      Switchvox_MakeCall(own, number);
      break;
    default:
      break;
  }
}

void SIPTransferCall(const hstring& target) {
  unsigned char bytes[256];
  if (ClientOfItsServer()) {
    if (DialBytes(target, bytes)) Send_SIPTransferCall(bytes);
  } else {
    Make_SIPTransferCall(CurSlotSIPCode(), target);
  }
}

void SIPHangup(const hstring& call) {
  unsigned char bytes[256];
  if (ClientOfItsServer()) {
    if (DialBytes(call, bytes)) Send_SIPHangup(bytes);
  } else {
    Make_SIPHangup(call);
  }
}

void SIPPickCall(const hstring& call) {
  unsigned char bytes[256];
  if (ClientOfItsServer()) {
    if (DialBytes(call, bytes)) Send_SIPPickCall(bytes);
  } else {
    Make_SIPPickCall(CurSlotSIPCode(), call);
  }
}

void CallSupport() {
  if (HasLinphone()) {
    hstring address;
    address.copyc(kSupportSipAddress);
    std::string error;
    if (Make_LinPhoneOutboundCall(address, &error)) return;
    CallFailedNotice(error);
  }
  OutboundCall(hstring(), kCallAutomatic);
}
