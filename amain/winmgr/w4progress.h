// Progress windows, window processes and pipeline loading.
#pragma once

void OpenProgressWindow(int activity, int subActivity, int operations);
void SetProgressMessage2(int activity, int subActivity, bool refresh);
void SetProgressMessage(int activity, int subActivity);
// SetProgressPos(pos, total) is declared in w4window.h.
void PollAllWindowProcesses();
// Adds a process to the window (callback and data as WinProcess holds).
bool AddWindowProcess(int wn, bool (*callback)(int wn, struct WinProcess* entry), void* data);
void SetPipelineLoading(short wn);
void FinishPipelineLoading(short wn);
