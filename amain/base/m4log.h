// The log's core: the line levels, the verbosity test and the calls that
// log a text. Where a line goes is the sink's business: the files layer
// installs the one that writes the log files (InstallLogSink, f4log.h);
// until then lines that pass the test go to standard error.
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

// The verbosity test: whether a line of the level is written (never before
// the global record exists).
bool LogLevelWritten(kVerbosity level);
// Whether the text (at most 255 bytes) is the last line this thread
// logged (an alert then does not log its text a second time).
bool LogLastLineIs(const char* text, int length);

// text: a length-byte string or null; logName null or empty: the default log.
void LogText(int messageNumber, const unsigned char* text, kVerbosity level, const char* logName);
void LogText(int messageNumber, const hstring& text, kVerbosity level, const char* logName);
void LogText(const hstring& text, kVerbosity level, const char* logName);
// A zero-terminated text, at most 254 bytes of it.
void LogCText(const char* text, kVerbosity level, const char* logName);
// A diagnostic line (a trace) to the default log, as LogCText at the
// silent level; given again at once it is written only the first time, and
// the count of its repeats comes before the default log's next line.
void LogTraceText(const char* text);
// Appends the text as a line to the named file with no level test, marked
// "SYSTEM", without company number and console output.
void LogTextToFile(const hstring& text, const char* fileName);
void LogTextToFile(const unsigned char* text, const char* fileName);

// Where the lines go. line: a line that passed the level test, for the
// named log; toFile: LogTextToFile's line (fileName never empty).
struct LogSink {
  void (*line)(int messageNumber, const hstring& text, const char* logName);
  void (*toFile)(const hstring& text, const char* fileName);
};
// Installs the sink (null: standard error again).
void SetLogSink(const LogSink* sink);
