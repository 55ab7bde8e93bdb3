// What record lists ask of the application: the row colour and the texts
// of script-computed columns, and the rows of the small system lists.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class hstring;
struct FileDesc2;
struct VarPool;
struct m4area;

// The 16-bit result of the script routine windowName + "RowColor" called
// with the record, the pool made current while it runs; 0 when the loaded
// objects have no such routine or there is no execution context.
int16_t CalcRowColor(const char* windowName, FileDesc2* reg, void* image, VarPool* pool);

// The text result of the named script routine called with the record,
// the pool made current while it runs; empty when there is no such
// routine.
void ListRoutineText(const char* routine, FileDesc2* reg, void* image, hstring& out, VarPool* pool = nullptr);

// One system-list row (wire/c4writers): boolean 1, the two texts as
// length-byte strings (cut to 255 bytes), the 16-bit value.
void WriteSysListRow(m4area* out, std::string_view text, std::string_view second = {}, int16_t value = 0);

// The chat invitation list (system list 2): each mailbox of a logged-in
// session once, except those already in the chat.
void ListChatUsers(m4area* out, int32_t chat);

// The system-list parameter (a length-byte text, at most 255 bytes) that
// request 37 sets for the list kinds that take one (2 and 6); it keeps its
// last value. Main thread only.
void SetSysListParameter(const unsigned char* text);
std::string SysListParameter();

// System-list rows of a list kind into out, without an end marker:
//   0  per number-series row of the register whose date range holds the
//      system-list date (today when its year is blank): the next free
//      number of the row's range, ten blanks and the series comment;
//      nothing for a register without a series (or an unknown one);
//   1  per company whose active status is 0: name, code and a running
//      number from 1;
//   2  the users who may be invited into the chat whose number is the
//      parameter (ListChatUsers);
//   5  the identification of every session slot that has one;
//   6  per "DIVc" record whose "DICode" is the parameter: "Name", a blank
//      and "colnr";
//   8  the paste-special windows of report-generator fields.
// Other kinds write nothing.
// False (nothing written) when the number series block cannot be read.
bool FillSysListRows(m4area* out, int kind, const char* registerName);
