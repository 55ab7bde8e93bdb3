// The open-window table and the window descriptor.
//
// Every open window has a number from 1 to 99 and one WindDesc in the
// table of 101 slots (slot 0 and slot 100 are never given out). The table,
// the descriptors, the front-to-back chain and the global window slots
// belong to the main thread and are used without locks.
//
// Window 4242 is the pseudo-window of a record that the web API saves
// without a window: the guarded accessors that honour it answer for that
// record (SetPseudoWindowRecord).
//
// Accessors come guarded (0 or null for a number outside 1..100 or an
// empty slot) and unguarded (the caller passes an open window).
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "base/m4filelock.h"  // M4Rect
#include "controls/w4ctlstate.h"

struct FileDesc2;
struct VarPool;
struct WcdType;
struct m4area;
struct r3desc;
struct WindDesc;
class control_list;
struct record_window_data;

constexpr int kLastWindow = 99;      // numbers given to windows: 1..99
constexpr int kPseudoWindow = 4242;  // the web API's record without a window


// One pending process of a window, polled by the idle pass: finished when
// the callback returns true (its data block is then freed).
struct WinProcess {
  WinProcess* next;
  bool (*callback)(int wn, WinProcess* entry);
  void* data;  // owned (m4malloc)
};

using WindowActionProc = int (*)(int wn, int action, void* p1, void* p2, void* p3, void* p4);

// A window's row cache of its record lists: logical row (from 1) to the
// row's block (lists/u4rlist.h), owned by the cache.
using rldata = std::unordered_map<int32_t, void*>;

struct WindDesc {
  char wclass[62];
  int16_t rs;
  void* ra;          // view: the record shown
  void* recpair;     // owned: the current record of a register window (its
                     // unchanged copy is ra2buf)
  void* rabuf;       // owned: data of a window without a register
  void* ra2buf;      // owned: the unchanged copy
  void* ra2;         // view
  void* sisbuf, *sis, *sis2buf, *sis2;
  void* focusedEditor;
  const void* curcd;
  int16_t focusField;
  uint8_t focusFlag;
  void* focusPtr;
  int16_t fn;
  int16_t fnrow;
  int16_t vsp;
  uint8_t update;
  std::vector<std::string>* listh;  // owned: the system list's rows
  std::vector<acdesc> controls;
  struct {
    int16_t first;
    uint8_t shown;
  } tileGroups[20];
  void* search;
  rldata* rlrows;  // owned: record-list rows by row id
  int32_t rowRuns;
  int16_t reportLayout[24];
  int16_t reportRow;
  uint8_t reportRowFlag;
  int32_t oldhsz;
  int16_t keynr;
  int16_t hit;
  int16_t sortorder;
  unsigned char browseKey[256];
  hstring subset;
  int16_t browseUser;
  int16_t mwn;
  int32_t roqh;
  int16_t accesslevel;
  unsigned char efstr[256];
  unsigned char lastefstr[256];
  hstring namearg;
  void* oswindow;
  int16_t behindwn;
  int16_t tile;
  int32_t reportHit;
  int16_t flip;
  int16_t company;
  int16_t loginMark;
  const uint8_t* r4;  // the definition block (shared)
  r3desc* r3;         // the shared entry; the window holds one reference
  WindowActionProc actproc;
  int16_t menuno;
  uint32_t lastListLoad;
  uint8_t jobRunning;
  int32_t currow;
  int32_t panewn;
  int32_t hostwn;
  M4Rect panert;
  uint8_t noTopBar;
  uint8_t paintFlags;
  VarPool* vars;  // owned
  uint8_t mirrored;
  uint8_t reload;
  uint8_t retile;
  int32_t iconPos, iconCols;
  int32_t seltype;
  int32_t selrow;
  // The to-do item selected in the task manager (selection type 7): its
  // activity's serial number, company and date.
  int32_t todoSerial = 0;
  int32_t todoCompany = 0;
  m4date todoDate{};
  int32_t scrollH, scrollV;
  uint8_t painting;
  M4Rect flushRect;
  uint8_t flushPending;
  control_list* newcontrols;  // owned: the new-style controls (controls/w4paintctl.h)
  int32_t style;
  uint8_t opened;
  // Set from the descriptor's creation until the native opener has built the
  // window and its controls; a refresh asked meanwhile waits in openRefresh
  // (1: without the typed rows, 2: with them) and runs once it is built.
  uint8_t opening;
  uint8_t openRefresh;
  uint8_t idleclose;
  int32_t transferId;  // the file transfer the window shows (0 none), looked up by its id
  char* html;
  char* html2;
  uint8_t htmlFlag;
  uint8_t actguard;
  uint8_t refresh;
  uint8_t closeMark;
  uint8_t nofront;
  void* menus[6];  // owned: native menus of groups 5, 11, 10, 13, 12, 12
  uint8_t hassaved;
  int32_t browseFilter;
  int32_t pswn;
  int16_t listScrollRow;
  uint8_t listScrollFlag;
  int32_t listScrollH, listScrollV;
  uint8_t searchFlags[5];  // [3]: rerunpending
  WinProcess* processes;
  // The HTML bottom bar (SetWindowAutomatedSales): the flag and its HTML
  // (owned, freed when the window closes).
  uint8_t bottomMessage;
  m4area* bottomArea;
  int32_t pipelineLoading;
  int16_t pasteField;
  uint32_t serial;  // this opening's serial: a deferred variable write carries it
  int32_t compileType;  // the compile type the window opened with
  ControlState cs;      // field editing, matrix and repaint state (controls/)
  // Archive windows: the id of the record listed (hstring form) and the
  // list (owned handle, links/l4archive.h); record windows: the image a
  // background download fills (owned) and its flag, cleared when one starts.
  hstring archiveId;
  void* archiveList;
  void* imageHandle;
  uint8_t imageFlag;
  // A point-of-sale invoice: the row whose item picture the window shows.
  int16_t itemPictureRow;
  // Calendar windows: the marked days (owned handle); the resource-type
  // month planner: its resource-type rows (owned handle, planner/p4paint.h).
  void* calendarMarks;
  void* resTypeBuffer;
  // The content rectangle of a window that draws its own content, and the
  // height reserved above it (winmgr/w4contentrect.h).
  M4Rect contentRect;
  int16_t contentTop;
  // A device frame's toolbar state: the E70 frame's open state (1).
  uint8_t deviceToolbar;
  // An HTML editor window: its template has been put into the new record.
  uint8_t templateInserted;
  // A record window's link summary (owned; winmgr/w4linkdata.h).
  record_window_data* rwd;
  // Report windows: the report rows and the time units (owned handles),
  // the size value that goes with the time units, and the report's name
  // (length-byte).
  void* reprowsh;
  void* tunith;
  int32_t tunitsz;
  unsigned char repname[256];
  // A report window's special mode: 5 while it shows the mail search's
  // report ("SearchMailRn") received from the server; 0 otherwise.
  uint8_t specialMode;
  // Layout values of the window, its mirrored layout and its split panes,
  // kept with the window's saved state and put back unchanged.
  int16_t cra[11];
  int16_t craMirr[11];
  int16_t sptp[11];
  int16_t splt;
  int32_t orghsz;
};

