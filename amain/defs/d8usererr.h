// Numbered user errors and their collection while a client request is
// served.
//
// A message is its number's text from the user-interface language (or
// "Internal error " and the number when the language has none) followed by
// the caller's text, cut to 255 bytes before a split character, and shown
// through the platform's error report. While the thread serves a client
// request the message is not shown: its number and the caller's text are
// collected, the first as the request's error (the server sends it back
// in the reply head), and the last 64 of the request in order (older ones
// are dropped with a log line).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

class hstring;

struct CollectedMessage {
  int32_t number;
  std::string text;
};

struct CollectedUserError {
  int32_t number = -1;  // -1: none
  std::string text;     // at most 255 bytes
  std::deque<CollectedMessage> messages;  // the last kMaxCollectedMessages
  int32_t dropped = 0;                    // older messages dropped
};
constexpr size_t kMaxCollectedMessages = 64;

// Raises user message `message` with its text (may be null).
void Error1(int message, const char* text);
// The same with a length-byte text or the first 255 bytes of an hstring.
void Error1(int message, const unsigned char* ptext);
void Error1(int message, const hstring& text);
void Error0(int message);
void ErrorC1(int message, const char* text);
// Like Error1, shown as a notice.
void Checkmark1(int message, const unsigned char* ptext);
// The text Error1 shows: the message's text and the caller's, at most 255
// bytes cut before a split character.
std::string UserErrorText(int message, const char* text);

// Keeps the error when the thread collects errors; false (nothing kept)
// otherwise.
bool CollectUserError(int message, const char* text);

// Modes in which messages are not shown (global; set by their owners).
struct UserErrorModes {
  bool documentPrinting = false;  // message 1546 is dropped
  bool syncRunning = false;       // field errors are logged
  bool maintenanceRunning = false;  // field errors are dropped
  bool recordCheckLogging = false;
};
UserErrorModes& ErrorModes();

// Error collection for the span of one served request: on while it lives,
// the thread's collected error cleared first; the thread's earlier
// collection state and error come back when it ends.
class UserErrorCollection {
 public:
  UserErrorCollection();
  ~UserErrorCollection();
  UserErrorCollection(const UserErrorCollection&) = delete;
  UserErrorCollection& operator=(const UserErrorCollection&) = delete;
  // What the request raised (number -1 when nothing).
  const CollectedUserError& collected() const;

 private:
  bool savedOn_;
  CollectedUserError saved_;
};
