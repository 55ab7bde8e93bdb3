// Appending to a text handle (the text of the text and HTML report media
// grows in the thread's text handle) and the turning status symbol of a
// server at work.
//
// A terminator byte of 255 means none. When the handle cannot grow the
// report is cancelled ("PutHandleH(): HM2SetSize() failed" or
// "PutTxtH(): HM2SetSize() failed") and the handle keeps what it held.
#pragma once

#include <cstdint>

struct handle_dummy_struct;

constexpr unsigned char kNoTerminator = 255;

// The first count bytes of source, then the terminator.
void PutHandleH(handle_dummy_struct** h, const void* source, int count, unsigned char terminator);
// A length-byte text escaped by the thread's export escape mode, cut to
// 255 bytes on a character boundary, converted to the export code page
// (unless a system export runs), cut at its first TAB, LF or CR; then the
// terminator.
void PutTxtH(handle_dummy_struct** h, const unsigned char* text, unsigned char terminator);
void PutCTxtH(handle_dummy_struct** h, const char* text, unsigned char terminator);

// The status spinner: a process-wide counter from -20 to 19. Each step
// advances it (past 19 it starts at -20 again) and appends its symbol to
// the length-byte text when it has room: " |" for -20 to -11, a blank and
// a backslash for -10 to 0, " -" for 1 to 9, " /" for 10 to 19. Where
// the symbol changes, a thread that works for a client shows text 1361
// and the symbol in the server status window (from the main thread); the
// reset shows a blank line there.
void AddBlinkCount(unsigned char* text);
void KillBlinkCount();
int16_t BlinkCount();
const char* BlinkSymbol(int16_t count);
