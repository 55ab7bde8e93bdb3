// Keeping the server connections alive: a client company whose requests
// have been idle for longer than the ping time is polled (request 39 when
// the poll's answer is wanted, the no-wait 71 otherwise); a dead
// connection is reconnected (the session re-attached, or registered
// afresh) when reconnection is on, else the server is given up.
#pragma once

#include <cstdint>

// The ping time in milliseconds (--ping-time; 40000 when 0).
void SetPingTimeMs(int32_t ms);
int32_t PingTimeMs();
// Notes that the thread's company just sent a request.
void NoteCompanyActivity(int company);
// Polls every open client company idle for longer than the ping time;
// the answer of the last poll (true when none was sent).
bool PollIdleCompanies(bool replyF);
// The keep-alive entry of the idle tasks: polls a live connection,
// reconnects a dead one when reconnection is on; false when the server is
// lost.
bool CheckForPing(bool replyF);
// The reconnect switch from this machine's settings: "HasReconnect" of
// "LocalMachineBlock", 0 or 1 reconnect on their own, 2 or more do not.
// Settings that do not declare the field leave the switch as it is. Read
// once the local database is open.
void ReadReconnectSetting();
// Whether the server was given up (no more polls until reset).
bool ServerLost();
void SetServerLost(bool lost);
// A gateway or a watchdog that lost its server has no one to ask whether
// to go on without it: the process ends (status 1), the watchdog first
// leaving its alarm (sendsms.do), so that what supervises it sees the loss
// and can start it again. Any other role returns and goes on.
void EndUnattendedRoleWithoutServer();
// The server given up: the loss said in the log, no more polls until
// reset (SetServerLost), and a gateway or a watchdog ended as above. The
// person at the desktop is asked once for each loss whether to quit
// (AskWhetherToQuitWithoutServer, at the next idle tick).
void GiveUpServer();
// The idle tick's question after a loss, when one is due and no alert
// shows: Yes quits (the windows with changes asking first, as every quit
// does), No keeps the windows. Asked only where a desktop shows it.
void AskWhetherToQuitWithoutServer();
// The client's part of the idle tick (main thread, outside any request):
// the keep-alive check, the question after a lost server, then the server
// messages that waited for the main thread to leave its request.
void ClientIdleTick();
// A plain client asks its server whether it is alive (17) and shows the
// answer.
void CheckServerAlive();
