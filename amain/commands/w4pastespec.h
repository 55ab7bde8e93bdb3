// Paste Special: the selection window a field's definition names, opened
// as the field window's child beside the field and already searched for
// what the user typed; the action names (current date and time, file
// names); the automatic paste special after typing pauses; the search
// text of an open paste-special window. Main thread only.
#pragma once

#include <cstdint>

// Opens the paste-special window of wn's current field: its number, 0
// when an action ran or nothing opened, -1 when Paste Special does not
// apply (no field, a text field, no access, one already running).
int DoPasteSpec(int wn);
// Opens the class (or runs the action name) for mother wn with the search
// text (length-byte; may be cleared here); filter set keeps the list's
// browse filtering. The opened window's number, 0 when none.
int PsOpen(int wn, const char* name, unsigned char* search, bool filter);
// Whether the script routine "TestForVARINS" took over the item paste
// special for the search text (length-byte).
bool TestForVARINS(int wn, const unsigned char* search);
// False only for "SerialNrSClass" in a "PUDClass" window.
bool ShouldDoAutoPsForField(int wn, const char* pasteClass);
// Typing into wn's field with a paste-special class: the automatic paste
// special is scheduled to run once typing pauses.
void ScheduleAutoPasteSpecial(int wn);
// Runs the pending automatic paste special (the idle task "AUTOPS").
void OpenPasteSpecialForFieldDelayed();
// The window the automatic paste special waits for (0 none).
int PendingAutoPasteSpecial();
// Whether Paste Special is opening a window now.
bool PasteSpecialRunning();
// The code separators of an open paste-special window's search text:
// '!', '(', ')', '+', ',', ':'.
bool CharIsCodeSeparator(int c);
// Searches a list window again after its search text changed.
void HandleNeedForSearch(int wn);

// What a window shows, kept aside while Paste Special opens its list and
// put back once it is open: a register's record, a single settings
// block's image or a row block's rows (deep copies, freed at the end).
// Nothing is put back into a window that has closed or shows other data
// by then.
class WindowDataAside {
 public:
  explicit WindowDataAside(int wn);
  ~WindowDataAside();
  WindowDataAside(const WindowDataAside&) = delete;
  WindowDataAside& operator=(const WindowDataAside&) = delete;
  void PutBack();

 private:
  int wn_;
  struct FileDesc2* reg_ = nullptr;
  struct BlockDesc* block_ = nullptr;
  void* copy_ = nullptr;  // the record image, the block image or the rows
  bool kept_ = false;
};

// Where the automatic paste special's idle task goes (the start-up
// layer's scheduler, set at start-up): remove and add it again under
// "AUTOPS". Without it the automatic paste special is not scheduled.
void SetAutoPsScheduler(void (*schedule)());
