#include "web/h4seams.h"

#include "client/m4client.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "mail/n4webthreads.h"
#include "net/s4httpin.h"
#include "net/s4nethooks.h"
#include "net/s4received.h"
#include "records/m4record.h"
#include "values/m4sign.h"
#include "net/s4socket.h"
#include "web/h4calendar.h"
#include "web/h4reportform.h"
#include "web/h4session.h"
#include "web/h4slave.h"
#include "web/h4treat.h"
#include "web/h4web.h"
#include "web/h4weblogin.h"

namespace {

// Without HTTP threads the main thread serves the web port itself. A
// cloud controller's request over the node's poll channel is cut as an
// HTTPS request (its bytes end with a NUL): the web server answers it on
// the channel.
void TreatWebMessage(socket_ref socket, void* data, int length, TimingData* timing) {
  unsigned char flag = 0;
  (void)TreatHttpMessage(nullptr, socket, static_cast<char*>(data), length > 0 ? length - 1 : 0, timing, &flag);
}

}  // namespace

void InitWebSeams() {
  // The HTTP worker threads' requests and the web serving a server starts.
  gNetHooks.treatHttpMessage = TreatHttpMessage;
  gNetHooks.startWebServing = [](int sessionCap) {
    SetWebSessionCap(sessionCap);
    ServeHandedOverHttpOnMainThread();
  };
  SetWebSessionKeySource(SessionKeyString);
  gWebClientExeFinder = FindSlaveExePath;
  SetReceivedHandler(s_http, TreatWebMessage);
  SetReceivedHandler(s_https, TreatWebMessage);
  SetReceivedHandler(s_web_poll_client, TreatWebMessage);
  gHttpLargeBodyAllowed = WebRequestMayCarryLargeBody;
}
