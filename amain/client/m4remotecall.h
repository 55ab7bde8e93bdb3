// A remote call pushed by the server (message 28): run here at once, or,
// with its queue flag set, kept on the sync queue. Only the connection to
// this program's own server may run routines here: a call arriving on any
// other socket is dropped, logged.
#pragma once

#include "base/m4thread.h"

struct mem_reader;

// The reader stands after the queue flag (not set: queued calls stay on
// the sync queue). Returns whether the call ran.
bool TreatServerRemoteCall(socket_ref socket, mem_reader& call);
