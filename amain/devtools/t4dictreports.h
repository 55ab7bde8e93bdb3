// Developer reports of the loaded data dictionary: the record formats of
// text export and import ("ExpImpRn"), the record count of every register
// ("RecCntRn") and the collation order of a character notation
// ("SortOrderRn").
#pragma once

#include <string>

class record;
struct FileDesc2;
struct glExecType;

void ExpImpList(record& spec);
void RegCountList(record& spec);
void SortOrderReport(record& spec);

// The format rows of one register (level 0, 1 or 2: its indentation), of
// its matrix rows, and of a packed matrix ("TaxMatrixVc").
void PrintExpRecordFormat(const FileDesc2* reg, glExecType* exec, int level);
void PrintExpRowFormat(const FileDesc2* reg, glExecType* exec, int level);
void PrintExpPackedMatrixRowFormat(glExecType* exec, int level);
// The name and description of a field type; both empty for a type not
// listed.
void GetFieldType(int type, std::string* name, std::string* description);
