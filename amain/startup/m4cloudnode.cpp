#include "startup/m4cloudnode.h"

#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "client/m4server2server.h"
#include "net/s4listen.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

constexpr int kNodeConnectSeconds = 10;
constexpr int kCreateReplyMs = 5000;
constexpr int16_t kCreateLCS = 184;

socket_ref OpenNode(int16_t partner) {
  const int port = CloudNodePort(partner);
  if (port < 0) return -1;
  if (!TcpRunning()) InitTCP(false);
  hstring host;
  host.copyc("127.0.0.1");
  int error = 0;
  const socket_ref ref = OpenConnection(host, port, true, s_server, kNodeConnectSeconds, &error);
  if (ref >= 0) {
    ServerLock lock;
    if (m4socket* s = Slot(ref)) s->pack_kind = 1;
  }
  return ref;
}

// The version-independent registration with the registration text "1";
// true when the node gave a session.
bool Register(socket_ref ref, int16_t company, VIRegistration* reg) {
  int16_t serverCompany = company;
  return CallVIRegisterAtSV(ref, &serverCompany, "1", reg) && reg->session > 0;
}

}  // namespace

bool FindCloudNodeForPartner(int16_t partner) {
  const socket_ref ref = OpenNode(partner);
  if (ref < 0) return false;
  VIRegistration reg;
  const bool found = Register(ref, 1, &reg);
  CloseSocketNowFn(ref, "FindCloudNodeForPartner");
  return found;
}

bool Send_CreateVILCServer(socket_ref ref, int16_t serverCompany, const CreateLCSFields& fields, short* unused) {
  (void)unused;
  const std::string bytes = EncodeCreateLCSBody(fields);
  m4area* body = NewM4Area();
  ROSendBlock(body, bytes.data(), int32_t(bytes.size()));
  handle_dummy_struct* reply = nullptr;
  mem_reader in;
  int code = 0;
  bool created = false;
  if (SendM4Server2ServerMessage(kCreateLCS, body, &reply, &in, serverCompany, ref, &code, kCreateReplyMs)) {
    const int16_t answer = in.get_int();
    created = !in.failed && (answer & 0xFF) != 0;
  }
  FreeM4Area(body);
  if (reply) m4free(reply);
  return created;
}

bool CreateLCSAtExistingNode(int16_t partner, const CreateLCSFields& fields) {
  const socket_ref ref = OpenNode(partner);
  if (ref < 0) return false;
  VIRegistration reg;
  bool created = false;
  if (Register(ref, -1, &reg)) created = Send_CreateVILCServer(ref, reg.serverCompany, fields, nullptr);
  CloseSocketNowFn(ref, "CreateLCSAtExistingNode");
  return created;
}
