// Raw sends on a slot that the text protocols and the HTTP server use,
// and small readers of the socket table.
//
// A send on no socket (-1) or on a connection that cannot be reopened
// fails: false, nothing sent, logged. It is never reported as sent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"

class hstring;

// Queues the bytes on the slot (reopening its connection when it was
// closed); false when there is no socket or it cannot be reopened.
bool SendData2(const void* data, int length, socket_ref ref);
// The length-byte string's text, cut to 253 bytes, then CR LF.
bool SendPStr(socket_ref ref, const unsigned char* text);
// The text, then "\r\n".
bool SendHStr(socket_ref ref, const hstring& text);
// Two line feeds, then the sending side is closed (also when the send
// failed); false only when the connection could not be reopened.
bool SendEnd(socket_ref ref);
// The number of free slots.
int FreeSockets();
// The socket list report "Sockets": a heading line, then one line per slot
// whose kind is 2 or more with the columns Nr, Type, Session, Kill Time,
// Open, HTTP Stage (HTTP and HTTPS slots only) and URL, tab-separated.
// The lines are logged (the report output takes them once it exists) and
// returned.
std::vector<std::string> ListUsedSockets(unsigned char toLog);
// The configured HTTP port; 0 when none.
int GetHttpPort();
// The 32-bit value at p: in the machine's order when native, else
// big-endian.
int32_t N4GetLong(const void* p, bool native);

// Socket slots for protocol streams: finding a free slot of the socket
// table for a new connection.
// The first free slot, reserved (kind 23) until its opener sets the real
// kind; -1 when every slot is in use. Takes the server mutex unless the
// caller holds it (mutex_held).
socket_ref DoFindUnusedStream(unsigned char mutex_held);
// DoFindUnusedStream; when the table is full, idle HTTP connections are
// closed to make room and the search is made again. -1 when still full
// ("Too many connections, failing").
socket_ref FindUnusedStream(unsigned char mutex_held);
