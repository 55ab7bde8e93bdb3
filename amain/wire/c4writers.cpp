#include "wire/c4writers.h"

#include "base/m4runmodes.h"

#include <atomic>
#include <bit>
#include <cstring>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4thread.h"
#include "defs/d8dict.h"
#include "engine/d4pack.h"
#include "files/f4log.h"
#include "values/m4date.h"
#include "values/m4val.h"
#include "values/m4textsearch.h"
#include "engine/d4byteturn.h"
#include "engine/d4fatal.h"
#include "engine/d4slots.h"
#include "wire/c4hooks.h"

namespace {

bool AreaOk(m4area* area) {
  if (area) return true;
  M4Trace("ROSendBlock hp = NIL", nullptr, M4NoType);
  return false;
}

// The room for n more bytes at the end of the area's tail chunk, or null
// when they do not fit there (AddToM4Area adds a chunk then). The items
// of a report stream are a few bytes each: most are written here in place.
unsigned char* TailRoom(m4area* area, int n) {
  m4area* tail = area->prev;
  if (kM4AreaChunkData - tail->used < n) return nullptr;
  unsigned char* at = tail->data + tail->used;
  tail->used = uint16_t(tail->used + n);
  return at;
}

// The value's bytes big-endian (ROPut16 and ROPut32 store them at once),
// in the tail chunk when it has room.
template <typename T>
void PutBigEndian(m4area* area, T v) {
  constexpr int n = int(sizeof(T));
  const auto write = [v](unsigned char* at) {
    if constexpr (n == 2) ROPut16(at, v);
    else ROPut32(at, v);
  };
  if (unsigned char* at = TailRoom(area, n)) {
    write(at);
    return;
  }
  unsigned char b[n];
  write(b);
  AddToM4Area(area, b, n);
}

void Put16(m4area* area, uint16_t v) { PutBigEndian(area, v); }
void Put32(m4area* area, uint32_t v) { PutBigEndian(area, v); }

void PutPadded(m4area* area, const void* bytes, int32_t n) {
  if (n <= 0) return;
  const int padded = n + (n & 1);
  if (padded <= kM4AreaChunkData && area->prev->used + padded <= kM4AreaChunkData) {
    // memmove: the bytes may be this very area's.
    unsigned char* at = area->prev->data + area->prev->used;
    std::memmove(at, bytes, size_t(n));
    if (n & 1) at[n] = 0;
    area->prev->used = uint16_t(area->prev->used + padded);
    return;
  }
  AddToM4Area(area, bytes, n);
  if (n & 1) {
    unsigned char zero = 0;
    AddToM4Area(area, &zero, 1);
  }
}

// A byte item: the byte, then 00.
void PutItem(m4area* area, uint8_t b) { Put16(area, uint16_t(b << 8)); }

std::atomic<ROSendSink> g_roSend{nullptr};
std::atomic<ROFileSink> g_roFile{nullptr};
std::atomic<bool> g_roDropLogged{false};

}  // namespace

void ROSendInt(m4area* area, int16_t value) {
  if (AreaOk(area)) Put16(area, uint16_t(value));
}

void ROSendBool(m4area* area, unsigned char value) {
  if (AreaOk(area)) Put16(area, value);
}

void ROSendLong(m4area* area, int32_t value) {
  if (AreaOk(area)) Put32(area, uint32_t(value));
}

void ROSendRecid(m4area* area, const int32_t& recid) { ROSendLong(area, recid); }

void ROSendUInt64(m4area* area, uint64_t value) {
  if (!AreaOk(area)) return;
  Put32(area, uint32_t(value >> 32));
  Put32(area, uint32_t(value));
}

void ROSendSeqnr(m4area* area, uint64_t seq) { ROSendUInt64(area, seq); }

void ROSendStrm(m4area* area, const hstring& text) {
  if (!AreaOk(area)) return;
  const int32_t n = text.length();
  Put32(area, uint32_t(n));
  PutPadded(area, text.data(), n);
}

void ROSendStrp(m4area* area, const unsigned char* text) {
  if (!AreaOk(area)) return;
  const int32_t n = text ? text[0] : 0;
  Put32(area, uint32_t(n));
  PutPadded(area, text ? text + 1 : nullptr, n);
}

void ROSendCStr(m4area* area, const char* text) {
  if (!AreaOk(area)) return;
  const int32_t n = text ? int32_t(std::strlen(text)) : 0;
  Put32(area, uint32_t(n));
  PutPadded(area, text, n);
}

void ROSendBlock(m4area* area, const void* bytes, int32_t n) {
  if (AreaOk(area)) PutPadded(area, bytes, n);
}

void ROSendSzBlock(m4area* area, const void* bytes, int32_t n) {
  if (!AreaOk(area)) return;
  Put32(area, uint32_t(n));
  if (n > 0 && bytes) PutPadded(area, bytes, n);
}

void ROSendHandle(m4area* area, handle_dummy_struct* handle) {
  if (!AreaOk(area)) return;
  if (!IsLoadedHandle(handle)) {
    Put32(area, 0xFFFFFFFFu);
    return;
  }
  const int32_t n = m4blocksize(handle);
  Put32(area, uint32_t(n));
  PutPadded(area, handle, n);
}

