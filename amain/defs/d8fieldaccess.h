// Edit-field access rules: records of "EditFieldAccessVc" (register
// "VcName", window class "WindowClass", access group "AccessGroup"; rows
// "Field", "Hide" and "Label") hide fields or rename their labels per
// register, window class and access group. The rules of the user's group
// are loaded by the session layer; the builders read them when an edit
// field, check box or radio button is added.
#pragma once

#include <string>
#include <vector>

struct Cdesc;

// One rule as read from its record: the register, window class and group
// it applies to, and per field whether to hide it (a number) and its label.
struct EditFieldAccessRow {
  std::string field, label;
  int hide = 0;
  int type = 0;  // 1: the field is mandatory
  int rowf = 0;  // 1 or more: a field of the matrix rows
};
struct EditFieldAccessRule {
  std::string registerName, windowClass, group;
  std::vector<EditFieldAccessRow> rows;
};

// Replaces the loaded rules (SetEditFieldAccessRules in
// users/u4editfield.h reads them from their records).
void SetEditFieldAccessRuleList(std::vector<EditFieldAccessRule> rules);
// The loaded rule of the window class (compared without regard to case),
// the register and the current access group; false when none is loaded.
bool GetEditFieldAccessForWindowClass(const std::string& windowClass, const std::string& registerName,
                                      EditFieldAccessRule* out);
// The access group whose rules apply; "" when none is set.
void SetCurrentEditFieldAccessGroup(const std::string& group);
std::string GetCurrentEditFieldAccessGroup();
// The access mode of the entry's field in the window being defined (0 when
// no rule applies); a rule row with a label replaces the entry's label.
int EditFieldAccessMode(Cdesc* entry);

// The access design mode (switched from the menu): while it is on and the
// access-group window ("EditFieldsAccessGroupIClass") is open, that
// window's record decides ("ArtMode" 0: every field is shown) and gives
// the group ("f2").
void SetEditFieldAccessDesignMode(bool on);
// The window layer reads a field of the open access-group window's record;
// false when no such window is open. Without a reader none is open.
using AccessGroupWindowFieldFn = bool (*)(const char* field, std::string* value);
void SetAccessGroupWindowFieldFn(AccessGroupWindowFieldFn fn);

// The code lists of activity and item-variety windows, whose fields are
// labelled "1" to "5".
enum : int { kCodeListObjectTypes = 1, kCodeListVarieties = 2 };
// The text of code digit ("1".."5") of the list as the open window's data
// gives it; false when the list has no such code. The window layer sets
// the reader; without one no window is open and no list has a code.
using CodeLabelFn = bool (*)(int list, const std::string& digit, std::string* out);
void SetCodeLabelFn(CodeLabelFn fn);
bool CodeLabel(int list, const std::string& digit, std::string* out);
