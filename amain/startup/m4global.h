// The global state record: one per process, reached through ggp, made by
// SetupGlobals at start-up and released by ReleaseGlobals from M4Exit.
// Members are grouped by the subsystem that owns them; each subsystem adds
// its own group as it is built.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <vector>

#include "base/m4lang.h"
#include "startup/m4cmdline.h"
#include "startup/m4nametables.h"
#include "startup/m4switches.h"
#include "values/m4date.h"

struct m4envtype {
  // Files and logging.
  int verbosity;                  // threshold of kVerbosity, 3 by default
  unsigned char defaultLogName[256];  // length-byte name, "tarno.log"
  pthread_mutex_t logMutex;
  pthread_mutex_t logRotationMutex;
  pthread_mutex_t loginJournalMutex;
  char outputFolder[256];         // F4Delete joins it in front; nothing sets it
  uint8_t consoleLog;             // OSLogThis writes to the console
  int ioTraceFiles[4];            // --iotrace, by kIOType; -1 none
  struct handle_dummy_struct* markerList;  // marker files, built at first test
  class stringhash* archiveLocalFiles;     // SHA-1 (hex) to local path, for
                                           //   'S' entries of archives

  // Start-up, run modes and idle tasks.
  int32_t programType;            // 75: none chosen yet
  int16_t exitStatus;             // handed to the native exit
  m4cmdline cmd;                  // command-line settings (m4cmdline.h)
  m4switches sw;                  // marker-file and settings switches
  hstring qobFolder;              // "qob/", relative or absolute
  hstring autoImportFolder;       // "AutIn"
  uint8_t singleUserBlocks;       // 1; --no-singleuserblocks clears it
  hstring productName;            // from "init.obj"
  int32_t productFeatureCount;
  uint8_t toolRun;                // a one-shot object-storage tool run
  uint8_t startupQuiet;           // skip interface reloads during start-up
  int32_t systemSlot;             // the system's own session slot, -1 blank
  uint8_t localDBOpen;            // the local database is open
  int16_t defaultVATLaw;          // -1 until first needed (m4vatlaw.h)
  uint8_t forceLocalizationTest;  // set around the storing of a password
  uint8_t serverAddressReadable;  // the last read of "serverip.dat" worked
  uint8_t languageDownloadRunning;  // language objects are being fetched
  uint8_t uiReloadRunning;        // a user-interface reload runs
  char currentUser[256];          // the login of unattended roles: user
  char currentPassword[256];      //   code and password (secret)
  // The mail gateway child (m4gateway.h).
  int64_t gatewayRestartStamp;    // ms of the last restart, 0 unset
  uint8_t gatewayNotLiveNoticed;
  hstring gatewayPassword;        // generated when none is set (secret)
  int gatewayPid;                 // the last child started, 0 none
  hstring gatewayFolder;          // set: the gateway folder to use
  hstring slaveExecutable;        // set: the helper executable to start
  int16_t sysListSubject;         // the system list's window or block
  m4date sysListDate;             //   and date (m4syslist.h)
  hstring uiText1800;            // UI string 1800 until language tables
  hstring uiText2800;            //   take them over: edition number, name
  // Build identity and look switches: definition scripts set them while
  // other threads read them, so they are atomics, and the product code is
  // read as a copy under its mutex (m4product.h).
  std::atomic<int32_t> windowMode;       // menu titles marked the Windows way
  std::atomic<uint8_t> calendarSwitch;   // the calendar is on
  std::atomic<uint8_t> whiteLabel;       // white-label look, 0 at start
  std::atomic<int32_t> buildProgramType; // 75: not set
  pthread_mutex_t buildProductCodeMutex; // guards buildProductCode
  hstring buildProductCode;

  // Feature states and global booleans (m4features.h), made on first use.
  class stringhash* featureStates;
  class stringhash* defaultFeatureStates;
  class stringhash* globalLongInts;
  uint8_t sampleDatabase;
  uint8_t devSetByte;

  // The fixed slots of registers and settings blocks (m4nametables.h).
  m4dbcnames dbc;

  // Text tables (base runtime).
  uint32_t defaultPackKey;        // set when the record is made