namespace {
SendImageFilter g_imageFilter;
std::atomic<bool> g_noFilterLogged{false};
}  // namespace

void SetSendImageFilter(const SendImageFilter& filter) { g_imageFilter = filter; }

void ROSendPost(m4area* area, FileDesc2* reg, void* image) {
  if (!AreaOk(area)) return;
  if (!reg || !image) {
    Put32(area, 0);
    return;
  }
  const bool filtered = g_imageFilter.hide && g_imageFilter.restore;
  if (!filtered && ServingClient()) {
    if (!g_noFilterLogged.exchange(true))
      LogCText("ROSendPost: no image filter, record images not sent", kVerbSilent, nullptr);
    Put32(area, 0);
    return;
  }
  void* hidden = filtered ? g_imageFilter.hide(reg, image) : nullptr;
  Do_ByteTurnPost(reg, image, kTurnToStored);
  handle_dummy_struct* packed = D4RecordPack(reg, image);
  Do_ByteTurnPost(reg, image, kTurnToHost);
  if (filtered) g_imageFilter.restore(hidden);
  if (!packed) {
    Put32(area, 0);
    return;
  }
  ROSendSzBlock(area, packed, m4blocksize(packed));
  m4free(packed);
}

void ROSendRow(m4area* area, FileDesc2* reg, BlockDesc* block, void* rowImage, int32_t size) {
  // The records layer packs the row; without it the reader's no-row marker
  // keeps the stream in step.
  if (gWireHooks.sendRow) gWireHooks.sendRow(area, reg, block, rowImage, size);
  else ROSendSzBlock(area, nullptr, -1);
}

void ROSendBln2(m4area* area, BlockDesc* block, void* data, int len) {
  if (gWireHooks.sendBlock) gWireHooks.sendBlock(area, block, data, len);
  else ROSendLong(area, 0);
}

void ROSendROCmd(m4area* area, int16_t command) { ROSendInt(area, command); }

void ROSendSignedChar(m4area* area, signed char value) {
  if (AreaOk(area)) PutItem(area, uint8_t(value));
}

void ROSendULong64(m4area* area, uint64_t value) { ROSendUInt64(area, value); }

void ROSendPointer(m4area* area, const void* pointer) { ROSendUInt64(area, uint64_t(uintptr_t(pointer))); }

void ROSendNoPadBlock(m4area* area, const void* bytes, int32_t n) {
  if (AreaOk(area) && n > 0) AddToM4Area(area, bytes, n);
}

void ROSendArea(m4area* area, const m4area* source) {
  if (!AreaOk(area)) return;
  const uint32_t total = M4AreaGetSize(source);
  if (total == 0) {
    Put32(area, 0xFFFFFFFFu);
    return;
  }
  Put32(area, total);
  const m4area* chunk = source;
  do {
    AddToM4Area(area, chunk->data, chunk->used);
    chunk = chunk->next;
  } while (chunk != source);
  if (total & 1) {
    unsigned char zero = 0;
    AddToM4Area(area, &zero, 1);
  }
}

void ROSendVal(m4area* area, const m4val* value) {
  static_assert(sizeof(m4val) == 16);
  if (AreaOk(area)) AddToM4Area(area, value, 16);
}

void ROSendUUID(m4area* area, const m4_uuid_t* id) {
  static_assert(sizeof(m4_uuid_t) == 20);
  if (AreaOk(area)) AddToM4Area(area, id, 20);
}

void ROSendM4Rect(m4area* area, const ValRect* rect) {
  if (!AreaOk(area)) return;
  AddToM4Area(area, &rect->l, 16);
  AddToM4Area(area, &rect->t, 16);
  AddToM4Area(area, &rect->r, 16);
  AddToM4Area(area, &rect->b, 16);
}

void ROSendDate(m4area* area, const m4date* date) {
  if (!AreaOk(area)) return;
  if (!date || date->year == -1) {
    Put16(area, 0xFFFF);
    return;
  }
  Put16(area, uint16_t(date->year));
  Put16(area, uint16_t(date->month));
  Put16(area, uint16_t(date->day));
}

void ROSendTime(m4area* area, const M4TimeRec* time) {
  if (!AreaOk(area)) return;
  if (!time || time->hour == -1) {
    PutItem(area, 0xFF);
    return;
  }
  PutItem(area, uint8_t(time->hour));
  PutItem(area, uint8_t(time->minute));
  PutItem(area, uint8_t(time->second));
  PutItem(area, uint8_t(time->hundredths));
}

void ROSendDuration(m4area* area, const M4DurationRec* duration) {
  if (!AreaOk(area)) return;
  if (!duration || duration->hours == -1) {
    Put16(area, 0xFFFF);
    return;
  }
  Put16(area, uint16_t(duration->hours));
  PutItem(area, uint8_t(duration->minutes));
  PutItem(area, uint8_t(duration->seconds));
  PutItem(area, uint8_t(duration->hundredths));
}

