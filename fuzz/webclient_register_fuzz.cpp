// Fuzz target of a web-client process's registration as the server reads
// it (request 131: the address browsers are sent to, the port, the token
// the server handed the process, the HTTPS flag): the input is the
// request's body. Its first byte says whether the first run of 48 '#'
// bytes in the body is replaced by a token the server has just issued (so
// that registrations are taken, and replaced or refused once the list is
// full) and whether the list is emptied first. Whatever the bytes,
// reception must return, the list stays within its bound and the thread's
// slot and serving flag are as before.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4runmodes.h"
#include "base/m4thread.h"
#include "net/s4workq.h"
#include "server/s4atreception.h"
#include "server/s4reception.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"
#include "fuzz_init.h"

namespace {

constexpr size_t kTokenLength = 48;

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  std::atexit(StopQslThreads);
  SetServesClients(true);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  std::vector<unsigned char> body(data + 1, data + size);
  if (mode & 2) ForgetWebClients();
  // Tokens issued and never used would pile up over a long run.
  if (PendingWebClientCount() > kMaxWebClients) ForgetWebClients();
  if (mode & 1) {
    const std::string marker(kTokenLength, '#');
    auto at = std::search(body.begin(), body.end(), marker.begin(), marker.end());
    if (at != body.end()) {
      const std::string token = IssueWebClientToken();
      if (token.size() == kTokenLength) std::memcpy(&*at, token.data(), kTokenLength);
    }
  }
  m4area* area = NewM4Area();
  ROSendNoPadBlock(area, body.data(), int32_t(body.size()));
  PrepareMessage(area, mpNotifyServerAboutWebClient, 1, nullptr, 0, 7);
  hstring bytes;
  M4AreaToHStr(area, bytes);
  FreeM4Area(area);
  const m4_slot_id slot = GetThreadSlotno();
  const bool serving = ServingClient();
  TimingData timing{};
  unsigned char again = 0;
  int32_t id = -1;
  (void)ReceiveDataSV(-1, bytes.data(), bytes.length(), &timing, &again, &id);
  check(int(WebClients().size()) <= kMaxWebClients);
  check(GetThreadSlotno() == slot);
  check(ServingClient() == serving);
  return 0;
}
