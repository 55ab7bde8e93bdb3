// Saved reports: a screen report stored as a file (and as an attachment)
// that shows as a screen report again when opened.
//
// The file (numbers big-endian): version (32-bit, 1), N (32-bit, the
// length of the criteria part), N bytes of the criteria record ("RcVc")
// as one text-backup record with two line ends, then to the end the
// report-object stream of the screen output.
#pragma once

#include <string>

class record;

// The saved-report bytes of a criteria text and a report-object stream.
std::string MakeSavedReport(const std::string& criteria, const std::string& stream);
// Shows a saved report file on the screen and deletes the file, whether or
// not it could be read. The criteria record (a fresh "RcVc" read from the
// criteria part, its "Media" 6) goes to *criteria when given. A file whose
// N is negative or reaches past the file's end shows nothing (logged).
// True when the stream was replayed.
bool ShowDownloadedReport(const std::string& path, record* criteria = nullptr);

// Attaches the file to the owner of the window's archive (a window of
// access level 0, 1 or 9 only): the archive is refilled and its mother's
// attachment state and link buttons refreshed. Without a path nothing is
// asked on this system (no open dialog). A file that cannot be read shows
// error 1665; a local company under mixed-mode sync error 25751. True when
// attached.
bool AttachFile(int wn, const char* path);
