#include "platform/osgui.h"

#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/m4baseenv.h"
#include "base/m4cmdsettings.h"
#include "platform/osdialogs.h"
#include "platform/osquestion.h"
#include "platform/osrunloop.h"
#if TARNO_HAVE_QT
#include "amac/qt/qtshellmodule.h"
#include "amac/shellqt.h"
#endif

namespace {

bool g_allowed = true;
bool g_active = false;

// The connection of the last display check, held open until the toolkit
// has made its own: an X server with no client left resets, and closes a
// connection made while it does, so a check closed just before the
// toolkit connects could make that connection fail.
int g_probe = -1;

void close_probe() {
  if (g_probe >= 0) close(g_probe);
  g_probe = -1;
}

bool unix_socket_answers(const std::string& path, bool abstract) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  size_t offset = abstract ? 1 : 0;
  if (path.size() + offset >= sizeof address.sun_path) {
    close(fd);
    return false;
  }
  std::memcpy(address.sun_path + offset, path.data(), path.size());
  socklen_t length = socklen_t(offsetof(sockaddr_un, sun_path) + offset + path.size());
  bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0;
  if (ok) {
    close_probe();
    g_probe = fd;
  } else {
    close(fd);
  }
  return ok;
}

// ":N" or ":N.S" names the local X server N; other forms (a host) are
// trusted as given.
bool x_display_answers(const char* display) {
  if (display[0] != ':') return true;
  int number = std::atoi(display + 1);
  std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
  return unix_socket_answers(path, false) || unix_socket_answers(path, true);
}

bool ui_role() {
  if (!gbasep) return true;
  const m4cmdline& c = gbasep->cmd;
  return !c.server && c.gatewayKind == 0 && !c.watchdog;
}

}  // namespace

bool OSDisplayPresent() {
  if (const char* platform = getenv("QT_QPA_PLATFORM"); platform && *platform) return true;
  if (const char* wayland = getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string path = wayland[0] == '/' ? std::string(wayland) : std::string(runtime ? runtime : "") + "/" + wayland;
    if (unix_socket_answers(path, false)) return true;
  }
  if (const char* display = getenv("DISPLAY"); display && *display) return x_display_answers(display);
  return false;
}

bool OSInitGUI() {
  if (g_active) return true;
#if TARNO_HAVE_QT
  if (!g_allowed || !ui_role() || !OSDisplayPresent()) return false;
  // The shell's module (and Qt with it) loads here, at the first window.
  const TarnoQtModule* shell = ShellQtModule();
  const bool started = shell && shell->start();
  close_probe();
  if (!started) return false;
  OSRunLoopSetWaiter(shell->wait);
  shell->installWindows();
  g_active = true;
  // Questions are asked in windows from now on.
  OSSetQuestionAsker(ShellQuestion);
#endif
  return g_active;
}

bool OSGuiActive() { return g_active; }

void OSAllowGUI(bool allowed) { g_allowed = allowed; }
