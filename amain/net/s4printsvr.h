// The print-server link of a client, looking up open connections, and the
// layer's debug-logging hook.
//
// A client that prints through a print server keeps a registered
// connection to it (kind 13), opened and announced by LoginPrintServer
// from the idle loop. The settings come from "ProgramStatusBlock":
// "AutoPrintServer" (the switch), "autoServerIP" (the host) and
// "PrintServerPort". The announcements themselves (requests 65 and 72) are
// the client layer's: it sets them with SetPrintServerAnnounce.
#pragma once

#include "base/m4thread.h"

// The first slot (in slot order) connected to host:port, of the kind
// (-1: any kind); -1 when there is none. Starts the socket table with its
// server part when it is not running. Reads the table under the server
// mutex: a slot freed meanwhile is never looked at.
socket_ref FindConnection(const char* host, int port, int kind);

// Opens (when there is none yet) and announces the print-server
// connection. Main thread; a call while another runs returns at once.
void LoginPrintServer();

// The announcements of this client on a print-server connection: info on
// a new connection, info2 on one it already had open. True when the
// request went through.
using PrintServerAnnounceFn = bool (*)(socket_ref slot, int port);
void SetPrintServerAnnounce(PrintServerAnnounceFn info, PrintServerAnnounceFn info2);

// Debug-logging hook kept for its callers: writes nothing, answers 0.
int M4Log(const char* format, ...);
