// Progress windows, window processes and pipeline loading.
#pragma once

#include <string>

class hstring;

void OpenProgressWindow(int activity, int subActivity, int operations);
void SetProgressMessage2(int activity, int subActivity, bool refresh);
void SetProgressMessage(int activity, int subActivity);
// Sets the progress texts themselves (at most 255 bytes each; none: an
// empty sub-activity): the progress window shows and repaints them in
// place of numbered texts. Opening the progress window empties them.
void SetProgressMessage(const hstring& activity, const hstring& subActivity);
void SetProgressMessage(const char* activity, const char* subActivity = nullptr);
// The progress texts the progress and set-up windows show: the activity
// and the sub-activity, kept from the numbered texts they showed last or
// set as texts. Main thread only.
std::string& RememberedActivity();
std::string& RememberedSubActivity();
// SetProgressPos(pos, total) is declared in w4window.h.
void PollAllWindowProcesses();
// Adds a process to the window (callback and data as WinProcess holds).
bool AddWindowProcess(int wn, bool (*callback)(int wn, struct WinProcess* entry), void* data);
void SetPipelineLoading(short wn);
void FinishPipelineLoading(short wn);
