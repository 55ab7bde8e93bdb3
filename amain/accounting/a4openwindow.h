// Opening a window for a script or a server message, and the user-action
// log. Least forms until the accounting-helpers issue: no access checks
// beyond what the window shell does, and the user actions are only
// written to the log.
#pragma once

#include <cstdint>

struct FileDesc2;

// Opens the class on the record (register reg, image data; both may be
// null) with the mother window, view mode, subset text and window name
// argument (C strings, empty none). A record that is not stored opens as
// new (state 1) unless the class is a list ("LClass"); a record of "RcVc"
// outside "RcDClass" opens unchanged. The opened window becomes the
// current (script) window. Returns the window number, 0 when nothing
// opened.
int OpenWindow(const char* windowClass, FileDesc2* reg, void* data, int16_t mother, int16_t mode,
               const char* subset, const char* nameArg, bool showLinks);

// User actions: 1 window opened, 32 seconds a window was in front, 53 the
// controlled quit. Written to the log at verbosity 1 as "user action ",
// the kind, the two numbers, the class and the field.
void LogAction(int kind, int value1, int value2, const char* windowClass, const char* field = "");
