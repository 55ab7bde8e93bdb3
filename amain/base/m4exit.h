// The program's exit and the messages for the user, callable from every
// layer. What must happen before the process ends (the log lines held
// during start-up, the network shutdown, the global record's release) and
// where an exit error is logged belong to higher layers: the start-up
// sequence registers them (SetM4ExitHooks) when it makes the global record.
#pragma once

#include <string>

class hstring;

// Orderly program exit with the stored exit status; does not return.
[[noreturn]] void M4Exit();
// Sets the status that M4Exit hands to the system.
void M4SetExitStatus(int status);
// Ends a run that cannot go on: the text goes to the log and to the
// console (ErrorStr), then M4Exit with status 1.
[[noreturn]] void M4ExitWithError(const hstring& text);
[[noreturn]] void M4ExitWithError(const char* text);

// Messages for the user (length-byte texts): an error, a system error and
// an information note with a check mark. Shown through the platform layer
// (the web session's message list takes them once web sessions exist).
void ErrorStr(const unsigned char* text);
// The error message of a plain text (its first 255 bytes).
void ErrorText(const std::string& text);
void SysErrorStr(const unsigned char* text);
void CheckmarkStr(const unsigned char* text);

// The steps of M4Exit that higher layers own; any may be null.
struct M4ExitHooks {
  void (*releaseHeldLog)();  // first: the log lines held so far are written
  void (*shutDown)();        // after the status is read: peers, threads, the record
  void (*logError)(const hstring& text);  // M4ExitWithError's log line
};
void SetM4ExitHooks(const M4ExitHooks& hooks);
