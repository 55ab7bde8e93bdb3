// The files layer's part of the global record (see base/m4baseenv.h).
#pragma once

#include <pthread.h>

#include <cstdint>

#include "base/hstring.h"
#include "values/m4valuesenv.h"

struct m4filesenv : m4valuesenv {
  // Logging: the log file under logMutex, its rotation under
  // logRotationMutex; the switches are set during start-up (the level
  // threshold is the ground floor's: m4baseenv).
  pthread_mutex_t logMutex;
  pthread_mutex_t logRotationMutex;
  int ioTraceFiles[4];            // --iotrace, by kIOType; -1 none

  // Folders: set on the main thread during start-up, read-only after.
  char outputFolder[256];         // F4Delete joins it in front; nothing sets it
  hstring qobFolder;              // "qob/", relative or absolute
  hstring autoImportFolder;       // "AutIn"
  hstring bundlePath;             // the program's own path
  char workFolder[256];           // the data folder in use, ending '/'
  unsigned char startupFolder[256]; // the folder holding the program

  // Marker files and archives: main thread only.
  struct handle_dummy_struct* markerList;  // marker files, built at first test
  class stringhash* archiveLocalFiles;     // SHA-1 (hex) to local path, for
                                           //   'S' entries of archives
};

inline m4filesenv* gfilesp = nullptr;
