// What the network layer needs of the layers above it: the client's quit
// and synchronisation (client), the session slots bound to sockets
// (users), HTTP requests and web sessions (web), the cloud node's and the
// remote-backup server's settings and the idle tasks (startup), and what
// the line command protocol's commands ask of the users, imports and
// exports, reports, the server and the text backup. Each
// member is set by the init of the layer that owns the operation, run by
// the start-up sequence and the test set-ups before any other thread
// starts; afterwards it is only read. A member nobody set keeps a harmless
// default: nothing quits, no session, no web serving, no idle task.
#pragma once

#include <cstdint>
#include <string>

#include "base/m4slot.h"
#include "base/m4thread.h"

class record;
struct FileDesc2;
struct M4ImportText;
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

  // ---- The line command protocol's sessions (users) ----
  // Whether the slot is logged in and bound to the socket.
  bool (*slotServesSocket)(m4_slot_id slot, socket_ref socket) = [](m4_slot_id, socket_ref) { return false; };
  // Whether the slot is in use with that machine name.
  bool (*slotInUseAs)(m4_slot_id slot, const char* machine) = [](m4_slot_id, const char*) { return false; };
  // Binds the slot to the socket (-1: none).
  void (*bindSlotSocket)(m4_slot_id slot, socket_ref socket) = [](m4_slot_id, socket_ref) {};
  // Clears an unused slot's session id, machine name and socket and logs
  // it out (nothing when the slot is free).
  void (*logoutLineSlot)(m4_slot_id slot) = [](m4_slot_id) {};
  // Notes the slot's use now; its company.
  int16_t (*touchSlot)(m4_slot_id slot) = [](m4_slot_id) { return int16_t(0); };
  // Logs a user in on a free slot of its own (machine name machine, the
  // peer's address, the company) through the users layer's login check;
  // the slot with a new session id, or -1 (the slot freed again).
  m4_slot_id (*lineLogin)(const char* machine, const char* peer, const std::string& user, const std::string& password,
                          int16_t company) = [](const char*, const char*, const std::string&, const std::string&,
                                                int16_t) { return m4_slot_id(-1); };
  // The slot's access: to a register, to a settings block, to a report,
  // to an action; whether it may see a record (a session of limited
  // access sees its own customer's or its sales group's only).
  bool (*slotMayUseRegister)(m4_slot_id slot, const char* name) = [](m4_slot_id, const char*) { return false; };
  bool (*slotMayReadBlock)(m4_slot_id slot, const char* name) = [](m4_slot_id, const char*) { return false; };
  bool (*userMayRunReport)(const std::string& name) = [](const std::string&) { return false; };
  bool (*slotMayAct)(m4_slot_id slot, const char* action) = [](m4_slot_id, const char*) { return false; };
  bool (*slotMaySeeRecord)(m4_slot_id slot, const record& rec) = [](m4_slot_id, const record&) { return false; };

  // ---- The line command protocol's work (impex, accounting, server,
  // startup) ----
  // Reads a record in the text-backup record form; its text in that form
  // (with the line that closes it).
  void (*readRecordText)(FileDesc2* reg, void* image, M4ImportText& in) = [](FileDesc2*, void*, M4ImportText&) {};
  std::string (*recordText)(FileDesc2* reg, const void* image) = [](FileDesc2*, const void*) { return std::string(); };
  // Fills a stored record's special fields (customer numbers).
  void (*prepareStoredRecord)(FileDesc2* reg, void* image) = [](FileDesc2*, void*) {};
  // Runs a report with the criteria record.
  void (*runReport)(FileDesc2* criteria, void* image) = [](FileDesc2*, void*) {};
  // Whether a timed operation runs (commands then get the empty reply).
  bool (*timedOperationRunning)() = [] { return false; };
  // Runs the timed text backup now.
  void (*runTimedTextBackup)() = [] {};

  // ---- The sync window (sync) ----
  // Marks the open sync window for repaint (none open: nothing).
  void (*repaintSyncWindow)() = [] {};
};

extern NetHooks gNetHooks;
