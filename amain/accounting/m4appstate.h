// The application's focus and the blinking note in the status line, which
// the native shell reports.
//
// Stand-in until the accounting helpers are built: both are noted nowhere.
#pragma once

void AddBlinkCount(const char* text);
void ApplicationFocusChange(int gained);
