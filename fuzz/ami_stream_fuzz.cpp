// Fuzz target of what an Asterisk exchange sends on its manager link: the
// first byte picks the exchange kind (0 to 10), the second how the rest is
// cut into received pieces; the pieces go through the message cutting,
// the TrixBox conversion, the response handling, the simple event path and
// the channel tracking to call items. Nothing may crash, leak, read
// outside the input or follow a link to a channel record that went.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz_init.h"
#include "phone/p4astcalls.h"
#include "phone/p4astcontrol.h"
#include "phone/p4asterisk.h"
#include "phone/p4callqueue.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 1 << 20) return 0;
  auto link = std::make_unique<ast_data>();
  ast_data* d = link.get();
  d->host = "pbx";
  d->pbxtype = data[0] % 11;
  d->rules.push_back("trunk");
  AsteriskConnections().push_back(std::move(link));
  const size_t piece = size_t(data[1] % 64) + 1;
  const char* bytes = reinterpret_cast<const char*>(data + 2);
  const size_t n = size - 2;
  for (size_t at = 0; at < n; at += piece) DispatchAsteriskMessage(d, bytes + at, at + piece <= n ? piece : n - at);
  ClearAsteriskConnections();
  ClearAstBridges();
  ClearPickupList();
  ClearServerCallQueue();
  ClearClientCallQueue();
  return 0;
}
