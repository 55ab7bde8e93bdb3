// Log files: one time-stamped line per call, appended to the program's
// default log or to a named log in the working folder.
//
// Line format (each field followed by one blank, the line ends "\r\n"):
//   YYYY-MM-DD HH:MM:SS  sign  [message number]  text
// The sign is "SYSTEM", with "/THREAD(n)" off the main thread.
#pragma once

class hstring;

// The level of a line: 0 detailed debugging .. 3 always written. A line is
// written when its level is at least the global threshold.
enum kVerbosity : int {
  kVerbDebugDetailed = 0,
  kVerbDebug = 1,
  kVerbVerbose = 2,
  kVerbSilent = 3,
};

// text: a length-byte string or null; logName null or empty: the default log.
void LogText(int messageNumber, const unsigned char* text, kVerbosity level, const char* logName);
void LogText(int messageNumber, const hstring& text, kVerbosity level, const char* logName);
void LogText(const hstring& text, kVerbosity level, const char* logName);
// A zero-terminated text, at most 254 bytes of it.
void LogCText(const char* text, kVerbosity level, const char* logName);
// Appends the text as a line to the named file, with no level test.
void LogTextToFile(const hstring& text, const char* fileName);

// Logs "CRASING TO COLLECT CRASH DATA, Cause: " and the cause, then ends
// the program through M4Crash(). Does not return.
[[noreturn]] void M4Crash(const char* cause);
