// Edit-field access rules: records of "EditFieldAccessVc" (register
// "VcName", window class "WindowClass", access group "AccessGroup"; rows
// "Field", "Hide" and "Label") hide fields or rename their labels per
// register, window class and access group. The rules of the user's group
// are loaded by the session layer; the builders read them when an edit
// field, check box or radio button is added.
#pragma once

#include <string>
#include <vector>

class record;
struct Cdesc;

// Replaces the loaded rules (copies of the records).
void SetEditFieldAccessRules(const std::vector<record>& rules);
// The access group whose rules apply; "" when none is set.
void SetCurrentEditFieldAccessGroup(const std::string& group);
std::string GetCurrentEditFieldAccessGroup();
// The access mode of the entry's field in the window being defined (0 when
// no rule applies); a rule row with a label replaces the entry's label.
int EditFieldAccessMode(Cdesc* entry);
