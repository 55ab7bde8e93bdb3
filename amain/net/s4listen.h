// Listening sockets, accepting, the port test, outgoing connections that
// become slots (OpenConnection) and blocking streams outside the table
// (OpenTCPstream3). Every connect waits in bounded rounds of 100 ms.
#pragma once

#include "base/m4thread.h"
#include "net/s4net.h"

class hstring;

// The log suffix of a listener's accepted kind: " (Clients)", " (HTTP)" ...
void CatListenerSuffix(hstring& out, int kind);
// Lines of one sort about accepted connections (a flood of which could
// fill the log), at most one a second for each kind of port: a flood on
// one port does not hide another's. Used under the server mutex.
class LinesPerKind {
 public:
  // Whether a line about a connection of that kind is written now; when
  // it is, the line's text is followed by the count of those held back
  // since the last one (", N more since the last such line").
  bool Take(int kind);
  void CatHeldBack(hstring& line, int kind);

 private:
  struct Kind {
    int64_t lastMs = -1000000;
    int64_t heldBack = 0;
  };
  Kind& Of(int kind) { return kinds_[kind >= 0 && kind < 64 ? kind : 63]; }
  Kind kinds_[64];
};
// Opens the listening socket of a prepared slot (port and listen_use set)
// on the configured listening address (--bind). With lock the server
// mutex is taken for the slot update. False when the port cannot be bound
// (logged "Could not bind to port ...").
bool StartListenerOnSock(socket_ref ref, bool lock);
// accept() on the listener slot's descriptor; the new one is close-on-exec,
// moved above 99, with a 64 KiB send buffer. Negative on failure.
OS_SOCKET OsAcceptConnection(socket_ref listener);
// Whether a TCP listener could bind the port on the address (bound with
// address reuse, as the listeners are). False when no socket can be had
// (logged).
bool TCPPortAvailable(int port, const char* ip);
// Whether a UDP socket could bind the port on the address. Bound without
// address reuse, so a port that another socket holds, also one bound for
// sharing, counts as taken. False when no socket can be had.
bool UDPPortAvailable(int port, const char* ip);
void StartControllerIfc();
// A connected slot of the kind, or -1 (error: the connect's error number).
// With tls the connection speaks TLS from its start, the peer verified as
// all outgoing TLS is (net/s4tls.h); a failed handshake gives -1 (logged).
socket_ref OpenConnection(const hstring& host, int port, bool reuse, int kind, int timeout_s, int* error,
                          bool tls = false);
socket_ref OpenConnection(const hstring& host, int port, bool reuse, int kind, int timeout_s);
// 1 writable (or a failed wait: exception set), -1 error or hang-up
// (exception set), 0 nothing within ms.
int WaitUntilFdCanBeWritten(socket_ref ref, OS_SOCKET fd, bool* writable, bool* exception, int ms);
// 0 with *fd connected; -1 on failure.
int OpenTCPstream3(const char* host, int port, OS_SOCKET* fd, bool keep_nonblocking, int timeout_s,
                   bool log_failures);
int OpenTCPstream2(const char* host, int port, OS_SOCKET* fd, bool keep_nonblocking, int timeout_s);
int OpenTCPstream(const char* host, int port, OS_SOCKET* fd, bool keep_nonblocking);
