// What the painters of the controls layer learn from the layers above it
// (the start-up layer fills these at start-up; the defaults answer as a
// program without those layers would: empty texts, no values).
// Main thread only.
#pragma once

#include <cstdint>
#include <string>

struct PaintHooks {
  // The display name of the program for its program type.
  std::string (*programName)() = nullptr;
  // The macro recorder's status text.
  std::string (*macroStatus)() = nullptr;
  // The newest build the update check found (0 when none).
  int32_t (*newestBuild)() = nullptr;
  // The product name set in "ProductNameBlock" (empty: none).
  std::string (*customProductName)() = nullptr;
  // The thread's country code.
  std::string (*countryCode)() = nullptr;
  // Whether the program has one of the localisations ("SWE", ...).
  bool (*hasLocalization)(const char* codes) = nullptr;
  // Whether the program is starting up.
  bool (*startingUp)() = nullptr;
  // The program's shutdown flag (a controlled quit or restart, a rebuild of
  // the database or of the company list under way).
  bool (*shuttingDown)() = nullptr;
  // The "--no-background" option of the command line.
  bool (*noBackgroundOption)() = nullptr;
  // Creates the built-in idle task that redraws window wn later (type 30,
  // key "REDRAWWINDOW", the window number as its text).
  void (*redrawLater)(int wn) = nullptr;
  // The status windows' figures: the quit message, the bytes of outgoing data queued, the database's free
  // sectors, its size and the free disk space (bytes, as last measured),
  // whether the program runs as the external gateway, the hosting partner
  // (as text of its value set).
  std::string (*quitMessage)() = nullptr;
  long long (*queuedBytes)() = nullptr;
  long long (*freeSectors)() = nullptr;
  void (*spaceFigures)(long long* databaseSize, long long* freeDisk) = nullptr;
  bool (*externalGateway)() = nullptr;
  std::string (*hostingPartner)() = nullptr;
  bool (*singleUser)() = nullptr;
};

void SetPaintHooks(const PaintHooks& hooks);

struct Cdesc;
struct M4Rect;
// The native windows' ports, clipping and native parts, which the program
// entry's window layer registers (its headers sit above the core). Without
// them a port is the calling thread's current window, nothing is clipped,
// no control kind is drawn natively and a window has no native decorations.
// The native windows' layer registers them when the program loads
// (amac/shellviews).
struct PaintPortHooks {
  int (*setPortNoFlush)(int wn) = nullptr;
  int (*setPortFlush)(int wn) = nullptr;
  void (*resetPort)(int previous) = nullptr;
  long long (*clip)(int wn, const M4Rect& rect) = nullptr;
  void (*restoreClip)(int wn, long long saved) = nullptr;
  bool (*useOSControls)(int wn, int kind, const Cdesc* cd) = nullptr;
  void (*paintNative)(int wn) = nullptr;
};
void SetPaintPortHooks(const PaintPortHooks& hooks);
// The current drawing window becomes wn (flushed later or not); the
// previous one is answered for PaintResetPort.
int PaintPortNoFlush(int wn);
int PaintPortFlush(int wn);
void PaintResetPort(int previous);
long long PaintClip(int wn, const M4Rect& rect);
void PaintRestoreClip(int wn, long long saved);
bool PaintUseOSControls(int wn, int kind, const Cdesc* cd);
void PaintNativeDecorations(int wn);
const PaintHooks& GetPaintHooks();

// The hooks' answers, with the defaults when a hook is not set.
std::string PaintProgramName();
std::string PaintMacroStatus();
int32_t PaintNewestBuild();
std::string PaintCustomProductName();
std::string PaintCountryCode();
bool PaintHasLocalization(const char* codes);
bool PaintStartingUp();
bool PaintShuttingDown();
bool PaintNoBackgroundOption();
void PaintRedrawLater(int wn);
std::string PaintQuitMessageText();
long long PaintQueuedBytes();
long long PaintFreeSectors();
void PaintSpaceFigures(long long* databaseSize, long long* freeDisk);
bool PaintExternalGateway();
std::string PaintHostingPartner();
bool PaintSingleUser();
