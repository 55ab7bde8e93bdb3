// Fuzz target of request reception on the server: the input is one
// unpacked client request (its length field is made to agree with the
// input so that most inputs reach past the header). The first input byte
// also picks whether the request names one of the sessions made at start:
// a registration in its login (no connection of its own) or a logged-in
// session bound to a connection number. Whatever the bytes, reception must
// return, and the thread's slot, access level and serving flag must be as
// before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "client/m4client.h"
#include "net/s4workq.h"
#include "server/s4atreception.h"
#include "server/s4reception.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/m4slotsocket.h"
#include "wire/c4events.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "fuzz_init.h"

namespace {

// The session in its login and the logged-in one with its connection.
int32_t g_session = 0;
int32_t g_userSession = 0;
constexpr socket_ref kUserSocket = 1;

void reception_check(bool ok) {
  if (!ok) std::abort();
}

void Put32(std::vector<unsigned char>& bytes, size_t at, uint32_t value) {
  if (bytes.size() < at + 4) return;
  for (int i = 0; i < 4; i++) bytes[at + size_t(i)] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// Sends one request of the session on the connection.
void Request(socket_ref socket, int32_t session, int16_t type, m4area* body) {
  const int32_t saved = GetMySessId();
  SetMySessId(session);
  PrepareMessage(body, type, 1, nullptr, 0, 1);
  SetMySessId(saved);
  hstring bytes;
  M4AreaToHStr(body, bytes);
  FreeM4Area(body);
  TimingData timing{};
  unsigned char again = 0;
  int32_t id = -1;
  (void)ReceiveDataSV(socket, bytes.data(), bytes.length(), &timing, &again, &id);
}

// A registration made the way a client makes it, with the shortest body
// a registration takes (address text, client mode, company code, the two
// protocol versions): the new session.
int32_t Register(socket_ref socket) {
  m4area* body = NewM4Area();
  const unsigned char ip[] = "\x09" "127.0.0.1";
  const unsigned char code[] = "\x01" "1";
  ROSendStrp(body, ip);
  ROSendInt(body, 0);
  ROSendStrp(body, code);
  ROSendLong(body, 8532);
  ROSendLong(body, 8532);
  Request(socket, 0, mpRegisterAtSV, body);
  for (m4_slot_id slot = kFirstSlotId; slot < kFirstSlotId + 8; slot++) {
    const int32_t session = SlotUsage(slot) == kSlotDuringLogin ? SlotSessionId(slot) : 0;
    if (session != 0 && session != g_session && session != g_userSession) return session;
  }
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  // Requests queue script jobs: their threads end before the process list
  // they use is destroyed at exit.
  std::atexit(StopQslThreads);
  SetServesClients(true);
  g_session = Register(-1);
  g_userSession = Register(kUserSocket);
  // A server without users lets any name in.
  m4area* login = NewM4Area();
  ROSendCStr(login, "FUZZ");
  Request(kUserSocket, g_userSession, mpLogin, login);
  reception_check(g_session != 0 && g_userSession != 0);
  reception_check(SlotUsage(FindSlot(g_userSession)) == kSlotNormal);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // 0: the session as the input has it; 1: the one in its login; 2: the
  // logged-in one on its connection.
  const int pick = data[0] % 3;
  const socket_ref socket = pick == 2 ? kUserSocket : -1;
  std::vector<unsigned char> message(data + 1, data + size);
  Put32(message, 2, uint32_t(message.size()));
  if (pick == 1) Put32(message, 10, uint32_t(g_session));
  if (pick == 2) Put32(message, 10, uint32_t(g_userSession));
  const m4_slot_id slot = GetThreadSlotno();
  const int16_t level = GetThreadACLevel();
  const bool serving = ServingClient();
  TimingData timing{};
  unsigned char again = 0;
  int32_t id = -1;
  // A delay an input set (request 2016) would only slow the next runs.
  SetServerDelayMs(0);
  (void)ReceiveDataSV(socket, message.data(), int(message.size()), &timing, &again, &id);
  reception_check(GetThreadSlotno() == slot);
  reception_check(GetThreadACLevel() == level);
  reception_check(ServingClient() == serving);
  return 0;
}
