#include "controls/w4painthooks.h"

#include "base/m4thread.h"

namespace {

PaintHooks& Hooks() {
  static PaintHooks hooks;
  return hooks;
}

}  // namespace

void SetPaintHooks(const PaintHooks& hooks) { Hooks() = hooks; }
const PaintHooks& GetPaintHooks() { return Hooks(); }

std::string PaintProgramName() { return Hooks().programName ? Hooks().programName() : std::string(); }
std::string PaintMacroStatus() { return Hooks().macroStatus ? Hooks().macroStatus() : std::string(); }
int32_t PaintNewestBuild() { return Hooks().newestBuild ? Hooks().newestBuild() : 0; }
std::string PaintCustomProductName() {
  return Hooks().customProductName ? Hooks().customProductName() : std::string();
}
std::string PaintCountryCode() { return Hooks().countryCode ? Hooks().countryCode() : std::string(); }
bool PaintHasLocalization(const char* codes) {
  return Hooks().hasLocalization && Hooks().hasLocalization(codes);
}
bool PaintStartingUp() { return Hooks().startingUp && Hooks().startingUp(); }
bool PaintShuttingDown() { return Hooks().shuttingDown && Hooks().shuttingDown(); }
bool PaintNoBackgroundOption() { return Hooks().noBackgroundOption && Hooks().noBackgroundOption(); }
void PaintRedrawLater(int wn) {
  if (Hooks().redrawLater) Hooks().redrawLater(wn);
}
std::string PaintQuitMessageText() { return Hooks().quitMessage ? Hooks().quitMessage() : std::string(); }
long long PaintQueuedBytes() { return Hooks().queuedBytes ? Hooks().queuedBytes() : 0; }
long long PaintFreeSectors() { return Hooks().freeSectors ? Hooks().freeSectors() : 0; }
void PaintSpaceFigures(long long* databaseSize, long long* freeDisk) {
  *databaseSize = *freeDisk = 0;
  if (Hooks().spaceFigures) Hooks().spaceFigures(databaseSize, freeDisk);
}
bool PaintExternalGateway() { return Hooks().externalGateway && Hooks().externalGateway(); }
std::string PaintHostingPartner() { return Hooks().hostingPartner ? Hooks().hostingPartner() : std::string(); }
bool PaintSingleUser() { return Hooks().singleUser && Hooks().singleUser(); }

namespace {

PaintPortHooks& PortHooks() {
  static PaintPortHooks hooks;
  return hooks;
}

}  // namespace

void SetPaintPortHooks(const PaintPortHooks& hooks) { PortHooks() = hooks; }

int PaintPortNoFlush(int wn) {
  if (PortHooks().setPortNoFlush) return PortHooks().setPortNoFlush(wn);
  const int previous = GetThreadgWn();
  SetThreadgWn(wn);
  return previous;
}

int PaintPortFlush(int wn) {
  if (PortHooks().setPortFlush) return PortHooks().setPortFlush(wn);
  return PaintPortNoFlush(wn);
}

void PaintResetPort(int previous) {
  if (PortHooks().resetPort) {
    PortHooks().resetPort(previous);
  } else if (previous >= 0) {
    SetThreadgWn(previous);
  }
}

long long PaintClip(int wn, const M4Rect& rect) { return PortHooks().clip ? PortHooks().clip(wn, rect) : 0; }
void PaintRestoreClip(int wn, long long saved) {
  if (PortHooks().restoreClip) PortHooks().restoreClip(wn, saved);
}
bool PaintUseOSControls(int wn, int kind, const Cdesc* cd) {
  return PortHooks().useOSControls && PortHooks().useOSControls(wn, kind, cd);
}
void PaintNativeDecorations(int wn) {
  if (PortHooks().paintNative) PortHooks().paintNative(wn);
}
