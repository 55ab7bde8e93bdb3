// Fuzz target of the line command protocol: the first input byte picks
// the connection (a logged-in one or one that never logged in), the rest
// is the text of one request frame. Whatever the text, the reply frame's
// length field counts the whole frame, and the thread's slot, action
// level, company and character maps are as before.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/m4thread.h"
#include "base/m4threadmaps.h"
#include "net/s4opentcp.h"
#include "users/m4session.h"
#include "fuzz_init.h"
#include "opentcp_frames.h"

namespace {

constexpr socket_ref kLoggedIn = 1;
constexpr socket_ref kStranger = 2;

void opentcp_check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  InitSlotTable();
  // Without users any name logs in.
  (void)OpenTcpReplyFrame(kLoggedIn, "LOGIN\t\t\t\rseed\t\rFUZZ\t\r\t\r1\t\r");
  opentcp_check(OpenTcpSessionSlot(kLoggedIn) >= 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const socket_ref socket = data[0] % 2 ? kLoggedIn : kStranger;
  const std::string request(reinterpret_cast<const char*>(data + 1), size - 1);
  // The backup writes a file of the whole database: not a thing to do
  // millions of times.
  if (OtcpFuzzCommandWord(request) == "DOBACKUP") return 0;
  const m4_slot_id slot = GetThreadSlotno();
  const int16_t level = GetThreadACLevel();
  const int company = GetThreadCompno();
  const uint8_t* exportMap = ThreadExportMap();
  const uint8_t* importMap = ThreadImportMap();
  OtcpFuzzCheckFrame(OpenTcpReplyFrame(socket, request));
  opentcp_check(GetThreadSlotno() == slot);
  opentcp_check(GetThreadACLevel() == level);
  opentcp_check(GetThreadCompno() == company);
  opentcp_check(ThreadExportMap() == exportMap && ThreadImportMap() == importMap);
  // A connection that logged out (or in again) is set back for the next
  // input.
  if (OpenTcpSessionSlot(kLoggedIn) < 0)
    (void)OpenTcpReplyFrame(kLoggedIn, "LOGIN\t\t\t\rseed\t\rFUZZ\t\r\t\r1\t\r");
  return 0;
}
