// Yes/no questions the window builders and the window layer ask about the
// running edition (program type and product name, both fixed for the run)
// and about window classes: attachments, comments, the activity and
// e-learning buttons, popovers, paste-special selection buttons and the
// large tool bar.
#pragma once

#include <cstdint>
#include <string>

struct WcdType;

// A family edition: program types 4, 43 to 62, 64 to 66, 68, 71 and 73;
// other types by the product name (a family prefix, not an excluded
// edition).
bool IsVantorelProduct();
// The family's premium bookkeeping edition, by product name.
bool IsVtlQuilo();
// The family's restaurant edition (product name "Vantorel Restaurant").
bool IsFamilyRestaurant();
// The communication features: for the bookkeeping editions (20 to 27)
// with the "EST" localisation or a phone connection, for the bank editions
// (64 to 66) with a phone connection, for every other edition always.
bool HasRavensel();
// The user-interface family: always 1.
int GuiType();

// Whether windows of the kind and class may hold attachments.
bool WindowAllowsAttach(int kind, const char* className);
// Whether open window wn shows the comment panes.
bool WindowHasComments(int wn);
// Whether a definition (kind, class, options) shows the comment panes.
bool WindowDefHasComments(int kind, const char* className, uint16_t options);
// Whether record windows of the kind get the activity button.
bool CurWindowShouldHaveActButton(int kind);
// Whether the window being defined gets the e-learning button; *picture
// receives 1056 when it does, else 0.
bool CurWindowShouldTarnoUni(int* picture);
// Records the class in the e-learning register the first time a window of
// it opens (main thread, local database open; a few classes never).
void TouchUniCache(const char* className);

// Whether a definition, or open window wn, is shown as a popover.
bool WindowIsPopoverWindow(const WcdType* wcd);
bool WindowIsPopoverWindow(int wn);
bool WindowHasPasteSpecialSelectionButtons(const WcdType* wcd);
// 25 when the window has the selection buttons, else 0.
int WindowPasteSpecialSelectionButtonsHeight(const WcdType* wcd);
bool WindowHasLargeToolbar(const char* className);
bool WindowHasLargeToolbar(int wn);

// The session's touch-screen interface (set by the session layer).
void SetTouchScreenInterface(bool on);
bool TouchScreenInterface();

// What the window layer tells about an open window (1..100); without a
// display no window opens and the answer is false.
struct OpenWindowFacts {
  std::string className;
  const WcdType* wcd = nullptr;  // its definition, valid while it is open
  int mother = 0;                // mother window number, 0 or less: none
  int editField = -1;            // current edit field, below 0: none
  int pasteSpecialChild = 0;     // its paste-special child window, 0: none
};
using OpenWindowFactsFn = bool (*)(int wn, OpenWindowFacts* out);
void SetOpenWindowFactsFn(OpenWindowFactsFn fn);
