// Fuzz target of request reception on the server: the input is one
// unpacked client request (its length field is made to agree with the
// input so that most inputs reach past the header). The first input byte
// also picks whether the request names the session a registration made
// at start. Whatever the bytes, reception must return, and the thread's
// slot, access level and serving flag must be as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "server/s4atreception.h"
#include "server/s4reception.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4events.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "fuzz_init.h"

namespace {

int32_t g_session = 0;

void check(bool ok) {
  if (!ok) std::abort();
}

void Put32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) return;
  for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  SetServesClients(true);
  // A registration made the way a client makes it: the session later
  // inputs may name.
  // The shortest body a registration takes: address text, client mode,
  // company code, the two protocol versions.
  m4area* body = NewM4Area();
  const unsigned char ip[] = "\x09" "127.0.0.1";
  const unsigned char code[] = "\x01" "1";
  ROSendStrp(body, ip);
  ROSendInt(body, 0);
  ROSendStrp(body, code);
  ROSendLong(body, 8532);
  ROSendLong(body, 8532);
  PrepareMessage(body, mpRegisterAtSV, 1, nullptr, 0, 1);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  TimingData timing{};
  unsigned char again = 0;
  int32_t id = -1;
  (void)ReceiveDataSV(-1, bytes.data(), bytes.length(), &timing, &again, &id);
  for (m4_slot_id slot = kFirstSlotId; slot < kFirstSlotId + 4; slot++)
    if (SlotUsage(slot) == kSlotDuringLogin) g_session = SlotSessionId(slot);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const bool own = (data[0] & 1) != 0;
  std::vector<unsigned char> message(data + 1, data + size);
  Put32(message, 2, uint32_t(message.size()));
  if (own) Put32(message, 10, uint32_t(g_session));
  const m4_slot_id slot = GetThreadSlotno();
  const int16_t level = GetThreadACLevel();
  const bool serving = ServingClient();
  TimingData timing{};
  unsigned char again = 0;
  int32_t id = -1;
  // A delay an input set (request 2016) would only slow the next runs.
  SetServerDelayMs(0);
  (void)ReceiveDataSV(-1, message.data(), int(message.size()), &timing, &again, &id);
  check(GetThreadSlotno() == slot);
  check(GetThreadACLevel() == level);
  check(ServingClient() == serving);
  return 0;
}
