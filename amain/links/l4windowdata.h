// The data a record window shows beside its record (links, tint, comment
// and description rows, read state), and per-user read marks.
//
// Stand-in until record links and activities are built: the window data
// is always empty and travels as nothing; no register keeps read marks.
#pragma once

struct FileDesc2;
struct m4area;
struct mem_reader;
class record;

struct record_window_data {
  int flags = 0;
};

void ClearRWD(record_window_data* rwd);
// Fills the window data of the record for the company.
void GetRecordWindowData(FileDesc2* reg, int company, const void* image, int flag, record_window_data* rwd);
void ROSendRWD(m4area* area, const record_window_data* rwd);
void ReadRWD(mem_reader& reader, record_window_data* rwd);
bool RegisterTracksReadFlag(const FileDesc2* reg);
void SetReadFlagGeneric(const record& rec, int action);
