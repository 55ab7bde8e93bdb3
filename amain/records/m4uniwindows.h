// The e-learning register's rows of window classes ("WindowName" and
// "State"): which classes offer their lesson, and the classes opened so
// far, added as they open. The window-definition builders ask through
// their hooks (defs/d8winhooks.h).
#pragma once

struct FileDesc2;

// Whether a record of the class (any case) is in state 0 or 4.
bool UniWindowHasLesson(FileDesc2* reg, const char* className);
// Adds the class in state 2 when the register has no record of it.
void NoteUniWindowOpened(FileDesc2* reg, const char* className);
