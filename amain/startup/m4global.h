// The global state record: one per process, reached through ggp, made by
// SetupGlobals at start-up and released by ReleaseGlobals from M4Exit.
// Each layer owns its part in its own folder (base/m4baseenv.h and the
// parts stacked on it, up to devtools/t4devtoolsenv.h) and reaches it
// through its own pointer (gbasep, gvaluesp, ...), which SetupGlobals sets
// to this record; the members here belong to the start-up sequence, the
// native shell and the subsystems on top.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "base/hstring.h"
#include "base/m4exit.h"
#include "base/m4stamp.h"
#include "builtins/b4builtinsenv.h"
#include "startup/m4cmdline.h"
#include "startup/m4nametables.h"
#include "startup/m4switches.h"
#include "values/m4date.h"

struct m4envtype : m4builtinsenv {
  // The members below belong to the start-up sequence, the native shell
  // and the subsystems on top; each layer below keeps its own part in its
  // own folder (base/m4baseenv.h and the parts stacked on it), and the
  // members keep their names, so ggp->member reaches every one of them.

  // Start-up, run modes and idle tasks: set on the main thread during
  // start-up, read by other threads only after it.
  int32_t productFeatureCount;
  uint8_t startupQuiet;           // skip interface reloads during start-up
  uint8_t forceLocalizationTest;  // set around the storing of a password
  uint8_t serverAddressReadable;  // the last read of "serverip.dat" worked
  uint8_t languageDownloadRunning;  // language objects are being fetched
  // The mail gateway child (m4gateway.h): main thread only.
  int64_t gatewayRestartStamp;    // ms of the last restart, 0 unset
  uint8_t gatewayNotLiveNoticed;
  int gatewayPid;                 // the last child started, 0 none
  hstring gatewayFolder;          // set: the gateway folder to use
  int16_t sysListSubject;         // the system list's window or block
                                  //   (m4syslist.h), main thread only
  hstring uiText1800;            // UI string 1800 until language tables
  hstring uiText2800;            //   take them over: edition number, name

  // Native shell (platform/osapp.h, osmessage.h, ospump.h, osfolders.h):
  // application state, the re-entrancy flags that the idle and poll ticks
  // and the event pumps test (the pumps' own flags are in base/m4baseenv.h).
  // Main thread only (the flags the network layer's hand-over reads are in
  // base/m4baseenv.h).
  uint8_t modifierKeys[4];          // shift, control, option, command held
  uint8_t progressOrLogin;          // the core's progress or a login pumps
  uint8_t modalWindowRunning;
  uint8_t toolbarEnablingNeeded;
  uint8_t windowsAlreadySaved;      // open windows recorded for this quit
  hstring progressText[2];          // activity and sub-activity lines

  // Start-up sequence and stages (m4startup.h, m4stages.h, m4hooks.h):
  // main thread only.
  int16_t startupInProgress;        // steps 1 to 29 of CommonMain
  uint8_t journalUpdate;            // rebuild from backup and journal
  int16_t clientWork;               // 1 when not serving clients
  uint8_t modalDialogEnded;
  class inthash* slotHash;          // session slots by number
  int32_t nextSlotNumber;
  int16_t listRowHeight;            // pixels per list and matrix row
  m4date onlineSince;               // start mark of the minutes online
  int16_t startHour, startMinute, startSecond;
  uint8_t custDefRedefinable;       // the two customised-definition flags
  uint8_t custDefLengthWarnings;
  struct m4idlestate* idle;         // idle work (m4idlestate.h), made on first use
};

extern m4envtype* ggp;

// Builds the global record zero-filled, sets the initial values and every
// layer's pointer to it, and registers the exit steps (SetM4ExitHooks).
void SetupGlobals();
// Frees what the global record owns; the record itself stays.
void ReleaseGlobals();
