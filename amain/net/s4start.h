// Starting and stopping the socket layer: InitTCP makes the socket table
// and the event poller and starts the two threads that keep every
// connection moving, the "listener" (waits for readable sockets) and the
// "sender" (drains send queues, applies time-outs, closes slots);
// StartTcpIpServer opens the ports this process serves.
//
// States: not started -> running (InitTCP) -> stopped (ShutDownTCP, which
// wakes both threads and waits for them). The server: not started ->
// started (StartTcpIpServer) -> stopped (StopTcpIpServer), and may start
// again.
#pragma once

#include "base/m4thread.h"
#include "net/s4bonjour.h"
#include "net/s4net.h"

// The sender's wake pipe and the native shell's poll timer.
void InitTX();
// Starts the layer once; with serve also opens the server's ports.
void InitTCP(bool serve);
bool TcpRunning();
// Opens every listening port this process serves, in this order: the
// main port (--port, else the server settings' port) with the handset
// link when the settings enable it; HTTP (--webport or the settings);
// HTTPS (--httpsport= or the settings); the cloud node's reverse channels
// (--listen-for-request-polls=); the line-command protocol;
// --backupserver= and a remote-backups server's port; a cloud node's own
// port. Starts the layer first when it is not running.
void StartTcpIpServer();
// A listening slot on port whose connections get kind; false when the
// port cannot be opened (the main port then ends a server's run, unless
// main_port_ends_run is false).
bool StartListener(int port, int kind);
bool StartListener(int port, int kind, bool main_port_ends_run);
// The TLS layer's server context: installed by the TLS layer, it answers
// whether a usable certificate and key are loaded (creating the context
// on the first call). Unset, or answering false, the HTTPS and
// reverse-channel listeners stay closed, logged "... stays closed: no TLS
// server key".
using TlsServerContextFn = bool (*)();
void SetTlsServerContextFn(TlsServerContextFn fn);
// REQUIRES the server mutex. A descriptor the poller found broken.
void HandleFdExcept(OS_SOCKET fd);
// One round of the sender: sends, time-outs and closes. Returns the
// milliseconds until the next time-out is due (at most 20000).
int SenderPollAll();
void StopTcpIpServer();
void ShutDownTCP();
// The alarm for the watchdog process that runs beside the program: the
// first 255 bytes of "smsphone.txt" in the program folder go to a new
// "sendsms.do" there (the watchdog acts on it), then the program is
// flagged to quit. Without "smsphone.txt" nothing happens.
void CallWatchdogAndDie();
void StartEmailFetchers(int flag);
