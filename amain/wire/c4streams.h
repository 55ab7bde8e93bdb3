// Socket slots for protocol streams: finding a free slot of the socket
// table for a new connection.
#pragma once

#include "base/m4thread.h"

// The first free slot, reserved (kind 23) until its opener sets the real
// kind; -1 when every slot is in use. Takes the server mutex unless the
// caller holds it (mutex_held).
socket_ref DoFindUnusedStream(unsigned char mutex_held);
// DoFindUnusedStream; when the table is full, idle HTTP connections are
// closed to make room and the search is made again. -1 when still full
// ("Too many connections, failing").
socket_ref FindUnusedStream(unsigned char mutex_held);
