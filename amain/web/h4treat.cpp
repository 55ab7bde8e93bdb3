#include "web/h4treat.h"

#include <cstring>

#include "net/s4send.h"
#include "net/s4workq.h"
#include "net/s4socket.h"
#include "web/h4svccall.h"

namespace {

HttpRequestHandler g_handler = nullptr;

const char kUnavailable[] =
    "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: keep-alive\r\n\r\n";

}  // namespace

void SetHttpRequestHandler(HttpRequestHandler handler) { __atomic_store_n(&g_handler, handler, __ATOMIC_RELEASE); }

bool TreatHttpMessage(glExecType*, socket_ref socket, char* request, int size, TimingData*, unsigned char*) {
  HttpRequestHandler handler = __atomic_load_n(&g_handler, __ATOMIC_ACQUIRE);
  if (ServeServiceCallRequest(socket, request, size)) {
  } else if (handler) {
    handler(socket, request, size);
  } else {
    SendData4(kUnavailable, int(std::strlen(kUnavailable)), socket);
  }
  HttpRequestDone(socket);
  return true;
}
