// The ground floor's part of the global record: program mode, command line
// and switches, quit and restart, clock and dates, named semaphores, the
// language tables, case maps and code pages, the data dictionary's name
// hashes and the operating-system services. Each layer above keeps its own
// part in its own folder; the parts are stacked (m4valuesenv derives from
// this one, and so on up to the start-up sequence's m4baseenv), so a layer's
// pointer reaches its own members and those of the layers below it. The
// start-up sequence makes the one record (SetupGlobals) and sets every
// layer's pointer to it.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/hstring.h"
#include "base/m4cmdsettings.h"
#include "base/m4lang.h"
#include "base/m4switchsettings.h"

struct m4baseenv {
  // Program mode, command line and switches: set on the main thread during
  // start-up, read-only on every thread after it.
  int32_t programType;            // 75: none chosen yet
  m4cmdline cmd;                  // command-line settings (m4cmdsettings.h)
  m4switches sw;                  // marker-file and settings switches
  uint8_t toolRun;                // a one-shot object-storage tool run
  int16_t exitStatus;             // handed to the native exit
  uint8_t consoleLog;             // OSLogThis writes to the console (set
                                  //   during start-up)

  // Quit, restart and import: read and written on every thread (the quit
  // flags by the thread that asks, a worker or the reader of the signal
  // pipe, and polled by the main thread's ticks and by workers), so they
  // are lock-free atomics.
  std::atomic<uint8_t> quitState;  // 0 none, 1 quit requested, not yet done
  std::atomic<uint8_t> quitting;   // termination accepted
  std::atomic<int32_t> restartRequest;  // 0 none, 1 restart softly, 2 relaunch
  std::atomic<uint8_t> importRunning;
  uint8_t waitForAnswer;          // main thread only: it is in WaitForBoolean

  // The event pumps' flags (platform/ospump.h): main thread only.
  uint8_t progressPump;           // updatePb pumps events
  uint8_t fastProcessing;         // the progress window's fast mode
  uint8_t importCancel;           // written by ImpBreak
  uint8_t reportBreak;            // RepBreak runs
  uint8_t backgroundScript;       // an idle slice of a background script
  uint8_t waitWindowStop;         // OK pressed in the wait window
  int32_t coreProgressWindow;     // above 0: the core's progress window

  // What the hand-over of received messages to the main thread reads
  // (net/s4message.h): main thread only, except eventCount (atomic
  // builtins only) and systemAlertShowing (read with atomic builtins).
  int32_t syncQueueCounter;
  int16_t longOperation;          // not 0 during imports, exports, ...
  int32_t eventCount;             // counted messages not yet dispatched
  uint8_t systemAlertShowing;
  uint8_t errorAlertShowing;

  // Log name and level: set when the record is made and during start-up,
  // read-only after.
  unsigned char defaultLogName[256];  // length-byte name, "tarno.log"
  int verbosity;                  // threshold of kVerbosity, 3 by default

  // Clock and dates: under dateTimeMutex.
  int16_t curDay;                 // today's local date, refreshed by
  int16_t curMonth;               //   SetCurregdate and carried past
  int16_t curYear;                //   midnight by the clock readers
  pthread_mutex_t dateTimeMutex;  // guards the date above and the stored time
  uint8_t warnMainThreadSleep;    // M4USleep logs sleeps of the main thread

  // Threads: set at start-up, read-only after.
  int32_t defaultSlot;            // slot of background jobs, -1 blank

  // Named semaphores of scripts (m4handover.h): under namedSemMutex; the
  // table is made on first use.
  pthread_mutex_t namedSemMutex;
  struct m4namedsems* namedSemaphores;

  // Language tables, case maps and code pages (m4lang.h, m4codepage.h):
  // loaded on the main thread during start-up, read-only after; the
  // language slots are filled once each, marked by their atomic flag.
  langtables_t langTables;          // the main thread's; new threads copy them
  const uint8_t* qctData;           // "tarno.qct", mapped read-only
  int32_t qctSize;                  //   of this many bytes; null: not loaded
  m4mappedtable fruTable;           // "tarno.fru", from-Unicode collection
  m4mappedtable touTable;           // "tarno.tou", to-Unicode collection
  m4mappedtable upcTable;           // "tarno.upc", upper-case map
  m4mappedtable locTable;           // "tarno.loc", lower-case map
  // Per language mode, filled at first use (LangSlot, which fills them
  // through a const record: they are a cache of the two collections).
  mutable m4langslot langSlots[kLangSlots];
  mutable std::atomic<bool> langSlotFilled[kLangSlots];  // set once filled
  uint8_t cpMarkerRecords[3][4];    // whose addresses are the markers below
  const uint8_t* cpUtf8;            // code-page markers, told apart by
  const uint8_t* cpGb18030;         //   identity
  const uint8_t* cpGb2312;
  uint8_t charsetVariant;           // 0: "-Mac" maps and sort table 4;
                                    // else "-Win" maps and sort table 7
  m4casecache caseCache;            // ASCII through the case maps

  // Hash tables of the data dictionary (stringhash.h), made with no
  // dispose callback: the values are register and block descriptors owned
  // elsewhere. Written while the dictionary is built, read-only after.
  class stringhash* viewNameHash;
  class stringhash* tagHash;
  class stringhash* blockTagHash;

  // Operating-system services (m4process.h, m4filelock.h): the child list
  // under childListMutex; the save-file and selection-list state main
  // thread only.
  pthread_mutex_t childListMutex;   // guards childPids
  std::vector<int>* childPids;      // started children not waited for
  char lastSaveFolder[256];         // folder of the last save-file dialog
  uint8_t saveFileCancelled;        // set by the save-file window on cancel
  int32_t selectionListWindow;      // window receiving SysListRow rows

  // Feature states, their defaults and named long integers
  // (m4featurestates.h), made on first use; under that file's mutex.
  class stringhash* featureStates;
  class stringhash* defaultFeatureStates;
  class stringhash* globalLongInts;

  // The build's product code (m4productcode.h), read as a copy under its
  // mutex.
  pthread_mutex_t buildProductCodeMutex;  // guards buildProductCode
  hstring buildProductCode;
};

// The global record's ground floor; the start-up sequence sets it.
inline m4baseenv* gbasep = nullptr;
