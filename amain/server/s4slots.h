// The server's side of session slots: the time-out scan, the end of a
// slot whose connection closed, the system slot and the server messages
// pushed to logged-in clients.
#pragma once

#include <cstdint>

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

// The shutdown timer: armed for minutes > 0 (the last call wins; nothing
// for 0 or less), it leaves the marker "tmp/next_stop_intentional.dat" so
// the next start knows the stop was planned. CheckShutdownTimer, on every
// idle tick, quits once more than the delay has passed since arming.
void SetShutdownTimer(int minutes);
// The same timer without the marker (the delayed quit of a local program
// or a server).
void ArmShutdownTimer(int minutes);
// The armed delay in milliseconds; 0 when not armed.
int64_t ShutdownTimerDelay();
void CheckShutdownTimer();
// Marks the server as going down (a system message said so): no new
// sessions from now on, with or without the timer.
void SetServerGoingDown();
// Whether a shutdown is announced (the timer armed, or the server marked
// going down): no new sessions.
bool ShutdownAnnounced();
// Whether the timer has run out at the given millisecond clock (tests).
bool ShutdownTimerDue(int64_t now);
// Tests only: the timer as at start-up (there is no disarming otherwise).
void DisarmShutdownTimer();
