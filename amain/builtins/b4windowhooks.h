// What the window built-ins ask of the window shell (a higher layer), set
// by its seams at start-up; null: the built-in does nothing (and answers
// false or 0).
#pragma once

struct WindowCommandHooks {
  bool (*doOK)(int wn) = nullptr;  // the OK command as a script gives it
  void (*doCancel)(int wn) = nullptr;
  void (*doNew)(int wn) = nullptr;
  void (*doDuplicate)(int wn) = nullptr;
  int (*namedStyle)(const char* windowClass) = nullptr;
  int (*stringListWidth)(int wn) = nullptr;
};
extern WindowCommandHooks gWindowCommandHooks;
