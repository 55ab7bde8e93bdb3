// The line command protocol (socket kind 7): outside programs log in as a
// user, store, remove and read records, walk registers through named
// cursors, read settings blocks, run reports and the text backup, and call
// script commands.
//
// Frame, both directions (frozen: outside programs speak it):
//   bytes 0..3  L, 32-bit little-endian, counting these 4 bytes too
//   bytes 4..   L - 4 bytes of text
// A request holds one command: lines of TAB-separated fields (the import
// text format, impex/i4ilreader.h); a reply is written in the
// tab-separated text medium (output/r4tabtext.h).
//
// Request:
//   line 1  command word, export map name, import map name
//   line 2  reference text (echoed as line 1 of the reply)
//   line 3+ the command's own fields
// Status block (the first lines of most replies):
//   line 1  the reference text
//   line 2  status, status text (user-interface string of that number)
//   line 3  status detail (the error text recorded with the status)
// Statuses 6, 7 and 8 carry empty texts; status 9 carries the text of
// string 9 on lines 2 and 3.
//
// Sessions: a LOGIN gives the connection a session slot of its own
// (machine name "OPENTCPIP") bound to the socket and to the time the
// socket was opened, so a later connection on the same socket number
// never inherits it. Every other connection answers status 9 until it
// logs in itself. Closing the connection logs its slot out, releases
// the server lock it held and closes its cursors.
//
// Rights: each record command needs the session's access to its register;
// LOCKSERVER and DOBACKUP need the action right "AdminClient" (the lock
// keeps every other session out). Cursors belong to the session that
// opened them (records/m4cursors.h): another session neither reads nor
// closes them, and each session has 20 of its own. A record goes out with
// its secret fields blank whatever their type.
//
// State: the server lock (count and owning slot) and the connections'
// table live on the main thread; the idle log-off also runs there.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"

using socket_ref = int32_t;

// Statuses of the protocol (frozen).
enum OpenTcpStatus : int32_t {
  kOtcpDone = 0,
  kOtcpNotFound = 3,
  kOtcpNoRecord = 5,
  kOtcpLocked = 6,
  kOtcpBusy = 7,
  kOtcpLoggedIn = 8,
  kOtcpNotLoggedIn = 9,
};
// The status of a command refused by the user's access rights: the
// message number of that refusal.
constexpr int32_t kOtcpAccessRefused = 1274;
// Before a login, a frame over this many bytes closes the connection.
constexpr int64_t kOtcpMaxFrameBeforeLogin = 64 * 1024;

struct m4socket;
struct s4settings;
// The receive caps of a slot: a line-command connection before its login
// takes frames of at most kOtcpMaxFrameBeforeLogin bytes; every other
// slot the table's caps. REQUIRES: the server mutex.
s4settings LineCommandCaps(const m4socket& slot);

// Evaluates one command (the frame's text, without its length) for the
// connection on socket and appends the reply text to *reply. Main thread
// only. Every way out gives back the thread's action level, company,
// database version, slot and character maps.
void DoEval(socket_ref socket, const std::string& request, std::string* reply);
// The message handler of kind 7: data holds one whole frame (length
// included). Sends the reply frame on the socket.
void TreatOpenTcpMessage(socket_ref socket, const void* data, int length);
// The whole reply frame for one request text (what TreatOpenTcpMessage
// sends): an empty reply while a timed operation runs.
std::string OpenTcpReplyFrame(socket_ref socket, const std::string& request);

// The connection's logged-in session slot; -1 when it has none.
m4_slot_id OpenTcpSessionSlot(socket_ref socket);
// The socket's connection ended: its session is logged out.
void OpenTcpConnectionClosed(socket_ref socket);
// A session slot lost its connection: true (and the slot logged out)
// when it was a line-command session.
bool OpenTcpSlotClosed(m4_slot_id slot);
// Clears the slot's machine name, logs it out (LogoutSlot), closes its
// cursors and releases the server lock when the slot holds it.
void LogoutOpenTCPSlot(m4_slot_id slot);

// The listener's address: --opentcp-bind= when given, else 127.0.0.1
// (passwords travel in the clear).
const char* OpenTcpBindAddress();
// Starts the listener when "EnabOTCP" is set: on --opentcpport= when
// given, else on the stored port (0: none). Another address than the
// loopback is warned about at start.
void StartOpenTcpListener(int storedPort);

// The server lock (tests and the socket list).
struct OpenTcpLock {
  int16_t count = 0;
  m4_slot_id owner = -1;
};
OpenTcpLock OpenTcpServerLock();
// Forgets every connection and the lock (a new run, tests).
void ResetOpenTcp();
