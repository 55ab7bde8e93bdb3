#include "client/m4companylist.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4baseenv.h"
#include "client/m4autoupdate.h"
#include "client/m4register.h"
#include "client/m4server2server.h"
#include "client/m4updatecheck.h"
#include "defs/d8lookup.h"
#include "files/f4log.h"
#include "net/s4listen.h"
#include "net/s4os.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "records/m4blocks.h"
#include "records/m4record.h"
#include "records/m4rows.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

constexpr int kConnectSeconds = 30;
constexpr int kReplyWaitMs = 10000;

void Log3(const std::string& text) { LogCText(text.c_str(), kVerbSilent, nullptr); }

// The row of the cache for host (its index), or -1.
int CacheRow(BlockDesc* cache, M4Handle rows, const std::string& host, row* found) {
  const int count = rows ? BlockRowCnt(cache, rows) : 0;
  for (int i = 0; i < count; i++) {
    BlockRowGet(cache, rows, i, found->get_dpr());
    char name[256] = {0};
    found->get_cstring("Host", name);
    if (host == name) return i;
  }
  return -1;
}

// Records what connecting by host gave: the address reached (empty: keep
// the one remembered) and whether it worked.
void RememberHost(const std::string& host, const std::string& address, bool ok) {
  BlockDesc* cache = NameToBlock("CachedHostAddrBlock");
  if (!cache) return;
  handle_dummy_struct* raw = nullptr;
  Do_HBlockGet(&raw, cache, BlockCompanyOf(cache, GetThreadCompno()));
  M4Handle rows = static_cast<M4Handle>(raw);
  row one(cache);
  int at = CacheRow(cache, rows, host, &one);
  if (at < 0) {
    if (ok && address.empty()) {
      if (rows) m4free(rows);
      return;  // nothing known to remember
    }
    row fresh(cache);
    fresh.set_cstring("Host", host.c_str());
    fresh.set_cstring("Addr", "");
    at = rows ? BlockRowCnt(cache, rows) : 0;
    BlockRowInsert(cache, &rows, at, fresh.get_dpr());
    BlockRowGet(cache, rows, at, one.get_dpr());
  }
  if (ok && !address.empty()) one.set_cstring("Addr", address.c_str());
  if (BlockRowFieldNumber(cache, "OKFlag") >= 0) one.set_integer("OKFlag", ok ? 1 : 0);
  BlockRowPut(cache, &rows, at, one.get_dpr());
  if (m4_BlockUpdate(cache, rows, m4blocksize(rows), true) != 0) Log3("The host address cache could not be stored");
  m4free(rows);
}

// The remembered address of host when it differs from the name.
std::string RememberedAddress(const std::string& host) {
  BlockDesc* cache = NameToBlock("CachedHostAddrBlock");
  if (!cache) return {};
  handle_dummy_struct* raw = nullptr;
  Do_HBlockGet(&raw, cache, BlockCompanyOf(cache, GetThreadCompno()));
  M4Handle rows = static_cast<M4Handle>(raw);
  row one(cache);
  std::string address;
  if (CacheRow(cache, rows, host, &one) >= 0) {
    char text[256] = {0};
    one.get_cstring("Addr", text);
    if (host != text) address = text;
  }
  if (rows) m4free(rows);
  return address;
}

socket_ref Open(const std::string& host, int port) {
  hstring h;
  h.copyc(host.c_str());
  int error = 0;
  return OpenConnection(h, port, false, s_server, kConnectSeconds, &error);
}

// Connects by name, or once more at the remembered address.
socket_ref ConnectByName(const std::string& host, int port) {
  socket_ref ref = Open(host, port);
  if (ref >= 0) {
    char reached[64] = {0};
    SocketPeerName(ref, reached);
    RememberHost(host, reached, true);
    return ref;
  }
  const std::string address = RememberedAddress(host);
  RememberHost(host, std::string(), false);
  if (!address.empty()) ref = Open(address, port);
  return ref;
}

// The connection key text: the command line's.
std::string KeyText() { return gbasep ? std::string(gbasep->cmd.connectToServerKey) : std::string(); }

}  // namespace

bool GetServerCompaniesList(const std::string& host, int port, BlockDesc* block, handle_dummy_struct** rows,
                            int version, bool offerUpdate) {
  const socket_ref savedSocket = ClientServerSocket();
  const int16_t savedCompany = ClientServerCompany();
  const int32_t savedSession = GetMySessId();
  if (!TcpRunning()) InitTCP(false);
  const socket_ref ref = host.empty() ? socket_ref(-1) : ConnectByName(host, port);
  if (ref >= 0) {
    ServerLock lock;
    if (m4socket* s = Slot(ref)) {
      s->pack_key = CalcNetKeyC(KeyText().substr(0, 255).c_str());
      // Before any registration 94 and its answer travel unpacked.
      s->pack_kind = 0;
    }
  }
  SetMySessId(0);
  bool ok = false;
  int code = 0;
  if (ref >= 0) {
    const int32_t sent = version < 1 ? kProtocolVersion : version;
    StartMessage();
    m4area* body = NewM4Area();
    ROSendInt(body, 0);
    ROSendLong(body, sent);
    ROSendLong(body, sent);
    ROSendCStr(body, block->cname);
    handle_dummy_struct* reply = nullptr;
    mem_reader in;
    // The session id is 0 for the exchange: it is not registered; the
    // header names no company (the list belongs to none).
    ok = SendM4Server2ServerMessage(mpServerCompaniesList, body, &reply, &in, 0, ref, &code, kReplyWaitMs);
    FreeM4Area(body);
    SetMySessId(code);
    if (ok && in.length > 0) ok = in.get_hblock(block, rows, 1);
    if (reply) m4free(reply);
    (void)EndMessage();
    // The connection served this one exchange.
    CloseSocketNowFn(ref, "company list read");
  }
  if (offerUpdate && code == -12) {
    UpdateHooks& h = ClientUpdateHooks();
    if (h.autoUpdate) (void)h.autoUpdate(true);
    else (void)DoAutoUpdate(true, host, -1);
  }
  if (!ok) {
    char line[200];
    std::snprintf(line, sizeof line, "Could not get the company list from the server %.120s:%d", host.c_str(),
                  port);
    Log3(line);
  }
  const bool result = ok && GetMySessId() >= 0;
  SetClientServerSocket(savedSocket, savedCompany);
  SetMySessId(savedSession);
  return result;
}
