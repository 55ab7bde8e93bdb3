#include "phone/p4devlinks.h"

#include <cstdio>
#include <algorithm>
#include <cstring>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4log.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "compiler/q4callin.h"
#include "net/s4listen.h"
#include "net/s4received.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "net/s4start.h"
#include "records/m4blocks.h"
#include "vm/m4builtins.h"
#include "vm/m4exec.h"
#include "vm/m4execqsl.h"
#include "vm/m4recval.h"
#include "vm/m4routines.h"
#include "vm/m4stack.h"
#include "vm/m4valapi.h"

namespace {

// The link sockets (-1 not open) and their opening times.
socket_ref g_nt7000Link = -1;
socket_ref g_paymentLink = -1;
socket_ref g_lockLink = -1;
int g_paymentKind = 0;  // the kind the shared payment link was opened with
uint64_t g_nt7000Stamp = 0;

void DevLog(const std::string& text) { LogCText(text.substr(0, 254).c_str(), kVerbSilent, nullptr); }

struct DevEndpoint {
  std::string host;
  int port = 0;
};

DevEndpoint DevSettings(const char* block, const char* hostField, const char* portField) {
  DevEndpoint e;
  hstring host;
  int64_t port = 0;
  if (M4BlockGetText(GetThreadCompno(), block, hostField, host) && host.length() > 0)
    e.host.assign(host.data(), size_t(host.length()));
  if (M4BlockGetInt(GetThreadCompno(), block, portField, &port) && port > 0 && port < 65536) e.port = int(port);
  return e;
}

socket_ref DevOpen(const DevEndpoint& e, int kind, int timeout) {
  if (e.host.empty() || e.port <= 0) return -1;
  if (!TcpRunning()) InitTCP(false);
  hstring host;
  host.copy_data(e.host.data(), int(e.host.size()));
  return OpenConnection(host, e.port, false, kind, timeout > 0 ? timeout : 10);
}

bool DevLinkOpen(socket_ref s) { return s >= 0; }

// Runs the script routine with the bytes as one area argument (by
// reference); false when the loaded objects lack it. result: its boolean
// answer, when asked for.
bool DevReply(const char* routine, const void* data, size_t length, bool asText, bool* result) {
  glExecType* exec = GetThreadExec();
  if (!exec || !QslRoutineDefined(routine)) return false;
  const int32_t before = exec->stackSz;
  if (asText) {
    hstring text;
    text.copy_data(static_cast<const char*>(data), int(length));
    Push_hstr(text, exec);
  } else {
    m4area* area = NewM4Area();
    AddToM4Area(area, data, int(length));
    stack_atom* cell = Push_area(exec, area);
    if (cell) Push_stackref(cell, exec);
  }
  const bool ran = CallQsl(routine) && !LastExecQslFailed();
  if (result) *result = ran && exec->stackSz > before && Pop_bool(exec) != 0;
  while (exec->stackSz > before) Pop_nul(exec);
  return ran;
}

void DevClose(socket_ref& link, const char* why) {
  if (link >= 0) CloseSocketFn(link, why);
  link = -1;
}

uint16_t Be16(const unsigned char* p) { return uint16_t(p[0] << 8 | p[1]); }

void TreatNt7000Bytes(socket_ref socket, void* data, int length, TimingData*) {
  if (data && length > 0) TreatNt7000Frame(socket, static_cast<const unsigned char*>(data), size_t(length));
}

void TreatPaymentBytes(socket_ref socket, void* data, int length, TimingData*) {
  if (!data || length <= 0) return;
  const int kind = socket == g_paymentLink ? g_paymentKind : s_rahaxi;
  if (kind == s_eftpos) {
    (void)DevReply("EFTPOSTreatMessage", data, size_t(length), true, nullptr);
    return;
  }
  (void)DevReply(kind == s_posnet ? "ReceivePosnetReply" : "ReceiveRahaxiReply", data, size_t(length), false, nullptr);
  if (socket == g_paymentLink) DevClose(g_paymentLink, "payment reply handled");
}

void TreatLockBytes(socket_ref socket, void* data, int length, TimingData*) {
  if (!data || length <= 0) return;
  bool done = true;
  if (DevReply("ReceiveTESAHT28Reply", data, size_t(length), false, &done) && !done) return;
  if (socket == g_lockLink) DevClose(g_lockLink, "lock reply handled");
}

void DevLinkClosed(socket_ref socket) {
  for (socket_ref* link : {&g_nt7000Link, &g_paymentLink, &g_lockLink})
    if (*link == socket) *link = -1;
}

// The area argument of a built-in as bytes.
hstring PopAreaBytes(glExecType* exec) {
  hstring bytes;
  if (m4area* area = Pop_area(exec)) M4AreaToHStr(area, bytes);
  return bytes;
}

int send_nt7000(glExecType* exec, unsigned char*) {
  const hstring bytes = PopAreaBytes(exec);
  if (exec->runError) return 0;
  (void)SendNT7000(bytes.data(), size_t(std::max(bytes.length(), 0)));
  return 1;
}

int send_rahaxi(glExecType* exec, unsigned char*) {
  const hstring bytes = PopAreaBytes(exec);
  if (exec->runError) return 0;
  SendRahaxi(bytes.data(), size_t(std::max(bytes.length(), 0)));
  return 1;
}

int send_eftpos(glExecType* exec, unsigned char*) {
  const hstring bytes = PopAreaBytes(exec);
  if (exec->runError) return 0;
  SendEFTPOS(bytes.data(), size_t(std::max(bytes.length(), 0)));
  return 1;
}

// SENDTOPOSNET(host, port, time-out, area).
int send_to_posnet(glExecType* exec, unsigned char*) {
  const hstring bytes = PopAreaBytes(exec);
  const int timeout = Pop_long(exec);
  const int port = Pop_long(exec);
  hstring host;
  Pop_m4str(host, exec);
  if (exec->runError) return 0;
  const std::string h(host.data() ? host.data() : "", size_t(std::max(host.length(), 0)));
  Push_int(short(SendPosnet(h, port, timeout, bytes.data(), size_t(std::max(bytes.length(), 0)))), exec);
  return 1;
}

int send_tesaht28(glExecType* exec, unsigned char*) {
  const hstring bytes = PopAreaBytes(exec);
  if (exec->runError) return 0;
  Push_int(short(SendTESAHT28(bytes.data(), size_t(std::max(bytes.length(), 0)))), exec);
  return 1;
}

}  // namespace

