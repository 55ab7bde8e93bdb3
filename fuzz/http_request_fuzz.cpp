// Fuzz target of the web server's request intake: any bytes must be
// screened, have the protected links of their request line decoded and be
// classified (path, arguments, headers, session and cookie, bodies)
// without a crash, a hang or a read outside the input; a decoded request
// line never holds a control byte that was not in it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/m4thread.h"
#include "fuzz_init.h"
#include "web/h4analyse.h"
#include "web/h4args.h"
#include "web/h4reply.h"
#include "web/h4served.h"
#include "web/h4session.h"
#include "web/h4treat.h"
#include "web/h4weblink.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  InitThisThread(false);  // the per-thread request state, as an HTTP thread has it
  SetWebSessionCap(64);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 16)) return 0;
  const std::string raw(reinterpret_cast<const char*>(data), size);
  std::string screened = ScreenHttpRequest(raw);
  {
    // The link decoder on the first line alone: nothing new below 32.
    std::string line = raw.substr(0, raw.find("\r\n"));
    int controls = 0;
    for (char c : line) controls += static_cast<unsigned char>(c) < 32;
    std::string text, signature;
    WebLinkDecrypt(line.data(), int(line.size()), text, signature);
    int after = 0;
    for (char c : line) after += static_cast<unsigned char>(c) < 32;
    if (after > controls) __builtin_trap();
  }
  AnalysedRequest request;
  (void)AnalyseHttpMessage(-1, raw, screened, request);
  volatile size_t sink = request.path.size() + request.arguments.size() + request.convertedBody.size() +
                         GetCodeArgumentText(request.arguments, "a").size() + NormaliseWebPath(raw).size();
  (void)sink;
  if (m4session* session = GetThreadCurrentWebSession()) ReleaseWebSession(session);
  EndServedRequest();
  ResetThreadWebReply();
  {
    std::string head;
    SendCookieHeader(&head);
  }
  SetThreadTreatingWebMessage(0);
  SetThreadContentAlreadySent(0);
  return 0;
}
