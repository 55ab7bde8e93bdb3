// Greyed fields: a field of a window class declared greyed (shown, not
// editable) unless one of its features is on. The definition scripts
// declare them (GreyField); the window layer asks of them.
#pragma once

#include <string>

// Declares the field of the window class greyed (read-only) while the
// condition holds; a later declaration of the same pair replaces it. The
// table is keyed by window class, ":" and field, letter case kept.
void GreyField(const std::string& windowClass, const std::string& field, const std::string& condition);
// The condition of the pair; false when none was declared.
bool GreyFieldCondition(const std::string& windowClass, const std::string& field, std::string* condition);
// Forgets every declaration (the window definitions cleared).
void ClearGreyFields();

// True when the field of the class is greyed: declared, and no feature of
// its list (comma-separated) is in state 1 or 2. features gets the list
// of the declaration found; unchanged when none is.
bool FieldIsGrey(const std::string& windowClass, const std::string& field, std::string* features);
// The same for open window wn (1..100; any other number is false) by the
// class of the window, or by the field bound to its control n.
bool FieldIsGrey(int wn, const std::string& field, std::string* features);
bool FieldIsGreyControl(int wn, int controlNumber, std::string* features);

// The class of open window wn; false when none is open (set by the
// window layer; without a display no window opens).
using OpenWindowClassFn = bool (*)(int wn, std::string* windowClass);
void SetOpenWindowClassFn(OpenWindowClassFn fn);
