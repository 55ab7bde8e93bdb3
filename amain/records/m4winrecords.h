// Windows defined in database records: a record of "WindowDefinitionVc"
// describes one window class for one device and language, its rows the
// controls and tabs. The record is replayed through the same builders a
// definition script calls, and the definition is marked dynamic, so the
// next look-up builds it again from the current record.
//
// The records are user data: sizes, types and tiles are range-checked
// (an over-long override is clamped, a type of another kind ignored, a
// tile outside 0..100 skipped), each reported.
#pragma once

#include <cstdint>

class record;

// Window types of the records: 1 list, 2 record, 3 selection, 4 plain.
// The class suffix of a type ("LClass", "DClass", "SClass", "WClass");
// null outside 1..4.
const char* WindowTypeToClass(int type);
// The window kind of a type (1 -> 1, 2 -> 3, 3 -> 2, 4 -> 0); -1 outside.
int WindowTypeToCG(int type);
// The type of a class suffix; 0 when the class has none of the four.
int ClassToWindowType(const char* className, int* baseLength);

// Builds the definition the record describes for the calling thread's
// device (stored through EndWindowDef); false when its "Type" is outside
// 1..4.
bool BuildWindowFromRecord(const record& definition);
// Reads the record of the key ("ENG:IVDClass", the language optional; a
// device prefix before the language is dropped) for the device and builds
// it; false when the register is not defined, the database is not open or
// there is no such record.
bool WindowFromDB(const char* key, int32_t compileType);