void ROSendRoundoff(m4area* area, uint32_t rule) {
  if (!AreaOk(area)) return;
  // Byte order of value bytes b0, b3, b2, b1, each as an item: the form
  // peers write; the reader takes the same items.
  PutItem(area, uint8_t(rule));
  PutItem(area, uint8_t(rule >> 24));
  PutItem(area, uint8_t(rule >> 16));
  PutItem(area, uint8_t(rule >> 8));
}

void ROItemWriter::Begin(m4area* area, int bound) {
  if (bound < 0) bound = 0;
  area_ = AreaOk(area) ? area : nullptr;
  inPlace_ = false;
  if (bound <= kLocalBytes) {
    start_ = local_;
  } else {
    large_.reset(new unsigned char[size_t(bound)]);
    start_ = large_.get();
  }
  end_ = start_;
}

void ROItemWriter::Finish() {
  if (area_) AddToM4Area(area_, start_, int(end_ - start_));
}

void ROInsertInt(m4area* area, int16_t value) {
  unsigned char b[2] = {uint8_t(uint16_t(value) >> 8), uint8_t(value)};
  InsertBeforeM4Area(area, b, 2);
}

void ROInsertBool(m4area* area, unsigned char value) {
  unsigned char b[2] = {0, value};
  InsertBeforeM4Area(area, b, 2);
}

void ROInsertChar(m4area* area, int16_t value) {
  unsigned char b = uint8_t(value);
  InsertBeforeM4Area(area, &b, 1);
}

void ROInsertLong(m4area* area, int32_t value) {
  const uint32_t v = uint32_t(value);
  unsigned char b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  InsertBeforeM4Area(area, b, 4);
}

void ROInsertWinLong(m4area* area, int32_t value) {
  const uint32_t v = uint32_t(value);
  unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  InsertBeforeM4Area(area, b, 4);
}

namespace {

// Length, bytes and pad in front, in one insertion so the chunk count
// grows once.
void InsertString(m4area* area, const void* bytes, int32_t n) {
  if (n < 0) n = 0;
  std::string item(size_t(4 + n + (n & 1)), '\0');
  item[0] = char(uint32_t(n) >> 24);
  item[1] = char(uint32_t(n) >> 16);
  item[2] = char(uint32_t(n) >> 8);
  item[3] = char(n);
  if (n > 0) std::memcpy(item.data() + 4, bytes, size_t(n));
  InsertBeforeM4Area(area, item.data(), int(item.size()));
}

}  // namespace

void ROInsertStrm(m4area* area, const hstring& text) { InsertString(area, text.data(), text.length()); }

void ROInsertStrp(m4area* area, const unsigned char* text) {
  InsertString(area, text ? text + 1 : nullptr, text ? text[0] : 0);
}

ROSendSink SetROSendSink(ROSendSink sink) { return g_roSend.exchange(sink); }
ROFileSink SetROFileSink(ROFileSink sink) { return g_roFile.exchange(sink); }

void ROFlush(m4area* area, unsigned char last) {
  if (!area) return;
  // A report stopped for its session's rights shows nothing more of
  // itself: what it had not sent goes, and only the stream's end is sent.
  if (ThreadReportStoppedForRights()) {
    M4AreaSetSize(area, 0);
    if (!last) return;
  }
  const ReportObjectRoute route = gWireHooks.reportObjectRoute();
  if (route == kReportObjectsKept) return;
  if (route == kReportObjectsToFile) {
    ROFileSink sink = g_roFile.load();
    handle_dummy_struct* copy = M4AreaToHandle(area);
    if (sink) sink(copy, last);
    else if (copy) m4free(copy);
    if (!sink && !g_roDropLogged.exchange(true)) LogCText("ROFlush: no report-object file, objects dropped", kVerbSilent, nullptr);
  } else {
    ROSendSink sink = g_roSend.load();
    if (sink) sink(area, last);
    else if (!g_roDropLogged.exchange(true)) LogCText("ROFlush: no report client, objects dropped", kVerbSilent, nullptr);
  }
  M4AreaSetSize(area, 0);
}

namespace {
thread_local ReportStream t_reportStream;
// The answer of SendRepObjs for the row being written, when one is open.
thread_local constinit bool t_rowOpen = false;
thread_local constinit bool t_rowSends = false;
}  // namespace

void SetReportStream(const ReportStream& stream) {
  t_reportStream = stream;
  t_rowOpen = false;
}
ReportStream CurrentReportStream() { return t_reportStream; }

bool SendRepObjs() {
  const bool remote = t_reportStream.socket >= 0 || (ServingClient() && GetThreadSlotno() >= 0);
  return gWireHooks.mediumTakesObjects(remote);
}

bool OpenRowSend() {
  t_rowSends = SendRepObjs();
  t_rowOpen = true;
  return t_rowSends;
}
bool RowSendRepObjs() { return t_rowOpen ? t_rowSends : SendRepObjs(); }
void CloseRowSend() { t_rowOpen = false; }

void ROEndSeqMeasured(m4area* area) {
  if (M4AreaGetSize(area) > kROFlushBytes) ROFlush(area, 0);
}
