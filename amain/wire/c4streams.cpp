#include "wire/c4streams.h"

#include "files/f4log.h"
#include "net/s4socket.h"

socket_ref DoFindUnusedStream(unsigned char mutex_held) {
  if (!mutex_held) FuncLockServerMutex();
  socket_ref found = -1;
  for (socket_ref i = 0; i < g_net.count; i++) {
    if (g_net.slots[i].use == s_unused) {
      SetSocketUse(i, s_reserved);
      found = i;
      break;
    }
  }
  if (!mutex_held) FuncUnlockServerMutex();
  return found;
}

socket_ref FindUnusedStream(unsigned char mutex_held) {
  socket_ref found = DoFindUnusedStream(mutex_held);
  if (found >= 0) return found;
  LogCText("Too many connections, trying to close HTTP connections", kVerbSilent, nullptr);
  KillAllHttpStreams(mutex_held != 0);
  found = DoFindUnusedStream(mutex_held);
  if (found < 0) LogCText("Too many connections, failing", kVerbSilent, nullptr);
  return found;
}
