// Log files: one time-stamped line per call, appended to the program's
// default log or to a named log in the working folder.
//
// Line format, each field followed by one blank, the line ending "\r\n":
//   1. YYYY-MM-DD HH:MM:SS, with ".mmm" after the seconds under
//      --log-milliseconds;
//   2. "(" company number ")", only at threshold 0 when the caller asks;
//   3. the sign: "SYSTEM" for system lines, else the user sign of the
//      thread's session slot (empty without a user); off the main thread
//      "/THREAD(n)" follows. An empty sign and its blank are left out;
//   4. for a message number above 0, its user-interface text (before the
//      language tables are loaded its built-in English text; the number in
//      decimal when there is no text);
//   5. the text, with control characters written as escapes ("\r", "\n",
//      "\t", else "\xNN") so that no text can end its line, and cut after
//      8192 bytes with a note of how many were left out.
// Each line opens and closes its file; one mutex in the global record
// serialises the writes and is only ever tried. A file that has reached
// 100,000,001 bytes is written from offset 0 again.
#pragma once

#include <cstdint>

#include "base/m4log.h"

class hstring;

// Installs the sink of base/m4log.h that writes the lines described above
// (LogText, LogCText, LogTextToFile); called at start-up.
void InstallLogSink();
// A length-byte text to the default log, marked "SYSTEM".
void LogTextSystem(int messageNumber, const unsigned char* text, kVerbosity level);

// An open file number for the named log (null or empty: the default log),
// or -1 when no log file is to be written.
int GetLogFile(const char* logName);
// Stamps the line (date, time, company number) and writes it through
// DoLogThis.
void LogThis(int file, int messageNumber, const hstring& text, bool system, bool show, bool withCompany);
// Adds sign, message and text to the stamped line, writes it to the file
// (and closes it) and shows it on the console when show is set.
void DoLogThis(hstring& line, int file, int messageNumber, const hstring& text, bool system, bool show);
// Where a worker thread's line goes when the log mutex stays taken (51
// tries): the network layer sets the hand-over to the main thread once the
// main thread treats its event list; true when the line was handed over.
// Without one (null, the default) the worker waits for the mutex.
using LogLineHandOver = bool (*)(const hstring& line, int file, int messageNumber, const hstring& text,
                                 bool system, bool show);
void SetLogLineHandOver(LogLineHandOver handOver);
// The user-interface text of a message number (field 4), which the
// definitions layer registers before anything is logged (HSetStr); while
// none is registered the number stands alone.
using LogMessageText = void (*)(hstring& out, int messageNumber);
void SetLogMessageText(LogMessageText text);
// The time stamp of field 1 with its trailing blank.
void LogTimeStamp(hstring& out);

// Start-up: until the data folder is known and entered, lines for the
// default log are kept in memory (at most 256 KiB; a count of the lines
// left out beyond that), not written into whatever folder is current.
void HoldLogLines();
bool LogLinesHeld();
// Ends the holding: the kept lines go to the default log, as it is found
// now, in their order; with toConsole to standard error instead (the run
// ends before it has a data folder).
void ReleaseHeldLogLines(bool toConsole);

// Keeps "uptime.tmp" (the last stamp of this run) and "uptime.log" (one
// line per run: its start stamp and its last stamp).
void LogUptime(bool atStart);

// The kinds of database disk access that --iotrace writes, one file each.
enum kIOType : int { kIOLogicalRead = 0, kIOLogicalWrite = 1, kIOPhysicalRead = 2, kIOPhysicalWrite = 3 };
// Creates (truncating) the four trace files and switches tracing on.
void StartIOTrace();
// One line: milliseconds since start, a tab, the disk pointer rearranged
// as a byte offset, "\n". Nothing while tracing is off.
void TraceIO(int diskPointer, kIOType kind);

// Timing-tick hooks; they write nothing.
void LogTick(int tick, const char* text);
void LogTick(int tick, const hstring& text);
