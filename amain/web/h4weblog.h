// The web server's own log files: "web_sessions.log" (sessions, cookies
// and request starts, each line led by the connection) and "web.log" (one
// line per served request when the web-request log is on).
#pragma once

#include <string>

#include "base/m4thread.h"

// "[" socket " " remote address and port "] " text to "web_sessions.log";
// socket -1: the calling thread's HTTP socket.
void LogSocketToFile(socket_ref socket, const std::string& text);
// The same line, stamped now and written with the thread's next line (or
// by FlushSocketLog): a request's first and last lines go in one write.
void LogSocketToFileLater(socket_ref socket, const std::string& text);
// Writes the thread's lines not yet written.
void FlushSocketLog();
