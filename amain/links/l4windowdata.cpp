#include "links/l4windowdata.h"

#include <cstring>
#include <new>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

void FreeEntries(rwd_entry** entries, int32_t* count) {
  if (*entries && reinterpret_cast<intptr_t>(*entries) != -1) {
    for (int32_t i = 0; i < *count; i++) (*entries)[i].~rwd_entry();
    m4free(*entries);
  }
  *entries = nullptr;
  *count = 0;
}

void SendEntries(m4area* area, const rwd_entry* entries, int32_t count) {
  ROSendLong(area, entries ? count : 0);
  for (int32_t i = 0; entries && i < count; i++) {
    const rwd_entry& e = entries[i];
    ROSendStrm(area, e.addrCode);
    ROSendStrm(area, e.header);
    ROSendStrm(area, e.text);
    ROSendDate(area, &e.date);
    ROSendTime(area, &e.time);
    ROSendLong(area, e.mailbox);
    ROSendRecid(area, e.recid);
  }
}

}  // namespace

record_window_data::~record_window_data() { ClearRWD(this); }

rwd_entry* NewRwdEntries(int32_t n) {
  if (n <= 0) return nullptr;
  auto* entries = static_cast<rwd_entry*>(m4malloc(int(sizeof(rwd_entry)) * n));
  for (int32_t i = 0; i < n; i++) new (&entries[i]) rwd_entry{};
  return entries;
}

namespace {

// Each entry with texts of its own (copied in the calling thread's memory
// context); dates, times and numbers as they are.
void CopyEntries(rwd_entry** to, const rwd_entry* from, int32_t n) {
  *to = n > 0 && from ? NewRwdEntries(n) : nullptr;
  if (!*to) return;
  for (int32_t i = 0; i < n; i++) {
    (*to)[i].addrCode.copy_data(from[i].addrCode.data(), from[i].addrCode.length());
    (*to)[i].header.copy_data(from[i].header.data(), from[i].header.length());
    (*to)[i].text.copy_data(from[i].text.data(), from[i].text.length());
    (*to)[i].date = from[i].date;
    (*to)[i].time = from[i].time;
    (*to)[i].mailbox = from[i].mailbox;
    (*to)[i].recid = from[i].recid;
  }
}

}  // namespace

record_window_data& record_window_data::copy(const record_window_data& source) {
  if (&source == this) return *this;
  ClearRWD(this);
  linked = source.linked;
  otherLink = source.otherLink;
  tint = source.tint;
  local = source.local;
  commentCount = source.commentCount;
  CopyEntries(&comments, source.comments, source.commentCount);
  descriptionCount = source.descriptionCount;
  CopyEntries(&descriptions, source.descriptions, source.descriptionCount);
  return *this;
}

void ClearRWD(record_window_data* rwd) {
  if (!rwd) return;
  rwd->linked = 0;
  rwd->otherLink = 0;
  rwd->tint = 0;
  rwd->local = 0;
  FreeEntries(&rwd->comments, &rwd->commentCount);
  FreeEntries(&rwd->descriptions, &rwd->descriptionCount);
}

void ROSendRWD(m4area* area, const record_window_data* rwd) {
  const record_window_data empty;
  if (!rwd) rwd = &empty;
  ROSendBool(area, rwd->linked);
  ROSendBool(area, rwd->otherLink);
  ROSendInt(area, int16_t(rwd->tint));
  SendEntries(area, rwd->comments, rwd->commentCount);
  SendEntries(area, rwd->descriptions, rwd->descriptionCount);
}

void ReadRWD(mem_reader& reader, record_window_data* rwd) {
  if (!rwd) return;
  ClearRWD(rwd);
  reader.get_record_window_data(*rwd);
}

namespace {

// Reads count entries; the count is checked against the bytes left (each
// entry takes at least kRwdEntryWireMin bytes) before anything is
// allocated.
bool ReadRwdEntries(mem_reader& r, rwd_entry** entries, int32_t* count) {
  const int32_t n = r.get_long();
  if (n <= 0) return true;
  if (int64_t(n) * kRwdEntryWireMin > int64_t(r.length) - r.pos) {
    r.damage("mem_reader::get_record_window_data: more entries than bytes");
    return false;
  }
  *entries = NewRwdEntries(n);
  *count = n;
  for (int32_t i = 0; i < n; i++) {
    rwd_entry& e = (*entries)[i];
    r.get_string(e.addrCode);
    r.get_string(e.header);
    r.get_string(e.text);
    r.get_date(&e.date);
    r.get_time(&e.time);
    e.mailbox = r.get_long();
    e.recid = r.get_long();
    if (r.failed) return false;
  }
  return true;
}

}  // namespace

void mem_reader::get_record_window_data(record_window_data& rwd) {
  ClearRWD(&rwd);
  rwd.linked = get_bool();
  rwd.otherLink = get_bool();
  rwd.tint = get_int();
  if (ReadRwdEntries(*this, &rwd.comments, &rwd.commentCount))
    ReadRwdEntries(*this, &rwd.descriptions, &rwd.descriptionCount);
}