// The global window state (main thread only).
// The two tables are the global record's windowTable (slot n: the
// descriptor of window n) and windowTable2 (the allocation that owns it).
struct WinGlobals {
  int16_t frontWn = 0;
  int16_t keyWn = 0;
  int16_t hookWn = 0;
  // Special windows (0 none; the sync window -1 none).
  int16_t maintWn = 0, autoUpdateWn = 0, progressWn = 0, waitWn = 0, fileTransferWn = 0, syncWn = -1;
  int16_t modalWn = 0;
  bool modalLoop = false;
  bool idleCloseFlag = false;
  bool inactivityMark = false;
  bool openingNative = false;   // the native opener runs
  bool reloadingUI = false;
  bool quitting = false;
  bool layoutGrid = false;
  bool editFieldAccessMode = false;
  bool adminClient = false;
  bool sampleDatabase = false;
  // Window timing.
  int16_t timedWn = 0;
  uint64_t timedSince = 0;
  std::string timedClass;
  // Re-runs.
  bool deferredRerun = false;
  bool threadRerun = false;
  bool rerunning = false;
  // The pseudo-window's record.
  FileDesc2* pseudoReg = nullptr;
  void* pseudoRecord = nullptr;
  // The serial of the next opening.
  uint32_t nextSerial = 1;
  // Window dispatch (winmgr/w4action.cpp and its neighbours).
  uint8_t actionInProgress = 0;   // set while WnAction runs
  uint8_t commandInProgress = 0;  // set while a tool action runs (ToolAction)
  bool dialogFinished = false;    // a dialog's choice is taken
  bool batchLogMode = false;      // batch/log mode: errors go to the trace
  bool freshDatabase = false;     // a demo import starts a new database
  bool importListPending = false; // an import list waits to be shown
  bool newReportStyle = false;    // report windows run their report at once
  bool localLogin = false;        // the chooser opened a company without server
  bool openedWithoutServer = false;
  bool switchAgain = false;       // a registration asks for a second switch
  bool loggedIn = false;
  bool busy = false;              // a login attempt waits for its answers
  bool crmLimited = false;
  bool multiPaste = false;        // a paste of several selected rows runs
  bool plannerHeader = false;     // planner views show their header row
  bool doubleDayRows = false;     // the day view draws rows twice as high
  int8_t hasSpreadsheet = 0;      // 0 unknown, 1 yes, 2 no
  int32_t chooserState = 0;       // the company chooser's kept state
  int16_t chooserState2 = -999;
  int16_t strSetListWn = 0;       // the string-set list being filled
  int16_t setSelectionWn = 0;     // the value-set selection window
  int16_t defaultNewField = 1;    // focus field for New
  int16_t pendingFieldError = -1; // field to return to after a field error
  std::string listSubset;         // the global list-subset text (255 at most)
  // The master window (winmgr/w4master.h): the personal-desktop mode (not
  // 0: "PersonalWClass"; 1: the mailbox archive as its pane) and the
  // switch to "Master2WClass" on tablets; the current click is a double
  // click (the mouse tracker sets it).
  uint8_t personalMode = 0;
  bool master2Switch = false;
  bool doubleClick = false;
};
WinGlobals& Wst();
// Whether the window table exists (start-up allocated it).
bool WindowTableExists();
// Allocates the two tables when start-up has not (zeroed, kept).
void AllocWindowTable();
// Stores (or with null empties) both slots of window wn.
void SetWindowSlot(int wn, WindDesc* d);

