// What the network layer needs of the layers above it: the client's quit
// and synchronisation (client), the session slots bound to sockets
// (users), HTTP requests and web sessions (web), the cloud node's and the
// remote-backup server's settings and the idle tasks (startup). Each
// member is set by the init of the layer that owns the operation, run by
// the start-up sequence and the test set-ups before any other thread
// starts; afterwards it is only read. A member nobody set keeps a harmless
// default: nothing quits, no session, no web serving, no idle task.
#pragma once

#include <cstdint>

#include "base/m4slot.h"
#include "base/m4thread.h"

struct glExecType;
struct TimingData;

struct NetHooks {
  // ---- The client (client) ----
  // Asks the program to quit (minutes 0) or to quit after a delay.
  void (*quitApplication)(int minutes) = [](int) {};
  // Whether a synchronisation runs before the server was first contacted
  // (received messages then wait on the main event list).
  bool (*syncBeforeServerContact)() = [] { return false; };

  // ---- Session slots (users) ----
  // Lets every session slot bound to the socket go of it; for each one
  // the slot is handed to done (it is closed on the main thread).
  void (*releaseSocketSlots)(socket_ref socket, void (*done)(m4_slot_id slot)) =
      [](socket_ref, void (*)(m4_slot_id)) {};

  // ---- HTTP and web sessions (web) ----
  // Serves one HTTP request on a worker thread; false when it was not
  // taken.
  bool (*treatHttpMessage)(glExecType* job, socket_ref socket, char* request, int size, TimingData* timing,
                           unsigned char* flag) = [](glExecType*, socket_ref, char*, int, TimingData*,
                                                     unsigned char*) { return false; };
  // Caps the web sessions and hands requests the main thread must serve
  // to it; run once the network threads are up.
  void (*startWebServing)(int sessionCap) = [](int) {};

  // ---- The program's run (startup) ----
  // Whether this program is a hosting partner's cloud node (its partner
  // number into *partner), its node's port, and whether it keeps the
  // remote backups of other servers.
  bool (*isCloudNode)(int16_t* partner) = [](int16_t*) { return false; };
  int (*cloudNodePort)(int partner) = [](int) { return 0; };
  bool (*isRemoteBackupsServer)() = [] { return false; };
  // The idle tasks: the web sessions' collection every 5 seconds, the
  // card-payment link's poll every second (PollHost2t).
  void (*startWebSessionCollection)() = [] {};
  void (*startHost2tPoll)() = [] {};
};

extern NetHooks gNetHooks;
