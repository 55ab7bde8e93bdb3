// Folders, console output and the process exit of the platform layer.
//
// The application folder is the folder of the running executable; its
// resource folder is "resources/" beside it.
#pragma once

#include <cstdint>

class hstring;

// The resource folder, ending with '/'.
void OSGetResourceFolder(hstring& out);
// Replaces the resource folder for the rest of the run (tests point it at
// a folder of their own); empty restores the default.
void OSSetResourceFolder(const hstring& folder);
// The running executable's own path (C string, PATH_MAX bytes of room);
// false, with an empty path, when it cannot be read.
bool OSExecutablePath(char* out);
// The application folder (C string, 256 bytes), without a trailing '/';
// empty when it cannot be found.
void GetCurAppDir(char* out);
// The default data folder and the parameters file's path are in
// osfolders.h.

// Writes the line, cut to 255 bytes, to the system console (standard
// error).
void svDrawM4String(const hstring& line);
// Writes "LOG: " and the line to the system console while the global
// record does not exist or its console-log switch is on.
void OSLogThis(const hstring& line);
// The alerts of the interface: the text goes to the default log (see
// osdialogs.h), and without windows to the system console as well.
void OSErrorStr(const unsigned char* text);
void OSSysErrorStr(const unsigned char* text);
void OSCheckmarkStr(const unsigned char* text);
// Excludes a created file from automatic backups: nothing to do here.
inline void OSSetOSAutoBackupState(const char*) {}
// Whether the file is excluded from automatic backups: never here.
inline bool OSGetOSAutoBackupState(const char*) { return false; }

// The platform default of the database cache: 12,000,000 bytes.
inline uint64_t DBCacheSize() { return 12000000; }
// The platform's automatic-update test when "DoAutUEn" is absent: off.
inline bool OSFixAutoUpdate() { return false; }

// Ends the process with the status: the exit status that the core asked
// for is handed on, so that a failed one-shot run does not report
// success.
[[noreturn]] void OSM4Exit(bool toolRun, int status);
// Registers a step of the process's end: it runs at OSM4Exit's end either
// way (and at a plain exit), the last registered first.
void OSAtExit(void (*step)());
// From now on OSM4Exit ends the process after the steps registered with
// OSAtExit, without the destructors of static objects: for a process that
// runs a library's threads which go on using what those destructors free
// (the web engine's).
void OSEndWithoutStaticTeardown();
