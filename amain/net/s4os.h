// The thin layer between the socket table and the system's sockets:
// addresses and names, non-blocking sends and receives with the rule of
// which errors ask for another try, blocking line-client reads and
// writes with time-outs, local addresses and error texts.
//
// Every descriptor made here is close-on-exec and moved to 100 and up;
// writes pass MSG_NOSIGNAL so no write raises SIGPIPE.
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "net/s4net.h"

class hstring;

// An IPv4 or IPv6 address with its port. Blank (no address): family 0
// with the first four address bytes all ones, everything else zero.
struct m4_socket_address {
  int32_t family;          // 0 IPv4, 1 IPv6
  unsigned char addr[16];  // network order; IPv4 uses the first 4
  uint16_t port;           // network order
};

m4_socket_address BlankSocketAddress();
bool IsBlankAddress(const m4_socket_address& address);

constexpr OS_SOCKET OsInvalidSocket = -1;
inline bool ValidOsSocket(OS_SOCKET fd) { return fd >= 0; }
inline bool OsSocketEq(OS_SOCKET a, OS_SOCKET b) { return a == b; }
inline int HashOsSocket(OS_SOCKET fd) { return fd & 0xFF; }

// A TCP stream socket of the family (AF_INET or AF_INET6), close-on-exec,
// moved above 99; the debug line names it. Negative on failure.
OS_SOCKET OsNewSocketFn(socket_ref ref, const char* name, int family = 2);
// O_NONBLOCK on, the other status flags kept; true on success.
bool SetFdNb(int fd);
bool OsSetSocketNoSigpipe(int fd);
bool OsSetSocketKeepAlive(int fd);
bool OsSetSocketNoDelay(int fd);
bool FdIsOpen(int fd);
void CloseTCPStream(OS_SOCKET* fd);
// Removes fd from the listener's event instance, then closes it.
void OsCloseSocket(OS_SOCKET* fd);
int GetOSNetError();
bool ErrorIsTryAgain(int err);
// send() with MSG_NOSIGNAL added to flags.
int OsSocketSend(const OS_SOCKET& fd, const void* data, int length, int flags);
// recv(); again is set when it failed with EAGAIN or EINTR.
int OsSocketReceive(OS_SOCKET fd, void* buffer, int size, int flags, bool* again);
// True when the peer has ended the stream or the descriptor is gone.
bool SocketIsBad(OS_SOCKET fd);

// A host name or numeric address, port 0; blank when it does not
// resolve ("Unable to resolve host: " name is logged). Names resolve with
// getaddrinfo, IPv4 answers first.
m4_socket_address cstr2ip(const char* text);
// The peer's address and port; blank when getpeername fails.
m4_socket_address SockAddr(OS_SOCKET fd);
// The address as a sockaddr for bind or connect; false for an unknown
// family. The blank address becomes 0.0.0.0.
bool ToSockaddr(const m4_socket_address& address, int port, struct sockaddr_storage* out, unsigned* length);
// Dotted IPv4 peer or local address of a slot; empty on failure.
void SocketPeerName(socket_ref ref, char* out);
void GetSocketLocalName(socket_ref ref, char* out);
// This machine's IPv4 address (length-byte string, empty when none).
bool M4MyIPAddr(unsigned char* out, bool server);
void LocalHostName(hstring& out);
// The local address this machine uses toward the internet, found with a
// connected UDP socket (nothing is sent). values get m4malloc'd copies.
void DoGetLocalIpAddresses(char** values, int max, int* count);

// Blocking reads and writes of line clients. ReadTCPstream waits at most
// timeout_s for one chunk: its length, or -1 on time-out, end of stream
// or error.
int ReadTCPstream(OS_SOCKET fd, void* buffer, int size, int flags, int timeout_s);
// 0 with failed clear on time-out; failed set when the stream broke.
int ReadTCPstream2(OS_SOCKET fd, void* buffer, int size, int timeout_s, bool* failed);
int WriteTCPstream(OS_SOCKET fd, const void* data, int length);

// The text of an error number into buffer (256 bytes): the C library's,
// else the table of the generic Linux numbers, else "Unknown OS Error: ".
void GetOSErrorCString(char* buffer, int err);
void GetOSErrorCString(char* buffer);
