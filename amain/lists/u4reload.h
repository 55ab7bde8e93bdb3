// The user-interface reload: the current user's access levels written into
// the registrations of the language structure (what menus and lists
// offer), and the full reload that starts from the definitions.
// Main thread only.
#pragma once

// Writes the levels now. Nothing while a reload runs (unless force) or
// while the program quits or an import runs.
void DoReloadUserInterface(bool force);
// The full reload: as far as this layer goes, the levels written again
// under the in-progress flag, the open windows' definitions marked for a
// re-run, and the pending request cleared. Nothing while a reload runs.
void DoReloadUserInterfaceFully();
