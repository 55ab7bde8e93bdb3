// Drill-down from report lines: a double-clicked value opens the record
// behind it, an old version of a record from the record history, a
// comparison of two versions, or a register's record named in a mail
// report; the scripts may take any action first. Main thread only.
#pragma once

class hstring;
class record;

// Runs the drill-down action for report window wn with the value (a
// length-byte string) and the extra text (for "x" a record identifier;
// for the history, contact and mail actions "number,key"). Nothing
// inside a nested request.
void RepDblClk(short wn, const char* action, char* value, const hstring& extra);
// The same with the value cut to 255 bytes.
void RepDblClk(short wn, const char* action, const hstring& value, const hstring& extra);
// Opens "RecordDiffDClass" on a "ResolveConflictVc" record listing the
// header fields and matrix cells whose texts differ between two records of
// one register (a row of one side only shows with the other side empty).
// The window opened, else 0.
int CompareRecordsDiffs(record& local, record& remote);
// Appends to out (a "ResolveConflictVc" record) one row per field of the
// two records of one register ("Row" -1, "FieldName", "LocalValue",
// "RemoteValue") and one per matrix cell ("Row" the row number; a row of
// one side only has the other side's value empty). False, nothing added,
// when the records are not of one register.
bool FillRecordDiffRows(record& local, record& remote, record& out);