  // Named semaphores of scripts (m4handover.h): the table, made on first
  // use, and its mutex.
  pthread_mutex_t namedSemMutex;
  struct m4namedsems* namedSemaphores;

  // Clock and dates.
  int16_t curDay;                 // today's local date, refreshed by
  int16_t curMonth;               //   SetCurregdate and carried past
  int16_t curYear;                //   midnight by the clock readers
  pthread_mutex_t dateTimeMutex;  // guards the date above and the stored time
  uint8_t warnMainThreadSleep;    // M4USleep logs sleeps of the main thread
  uint8_t allowHoursPast23;       // typed hours 24..99 stand (time entry)
  uint8_t forceHours0To23;        // hours limited to 0..23 whatever the above

  // Database storage engine: switches, the open file, versions, caches and
  // free lists (amain/d4state.h; made on first use by D4E()).
  struct D4Engine* d4;

  // Hash tables of the data dictionary, made with no dispose callback: the
  // values are register and block descriptors owned elsewhere.
  class stringhash* viewNameHash;
  class stringhash* tagHash;
  class stringhash* blockTagHash;

  // Threads and script execution areas.
  int32_t defaultSlot;                      // slot of background jobs, -1 blank
  pthread_mutex_t execAreaMutex;            // LockExecArea/UnlockExecArea
  struct glExecAreasType* last_started_ea;  // newest started area (guarded)
  void* releasedItems;                      // items of disposed areas (guarded)

  // Language tables, case maps and code pages (m4lang.h, m4codepage.h).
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

  // User-interface texts (d8lang.h).
  struct LangStructType* mainLangStruct;  // fallback of every text look-up

  // Operating-system services, signing and web links (m4process.h,
  // m4filelock.h, m4sign.h).
  pthread_mutex_t childListMutex;   // guards childPids
  std::vector<int>* childPids;      // started children not waited for
  char lastSaveFolder[256];         // folder of the last save-file dialog
  uint8_t saveFileCancelled;        // set by the save-file window on cancel
  int32_t selectionListWindow;      // window receiving SysListRow rows
  uint8_t wapOutput;                // the web reply is WML for a WAP client
  hstring saftKeyFile;              // audit-file signing key (DER PKCS#8)
  hstring saftKeyPassword;          //   and its pass phrase
  hstring signServiceCAFile;        // trusted certificates of the signing
                                    //   service; empty: the system's store

  // Native shell (amac/osapp.h, osmessage.h, ospump.h, osfolders.h):
  // application state, quit and restart, the re-entrancy flags that the
  // idle and poll ticks and the event pumps test, the main-thread
  // hand-over and the program's folders.
  uint8_t modifierKeys[4];          // shift, control, option, command held
  uint8_t quitState;                // 0 none, 1 quit requested, not yet done
  int32_t restartRequest;           // 0 none, 1 restart softly, 2 relaunch
  uint8_t quitting;                 // termination accepted
  uint8_t uiReloadPending;          // a user-interface reload waits
  uint8_t waitForAnswer;            // the main thread is in WaitForBoolean
  uint8_t progressPump;             // updatePb pumps events
  uint8_t progressOrLogin;          // the core's progress or a login pumps
  int32_t syncCounter;              // above 0 while a synchronisation runs
  uint8_t contactedServer;          // set once, never cleared
  int32_t syncQueueCounter;
  uint8_t fastProcessing;           // the progress window's fast mode
  int16_t longOperation;            // not 0 during imports, exports, ...
  int32_t eventCount;               // counted messages not yet dispatched;
                                    //   atomic builtins only
  uint8_t systemAlertShowing;
  uint8_t errorAlertShowing;
  uint8_t modalWindowRunning;
  int16_t modalWaitDepth;
  uint8_t importRunning;
  uint8_t autoUpdateInstalling;
  uint8_t macroRecording;
  uint8_t toolbarEnablingNeeded;
  int16_t activeWindow;
  uint8_t windowsAlreadySaved;      // open windows recorded for this quit
  uint8_t importCancel;             // written by ImpBreak
  uint8_t reportBreak;              // RepBreak runs
  uint8_t backgroundScript;         // an idle slice of a background script
  uint8_t waitWindowStop;           // OK pressed in the wait window
  int32_t coreProgressWindow;       // above 0: the core's progress window
  hstring progressText[2];          // activity and sub-activity lines
  hstring bundlePath;               // the program's own path
  unsigned char startupFolder[256]; // length-byte: the folder holding it
  char workFolder[256];             // the data folder in use, ending '/'
  // The main event list of the queued hand-over mode (m4net.h).
  pthread_mutex_t eventListMutex;   // guards the list and the serial
  struct m4sem_t* eventListSem;     // one count per appended message
  struct m4msghdr* eventListHead;
  struct m4msghdr* eventListTail;
  int32_t eventSerial;

