// The definitions of open windows: the current compile type, finding a
// class's shared definition (an r3desc entry of defs/d8windef.h) for a
// window, releasing it, marking definitions for rebuilding, and the
// accessors of a window's definition.
#pragma once

#include <cstdint>

#include "defs/d8windef.h"
#include "records/m4companies.h"  // InServerModule

class hstring;
struct FileDesc2;
struct BlockDesc;
struct WindDesc;
using WindowActionProc = int (*)(int wn, int action, void* p1, void* p2, void* p3, void* p4);

// The compile type of the front window, 0 without one.
int CurCompileType();
// The compile type of the window's entry, else CurCompileType().
int WindowCompileType(int wn);
// The scroll-bar width the builders use for a device (compile) type: 10
// for type 1, 9 for types 4, 5, 6 and 11, 0 for types 7 and 10, else 16.
int ScrollBarWidthForType(int compileType);
// The scroll-bar width of window wn: that of its own compile type (the
// front window's when wn is not open).
int ScrollBarWidthWn(int wn);

// The block of the class's definition for the compile type (built when
// needed); the entry in *out when given. The hook-window number is wn
// (when wn >= 0) during the look-up and restored afterwards.
const uint8_t* GetRd(const char* windowClass, r3desc** out, const char* subset, int wn, int ct, bool f1, bool f2);
const uint8_t* WNameR4Desc(const char* windowClass, int ct);
const WcdType* WNameWcdp(const char* windowClass, int ct);
bool WindowDefined(const char* windowClass, int ct);
// Binds the window to the class's definition (one reference). On failure
// the descriptor is freed and its slot emptied.
bool GetWindowDefinition(int wn, WindDesc* d, const char* windowClass, const hstring& subset, int ct, bool f1,
                         bool f2);
// Releases the window's reference; the last one disposes the class's
// Operations menu.
void UnregisterWindow(short wn);
bool WindowClassIsNeverRerun(const char* windowClass);
// Marks the cached definitions stale (none is freed).
void DisposeWindowDefinitionsForRerun();

// The menu number of an entry: the count of its Operations-menu items.
int16_t R3MenuNumber(const r3desc* entry);
// The Operations menu of the entry (built on first use; null when the
// definition has no items).
void* WindowMenuh(short wn);
void* R3OpsMenu(const r3desc* entry);
// Takes the Operations menu out of the entry (the caller disposes it).
void* TakeR3OpsMenu(const r3desc* entry);

// The window type of a definition: its explicit type (5 for a modal
// window) when set, else its kind (1 list, 2 selection list, 3 record
// window, 8 settings ...).
int WcdWindowType(const WcdType* wcd);
// How the window attaches to its mother: 2 its position is saved with the
// mother's, 3 it behaves as its nearest ancestor of another kind, 0 none.
int AttachmentKind(const WcdType* wcd);

// Accessors of a window's definition.
int WdCnt(short wn, kR4Table table);  // -1 empty slot or out of range, 0 without a block
int WdCntControls(short wn);
const uint8_t* WdOffp(short wn, kR4Table table);  // null when absent
// The sub-tables of the window's block (null when absent): controls,
// record lists, matrix columns, matrices, frames, tiles, list columns.
const uint8_t* WdCrcp(short wn);
const uint8_t* WdRdlp(short wn);
const uint8_t* WdMtcp(short wn);
const uint8_t* WdMdescp(int wn, int unused);
const uint8_t* WdFrmp(short wn);
const uint8_t* WdTilep(short wn);
const uint8_t* WdListColDescp(int wn, int unused);
int WindowType(int wn);
// The register of the window's first record list, else WindowFile.
FileDesc2* WindowRecordListFile(int wn);
// The class's action procedure (winmgr/w4action.cpp); null for a class
// without one.
WindowActionProc WAFunc(const char* windowClass);
FileDesc2* WindowFile(const WcdType* wcd);
FileDesc2* WindowFile(int wn);
FileDesc2* WindowSisterFile(short wn);
BlockDesc* WindowBlock(short wn);
bool IconListf(int wn);

