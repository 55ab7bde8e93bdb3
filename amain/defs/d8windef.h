// Window definitions: the definition block of one window class and the
// global list that keeps one block per class, language and device.
//
// A definition script opens a definition (WindowBeginDef), adds controls,
// options and menus through the builders of d8controls.h, and closes it
// (EndWindowDef). Closing packs everything into one self-contained block
// (r4desc) and stores it in an r3desc entry of the global list. Blocks are
// compared byte by byte (and control by control) to decide whether a
// rebuilt definition replaces the stored one.
//
// Block layout (host byte order; the block never leaves the process):
//   0   64 bytes  R4Header: ten i32 offsets from the block's start of the
//                 sub-tables (sync-header area, controls, record lists,
//                 matrix columns, matrix descriptors, record-list columns,
//                 frames and pictures, tiles, operations-menu items, list
//                 columns), an i16 of flags (the tables whose entries
//                 all have the one Cdesc size) and eleven i16 counts
//                 (controls, record lists, matrix columns, matrices,
//                 record-list columns, frames and pictures, tiles, menu
//                 items, menu items added by the window's start, list
//                 columns, reserved)
//   64  552 bytes WcdType
//   616 the title, a length-byte string, zero-padded to
//       ((title length + 8) rounded down to a multiple of 8) bytes
//   then the sub-tables, each starting at a multiple of 8, appended in the
//   order: sync header, controls, record-list columns, record lists,
//   matrix columns, matrix descriptors, frames and pictures, tiles,
//   operations-menu items, list columns.
//
// Builder states of one thread: idle --WindowBeginDef--> defining
// --EndWindowDef--> idle. Invariants: (1) while defining, the control count
// in the header equals the entries in the control list; (2) a block stored
// in an entry is never changed afterwards, only replaced whole while no
// window holds the entry; (3) every entry's inUse block is its owned block.
//
// Lock: one mutex guards the list and every entry's fields (the web server
// looks entries up from its own threads while a definition thread stores).
// A block reached through a held entry (WindowDefHold) stays valid until
// the hold is released.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4filelock.h"  // M4Rect

struct FileDesc2;
struct WindowDefDesc;

// Window kinds.
enum : int32_t {
  kWinPlain = 0,
  kWinList = 1,
  kWinSelection = 2,
  kWinRecord = 3,
  kWinReportSpec = 6,
  kWinSettings = 8,
  kWinMaintenance = 10,
  kWinRecordLike = 11,
  kWinMailList = 14,
};

// Option bits of WcdType::options.
enum : uint16_t {
  kWoDynamic = 1 << 0,
  kWoCloseOnCancel = 1 << 1,
  kWoBrowseButtons = 1 << 4,
  kWoShiftButtons = 1 << 5,
  kWoSizeable = 1 << 6,
  kWoToolbar = 1 << 7,
  kWoDrawer = 1 << 8,
  kWoForm = 1 << 9,
  kWoSettingsList = 1 << 10,
  kWoAbsoluteSize = 1 << 11,
  kWoComments = 1 << 12,
  kWoFullScreen = 1 << 13,
  kWoGrouped = 1 << 14,
  kWoPopover = 1 << 15,
};

// The window definition proper. Texts are zero-terminated unless named
// p… (length byte first). Padding is explicit so that a zero-filled record
// compares byte by byte.
struct WcdType {
  M4Rect rect;                // default frame
  M4Rect listRect;            // main list area
  int16_t sizeLimits[4];      // min height, min width, max height, max width
  M4Rect iconListRect;
  int32_t kind;               // window kind
  char spawnClass[62];
  int16_t recordSize;
  int16_t windowType;
  char registerName[62];      // kind 8: a settings block's name
  int32_t modality;
  int16_t background;
  int16_t pad1;
  int32_t backgroundColour;
  char className[62];
  int16_t insertRowTest;
  int16_t deleteRowTest;
  char formName[42];
  int16_t dataListControl, dataListTile;
  int16_t iconListTile, iconListFlag, iconListControl;
  int16_t statusFieldControl;
  char sisterRegister[62];
  int16_t toolbarHeight;
  int32_t activeFieldOnNew;
  int32_t activeFieldOnOK;
  uint16_t options;
  int16_t statusFieldTile;
  int16_t reserved1[2];
  int16_t modeValues[8];
  int32_t reserved2;
  int32_t adjustTiles;
  int16_t drawerSize, drawerEdge;
  unsigned char pTitleSuperscript[62];
  int16_t titleBar[3];
  char titleBarText[64];
  int32_t autoSizeMode;       // 1 always, 2 never, 0 by class name
  int32_t commentPanes[2];
  int32_t reserved3;
};
static_assert(sizeof(WcdType) == 552, "WcdType is stored in definition blocks");

// Sub-tables of a definition block, in header order.
enum kR4Table : int {
  kR4SyncHeader = 0,
  kR4Controls,
  kR4RecordLists,
  kR4MatrixColumns,
  kR4Matrices,
  kR4RecordListColumns,
  kR4Frames,
  kR4Tiles,
  kR4MenuItems,
  kR4ListColumns,
  kR4TableCount,
};

