// The Copy command of browse lists: the selected records as text, lines
// ended by CR. Customer, vendor and item lists copy a fixed label form per
// record; other lists every printable field followed by TAB, matrices
// included. Main thread only.
#pragma once

#include <string>

struct FileDesc2;

// Appends the copy text of the records selected in list window wn to
// text: nothing when none or more than 1000 are selected. Item lists copy
// the item form for a user without "ViewCostPrice", and so does every
// other list of "INVc" (the generic form would show "CostPrice").
void DoListCopy(short wn, std::string& text);
// Appends the named string field (cut to 255 bytes) and CR.
void AddFieldToBuffer(std::string& text, FileDesc2* reg, const void* record, const char* field);
// Appends a length-byte string and CR.
void Do2RepWCopy(std::string& text, const unsigned char* line);
// The Copy command is offered for every list.
bool ListCopyEnabled(short wn);
