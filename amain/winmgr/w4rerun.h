// Re-running window definitions: rebuilding a class's shared definition
// and the open windows around it, keeping company, tile, field and
// selection. A re-run asked for at an unsafe moment (a nested send, a
// window being opened, the interface being reloaded) waits for the next
// idle pass; one asked for off the main thread goes to the idle task
// "UPDATEALLWINS".
#pragma once

#include <cstdint>

struct r3desc;

void ReRunWindowDef(int wn, unsigned char keeprefs);
void ReRunWindowDef(int wn);
// The first half, called by the definition builders just before they
// replace the definition window wn uses: its native controls go.
void ReRunWindowDefUpper(int wn);
// The second half: the window is built again and what was saved restored.
void ReRunWindowDefLower(int wn, unsigned char rebuilt, short tile, int fn, int seltype, int selrow);
void ReRunAllWindowDefs();
// Whether a re-run of all windows waits for an idle pass.
bool ReRunDeferred();
// Called by the definition builders when a definition that open windows
// hold was replaced during a re-run (before the old block is freed):
// the window being re-run leaves its native controls, and every window
// holding the entry is re-pointed at the new block.
void WindowDefinitionReplaced(r3desc* entry, const uint8_t* block, int rerunWindow);
