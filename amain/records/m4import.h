// Importing one record read from a text import or a text backup: the
// import hooks, the key and identifier rules, the record's own sequence
// number, and "ignoredrecords.txt" for the records that could not be
// stored.
//
// "ignoredrecords.txt" (in the working folder; appended, frozen framing):
//   the register's export tag (no length byte) CR LF
//   the record in the text export form
//   CR LF CR LF
// Import log line: "import: " + the record's id + " " + " ok" | " failed".
#pragma once

#include <cstdint>

struct FileDesc2;

// Writes one record of an import. overwrite allows replacing the stored
// record with the same main key; sequence (0: none) is the record's
// sequence number from the file: a stored record is replaced only when its
// own is older, and a new record keeps it unless another record has it.
// A record refused by a key clash, by the store or by the update is not
// written: it is appended to "ignoredrecords.txt" with a warning. Returns
// whether the record was written. The caller holds and flushes the
// database.
//
// intoEmpty says that the register (of a local register that is not
// simple) held no record of the thread's company when the caller's run of
// its records began: a stored record of the main key can then only be one
// this run stored, and the record is not looked up before its insert
// unless it would replace that one (a sequence, overwrite or the replace
// switch). The insert still refuses it when its main key is taken, as any
// key clash; such a record is then passed over as after a look-up, so a
// file that holds a main key twice stores it once (the record's import
// hook has run for it).
bool RecordImport(FileDesc2* reg, void* image, bool overwrite, uint64_t sequence, bool convert,
                  bool intoEmpty = false);
// The import log line of a record.
void ImportRecordLog(FileDesc2* reg, void* image, bool ok);
// The replace switch of the running import (the import file's header
// sets it): a stored record is replaced without the overwrite flag,
// except in "IVCashVc".
void SetImportReplace(bool on);