// Bits of R4Header::uniformEntries: every entry of that table is exactly
// one Cdesc long, so entry n is found by its number.
constexpr int16_t kR4UniformControls = 1;
constexpr int16_t kR4UniformMatrixColumns = 2;

struct R4Header {
  int32_t offsets[kR4TableCount];
  int16_t uniformEntries;  // kR4Uniform* bits, set when the block is packed
  int16_t counts[kR4TableCount];  // counts[kR4SyncHeader] is unused (0)
  int16_t reserved1;
};
static_assert(sizeof(R4Header) == 64, "the header is stored in definition blocks");
// The count of menu items that the window's start added sits in the
// header's count slot of the sync-header table.
constexpr int kR4StartMenuItems = kR4SyncHeader;

constexpr int kR4FixedSize = 616;  // header and WcdType
static_assert(sizeof(R4Header) + sizeof(WcdType) == kR4FixedSize);

// One entry of the global definition list.
struct r3desc {
  r3desc* next;
  char key[64];               // language code, ":", class name
  int16_t refCount;           // open windows (holds) using the entry
  bool stale;                 // rebuild before the next use
  std::vector<uint8_t>* owned;  // the definition block
  std::vector<uint8_t>* inUse;  // the same block after every store
  r3desc* self;
  int32_t codeLevel;
  int32_t compileType;
  bool deviceTagged;
  const std::vector<uint8_t>* lentFrom;  // borrowed: the lender's block copied
};

// ---- The builder ----

// Opens a definition on the calling thread (see the file comment). The
// title may hold dictionary keys; it is resolved and cut to 255 bytes.
void WindowBeginDef(const char* className, int32_t kind, const char* title, const char* recordType);
// Closes the calling thread's definition and stores its block.
void EndWindowDef();
// Clears the calling thread's window-definition work areas: no definition
// open, the builder's tables and state as new.
void ClearWcds();
// Resets a WcdType to the defaults that WindowBeginDef writes.
void Clear1Wcd(WcdType* wcd, int32_t kind);
// The register of the window being defined, or null.
FileDesc2* GetCurFide();
// Whether the calling thread has a definition open.
bool DefiningWindow();
// The WcdType under construction on the calling thread (a reset one when
// none is open).
WcdType* CurWcd();

// ---- Reading blocks (the accessors of the window layer) ----

int WdCnt(const uint8_t* block, kR4Table table);
int WdOff(const uint8_t* block, kR4Table table);
const WcdType* WindowWcdp(const uint8_t* block);
// The window title as a C string.
std::string WindowDefTitle(const uint8_t* block);

// Whether two definition blocks define the same window: equal size, equal
// bytes outside the control and matrix-column tables, every control and
// matrix column equal by CompareCDesc.
bool SameWindowDef(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// Frees what the block's entries own (control labels and texts). The
// block's bytes stay allocated (the caller frees the vector).
void DoClearR4Desc(std::vector<uint8_t>* block);

// ---- The global list ----

// The entry of the class for the language code and compile type (the key
// compared without regard to case), or null. With hold, the entry's
// reference count is raised: release it with WindowDefRelease.
r3desc* FindR3desc(const char* languageCode, const char* className, int32_t compileType, bool hold);
void WindowDefRelease(r3desc* entry);
// The entry of the whole key ("IPENG:CULClass") and compile type.
r3desc* FindR3descByKey(const char* key, int32_t compileType, bool hold);
void MarkR3descStale(r3desc* entry);
// The entry of the lender's key under another compile type, holding a copy
// of the lender's block (made or refreshed from the lender's block).
r3desc* BorrowR3desc(r3desc* lender, int32_t compileType);
// Sets the reference count (a re-run lets the builder replace a held
// entry, then gives the count back).
void R3SetRefCount(r3desc* entry, int16_t count);
// Raises the reference count (a window opened from the entry).
void WindowDefHold(r3desc* entry);
// The entry's block in use; the caller holds the entry.
const uint8_t* R3Block(const r3desc* entry);
// Whether the entry must be built before use: stale, without a block, or
// a dynamic definition (rebuilt every time it is needed).
bool R3NeedsBuild(const r3desc* entry);
// A consistent reading of an entry's state under the list's lock.
struct R3Facts {
  bool hasBlock, dynamic, stale;
  int16_t refCount;
};
R3Facts R3FactsOf(const r3desc* entry);
// Clears the stale flag (the entry's block is current).
void ClearR3descStale(r3desc* entry);
// Marks every entry stale (their definitions are rebuilt at next use).
void DisposeAllWindDefs();
// Frees every block not held and marks every entry stale; held blocks
// wait for their next look-up. Called when the data dictionary changes
// (the field offsets in the blocks would be wrong).
void ClearAllWindowDefs();
// Number of entries in the list.
int WindowDefEntryCount();
// Number of blocks dropped or stored by the last EndWindowDef on this
// thread: true when the last EndWindowDef replaced (or first stored) the
// entry's block.
bool LastEndWindowStored();
// Whether a definition was replaced while a window's definition was
// re-run (RerunWindowNumber of q4windefs.h at least 0); clears the flag.
bool TakeDefinitionReplaced();
