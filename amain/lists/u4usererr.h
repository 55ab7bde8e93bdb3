// Numbered user errors and their collection while a client request is
// served.
//
// A user error raised on the program's own behalf is shown (the platform's
// error report, until the record windows exist). While the thread serves a
// client request the error is not shown here: its number and text are kept
// as the thread's collected error, which the server sends back in the
// reply head for the client to show. The first error of a request wins.
#pragma once

#include <cstdint>
#include <string>

struct CollectedUserError {
  int32_t number = -1;  // -1: none
  std::string text;     // at most 255 bytes
};

// Raises user message `message` with its text (may be null).
void Error1(int message, const char* text);
void Error0(int message);

// Keeps the error when the thread collects errors; false (nothing kept)
// otherwise.
bool CollectUserError(int message, const char* text);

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