  // Start-up sequence and stages (m4startup.h, m4stages.h, m4hooks.h).
  int16_t startupInProgress;        // steps 1 to 29 of CommonMain
  uint8_t journalUpdate;            // rebuild from backup and journal
  int16_t clientWork;               // 1 when not serving clients
  uint8_t defaultDataReading;       // default data and company list read
  uint8_t modalDialogEnded;
  class inthash* slotHash;          // session slots by number
  int32_t nextSlotNumber;
  struct m4company* companyTable;   // kCompanyCount entries
  void** windowTable;               // 101 slots, 1..100 used
  void** windowTable2;              // 101 slots beside it
  int16_t listRowHeight;            // pixels per list and matrix row
  m4date onlineSince;               // start mark of the minutes online
  int16_t startHour, startMinute, startSecond;
  uint8_t recompileInProgress;
  // Window definitions being compiled (compiler/q4calls.cpp): where the
  // name of the last WINDOWBEGIN starts in its source and its code
  // position; the source offset the last EndWindow reached and its code
  // position; whether a window was compiled for the window tools. And the
  // window the running script belongs to (compiler/q4hooks.h).
  std::atomic<int32_t> windowBeginSource, windowBeginCode;
  std::atomic<int32_t> endWindowSource, endWindowCode;
  std::atomic<uint8_t> windowCompiled;
  std::atomic<int16_t> curScriptWindow;
  uint8_t custDefRedefinable;       // the two customised-definition flags
  uint8_t custDefLengthWarnings;
  int32_t reportStatTransactions;   // report statistics: count at start
  int32_t reportStatStartMs;        //   and start time
  int32_t currentExecArea;          // index of the running area, -1 none
  struct m4idlestate* idle;         // idle work (m4idlestate.h), made on first use

  // Records and database API: the local database file (m4localdb.h).
  int16_t dbOpenStatus;             // result of the last open or create
  uint8_t dbFresh;                  // created by this run
  uint8_t defaultsPending;          // default data still to be imported
  uint8_t dbOpenedBefore;
  unsigned char dbFileName[256];    // length-byte, the open file
};

extern m4envtype* ggp;

// Builds the global record zero-filled and sets the initial values.
void SetupGlobals();
// Frees what the global record owns; the record itself stays.
void ReleaseGlobals();

// Orderly program exit with the stored exit status; does not return.
[[noreturn]] void M4Exit();
// Sets the status that M4Exit hands to the system.
void M4SetExitStatus(int status);
// Ends a run that cannot go on: the text goes to the log and to the
// console (ErrorStr), then M4Exit with status 1.
[[noreturn]] void M4ExitWithError(const hstring& text);
[[noreturn]] void M4ExitWithError(const char* text);

// Messages for the user (length-byte texts): an error, a system error and
// an information note with a check mark. Shown through the platform layer
// (the web session's message list takes them once web sessions exist).
void ErrorStr(const unsigned char* text);
void SysErrorStr(const unsigned char* text);
void CheckmarkStr(const unsigned char* text);

// Stamps are on the 64-bit monotonic millisecond clock OSNowMs(); a stamp
// never set is kNoStamp, a value the clock never reads.
constexpr int64_t kNoStamp = INT64_MIN;
// stamp kNoStamp: set to now, false. Otherwise true (and the stamp renewed)
// when more than ms milliseconds have passed since the stamp.
bool check_timeout(int64_t& stamp, int64_t ms);
// Whether more than ms milliseconds have passed since the stamp; false for
// kNoStamp. The stamp is not changed.
bool is_timed_out(int64_t stamp, int64_t ms);
