// What the lower commands ask of the window commands above them. The
// start-up seams fill the table (startup/m4seams.h); each member has a
// harmless default until then.
#pragma once

struct CommandsHooks {
  // Closes window wn after its checks (commands/w4closecmd's CloseCmd2);
  // false until set.
  bool (*closeWindow)(int wn, bool keep, bool hook, bool user, int answer) = [](int, bool, bool, bool, int) {
    return false;
  };
  // Schedules the automatic paste special of window wn's current field
  // (commands/w4pastespec).
  void (*scheduleAutoPasteSpecial)(int wn) = [](int) {};
};
extern CommandsHooks gCommandsHooks;
