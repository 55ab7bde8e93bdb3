#include "net/s4net.h"

#include <fcntl.h>
#include <sys/socket.h>

#include <csignal>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "files/f4log.h"

namespace {

void IgnoreBrokenPipe(int) {}

}  // namespace

bool SetFdCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return false;
  return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) == 0;
}

bool DisableSigpipe(int fd) {
  if (fd < 0) return false;
#ifdef SO_NOSIGPIPE
  int on = 1;
  return setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on) == 0;
#else
  // Two threads may both find the default and both install the same
  // handler; that is harmless.
  struct sigaction current {};
  if (sigaction(SIGPIPE, nullptr, &current) != 0) return false;
  if (current.sa_handler != SIG_DFL) return true;
  struct sigaction quiet {};
  quiet.sa_handler = IgnoreBrokenPipe;
  sigemptyset(&quiet.sa_mask);
  quiet.sa_flags = SA_RESTART;
  return sigaction(SIGPIPE, &quiet, nullptr) == 0;
#endif
}

void DebugLogSocket(socket_ref ref, const OS_SOCKET& fd, const char* text) {
  if (!gbasep || !gbasep->cmd.debugSockets) return;
  hstring line;
  line.catc("SOCKET [");
  if (ref != -1) line.catlong(ref);
  line.catc("] ");
  if (fd != -1) line.catc("fd [").catlong(fd).catc("] ");
  line.catc(text);
  LogText(line, kVerbSilent, nullptr);
}

void MailDBG(const char* text) {
  if (!gbasep || !gbasep->sw.mailDebug) return;
  LogCText(text, kVerbSilent, nullptr);
}
