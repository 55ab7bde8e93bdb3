// The web server's own log files: "web_sessions.log" (sessions, cookies
// and request starts, each line led by the connection) and "web.log" (one
// line per served request when the web-request log is on).
#pragma once

#include <string>

#include "base/m4thread.h"

// "[" socket " " remote address and port "] " text to "web_sessions.log";
// socket -1: the calling thread's HTTP socket. Lines are gathered and reach
// the file, in the order they were made, within a fraction of a second (at
// once when many are waiting), and at the latest at the program's exit.
void LogSocketToFile(socket_ref socket, const std::string& text);
// The same line, stamped now and handed on with the thread's next line (or
// by FlushSocketLog): a request's lines are gathered at one go.
void LogSocketToFileLater(socket_ref socket, const std::string& text);
// Hands on the thread's lines not yet handed on.
void FlushSocketLog();
