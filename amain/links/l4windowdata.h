// The data a record window shows beside its record (links, tint, comment
// and description entries, read state), and per-user read marks.
//
// Filled from the record's links (GetRecordWindowData, links/l4panelrows.h):
// the link flags always; unless only the flags are asked for, also the
// tint of its activities and its comment and description entries.
//
// Wire form (frozen; ROSendRWD, mem_reader::get_record_window_data):
//   linked-record flag, other-link flag   BE16 booleans
//   tint                                  BE16 (sign-extended on reading)
//   comment count                         BE32, then each entry
//   description count                     BE32, then each entry
//   entry: address code, header, text (strings), date, time, mailbox
//          (BE32), record id (BE32); at least 24 bytes on the wire
// The local flag does not travel.
#pragma once

#include <cstdint>

#include "base/hstring.h"
#include "values/m4date.h"

struct FileDesc2;
struct m4area;
struct mem_reader;
class record;

struct rwd_entry {
  hstring addrCode;  // "AddrCode"
  hstring header;    // "Header"
  hstring text;      // "Math"
  m4date date;       // "TransDate"
  M4TimeRec time;    // "TransTime"
  int32_t mailbox;   // "Mailbox"
  int32_t recid;
};

constexpr int kRwdEntryWireMin = 24;

// Owns its entry buffers: ClearRWD frees them (also on destruction).
struct record_window_data {
  uint8_t linked = 0;
  uint8_t otherLink = 0;
  int32_t tint = 0;
  uint8_t local = 0;
  int32_t commentCount = 0;
  rwd_entry* comments = nullptr;
  int32_t descriptionCount = 0;
  rwd_entry* descriptions = nullptr;

  record_window_data() = default;
  record_window_data(const record_window_data&) = delete;
  record_window_data& operator=(const record_window_data&) = delete;
  ~record_window_data();
  // Makes this a deep copy of source (its earlier contents released);
  // returns this.
  record_window_data& copy(const record_window_data& source);
};

// Clears flags, tint and local flag and frees every entry and both buffers.
void ClearRWD(record_window_data* rwd);
// A zeroed buffer of n entries (null for n <= 0).
rwd_entry* NewRwdEntries(int32_t n);
void ROSendRWD(m4area* area, const record_window_data* rwd);
// Empties rwd, then reads it (mem_reader::get_record_window_data).
void ReadRWD(mem_reader& reader, record_window_data* rwd);
bool RegisterTracksReadFlag(const FileDesc2* reg);
void SetReadFlagGeneric(const record& rec, int action);
