// What the client layer asks of the layers above it: the start-up layer's
// text backup and product flags, the window layer's forced-quit window,
// the web layer's slot check numbers and anonymous web slot, and the
// window layer's word on a window's request that went unanswered.
// The start-up seams fill the table (startup/m4seams.h); each member has a
// harmless default until then.
#pragma once

#include <cstdint>

class hstring;

struct ClientHooks {
  // Writes a text backup of the open database into folder + fileName
  // (hour and minute name it as a timed backup does); false when none was
  // written.
  bool (*textBackup)(short hour, short minute, const hstring& folder, const char* fileName) =
      [](short, short, const hstring&, const char*) { return false; };
  // Sets the sample-database flag from the open database.
  void (*updateSampleDatabaseFlag)() = [] {};
  // Whether this run is a cloud controller or node (restarted by its own
  // supervisor after an update).
  bool (*cloudRun)() = [] { return false; };
  // The window that offers to quit while a request waits: one round of the
  // wait (seconds waited so far; *wn keeps its number) and the wait's end.
  void (*forceQuitWindowRound)(int* wn, int round) = [](int*, int) {};
  void (*forceQuitWindowDone)(int wn) = [](int) {};
  // A new check number for a slot, unique among the web slots'
  // (SetupSystemSlot gives one to the system slot); 0 without the web
  // layer.
  int32_t (*newMagicNumber)() = [] { return int32_t(0); };
  // Makes the web slot without socket whose session number is the
  // anonymous web session number; InitCompany calls it when a web port is
  // set.
  void (*makeAnonymousWebSlot)() = [] {};
  // A request of window (a number above 0) went unanswered: it could not
  // be sent, or the connection to the server was lost before its answer.
  // Called on any thread; the window layer tells the user.
  void (*windowRequestLost)(int window) = [](int) {};
  // A request of window was refused by the server with status (its
  // answer was no reply: "not allowed" for a register the user has no
  // access to). Called on any thread.
  void (*windowRequestRefused)(int window, int16_t status) = [](int, int16_t) {};
};
extern ClientHooks gClientHooks;
