#include "phone/p4callnotify.h"

#include <mutex>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "defs/d8defsenv.h"
#include "defs/d8keys.h"
#include "defs/d8lookup.h"
#include "phone/p4asterisk.h"
#include "phone/p4callerid.h"
#include "phone/p4callqueue.h"
#include "phone/p4pbx.h"
#include "users/m4sessions.h"
#include "records/m4dbread.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "server/s4timing.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4events.h"
#include "wire/c4kinds.h"
#include "wire/c4writers.h"

std::atomic<bool> gSingleUserTelephony{false};

namespace {

std::mutex g_reportsMutex;
std::vector<LocalCallReport> g_reports;

hstring NotifyText(const std::string& s) {
  hstring h;
  h.copy_data(s.data(), int32_t(s.size()));
  return h;
}

bool SendToSession(int32_t session, int16_t kind, m4area* body) {
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  const m4_slot_id slot = FindSlot(session);
  if (slot < 0 || SlotUsage(slot) != kSlotNormal) return false;
  return SendServerMessageToSlot(slot, kind, bytes);
}

// The call item's push body: the item's wire form.
hstring CallItemMessage(const CallItem& item) {
  m4area* body = NewM4Area();
  WriteCallItem(body, item);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return bytes;
}

bool DefaultIdentify(const std::string& number, std::string* code, std::string* name) {
  return IdentifyCallerWithSettings(number, code, name, DialSettings(), nullptr, std::string());
}

}  // namespace

IdentifyCallerFn gIdentifyCaller = DefaultIdentify;

bool SendNotifyPhoneCall(int32_t session, const std::string& other, const std::string& number, bool inbound,
                         int32_t serial, int16_t value, int16_t status, int16_t type) {
  m4area* body = NewM4Area();
  ROSendStrm(body, NotifyText(other));
  ROSendStrm(body, NotifyText(number));
  ROSendBool(body, inbound ? 1 : 0);
  ROSendLong(body, serial);
  ROSendInt(body, value);
  ROSendInt(body, status);
  ROSendInt(body, type);
  return SendToSession(session, smPhoneCallDetected, body);
}

bool DoSend_CallItem(m4_slot_id slot, const CallItem& item) {
  if (item.kind == 0) {
    LogCText("Call item of kind 0 not sent", kVerbSilent, nullptr);
    return false;
  }
  return SendServerMessageToSlot(slot, smCallItem, CallItemMessage(item));
}

void Send_CallItem(const CallItem& item) {
  if (item.suppressed) return;
  if (item.kind < 1 || item.kind > 8) {
    LogCText(("Call item of unknown call type " + std::to_string(item.kind) + " not sent").c_str(), kVerbSilent,
             nullptr);
    return;
  }
  TimingData timing{};
  BeginProfileOtherTimingData(&timing);
  // Every logged-in client but those of type 5 gets the same bytes: the
  // message is written once, the sockets are read in one walk (the room
  // of the list is kept for the next push).
  thread_local std::vector<socket_ref> sockets;
  NormalSocketsExceptClientType(5, &sockets);
  if (!sockets.empty()) {
    const hstring bytes = CallItemMessage(item);
    for (const socket_ref socket : sockets) (void)SendServerMessageToSocket(socket, smCallItem, bytes);
  }
  // This program's own phone window shows the item as a client would: the
  // queue takes no extra text from a report, so it is handed as it is.
  DoReceiveCallItem(item);
  EndProfileOtherTimingData(&timing, "[Send_CallItem]");
}

bool SendNotifyPeerStatus(int32_t session, const std::string& host, int32_t status) {
  m4area* body = NewM4Area();
  ROSendStrm(body, NotifyText(host));
  ROSendLong(body, status);
  return SendToSession(session, smPeerStatus, body);
}

bool SendPopulateChatWindow(int32_t session, const std::string& title, const std::string& text) {
  m4area* body = NewM4Area();
  ROSendStrm(body, NotifyText(title));
  ROSendStrm(body, NotifyText(text));
  return SendToSession(session, smPopulateChatWindow, body);
}

bool SendRunReportFromClient(int32_t session, FileDesc2* reg, void* image) {
  m4area* body = NewM4Area();
  ROSendPost(body, reg, image);
  return SendToSession(session, smRunReport, body);
}

void SkypeInboundCall(const std::string& other, const std::string& number, int16_t status, bool inbound,
                      int32_t serial, int16_t value, int) {
  LogCText(("Call " + std::string(inbound ? "from " : "to ") + other.substr(0, 60) + " (" + number.substr(0, 60) +
            "), status " + std::to_string(status))
               .c_str(),
           kVerbVerbose, nullptr);
  std::lock_guard<std::mutex> lock(g_reportsMutex);
  g_reports.push_back({other, number, status, inbound, serial, value});
}

std::vector<LocalCallReport> LocalCallReports() {
  std::lock_guard<std::mutex> lock(g_reportsMutex);
  return g_reports;
}

void ClearLocalCallReports() {
  std::lock_guard<std::mutex> lock(g_reportsMutex);
  g_reports.clear();
}

void StartCallRecording(const std::string& exchange, const std::string& call) {
  if (exchange.empty()) return;
  FileDesc2* reg = NameToVc(gdefsp, "PBXConnectionVc");
  if (!reg || F4FieldNumber(reg, "Code", 0) < 0 || F4FieldNumber(reg, "PBXType", 0) < 0) return;
  record pbx(reg);
  hstring code;
  pbx.set_string("Code", code.copyc(exchange.substr(0, 255).c_str()));
  if (!m4_ReadFirstLPMain(reg, pbx.get_dpr(), 1, kIxExact, nullptr, nullptr)) return;
  if (pbx.get_integer("PBXType") != 10) return;
  StartAsteriskCallRecording(pbx, call);
}

bool LookForUser(void* image, const char* key, const char* field, const std::string& value) {
  FileDesc2* reg = ContactsRegister();
  if (!reg || !image || RecordFieldNumber(reg, field) < 0 || !KeyExists(reg, key)) return false;
  record cu(reg, image, nullptr);
  cu.set_string(field, NotifyText(value.substr(0, 255)));
  const bool found = m4_ReadFirstCKey(reg, key, cu.get_dpr(), 1, kIxExact);
  cu.abandon();
  return found;
}

bool IdentifyCaller(const std::string& number, std::string* code, std::string* name) {
  if (code) code->clear();
  if (name) name->clear();
  if (number.empty() || !gIdentifyCaller) return false;
  return gIdentifyCaller(number, code, name);
}

bool SendLocalNotificationToUser(const std::string& user, const std::string& title, const std::string& text) {
  if (user.empty()) return false;
  m4area* body = NewM4Area();
  ROSendCStr(body, title.c_str());
  ROSendCStr(body, text.c_str());
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  bool sent = false;
  for (const m4_slot_id slot : AllSlots()) {
    if (SlotUsage(slot) != kSlotNormal) continue;
    char sign[21];
    SlotSign(slot, sign);
    if (user == sign) sent = SendServerMessageToSlot(slot, smUserNotification, bytes) || sent;
  }
  return sent;
}
