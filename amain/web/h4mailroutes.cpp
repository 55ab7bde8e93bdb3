#include "web/h4mailroutes.h"

#include <cstdlib>
#include <ctime>

#include "base/m4area.h"
#include "mail/n4mailnotify.h"
#include "net/s4socket.h"
#include "web/h4reply.h"

namespace {

// A 1x1 transparent GIF.
constexpr unsigned char kPixel[43] = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x01, 0x00, 0x01, 0x00, 0x80,
                                      0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x21, 0xF9, 0x04,
                                      0x01, 0x00, 0x00, 0x00, 0x00, 0x2C, 0x00, 0x00, 0x00, 0x00, 0x01,
                                      0x00, 0x01, 0x00, 0x00, 0x02, 0x02, 0x44, 0x01, 0x00, 0x3B};

constexpr char kRoute[] = "SetExternalMailReadFlag";

m4area* reply_area(socket_ref socket) {
  ServerLock lock;
  m4socket* s = Slot(socket);
  return s ? s->reply_area : nullptr;
}

}  // namespace

bool IsMailReadFlagRoute(const std::string& path) {
  std::string p = path.rfind('/', 0) == 0 ? path.substr(1) : path;
  return p.rfind(kRoute, 0) == 0;
}

void ServeMailReadFlag(socket_ref socket, const std::string& path, uint8_t* keep) {
  std::string rest = path.substr(path.find(kRoute) + sizeof kRoute - 1);
  // "/<number>[/<address>]/img.png"
  if (!rest.empty() && rest[0] == '/') {
    rest.erase(0, 1);
    size_t slash = rest.find('/');
    std::string number = rest.substr(0, slash);
    std::string address;
    if (slash != std::string::npos) {
      std::string tail = rest.substr(slash + 1);
      size_t last = tail.rfind('/');
      if (last != std::string::npos) address = tail.substr(0, last);
    }
    char* end = nullptr;
    long serial = std::strtol(number.c_str(), &end, 10);
    if (!number.empty() && end && *end == 0 && serial > 0 && serial <= 0x7FFFFFFF)
      MarkExternalMailRead(int32_t(serial), address);
  }
  ThreadWebReply().extra_headers += "Cache-Control: no-store\r\n";
  if (m4area* area = reply_area(socket)) AddToM4Area(area, kPixel, int(sizeof kPixel));
  WebSendContentType(socket, kHttpGif, int64_t(sizeof kPixel), keep, 200, 0, false);
}
