#include "mail/n4zmsarea.h"

#include <cstring>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "mail/n4webreq.h"
#include "web/h4served.h"
#include "values/m4pack.h"
#include "web/h4reply.h"

namespace {

constexpr char kMarker[] = "ZMSANSWER";
constexpr int kMarkerLength = 9;

}  // namespace

int64_t ZMSAreaSend(const std::string& host, int port, const std::string& procedure, bool packed,
                    const m4area* request, m4area* reply) {
  handle_dummy_struct* body = M4AreaToHandle(request);
  if (packed && body) {
    handle_dummy_struct* packed_body = M4PackHandle(body, 0, 0);
    m4free(body);
    body = packed_body;
  }
  const int size = body ? m4blocksize(body) : 0;
  WebRequest* r = NewWebRequest();
  r->method = "POST";
  r->host = host;
  r->port = port > 0 ? port : 80;
  r->path = "/" + procedure + ".qsl?version=1&compressed=" + (packed ? "1" : "0") + "&blocksize=" +
            std::to_string(size);
  r->timeoutSeconds = 10;
  if (size > 0) {
    r->body = NewM4Area();
    AddToM4Area(r->body, body, size);
  }
  m4free(body);
  int64_t result = -1;
  handle_dummy_struct* piece = nullptr;
  if (InitWebRequest(r) && DoWebRequest(r)) piece = TakeWebReply(r);
  if (piece) {
    m4area* answer = NewM4Area();
    AddReplyToArea(*r, piece, answer, nullptr, false);
    handle_dummy_struct* bytes = M4AreaToHandle(answer);
    FreeM4Area(answer);
    const int length = bytes ? m4blocksize(bytes) : 0;
    if (length == 0) {
      result = 0;
    } else if (length >= kMarkerLength + 1 && std::memcmp(bytes, kMarker, kMarkerLength) == 0) {
      handle_dummy_struct* rest = M4HandleFromMem(reinterpret_cast<char*>(bytes) + kMarkerLength, length - kMarkerLength);
      if (packed && rest) {
        handle_dummy_struct* unpacked = M4UnpackHandle(rest, 0);
        m4free(rest);
        rest = unpacked;
      }
      if (rest) {
        result = m4blocksize(rest);
        AddToM4Area(reply, rest, int(result));
        m4free(rest);
      }
    }
    m4free(bytes);
    m4free(piece);
  }
  r->wr_success = result >= 0;
  FreeWebRequest(r);
  return result;
}

void ZMSAreaReply(const m4area* area, bool packed) {
  handle_dummy_struct* answer = area ? M4AreaToHandle(area) : nullptr;
  if (answer && packed) {
    handle_dummy_struct* packed_answer = M4PackHandle(answer, 0, 0);
    m4free(answer);
    answer = packed_answer;
  }
  SendHttpCReport(kMarker);
  m4area* reply = ThreadReplyArea(true);
  if (reply && answer) {
    AddToM4Area(reply, answer, m4blocksize(answer));
    UpdateHttpTransferChunk(reply, m4blocksize(answer));
  }
  m4free(answer);
}