std::string Nt7000Frame(uint16_t type, const void* data, size_t length) {
  if (length > 0xFFFF) return std::string();
  std::string f = {char(0x87), char(0xCD), 0, 8, char(length >> 8), char(length & 0xFF), char(type >> 8),
                   char(type & 0xFF)};
  if (length) f.append(static_cast<const char*>(data), length);
  return f;
}

void InitNT7000() {
  g_nt7000Link = DevOpen(DevSettings("NT7000Block", "NT7000ServerIP", "NT7000ServerPort"), s_nt7000, 10);
  if (DevLinkOpen(g_nt7000Link)) g_nt7000Stamp = MillisecondsSinceStart();
}

void InitRahaxi() {
  g_paymentLink = DevOpen(DevSettings("RahaxiBlock", "RahaxiServerIP", "RahaxiServerPort"), s_rahaxi, 10);
  g_paymentKind = s_rahaxi;
}

void InitTESAHT28() {
  g_lockLink = DevOpen(DevSettings("ELockSystemBlock", "ELockSystemServerIP", "ELockSystemServerPort"), s_tesaht28, 10);
}

bool SendNT7000(const void* data, size_t length) {
  if (length > 0xFFFF) {
    DevLog("NT7000 frame refused: " + std::to_string(length) + " data bytes, at most 65535");
    return false;
  }
  if (!DevLinkOpen(g_nt7000Link)) {
    InitNT7000();
    if (!DevLinkOpen(g_nt7000Link)) return false;
    static const unsigned char kFirstOpen[12] = {0x0A, 0, 0, 0x63};
    const std::string first = Nt7000Frame(1, kFirstOpen, sizeof kFirstOpen);
    (void)SendData4(first.data(), int64_t(first.size()), g_nt7000Link);
  }
  const std::string frame = Nt7000Frame(1, data, length);
  return SendData4(frame.data(), int64_t(frame.size()), g_nt7000Link);
}

