// The wait window, right-to-left mirroring and the view toggles.
//
// The wait window is an ordinary window of class "WaitClass" (kind 10 or
// less; "Wait2Class" while an automatic export runs) or "WaitOrQuitClass"
// (kind above 10), kept in the wait-window slot and showing its texts in
// the window variables "WaitMessage" and "WaitText". Each new text shown
// is also written to the program log as "Wait: " and the text.
#pragma once

#include <string>

#include <cstdint>

#include "base/m4filelock.h"  // M4Rect

class hstring;
struct m4envtype;

// Main thread only (other threads: nothing): opens or reuses the wait
// window and shows the texts in it. message: a length-byte string.
void DisplayMovWait(const char* message, int kind, const hstring& text);
// The same with a C-string message and kind 0.
void DisplayMovWait(const char* text);
// Main thread only: closes the wait window.
void EndWait();
// The progress of a file copy or transfer (type 0 attachment, 1 update,
// 2 language): no window on this system, a log line.
void ShowTransferProgress(int64_t positionKB, int64_t totalKB, int type);
// Hands a downloaded file to the desktop to open (logged; a regular file
// only, through the desktop's opener, xdg-open without a desktop shell).
void FireUpFile(const char* path);
// Brings an attachment's file to a local file "tmp/<file name>" (every
// "/" and "\" of the name as "_"): copied here, downloaded in the
// background in a client of a remote server, then handed to the desktop
// when open is set. The path goes to DownloadedFilePath. -1 (nothing
// done) for an attachment still uploading or without a stored file; else
// 0 in open mode, 1 otherwise (no save dialog here: the same path). A
// local copy that fails is told to the person (and gives -1).
class record;
int Download2File(const record& attachment, bool open);
// The global downloaded-file path: the last file Download2File wrote.
std::string DownloadedFilePath();
// Refills every open archive window's list (links/l4archive.h).
void UpdateAllArchives();
// Whether the wait window is open.
bool WaitWindowOpen();
// Whether an automatic export runs (the wait window is then "Wait2Class").
void SetAutoExportRunning(bool on);

// The compile type of the front window (w4defs.h).
int CurCompileType();

// Mirroring for right-to-left languages.
bool WindowCanBeMirrored(const char* windowClass);
bool WindowIsMirrored(short wn);
void AdjustWindowMirror(short wn, M4Rect* r);
void AdjustMirror(short wn, M4Rect* r, short unused);
void AdjustPosWindowMirror(short wn, short* x);
// Swaps left (0) and right (2) justification in a mirrored window unless
// the field type is numeric.
short AdjustRjMirror(m4envtype* env, short wn, short type, short just);
void ToggleGrid(short wn);
void ToggleMirror(short wn, unsigned char all);
void ToggleDateFormat(short wn);
