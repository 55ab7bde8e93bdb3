// The service-call route (see the header).
#include "web/h4svccall.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "vm/m4remote.h"
#include "vm/m4svccall.h"
#include "web/h4analyse.h"
#include "wire/c4events.h"

namespace {

// The value of a header line of the block (names without regard to case).
std::string RouteHeader(const std::string& block, const char* name) {
  const size_t n = std::strlen(name);
  size_t at = block.find("\r\n");
  while (at != std::string::npos && at + 2 < block.size()) {
    at += 2;
    size_t end = block.find("\r\n", at);
    if (end == std::string::npos) end = block.size();
    if (end - at > n && strncasecmp(block.c_str() + at, name, n) == 0 && block[at + n] == ':') {
      size_t v = at + n + 1;
      while (v < end && (block[v] == ' ' || block[v] == '\t')) v++;
      return block.substr(v, end - v);
    }
    at = end;
  }
  return std::string();
}

// A cookie is echoed only when it is a short plain token.
std::string SafeCookie(const std::string& text) {
  if (text.size() > 64) return std::string();
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return std::string();
  return text;
}

}  // namespace

bool ServeServiceCallRequest(socket_ref socket, const char* request, int size, bool* keep) {
  if (!request || size < 16) return false;
  const std::string text(request, size_t(size));
  const size_t lineEnd = text.find("\r\n");
  if (lineEnd == std::string::npos) return false;
  const std::string line = text.substr(0, lineEnd);
  bool cloud = false;
  if (line.compare(0, 14, "POST /svccall ") == 0 || line.compare(0, 14, "POST /svccall?") == 0) cloud = false;
  else if (line.compare(0, 16, "POST /cloudcall ") == 0 || line.compare(0, 16, "POST /cloudcall?") == 0) cloud = true;
  else return false;
  const size_t headEnd = text.find("\r\n\r\n");
  std::string body;
  std::string head = text;
  if (headEnd != std::string::npos) {
    head = text.substr(0, headEnd);
    body = text.substr(headEnd + 4);
    const std::string length = RouteHeader(head, "Content-Length");
    if (!length.empty()) {
      const long n = std::strtol(length.c_str(), nullptr, 10);
      if (n >= 0 && size_t(n) < body.size()) body.resize(size_t(n));
    }
  }
  *keep = HttpKeepsConnection(line.substr(line.rfind(' ') + 1), head);
  int version = std::atoi(RouteHeader(head, "x-svccall-version").c_str());
  if (version < 1 || version == 2) version = 1;
  const std::string cookie = SafeCookie(RouteHeader(head, "x-svccall-cookie"));
  hstring peer;
  CatSocketRemoteIP(socket, peer, false);
  const std::string from(peer.data() ? peer.data() : "", size_t(peer.length()));

  m4area* answer = NewM4Area();
  TimingData timing{};
  const bool hasBody = headEnd != std::string::npos && !body.empty();
  RunOnScriptThread([&](glExecType* exec) {
    ReceiveServiceCall(exec, hasBody ? body.data() : nullptr, int32_t(body.size()), answer, &timing, true, version,
                       cloud, from);
  });
  hstring bytes;
  M4AreaToHStr(answer, bytes);
  FreeM4Area(answer);
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/binary\r\nContent-Length: " +
                      std::to_string(bytes.length()) + "\r\nx-svccall-version: " +
                      std::to_string(version > 3 ? 3 : version) + "\r\nx-svccall-cookie: " + cookie +
                      (*keep ? "\r\nConnection: keep-alive\r\n\r\n" : "\r\nConnection: close\r\n\r\n");
  if (bytes.length() > 0) reply.append(bytes.data(), size_t(bytes.length()));
  (void)SendData4(reply.data(), int64_t(reply.size()), socket);
  return true;
}
