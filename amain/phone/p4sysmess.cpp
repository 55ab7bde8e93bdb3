#include "phone/p4sysmess.h"

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "phone/p4chat.h"
#include "server/s4reception.h"
#include "server/s4slots.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "wire/c4writers.h"

void SendSysMess(m4_slot_id slot, const char* text, const char* sender) {
  if (slot < 0) return;
  m4area* body = NewM4Area();
  ROSendCStr(body, std::string(sender ? sender : "").substr(0, 255).c_str());
  ROSendCStr(body, std::string(text ? text : "").substr(0, 255).c_str());
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  (void)SendServerMessageToSlot(slot, smSystemMess, bytes);
}

void SendSysMess(const char* sender, const char* text) { SendSysMess(GetThreadSlotno(), text, sender); }

void SendSystemMessage(const std::string& text, const std::string& title, int minutes, bool noRestart,
                       bool goingDown) {
  if (noRestart) SetAutoStartAsServer(0);
  if (goingDown) SetServerGoingDown();
  for (m4_slot_id slot : AllSlots()) {
    const int usage = SlotUsage(slot);
    if (usage == kSlotNormal || usage == kSlotDuringLogin) SendSysMess(slot, text.c_str(), title.c_str());
  }
  SetShutdownTimer(minutes);
}

bool SendAlarmMessage(const std::string& text, const std::string& prefix, const std::string& mailbox,
                      const std::string& reference) {
  if (!ServesClients() || mailbox.empty()) return false;
  m4area* body = NewM4Area();
  ROSendCStr(body, prefix.substr(0, 255).c_str());
  ROSendCStr(body, text.substr(0, 255).c_str());
  ROSendCStr(body, reference.substr(0, 255).c_str());
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  bool sent = false;
  for (m4_slot_id slot : AllSlots())
    if (SlotUsage(slot) == kSlotNormal && ChatMailboxOfSlot(slot) == mailbox)
      sent = SendServerMessageToSlot(slot, smAlarmMess, bytes) || sent;
  return sent;
}
