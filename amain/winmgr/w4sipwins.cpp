// The SIP proxies and SIP queues windows of the desktop phone.
#include "winmgr/w4sipwins.h"

#include "winmgr/w4action.h"

#include <strings.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "platform/osnotify.h"
#include "base/hstring.h"
#include "controls/w4repaint.h"
#include "links/l4chatreqs.h"
#include "lists/u4strlist.h"
#include "phone/p4linphone.h"
#include "phone/p4sip.h"
#include "records/m4companies.h"
#include "records/m4setvalues.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "winmgr/w4window.h"
#include "defs/d8lang.h"

namespace {

constexpr int kDoubleClick = 10;
constexpr int kDefaultMark = 38326;
constexpr int kRegisteredMark = 38327;
constexpr int32_t kPeerUnavailable = 4;
constexpr size_t kKeyFieldMax = 255;

bool IsClass(int wn, const char* name) {
  WindDesc* d = WindowDesc(wn);
  return d && strcasecmp(d->wclass, name) == 0;
}

std::string WithoutSip(const std::string& name) { return name.rfind("sip:", 0) == 0 ? name.substr(4) : name; }

std::string Text(const hstring& h) { return h.data() ? std::string(h.data(), size_t(h.length())) : std::string(); }

void AddRow(int wn, const std::string& text, const std::string& key) {
  hstring t, k;
  t.copy_data(text.data(), int(text.size()));
  k.copy_data(key.data(), int(key.size()));
  unsigned char textBytes[256], keyBytes[256];
  t.topstr(reinterpret_cast<char*>(textBytes), 255);
  k.topstr(reinterpret_cast<char*>(keyBytes), 255);
  LSetStr(wn, 0, textBytes, keyBytes, 0);
}

// The selected row's key; false when none is selected.
bool SelectedKey(int wn, std::string* key) {
  const int row = SelList(wn);
  unsigned char text[256] = {0}, tag[256] = {0};
  if (row < 0 || !LM4GetCell(wn, row, text, tag, nullptr)) return false;
  key->assign(reinterpret_cast<const char*>(tag + 1), tag[0]);
  return true;
}

}  // namespace

void DisplaySIPProxies(int wn) {
  if (!HasLinphone() || !WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  const int count = LinPhoneCountProxies();
  for (int i = 0; i < count; i++) {
    std::string name;
    bool registered = false, isDefault = false;
    int32_t serverState = -1;
    LinPhoneGetProxyName(i, &name, &registered, &isDefault, &serverState);
    std::string text = WithoutSip(name);
    if (isDefault) text += " " + UiText(kDefaultMark);
    if (registered && serverState != kPeerUnavailable) text += " " + UiText(kRegisteredMark);
    AddRow(wn, text, "");
  }
}

int apSIPProxies(int wn, int code, void*, void*, void*, void*) {
  if (code != kDoubleClick) return 1;
  const int row = SelList(wn);
  if (HasLinphone() && row >= 0) {
    LinPhoneSetDefaultProxy(row);
    DisplaySIPProxies(wn);
    SetUpdate(short(wn));
  }
  return 0;
}

void RefreshSipWindows() {
  for (int wn = 1; wn <= 100; wn++) {
    if (IsClass(wn, "SIPProxiesTClass")) {
      DisplaySIPProxies(wn);
      SetUpdate(short(wn));
    } else if (IsClass(wn, "KestavoWClass")) {
      SetUpdate(short(wn));
    }
  }
}

std::string SipQueueHosts(int wn) {
  WindDesc* d = WindowDesc(wn);
  const std::string parameter = d ? Text(d->subset) : std::string();
  if (!parameter.empty()) return parameter.substr(0, parameter.find(' '));
  std::string hosts;
  const int count = LinPhoneCountProxies();
  for (int i = 0; i < count; i++) {
    std::string name;
    LinPhoneGetProxyName(i, &name, nullptr, nullptr, nullptr);
    if (i) hosts += ',';
    hosts += WithoutSip(name);
  }
  return hosts;
}

void DisplayTelephonySoundDevices(int wn, bool capture) {
  if (!HasLinphone() || !WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  for (const std::string& device : LinPhoneSoundDevices(capture)) AddRow(wn, device, "");
}

void DisplaySIPQueues(int wn) {
  if (!HasLinphone() || !WindowDesc(wn)) return;
  LM4DelAllRows(wn);
  // A program on its own data has no exchange queues to list.
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) return;
  const std::string hosts = SipQueueHosts(wn);
  const bool answered = SendSmallRequest(
      mpGetPBXQueueData,
      [&](m4area* out) {
        hstring h;
        h.copy_data(hosts.data(), int(hosts.size()));
        ROSendStrm(out, h);
      },
      [&](mem_reader& in) {
        LM4DelAllRows(wn);
        const int count = in.get_int();
        for (int i = 0; i < count && !!in.complete(); i++) {
          hstring host, comment, country;
          in.get_string(host);
          in.get_string(comment);
          in.get_string(country);
          const int number = in.get_int();
          if (!in.complete()) break;
          AddRow(wn, Text(comment), Text(host) + ",*" + Text(country) + "*" + std::to_string(number));
        }
      });
  if (!answered) LM4DelAllRows(wn);
}

bool SplitSipQueueKey(const std::string& key, std::string* host, std::string* number) {
  const size_t comma = key.find(',');
  if (comma == std::string::npos) return false;
  const size_t end = key.find(',', comma + 1);
  *host = key.substr(0, std::min(comma, kKeyFieldMax));
  *number = key.substr(comma + 1, std::min(end == std::string::npos ? key.size() - comma - 1 : end - comma - 1,
                                           kKeyFieldMax));
  return !host->empty() && !number->empty();
}

// The ringtone settings window: saving it (action 16) gives the running
// phone its volumes and devices.
int apTelephonyRingtone(int, int action, void*, void*, void*, void*) {
  if (action != 16) return 1;
  return LinPhoneApplySoundSettings() ? 0 : 1;
}

void SipLoginLogout(int wn, bool login) {
  if (!HasLinphone() || !WindowDesc(wn)) return;
  if (IsClass(wn, "SIPQueuesTClass")) {
    std::string key, host, number;
    if (!SelectedKey(wn, &key) || !SplitSipQueueKey(key, &host, &number)) return;
    (void)LinPhoneCallWithServer(number + (login ? "1" : "0"), host);
  } else if (IsClass(wn, "SIPProxiesTClass")) {
    const int row = SelList(wn);
    if (row < 0) return;
    LinPhoneRegisterWithProxy(row, login, true);
    DisplaySIPProxies(wn);
    SetUpdate(short(wn));
  }
}
