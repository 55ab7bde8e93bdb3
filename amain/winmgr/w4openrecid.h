// Opening the record that a record-id string names, in its register's
// record window (the register's "DClass" class) with the record read by
// the main-key values the string carries.
#pragma once

class hstring;

// The window number, 0 when the string names no register, no stored
// record or no window of that class (mother wn; the flags and the two
// trailing arguments are accepted for the callers' forms and not used).
int OpenRecidStrWindow2(int wn, const hstring& id, int flags, bool front, void* a, void* b);
