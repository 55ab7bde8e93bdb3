#include "devtools/t4devmode.h"
#include "base/m4baseenv.h"
#include "devtools/t4devtoolsenv.h"


bool DeveloperMode() { return gbasep && gdevtoolsp->devSetByte != 0; }

bool MacroRecording() { return false; }

void RecordMacroEfGoto(int, int) {}

void RecordMacroRlSelect(int, int) {}

void RecordMacroRlOK(int, int) {}

void RecordToolClick(int) {}

void RecordMacroOpenPS(int, int) {}

void RecordMacroHTab(int, int) {}

void RecordMacroClick(int, int) {}

void RecordMacroListOK(int, int) {}

void RecordMacroTextInput(int, int, const std::string&, int, int) {}
