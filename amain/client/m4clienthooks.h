// What the client layer asks of the layers above it: the start-up layer's
// text backup and product flags, the window layer's forced-quit window.
// The start-up seams fill the table (startup/m4seams.h); each member has a
// harmless default until then.
#pragma once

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
};
extern ClientHooks gClientHooks;