void TreatNt7000Frame(int socket, const unsigned char* bytes, size_t length) {
  if (length < 8) {
    DevLog("NT7000 frame of " + std::to_string(length) + " bytes is shorter than its header: dropped");
    return;
  }
  if (bytes[0] != 0x87 || bytes[1] != 0xCD) {
    char line[48];
    std::snprintf(line, sizeof line, "Bad NT7000 key %02X%02X", bytes[0], bytes[1]);
    DevLog(line);
  }
  const size_t declared = Be16(bytes + 4);
  const size_t dataLength = std::min(declared, length - 8);
  const unsigned char* d = bytes + 8;
  switch (Be16(bytes + 6)) {
    case 1: {
      if (dataLength < 2 || d[0] != 0x00 || d[1] != 0x73) return;
      if (dataLength < 20) {
        DevLog("NT7000 reply with " + std::to_string(dataLength) + " data bytes, fewer than 20: not handed on");
        return;
      }
      glExecType* exec = GetThreadExec();
      if (!exec || !QslRoutineDefined("ReceiveNT7000")) return;
      const int32_t before = exec->stackSz;
      for (size_t at : {size_t(8), size_t(10), size_t(18)}) Push_long(int16_t(Be16(d + at)), exec);
      (void)CallQsl("ReceiveNT7000");
      while (exec->stackSz > before) Pop_nul(exec);
      return;
    }
    case 2:
      if (socket == g_nt7000Link) DevClose(g_nt7000Link, "the terminal closed the link");
      return;
    case 4: {
      const std::string answer = Nt7000Frame(5, nullptr, 0);
      (void)SendData4(answer.data(), int64_t(answer.size()), socket);
      return;
    }
    case 5:
      g_nt7000Stamp = MillisecondsSinceStart();
      return;
    default:
      return;
  }
}

void SendRahaxi(const void* data, size_t length) {
  if (!DevLinkOpen(g_paymentLink)) InitRahaxi();
  if (DevLinkOpen(g_paymentLink)) (void)SendData4(data, int64_t(length), g_paymentLink);
}

void SendEFTPOS(const void* data, size_t length) {
  if (!DevLinkOpen(g_paymentLink)) {
    g_paymentLink = DevOpen(DevSettings("RahaxiBlock", "RahaxiServerIP", "RahaxiServerPort"), s_eftpos, 10);
    g_paymentKind = s_eftpos;
  }
  if (DevLinkOpen(g_paymentLink)) (void)SendData4(data, int64_t(length), g_paymentLink);
}

int SendPosnet(const std::string& host, int port, int timeout, const void* data, size_t length) {
  if (!DevLinkOpen(g_paymentLink)) {
    g_paymentLink = DevOpen(DevEndpoint{host, port}, s_posnet, timeout);
    g_paymentKind = s_posnet;
  }
  if (!DevLinkOpen(g_paymentLink)) return 0;
  return SendData4(data, int64_t(length), g_paymentLink) ? 0 : 1;
}

int SendTESAHT28(const void* data, size_t length) {
  if (!DevLinkOpen(g_lockLink)) InitTESAHT28();
  if (!DevLinkOpen(g_lockLink)) return 25920;
  (void)SendData4(data, int64_t(length), g_lockLink);
  return 0;
}

void InstallDeviceLinks() {
  SetReceivedHandler(s_nt7000, TreatNt7000Bytes);
  SetReceivedHandler(s_rahaxi, TreatPaymentBytes);
  SetReceivedHandler(s_eftpos, TreatPaymentBytes);
  SetReceivedHandler(s_posnet, TreatPaymentBytes);
  SetReceivedHandler(s_tesaht28, TreatLockBytes);
  AddDisconnectHandler(DevLinkClosed);
  SetBuiltin(kFamilyM4Function2, 151, send_nt7000);
  SetBuiltin(kFamilyM4Function3, 63, send_rahaxi);
  SetBuiltin(kFamilyM4Function4, 79, send_eftpos);
  SetBuiltin(kFamilyM4Function4, 254, send_to_posnet);
  SetBuiltin(kFamilyM4Function3, 147, send_tesaht28);
}
