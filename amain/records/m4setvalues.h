// The values of sets: the entry at a position (lists and pop-ups), the
// text of a value or code (showing a field) and the code of a text (a
// text the user typed), for the value and string sets of the definitions
// (defs/d8sets.h) and the system sets computed from the dictionary, the
// registrations, the company table and the mail tags.
//
// Sets above 0 are the definitions' own; set 0 is empty. System sets
// (positions from 0):
//   -1  register registrations: registered register, first title
//   -2  modules: code, name
//   -3  registers by internal number: name, title (SysSetVcFromID)
//   -4, -5  the report criteria window of the front window: none here
//   -6  settings blocks by internal number: name, name
//   -7  maintenance registrations: name, title
//   -8, -9  "no tag" ("_", texts 38200 / 38201), then the mail tags
//   -10 registers; only synchronised ones (direction 1) have a code
//   -11 companies, a value set: number from 1, short name
//   -12 registers: name, title or "notexpimp" (DBSysSetVcFromID)
//   -13 records of "POSButtonGroupsVc" by main key: Code, Comment
//
// Sets and registrations are read from the calling thread's language
// structure when it has any, else from the main one. Nothing here fails:
// unknown sets, positions and codes give the empty or unchanged results
// stated with each operation.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class hstring;
struct LangStructType;
struct StrSetEntry;
struct StDesc;
struct Rp2Desc;

// A mail tag: a record of "MailTagVc" with a code, a tag text and a colour
// (the window shell loads them: commands/w4mailtags.h).
struct MailTag {
  std::string code;
  std::string text;  // may be empty: the code stands for it
  int32_t color = 0;
};

// The text of value in set; index (may be null) the entry's position, 0
// when not found, when the text stays value's digits. Sets 121 to 254 are
// read from the main language first.
void GetSetFromID(short set, int value, int* index, hstring& text);
// The entry at pos: text (length-byte, at most 255 bytes) and value; empty
// and 0 when there is none.
void GetSetFromNr(short set, int pos, unsigned char* text, int* value);
// The entry at pos of a string set or system set: text and code; both
// empty when there is none.
void GetStrSetFromNr(short set, int pos, hstring& text, hstring& code);
// The text of code in set (the code itself when not found); index (may be
// null) the entry's position, 0 when not found.
void GetStrSetFromID(short set, const hstring& code, int* index, hstring& text);
// The code of text in set (length-byte, at most 255 bytes): see the rules
// with each kind of set in the source.
void GetStrSetFromStr(short set, const hstring& text, unsigned char* code);

// The text of user-interface string n.
void USetStr(hstring& out, int n);

// String set number set (above 0) into out, read from the thread's
// language structure when it has any string set, else from the main one
// when it has any, else from the thread's; *from (may be null) the
// structure read. False when that structure has no such set.
bool GetStrSetDesc(short set, std::vector<StrSetEntry>* out, LangStructType** from = nullptr);
// The setting registration of the window class (matched exactly): the
// first whose state is not 5 (*index, when not null, its position), else
// the last with state 5 (index unchanged). False when there is none.
bool SysSetSettingsFromID(const char* windowClass, int* index, StDesc* out);
// The report registration whose name equals name exactly; false when none.
bool SysSetReportsFromrepname(const hstring& name, Rp2Desc* out);

// Register sets' helpers (also the built-in REGISTERINTERFACENAME).
void SysSetVcFromID(const hstring& code, int* index, hstring& text);
void DBSysSetVcFromID(const hstring& code, int* index, hstring& text);
void SysSyncSetVcFromID(int direction, const hstring& code, int* index, hstring& text);
void SysSetMaintFromID(const hstring& code, int* index, hstring& text);

// The 16-bit value a typed text stands for in set: a company's number for
// its name (any case) in set -11, else the value whose text equals it
// without regard to case; otherwise the text's leading integer.
int16_t SetValueOfText(short set, const hstring& text);

// The display name of a settings block for set -6 (the title of its
// settings window): the window layer sets the reader; without one, or when
// it finds none, the block's own name stands.
