// The web server's own log files: "web_sessions.log" (sessions, cookies
// and request starts, each line led by the connection) and "web.log" (one
// line per served request when the web-request log is on).
#pragma once

#include <string>

#include "base/m4thread.h"

// "[" socket " " remote address and port "] " text to "web_sessions.log";
// socket -1: the calling thread's HTTP socket.
void LogSocketToFile(socket_ref socket, const std::string& text);

// While one lives on a thread, its web_sessions.log lines are kept and
// written in one piece by Flush or when the last one ends: a request's
// few lines cost one write.
class WebLogBatch {
 public:
  WebLogBatch();
  ~WebLogBatch();
  WebLogBatch(const WebLogBatch&) = delete;
  WebLogBatch& operator=(const WebLogBatch&) = delete;
  static void Flush();
};
