#include "client/m4server2server.h"

#include <cstdio>
#include <string>

#include "base/m4alloc.h"
#include "base/m4area.h"
#include "records/m4companies.h"
#include "client/m4machine.h"
#include "client/m4register.h"
#include "files/f4log.h"
#include "net/s4os.h"
#include "net/s4socket.h"
#include "records/m4progtype.h"
#include "base/m4versionnum.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int kRegisterWaitMs = 10000;

// Points the client's request path at another socket for one exchange.
class BorrowedServerSocket {
 public:
  BorrowedServerSocket(socket_ref socket, int16_t serverCompany, int timeoutMs)
      : socket_(ClientServerSocket()),
        company_(ClientServerCompany()),
        reconnect_(HasReconnect()),
        timeoutMs_(RequestTimeoutMs()),
        asyncTransport_(SetM4AsyncTransport(nullptr)),
        transport_(SetM4Transport(nullptr)) {
    SetReconnect(false);
    SetClientServerSocket(socket, serverCompany);
    if (timeoutMs > 0) SetRequestTimeoutMs(timeoutMs);
    // A server answers its own requests and has no transport to a server:
    // there the request goes over the borrowed socket by the socket
    // transport. A program with a transport keeps its own.
    if (transport_) {
      SetM4Transport(transport_);
      SetM4AsyncTransport(asyncTransport_);
    } else {
      UseSocketTransport();
    }
  }
  ~BorrowedServerSocket() {
    SetM4Transport(transport_);
    SetM4AsyncTransport(asyncTransport_);
    SetRequestTimeoutMs(timeoutMs_);
    SetClientServerSocket(socket_, company_);
    SetReconnect(reconnect_);
  }
  BorrowedServerSocket(const BorrowedServerSocket&) = delete;
  BorrowedServerSocket& operator=(const BorrowedServerSocket&) = delete;

 private:
  socket_ref socket_;
  int16_t company_;
  bool reconnect_;
  int timeoutMs_;
  M4AsyncTransport asyncTransport_;
  M4Transport transport_;
};

int SocketKind(socket_ref socket) {
  ServerLock lock;
  const m4socket* s = Slot(socket);
  return s ? s->use : 0;
}

}  // namespace

void WriteVIRegisterBody(m4area* body, const char* companyCode, int clientType) {
  std::string host = PublicHostName();
  if (host.size() > 255) host.resize(255);
  ROSendInt(body, 1);
  ROSendCStr(body, host.c_str());
  ROSendCStr(body, companyCode);
  ROSendLong(body, kProtocolVersion);
  ROSendLong(body, kProtocolVersion);
  ROSendLong(body, clientType);
  ROSendLong(body, 1);
  ROSendLong(body, ProgramType());
  ROSendInt(body, 1);
  ROSendLong(body, kBuildNumber);
}

bool CallVIRegisterAtSV(socket_ref socket, int16_t* serverCompany, const char* companyCode, VIRegistration* out) {
  *out = VIRegistration();
  StartMessage();
  m4area* body = NewM4Area();
  WriteVIRegisterBody(body, companyCode, SocketKind(socket) == s_sync_poll ? 15 : 8);
  handle_dummy_struct* reply = nullptr;
  int16_t status;
  {
    BorrowedServerSocket borrow(socket, *serverCompany, kRegisterWaitMs);
    status = SendM4MessageStatus(vi_mpRegisterAtSV, body, &reply);
  }
  FreeM4Area(body);
  bool result = false;
  const int code = RegistrationOutcome(status);
  std::string text;
  (void)SetSessIDString(code, text);
  char line[320];
  if (status < 0 || status == msgConnectionLost) {
    std::snprintf(line, sizeof line, "Registration at the server (164) got no answer: %s", text.c_str());
    LogCText(line, kVerbSilent, nullptr);
  } else if (code == -15 || code == -14 || code == -9 || code == -8 || code == -7 || code == -5 || code == -2 ||
             code == -16 || code == -13) {
    out->session = code;
    std::snprintf(line, sizeof line, "Registration at the server (164) refused: %s", text.c_str());
    // A server that recovers from a crash has its own window at the
    // client; without one the refusal is logged like the others.
    LogCText(line, kVerbSilent, nullptr);
  } else {
    mem_reader in;
    in.set(reply, reply ? m4blocksize(reply) : 0, 0);
    const int16_t byteOrder = in.get_int();
    const int32_t session = in.get_long();
    out->serverVersion = in.get_long();
    out->clientVersion = in.get_long();
    out->serverCompany = in.get_int();
    out->serverBuild = in.get_long();
    out->webPort = in.get_long();
    static_assert(sizeof out->token == kReattachTokenSize, "the token of 16 and 164 is one size");
    // Servers that keep no token end the reply here.
    if (in.complete() && in.length - in.pos >= int32_t(sizeof out->token)) in.read(out->token, sizeof out->token);
    out->session = code != 0 ? code : session;
    if (!in.complete()) {
      LogCText("Registration at the server (164): the reply is cut short", kVerbSilent, nullptr);
    } else if (byteOrder != 0) {
      // A peer whose numbers cannot be read is refused; the program goes on.
      LogCText("Registration at the server (164) refused: Server has wrong byteorder", kVerbSilent, nullptr);
    } else {
      *serverCompany = out->serverCompany;
      result = true;
    }
  }
  if (reply) m4free(reply);
  (void)EndMessage();
  return result;
}

bool SendM4Server2ServerMessage(int16_t type, m4area* body, handle_dummy_struct** reply, mem_reader* reader,
                                int16_t serverCompany, socket_ref socket, int* codeOut, int timeoutMs) {
  *codeOut = 0;
  int16_t status;
  {
    BorrowedServerSocket borrow(socket, serverCompany, timeoutMs);
    status = SendM4MessageStatus(type, body, reply);
  }
  int code = 0;
  const bool ok = EvaluateM4Status(status, &code);
  *codeOut = ok ? 0 : code;
  if (reader) {
    if (ok) reader->set(*reply, *reply ? m4blocksize(*reply) : 0, 0);
    else reader->clear();
  }
  return ok;
}

namespace {

// One announcement on a print-server connection: the request with its
// body, on the slot, with the request time-out.
bool AnnounceOnPrintServer(int16_t type, socket_ref slot, m4area* body) {
  handle_dummy_struct* reply = nullptr;
  mem_reader reader;
  int code = 0;
  const bool ok = SendM4Server2ServerMessage(type, body, &reply, &reader, 1, slot, &code, RequestTimeoutMs());
  if (reply) m4free(reply);
  return ok;
}

}  // namespace

bool SendSocketInfo(socket_ref slot, int port) {
  m4area* body = NewM4Area();
  unsigned char address[256] = {0};
  (void)M4MyIPAddr(address, false);
  ROSendStrp(body, address);
  ROSendLong(body, port);
  ROSendInt(body, s_printsvr);
  const bool ok = AnnounceOnPrintServer(mpSocketInfo, slot, body);
  FreeM4Area(body);
  return ok;
}

bool SendSocketInfo2(socket_ref slot, int) {
  m4area* body = NewM4Area();
  const bool ok = AnnounceOnPrintServer(mpSocketInfo2, slot, body);
  FreeM4Area(body);
  return ok;
}