// Zero-fills and gives the defaults of a new descriptor.
void DoNewWd2(WindDesc* d);

// The descriptor of an open window, null otherwise (guarded).
WindDesc* WindowDesc(int wn);
bool WindowOpen(int wn);
// Sets (or with null data clears) the pseudo-window's record.
void SetPseudoWindowRecord(FileDesc2* reg, void* data);

// Accessors (16-bit window numbers).
void* GetRa(int wn);
void* GetRa2(int wn);
int WindowFn(int wn);
int WindowState(int wn);
// The style of open window wn (0 when none is open).
int WindowStyle(short wn);
int WindowKeyNr(int wn);
int WindowSortOrder(short wn);
int WindowSortDirection(short wn);
int MotherWindow(short wn);
int WindowCurRow(int wn);
int WindowOldHSz(short wn);
// Sets d's oldhsz to the size of image's rows (a record of reg; none for a
// register without rows, or no image): a change's lock compares the stored
// record's rows with this many bytes of them, so every record a window
// takes as its stored one sets it (a size left from another record with
// more or fewer rows finds it changed by another user). Nothing when d is
// null.
void SetStoredRowSize(WindDesc* d, const FileDesc2* reg, const void* image);
// oldhsz in rows of the window's matrix (0 when its row size is below 1).
int WindowOldRwcnt(int wn);
std::vector<std::string>* WindowListh(int wn);
const char* WindowWName(short wn);
bool WindowIsNamedClass(short wn, const char* name);
bool WindowIsNamedClass(const WcdType* wcd, const char* name);
bool WindowIsLoginWindow(int wn);
// The window's definition; null for a number out of range or no window. A
// window without a definition logs "WindowWcdp r1==NIL for window " and
// its class unless quiet, and gives null: callers guard.
const WcdType* WindowWcdp(int wn, unsigned char quiet);
void SetWindowMenuh(WindDesc* d);
void SetWnMenuh(int wn);
// The company number the window belongs to.
int WindowCompany(int wn);

// The view name of the window's definition (its register name).
void WindowVName(short wn, hstring& out);
void WindowVName(short wn, char* out);

// Closes the window and its platform window.
void WClose(short wn, unsigned char closenative);
void WClose(int wn);

// The idle entry of the user interface (window 0, no points, no flags; a
// window and the mouse point, vertical in the low half, for tracking).
void DoIdle(int window, int point, int point2, bool flag1, bool flag2);
// Closes all windows; false when one refuses.
bool CloseAllWindows(bool agreed);
bool CloseAllWindows(bool agreed, bool keepprogress);
bool LanguageIsRTL(const char* code);
void SetProgressPos(int pos, int total);
