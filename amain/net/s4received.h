// Received messages by socket kind: what the main thread does with a
// message the socket layer handed over (event 0). The kinds the network
// layer serves itself (web-poll lines, open TCP, script sockets, the host
// link) are treated here; the client/server frames, the web's requests,
// the handset lines and the device links go to the handlers the client,
// server, web and telephony layers register at start-up.
//
// Every length is bounded by the handle that holds the message: a frame
// under 20 bytes (a request under 50) is dropped and its connection
// closed, logged; nothing received from outside ends the program.
#pragma once

#include <functional>
#include <string>

#include <cstdint>

#include "base/m4thread.h"
#include "wire/c4events.h"

// Treats one received message (takes over data, a handle).
void TreatReceivedMessage(void* data, socket_ref socket, TimingData* timing);
// A slot's connection closed: the disconnect handlers run (its requests
// fail, its sessions end), then its report streams are dropped.
void TreatDisconnect(socket_ref socket);
// Registers the main-event descriptor with the run loop (main thread, once).
void InstallMainEventSource();
// True once the main thread's run loop waits on the event descriptor.
bool MainEventSourceInstalled();
// Counters of what was refused (tests and the socket list).
struct ReceivedCounts {
  int droppedFrames;    // frames too short, not unpacking or of unknown type
  int refusedLines;     // handset and poll lines refused
};
ReceivedCounts GetReceivedCounts();
// Counts a line refused by a handler of the layers above.
void NoteRefusedLine();

// ---- Handlers of the layers above (set once at start-up) ----

// Treats a message of one socket kind; data stays the caller's.
using ReceivedHandler = void (*)(socket_ref socket, void* data, int length, TimingData* timing);
void SetReceivedHandler(int socketKind, ReceivedHandler handler);
// Runs when a slot's connection closes, in the order of registration.
using DisconnectHandler = void (*)(socket_ref socket);
void AddDisconnectHandler(DisconnectHandler handler);
// Serves the first request postponed by the server; true when one was
// served. Unset, nothing is postponed.
void SetPostponedTurn(bool (*turn)());
bool TurnPostponed();

// What the handlers share: the slot's kind and packing as one view, and
// the drop of a broken frame (counted, logged, the connection closed).
struct SlotView {
  int kind = 0;
  int packType = 0;
  uint32_t key = 0;
  bool loggedIn = false;
};
SlotView ViewSlot(socket_ref socket);
void DropFrameAndClose(socket_ref socket, const char* why);

// ---- Sessions by user sign ----

// Walks the session slots in use (usage 1) with their user sign and
// socket until visit returns false; the users layer sets it (until then
// there are none).
using SessionSignWalk = void (*)(const std::function<bool(const std::string& sign, socket_ref socket)>& visit);
void SetSessionSignWalk(SessionSignWalk walk);
// The socket of the first session in use whose user sign is sign; -1 when
// none.
socket_ref FindSocketFromSign(const char* sign);

