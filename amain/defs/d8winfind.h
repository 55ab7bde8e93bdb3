// Finding the window definition of a class for a device and language.
//
// The definition routines of the loaded objects are asked first; then the
// global list (d8windef.h) is searched under a chain of keys: the device's
// own prefix, for some devices a related device's prefix (borrowing), and
// no prefix; for each prefix the thread's language, the main language,
// "ENG" and the bare class name. With mode 1 a missing or stale entry is
// built by running its definition code.
//
// A borrowing device gets an entry of its own (a copy of the lender's
// block under the requested compile type), so the lender's entry keeps its
// device and is not built again.
#pragma once

#include <cstdint>

struct r3desc;

// The two-letter prefix of device types 1 to 14; "" for the others.
const char* CompileTypePrefix(int32_t compileType);
// The entry of the class for the device, or null. mode 1: build or
// rebuild when needed; other modes only find. text is handed to the
// definition routines (may be null).
r3desc* WNameR3desc(const char* className, int mode, const char* text, int32_t compileType, bool optionA,
                    bool optionB);
// One prefix with the language chain.
r3desc* WNameR3desc1(const char* prefix, const char* className, int mode, const char* text, int32_t compileType);
// One key: find, and with mode 1 build when missing or stale.
r3desc* WNameR3desc2(const char* key, int mode, const char* text, int32_t compileType);

// Test hook and global switches.
// Definitions from the loaded objects are not asked (the global switch).
void SetWindowDefsFromObjectsOff(bool off);
// Entries in use are rebuilt all the same when stale.
void SetRebuildWindowsInUse(bool on);
