#include "links/l4windowdata.h"

void ClearRWD(record_window_data* rwd) {
  if (rwd) *rwd = record_window_data{};
}

void GetRecordWindowData(FileDesc2*, int, const void*, int, record_window_data* rwd) { ClearRWD(rwd); }

void ROSendRWD(m4area*, const record_window_data*) {}

void ReadRWD(mem_reader&, record_window_data* rwd) { ClearRWD(rwd); }

bool RegisterTracksReadFlag(const FileDesc2*) { return false; }

void SetReadFlagGeneric(const record&, int) {}
