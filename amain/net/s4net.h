// Descriptor options of sockets, and the socket and mail debugging logs.
#pragma once

#include <cstdint>

#include "base/m4thread.h"

// An operating-system socket descriptor; -1 is the invalid socket.
typedef int32_t OS_SOCKET;

// Sets the close-on-exec flag of the descriptor; false when the system
// refuses (a descriptor that is not open).
bool SetFdCloseOnExec(int fd);

// Stops the broken-pipe signal for writes on the socket: a write to a
// socket whose peer has gone then fails with EPIPE. Where the system has
// no such option per socket, the signal is caught by a handler that does
// nothing, once for the process; a handler (unlike an ignored signal) is
// reset in programs started from here, so they still get the default.
// An existing handler of the signal is left in place. False for a
// negative descriptor or when the system refuses.
bool DisableSigpipe(int fd);

// While socket debugging is on (--debug-sockets), writes at level 3:
//   "SOCKET [" ref "] fd [" fd "] " text
// The reference is left out (the brackets stand empty) when it is -1, and
// "fd [" fd "] " is left out when the descriptor is -1.
void DebugLogSocket(socket_ref ref, const OS_SOCKET& fd, const char* text);

// While mail debugging is on ("EnMailDB" or --maildebug), writes the text
// to the log at level 3; otherwise nothing.
void MailDBG(const char* text);
