#include "phone/p4sysmess.h"

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "users/m4session.h"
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
