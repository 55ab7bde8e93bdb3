// Old record versions: the version a record-history entry ("RHistVc")
// holds packed in its field "Math", written into the thread's export file
// and read back.
//
// Form of one old version in a text backup: the register's tag with
// "History" at its end, a line with the entry's serial number, the record
// as the record writer writes it (impex/i4textout.h), two line ends.
#pragma once

struct FileDesc2;

// The old version the entry (an image of "RHistVc", host order) holds,
// unpacked into out (an image of reg, host order). False when history is
// not the history register, the entry holds no old version, its
// identifier names another register or the version does not unpack.
bool m4_ReadOriginalRecord(FileDesc2* history, void* entry, FileDesc2* reg, void* out);
// Writes the entry's old version (company 0: any company; else only an
// entry of that company). False when nothing was written.
bool ExportHistory(void* entry, int company);
// Every entry of "RHistVc" in the order of its identifier; the number of
// old versions written.
long ExportAllDBRegsOldRecords(int company);
