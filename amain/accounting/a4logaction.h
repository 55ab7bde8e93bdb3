// The log of user actions: each one in the debug log, the chosen ones
// handed to the scripts.
#pragma once

class hstring;

// User actions (0 toolbar, 1 window opened, 3 button, 4 event, 5 and 6
// focus lost and gained, 7 database opened, 8 insert, 9 login, 24 field
// action, 29 check error, 31 update, 32 seconds a window was in front, 53
// the controlled quit ...): written to the debug log as "user action ",
// the kind, the two numbers, the class and the field; the ones the filter
// chooses (by kind, the front window's class, the class given, the
// product family and "InitialClicks" of "LogActionBlock") go to the
// scripts' "SendLogAction" (kind, numbers, class, field).
void LogAction(int kind, int value1, int value2, const char* windowClass, const char* field = "");
void LogAction(int kind, int value1, int value2, const char* windowClass, const hstring& field);
