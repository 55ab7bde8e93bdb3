// What record lists ask of the application: the row colour and the texts
// of script-computed columns, and the rows of the small system lists.
#pragma once

#include <cstdint>

class hstring;
struct FileDesc2;
struct VarPool;
struct m4area;

// The 16-bit result of the script routine windowName + "RowColor" called
// with the record, the pool made current while it runs; 0 when the loaded
// objects have no such routine or there is no execution context.
int16_t CalcRowColor(const char* windowName, FileDesc2* reg, void* image, VarPool* pool);

// The text result of the named script routine called with the record;
// empty when there is no such routine.
void ListRoutineText(const char* routine, FileDesc2* reg, void* image, hstring& out);

// System-list rows (wire/c4writers: boolean 1, two length-byte texts, a
// 16-bit value) of a list kind into out, without an end marker. Kind 1:
// one row per company whose active status is 0 (name, code, a running
// number from 1). The other kinds have no rows here yet: number series
// (0), chat users (2), connected clients (5), "DIVc" (6) and paste-special
// windows (8) come with their subsystems.
void FillSysListRows(m4area* out, int kind, const char* registerName);
