// Screen reports as lines of text per window: the chat windows write their
// conversation here. A least form of the report output until the report
// windows draw their objects: each window keeps its lines (at most
// kScreenLinesMax, the oldest dropped first), searched and written out as
// text. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kScreenLinesMax = 10000;

// Prepares window wn for new output: its lines are emptied.
void StartScreenPrint(int wn);
// The lines of window wn (empty for a window without output).
const std::vector<std::string>& ScreenReportLines(int wn);
// A chat line into the window of the conversation (found or opened by the
// window layer): "sender: text", or the text alone without a sender.
void ReceiveChat(int32_t conversation, const std::string& text, const std::string& sender);
// Writes the window's lines to medium 2, a text file: the thread's export
// file when one is selected, else a new file "tmp/chat<n>.txt". The path
// written (empty for the export file or when nothing was written).
std::string ScreenRepPrint(int wn, int medium);
// The first line (from 0) of the window holding the text; -1 none.
int RepSearch(int wn, const std::string& text);
