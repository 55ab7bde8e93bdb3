#include "mail/n4mailnotify.h"

#include <atomic>
#include <cstring>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "mail/n4mailrecord.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "users/m4session.h"
#include "values/m4split.h"
#include "wire/c4kinds.h"
#include "wire/c4writers.h"

namespace {

std::atomic<int32_t> g_pending{0};

bool no_mailbox(std::string&) { return false; }

std::string text(const hstring& h) { return h.length() > 0 ? std::string(h.data(), size_t(h.length())) : ""; }

// The first slot of a connected client whose mailbox name is the name.
m4_slot_id client_slot_of(const std::string& name) {
  if (name.empty()) return -1;
  hash_iterator it{};
  m4_slot_id slot = FirstSlotId(&it);
  while (slot >= 0) {
    if (SlotUsage(slot) == kSlotNormal && SlotMailboxName(slot) == name) return slot;
    if (!NextSlotId(slot, &it)) break;
  }
  return -1;
}

}  // namespace

void OnInsertMail(const void* mailImage) {
  FileDesc2* reg = gdefsp ? NameToVc(gdefsp, "MailVc") : nullptr;
  if (!reg || !mailImage || !FileMatrix(reg)) return;
  record mail(reg, const_cast<void*>(mailImage), nullptr);
  const bool delivered = MailFieldNumber(mail, "SendFlag") != 0;
  const bool urgent = MailFieldNumber(mail, "Priority") == 1;
  const m4_slot_id own = GetThreadSlotno();
  row line(reg);
  const int n = mail.count_rows();
  for (int i = 0; i < n; i++) {
    mail.get_row(i, line);
    const int16_t type = line.get_integer("RowTyp");
    if (type == 2 || (!delivered && type != 1)) continue;
    hstring code;
    line.get_string("AddrCode", code);
    const m4_slot_id slot = client_slot_of(text(code));
    if (slot < 0 || slot == own) continue;
    if (SlotArr r = SlotArrForSlotId(slot)) {
      r->newMailCount++;
      if (urgent) r->urgentNewMail = 1;
    }
    g_pending++;
  }
  mail.abandon();
}

bool PPCIdle() {
  if (g_pending.load() == 0) return false;
  const int company = GetThreadCompno();
  SetThreadCompno(1);
  hash_iterator it{};
  m4_slot_id slot = FirstSlotId(&it);
  while (slot >= 0) {
    int16_t count = 0;
    bool urgent = false;
    if (SlotArr r = SlotArrForSlotId(slot)) {
      count = r->newMailCount;
      urgent = r->urgentNewMail != 0;
    }
    if (SlotUsage(slot) != kSlotFree && count > 0) {
      // Desktop clients: type 5, and 8, the type this program's own client
      // registers with.
      if (SlotClientType(slot) == 5 || SlotClientType(slot) == 8) {
        m4area* body = NewM4Area();
        ROSendLong(body, 1);
        ROSendInt(body, 1);
        ROSendInt(body, urgent ? 1 : 0);
        hstring bytes;
        M4AreaToHStr(body, bytes);
        FreeM4Area(body);
        (void)SendServerMessageToSlot(slot, smMailBeep, bytes);
      }
      if (SlotArr r = SlotArrForSlotId(slot)) r->newMailCount = 0;
    }
    if (!NextSlotId(slot, &it)) break;
  }
  g_pending = 0;
  SetThreadCompno(company);
  return true;
}

bool (*gFindMailBoxNameHook)(std::string& name) = no_mailbox;
bool (*gSetMailReadFlagHook)(int32_t serial, int16_t kind) = [](int32_t, int16_t) { return false; };

int32_t PendingMailNotices() { return g_pending.load(); }

void OnReadMail() {}

bool CanDeleteMailInBox(int32_t mailbox) {
  const m4_slot_id slot = GetThreadSlotno();
  if (mailbox == SlotMailboxNo(slot)) return true;
  hstring admin;
  M4BlockGetText(GetThreadCompno() > 0 ? GetThreadCompno() : 1, "MailSettingsBlock", "Admin", admin);
  const std::string name = SlotMailboxName(slot);
  return !name.empty() && name == text(admin);
}

void ReplaceAddrRow(int16_t rowType, record* mail, const std::string& addresses) {
  FileDesc2* reg = mail ? mail->get_fnr() : nullptr;
  if (!reg || !FileMatrix(reg)) return;
  if (!addresses.empty() && addresses.back() == '.') return;
  row line(reg);
  for (int i = mail->count_rows() - 1; i >= 0; i--) {
    mail->get_row(i, line);
    if (line.get_integer("RowTyp") == rowType) mail->delete_row(i);
  }
  // The list is read in pieces of at most 255 bytes, one address at a time.
  unsigned char source[256];
  const std::string cut = addresses.substr(0, 255);
  source[0] = uint8_t(cut.size());
  std::memcpy(source + 1, cut.data(), cut.size());
  int16_t pos = 1;
  while (pos <= source[0]) {
    unsigned char one[256] = {0};
    const int16_t before = pos;
    ExtractAddr(source, &pos, one);
    if (pos <= before) break;
    std::string address(reinterpret_cast<const char*>(one + 1), one[0]);
    while (!address.empty() && address.front() == ' ') address.erase(0, 1);
    while (!address.empty() && address.back() == ' ') address.pop_back();
    if (address.empty()) continue;
    if (address.find('@') == std::string::npos) {
      if (!gFindMailBoxNameHook(address)) continue;
    }
    line.clear(1);
    line.set_integer("RowTyp", rowType);
    line.set_string("AddrCode", hstring().copyc(address.c_str()));
    mail->add_row(line);
  }
}
