#include "client/m4remotecall.h"

#include "files/f4log.h"
#include "vm/m4exec.h"
#include "vm/m4execarea.h"
#include "vm/m4remote.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"

bool TreatServerRemoteCall(socket_ref socket, mem_reader& call) {
  if (socket < 0 || socket != ClientServerSocket()) {
    LogCText("A remote call from a socket that is not this program's server connection: dropped", kVerbSilent,
             nullptr);
    return false;
  }
  glExecType* exec = GetThreadExec();
  if (!exec) exec = NewExecp();
  return ReceiveRemoteCall(exec, call, nullptr, nullptr, false);
}
