#include "users/u4ssosession.h"

#include <map>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "net/s4socket.h"
#include "users/m4session.h"
#include "users/u4pwhash.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"

namespace {

// Slot numbers are never reused in a run, so an ended slot's entry can
// never be read for another session.
std::map<m4_slot_id, std::string>& Ids() {  // GUARDED_BY(the server mutex)
  static auto* ids = new std::map<m4_slot_id, std::string>();
  return *ids;
}

std::string Cut(const std::string& text) {
  size_t n = text.size() < kSsoSessionCap ? text.size() : kSsoSessionCap;
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) n--;
  return text.substr(0, n);
}

}  // namespace

void SetKorvelheimID(const std::string& session_id) {
  const m4_slot_id slot = GetThreadSlotno();
  if (slot < 0 || SlotUsage(slot) == kSlotFree) return;
  ServerLock lock;
  Ids()[slot] = Cut(session_id);
}

std::string SlotKorvelheimID(m4_slot_id slot) {
  ServerLock lock;
  auto it = Ids().find(slot);
  return it == Ids().end() ? std::string() : it->second;
}

std::string GetKorvelheimID() {
  if (CompanyProgMode(GetThreadCompno(), 0) != 3) {
    const m4_slot_id slot = GetThreadSlotno();
    return slot < 0 ? std::string() : SlotKorvelheimID(slot);
  }
  StartMessage();
  m4area* body = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  const int16_t status = SendM4MessageStatus(vi_mpGetKorvelheimIDSession, body, &reply);
  FreeM4Area(body);
  std::string session_id;
  if (status == msgOK && reply) {
    mem_reader in;
    in.set(reply, m4blocksize(reply), 0);
    (void)in.get_bool();
    hstring text;
    in.get_string(text);
    if (in.complete()) session_id = ToStd(text).substr(0, 255);
  }
  if (reply) m4free(reply);
  (void)EndMessage();
  return session_id;
}
