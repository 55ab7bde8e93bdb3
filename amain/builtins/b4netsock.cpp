// Script sockets: a script opens a connection of kind 15, names the
// routine that frames its messages, sends bytes and takes what arrived.
// A socket argument is a slot number; a slot of another kind counts as
// none: the member does nothing and answers false (or -1). SendBambora
// sends on the card-payment host link.
#include <cstdio>
#include <iterator>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "builtins/b4bodies.h"
#include "files/f4log.h"
#include "net/s4host2t.h"
#include "net/s4listen.h"
#include "net/s4qslsock.h"
#include "net/s4recv.h"
#include "net/s4send.h"
#include "net/s4socket.h"
#include "users/m4sessions.h"
#include "vm/m4atom.h"
#include "vm/m4exec.h"
#include "vm/m4recval.h"
#include "vm/m4valapi.h"

namespace {

bool ScriptSocket(int ref) {
  ServerLock lock;
  return IsQslSocket(ref);
}

// A script socket not yet closing: sends and closes go only there.
bool OpenScriptSocket(int ref) {
  ServerLock lock;
  return IsQslSocket(ref) && Slot(ref)->state < 6;
}

// OpenSocket(host, port): the slot, or -1. The port is a 16-bit integer
// read unsigned, as the web-request members read theirs, so ports above
// 32767 are reached; 0 opens nothing.
int open_socket(glExecType* exec, unsigned char*) {
  const int port = uint16_t(Pop_int(exec));
  hstring host;
  Pop_m4str(host, exec);
  if (exec->runError) return 0;
  if (port < 1 || port > 65535 || host.length() == 0) {
    LogCText("OpenSocket: no host, or a port below 1; nothing opened", kVerbSilent, nullptr);
    Push_long(-1, exec);
    return 1;
  }
  const socket_ref ref = OpenConnection(host, port, false, s_qsl, 10);
  Push_long(ref < 0 ? -1 : ref, exec);
  return 1;
}

int close_socket(glExecType* exec, unsigned char*) {
  const int ref = Pop_long(exec);
  if (exec->runError) return 0;
  if (OpenScriptSocket(ref)) CloseSocketNowFn(ref, "M4Function5");
  return 1;
}

// SendAreaOnSocket(socket, area): the area stays the script's.
int send_area_on_socket(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  const int ref = Pop_long(exec);
  if (exec->runError) return 0;
  const bool ok = OpenScriptSocket(ref);
  if (ok && area) SendArea(&area, ref, false);
  Push_bool(ok, exec);
  return 1;
}

int send_string_on_socket(glExecType* exec, unsigned char*) {
  hstring text;
  Pop_m4str(text, exec);
  const int ref = Pop_long(exec);
  if (exec->runError) return 0;
  const bool ok = OpenScriptSocket(ref);
  if (ok && text.length() > 0) SendData4(text.data(), text.length(), ref);
  Push_bool(ok, exec);
  return 1;
}

// The wait in milliseconds, counted in 64 bits so that a long wait never
// wraps to a short or negative one.
int64_t WaitMs(int seconds) { return seconds <= 0 ? 0 : int64_t(seconds) * 1000; }

// GetAreaFromSocket(socket, &area, seconds): the var area becomes what
// arrived.
int get_area_from_socket(glExecType* exec, unsigned char*) {
  const int seconds = Pop_long(exec);
  m4area* var = Pop_area(exec);
  const int ref = Pop_long(exec);
  if (exec->runError) return 0;
  m4area* taken = ScriptSocket(ref) ? TakeQslSocketInput(ref, WaitMs(seconds)) : nullptr;
  const bool got = taken != nullptr;
  if (taken && var) {
    M4AreaSetSize(var, 0);
    MergeAreas(var, taken);
  }
  FreeM4Area(taken);
  Push_bool(got, exec);
  return 1;
}

// GetStringFromSocket(socket, &text, seconds).
int get_string_from_socket(glExecType* exec, unsigned char*) {
  const int seconds = Pop_long(exec);
  stack_atom* var = Pop_vararg2(exec);
  const int ref = Pop_long(exec);
  if (exec->runError) return 0;
  m4area* taken = ScriptSocket(ref) ? TakeQslSocketInput(ref, WaitMs(seconds)) : nullptr;
  if (taken && var && var->type == STYP_STR) {
    hstring text;
    M4AreaToHStr(taken, text);
    Put_str(reinterpret_cast<const unsigned char*>(text.data()), text.length(), var);
  }
  const bool got = taken != nullptr;
  FreeM4Area(taken);
  Push_bool(got, exec);
  return 1;
}

// SetSocketMessageSizeCallback(socket, routine).
int set_socket_message_size_callback(glExecType* exec, unsigned char*) {
  char routine[256];
  Pop_cstr(routine, exec);
  const int ref = Pop_long(exec);
  if (exec->runError) return 0;
  ServerLock lock;
  SetSocketFrameRoutine(ref, routine);
  return 1;
}

// SocketRemoteIP: the address of the current session's socket.
int socket_remote_ip(glExecType* exec, unsigned char*) {
  hstring ip;
  const socket_ref ref = CurSlotSocket();
  if (ref >= 0) {
    ServerLock lock;
    CatSocketRemoteIP(ref, ip, false);
  }
  Push_hstr(ip, exec);
  return 1;
}

// TCPPortAvailable(port, address): whether the port can be bound there.
// A port outside 1..65535 is not.
int tcp_port_available(glExecType* exec, unsigned char*) {
  char address[256];
  Pop_cstr(address, exec);
  const int port = Pop_long(exec);
  if (exec->runError) return 0;
  Push_bool(port >= 1 && port <= 65535 && TCPPortAvailable(port, address), exec);
  return 1;
}

// SendBambora(area): the area's bytes as one message on the payment-host
// link (made first when there is none); an empty area makes the link anew.
int send_bambora(glExecType* exec, unsigned char*) {
  m4area* area = Pop_area(exec);
  if (exec->runError) return 0;
  handle_dummy_struct* bytes = M4AreaToHandle(area);
  SendHost2T(exec, PaymentTerminalSocket(), bytes, bytes ? m4blocksize(bytes) : 0);
  m4free(bytes);
  return 1;
}

constexpr BuiltinCase kCases[] = {
    {0x85, 250, tcp_port_available},
    {0x86, 208, send_bambora},
    {0x88, 132, socket_remote_ip},
    {0x88, 157, open_socket},
    {0x88, 158, close_socket},
    {0x88, 159, send_area_on_socket},
    {0x88, 160, send_string_on_socket},
    {0x88, 161, get_area_from_socket},
    {0x88, 162, get_string_from_socket},
    {0x88, 163, set_socket_message_size_callback},
};

}  // namespace

BuiltinCases NetSocketCases() { return {kCases, int(std::size(kCases))}; }
