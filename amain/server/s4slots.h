// The server's side of session slots: the time-out scan, the end of a
// slot whose connection closed, the system slot and the server messages
// pushed to logged-in clients.
#pragma once

#include <cstdint>

#include "client/m4client.h"

// Ends every slot whose deadline has passed (its login not done in time,
// or its connection gone and not re-attached): the connection is closed
// and the session logged off (its locks freed). Called on every idle tick.
void TimeoutSlots();
// The same scan at the given millisecond clock (tests).
void TimeoutSlotsAt(int64_t now);
// Sets up request handling of a server run: the system slot, the handler
// of closed slots and the sender of server messages (a changed block
// reaches the clients as message 12).
void InstallServerRequestHandling();

// The shutdown timer (client/m4client.h) armed with the marker
// "tmp/next_stop_intentional.dat" in the data folder, so the next start
// knows the stop was planned (minutes > 0; nothing for 0 or less).
void SetShutdownTimer(int minutes);
