#include "web/h4weblog.h"

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "files/f4filesenv.h"
#include "files/f4log.h"
#include "net/s4socket.h"

void LogWebSession(socket_ref socket, const std::string& text) {
  // A threshold above every line's level writes no log at all.
  if (gbasep && gfilesp->verbosity > kVerbSilent) return;
  if (socket < 0) socket = GetThreadHTTPSocket();
  hstring line;
  line.catc("[").catlong(socket).catc(" ");
  if (socket >= 0) CatSocketRemoteIP(socket, line, true);
  line.catc("] ");
  line.cat_data(text.data(), int(text.size()));
  LogTextToFile(line, "web_sessions.log");
}
