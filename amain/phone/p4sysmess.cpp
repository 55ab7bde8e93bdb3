#include "phone/p4sysmess.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "compiler/q4callin.h"
#include "defs/d8lookup.h"
#include "records/m4dbread.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4recid.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"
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
                       bool goingDown, const std::function<void(m4_slot_id)>& beforeEach) {
  if (noRestart) SetAutoStartAsServer(0);
  if (goingDown) SetServerGoingDown();
  for (m4_slot_id slot : AllSlots()) {
    const int usage = SlotUsage(slot);
    if (usage != kSlotNormal && usage != kSlotDuringLogin) continue;
    if (beforeEach) beforeEach(slot);
    SendSysMess(slot, text.c_str(), title.c_str());
  }
  SetShutdownTimer(minutes);
}

std::function<void(const std::string& reference)> gOpenAlarmRecord;

bool SendAlarmToSlot(m4_slot_id slot, const std::string& prefix, const std::string& text,
                     const std::string& reference) {
  m4area* body = NewM4Area();
  ROSendCStr(body, prefix.substr(0, 255).c_str());
  ROSendCStr(body, text.substr(0, 255).c_str());
  ROSendCStr(body, reference.substr(0, 255).c_str());
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  return SendServerMessageToSlot(slot, smAlarmMess, bytes);
}

void AlarmMessage(const std::string& text, const std::string& reference) {
  FileDesc2* reg = nullptr;
  handle_dummy_struct* image = nullptr;
  int32_t company = 0;
  hstring id;
  id.copy_data(reference.data(), int(std::min<size_t>(reference.size(), 255)));
  if (!UnpackRecordIdStrH(id, &reg, &image, &company) || !reg || !image) {
    if (reg && image) DisposePost(reg, &image);
    return;
  }
  if (std::strcmp(GetView2Name(reg), "PositionAlertVc") == 0) {
    const KeyDesc* key = MainKeyKdp(reg);
    const bool found = key && m4_ReadFirstLPMain(reg, image, key->segCount, kIxExact, nullptr, nullptr);
    DisposePost(reg, &image);
    if (found && gOpenAlarmRecord) gOpenAlarmRecord(reference);
    return;
  }
  glExecType* exec = GetThreadExec();
  if (exec && QslRoutineDefined("AlarmMessage")) {
    const int32_t before = exec->stackSz;
    Push_record(reg, image, exec);
    Push_int(1, exec);
    hstring line;
    line.copy_data(text.data(), int(std::min<size_t>(text.size(), 255)));
    Push_hstr(line, exec);
    (void)CallQsl("AlarmMessage");
    while (exec->stackSz > before) Pop_nul(exec);
  }
  DisposePost(reg, &image);
}

bool SendAlarmMessage(const std::string& text, const std::string& prefix, const std::string& mailbox,
                      const std::string& reference) {
  if (GetThreadSendLevel() != 0 || mailbox.empty()) return false;
  if (!ServesClients()) {
    // Shown here when the alarm is this user's.
    const m4_slot_id own = GetThreadSlotno();
    if (own < 0 || SlotUsage(own) == kSlotFree) return false;
    bool mine = SlotUser(own) == mailbox;
    if (SlotUser(own).empty())
      for (m4_slot_id slot : AllSlots()) mine = mine || (SlotUsage(slot) == kSlotSingle && SlotUser(slot) == mailbox);
    if (!mine) return false;
    AlarmMessage(text, reference);
    return true;
  }
  bool sent = false;
  for (m4_slot_id slot : AllSlots())
    if (SlotUsage(slot) == kSlotNormal && ChatMailboxOfSlot(slot) == mailbox)
      sent = SendAlarmToSlot(slot, prefix, text, reference) || sent;
  return sent;
}
