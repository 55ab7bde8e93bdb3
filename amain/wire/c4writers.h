// Wire writers: append typed values to a byte area in the wire encoding.
//
// Encoding (frozen: every peer reads it so): integers big-endian; every
// item has an even length, so every field starts at an even offset (a
// variable part of odd length is followed by one zero pad byte):
//   16-bit integer   BE16
//   boolean          BE16 of the byte: 00, then the byte
//   32-bit, record id BE32
//   64-bit, sequence BE32 of the high word, then BE32 of the low word
//   string           BE32 n, the n bytes (no terminator), pad
//   sized block      BE32 n, the n bytes, pad; n = -1: the length alone
//   handle           BE32 size, the bytes, pad; no handle: FF FF FF FF
//   record           sized block of the packed record (engine/d4pack.h,
//                    the image turned to stored order); no register, no
//                    image or nothing packed: 00 00 00 00
//   signed byte      item: the byte, then 00
//   pointer          as the 64-bit value; means something only inside the
//                    process that wrote it
//   raw bytes        the n bytes and a pad (ROSendNoPadBlock: no pad)
//   byte area        BE32 total size (empty: FF FF FF FF), the bytes of
//                    every chunk in ring order, pad
//   m4val            the 16 bytes as held (no conversion)
//   m4_uuid_t        the 20 bytes as held
//   rectangle        four m4val: left, top, right, bottom
//   date             BE16 year, BE16 month, BE16 day; no date or year -1:
//                    FF FF alone
//   time             items hour, minute, second, hundredths; no time or
//                    hour -1: item FF alone (FF 00)
//   duration         BE16 hours, items minutes, seconds, hundredths; no
//                    duration or hours -1: FF FF alone
//   rounding rule    items of the rule's bytes 0, 3, 2, 1 (decimals, away
//                    from zero, tie rule, step): eight bytes
// The prepending writers (ROInsert...) put the same bytes in front of the
// area's content; ROInsertChar puts one byte (no pad) and ROInsertWinLong
// a little-endian 32-bit value (the length prefix of the line protocol).
// A header is built by inserting its fields last field first.
// A null area is traced ("ROSendBlock hp = NIL") and nothing is written.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "base/m4area.h"

class hstring;
struct FileDesc2;
struct handle_dummy_struct;
struct m4val;
struct m4_uuid_t;
struct ValRect;
struct m4date;
struct M4TimeRec;
struct M4DurationRec;

void ROSendInt(m4area* area, int16_t value);
void ROSendBool(m4area* area, unsigned char value);
void ROSendLong(m4area* area, int32_t value);
void ROSendRecid(m4area* area, const int32_t& recid);
void ROSendUInt64(m4area* area, uint64_t value);
void ROSendSeqnr(m4area* area, uint64_t seq);
void ROSendStrm(m4area* area, const hstring& text);
// A length-byte string; null writes the empty string.
void ROSendStrp(m4area* area, const unsigned char* text);
// A zero-terminated string; null writes the empty string.
void ROSendCStr(m4area* area, const char* text);
// n raw bytes and a pad byte when n is odd.
void ROSendBlock(m4area* area, const void* bytes, int32_t n);
void ROSendSzBlock(m4area* area, const void* bytes, int32_t n);
void ROSendHandle(m4area* area, handle_dummy_struct* handle);
// The image is turned to stored order for the packing and back, so it must
// be writable and not in use elsewhere meanwhile.
void ROSendPost(m4area* area, FileDesc2* reg, void* image);
// What keeps a record image's secrets off the wire (the users layer's
// password-hash guard, registered at start-up): hide blanks them in the
// image and returns what restore needs to put them back once the image is
// packed. A program serving clients without one sends no record images
// (0, logged once).
struct SendImageFilter {
  void* (*hide)(FileDesc2* reg, void* image) = nullptr;
  void (*restore)(void* token) = nullptr;
};
// REQUIRES: called before any record image is sent.
void SetSendImageFilter(const SendImageFilter& filter);

// A report-object command code.
void ROSendROCmd(m4area* area, int16_t command);
void ROSendSignedChar(m4area* area, signed char value);
void ROSendULong64(m4area* area, uint64_t value);
void ROSendPointer(m4area* area, const void* pointer);
// n raw bytes without pad: the caller keeps what follows aligned.
void ROSendNoPadBlock(m4area* area, const void* bytes, int32_t n);
// The source's whole content; the source is left unchanged.
void ROSendArea(m4area* area, const m4area* source);
void ROSendVal(m4area* area, const m4val* value);
void ROSendUUID(m4area* area, const m4_uuid_t* id);
void ROSendM4Rect(m4area* area, const ValRect* rect);
// Null writes the blank marker.
void ROSendDate(m4area* area, const m4date* date);
void ROSendTime(m4area* area, const M4TimeRec* time);
void ROSendDuration(m4area* area, const M4DurationRec* duration);
void ROSendRoundoff(m4area* area, uint32_t rule);

// One item, or a run of an item's fields, built with one reservation:
// room for at most bound bytes is taken once, at the area's tail when
// its last chunk has that much free, else in a buffer of the writer's own
// that goes into the area in one append when the writer ends. The fields
// are stored from at() on by the ROPut functions below, each one store
// with no check of its own, through a pointer the caller keeps in a local
// (so that the stores need not reload it) and hands to End. The bytes are
// those the ROSend writers above give for the same fields. REQUIRES: the
// fields written total at most bound; End is called once with the end of
// the last field; nothing else writes to the area while the writer lives.
// A null area is traced as above; its fields go nowhere.
class ROItemWriter {
 public:
  // The in-place case, nearly every item of a report stream, is inline:
  // the item's bytes go straight to the tail chunk and its count grows
  // once at the end.
  ROItemWriter(m4area* area, int bound) {
    if (area && kM4AreaChunkData - area->prev->used >= (bound < 0 ? 0 : bound)) [[likely]] {
      area_ = area;
      start_ = end_ = area->prev->data + area->prev->used;
      inPlace_ = true;
    } else {
      Begin(area, bound);
    }
  }
  ~ROItemWriter() {
    if (inPlace_) [[likely]] area_->prev->used = uint16_t(area_->prev->used + int(end_ - start_));
    else Finish();
  }
  ROItemWriter(const ROItemWriter&) = delete;
  ROItemWriter& operator=(const ROItemWriter&) = delete;

  unsigned char* at() const { return start_; }
  void End(unsigned char* end) { end_ = end; }

  // The bytes of a string or sized block of n bytes: length, bytes, pad.
  static constexpr int SzBlockBytes(int32_t n) { return 4 + (n > 0 ? n + (n & 1) : 0); }

 private:
  // The item in a buffer of the writer's own (a null area traced), and
  // its append when the writer ends.
  void Begin(m4area* area, int bound);
  void Finish();

  static constexpr int kLocalBytes = 512;
  m4area* area_ = nullptr;
  unsigned char* start_;
  unsigned char* end_;
  bool inPlace_ = false;
  std::unique_ptr<unsigned char[]> large_;
  unsigned char local_[kLocalBytes];
};

// As an ROItemWriter of the same bound whose fields put stores from the
// pointer it is given, returning the end of the last one; the item that
// fits the tail chunk (nearly every one) is stored there with nothing of
// a writer kept in memory. REQUIRES: put stores at most bound bytes.
template <class Put>
[[gnu::always_inline]] inline void ROWriteItem(m4area* area, int bound, const Put& put) {
  if (area && kM4AreaChunkData - area->prev->used >= (bound < 0 ? 0 : bound)) [[likely]] {
    m4area* tail = area->prev;
    unsigned char* at = tail->data + tail->used;
    tail->used = uint16_t(tail->used + int(put(at) - at));
    return;
  }
  // put is called inline on both paths, so that its captures stay in
  // registers rather than being built in memory for a call.
  ROItemWriter w(area, bound);
  w.End(put(w.at()));
}

inline unsigned char* ROPut16(unsigned char* at, uint16_t v) {
  const uint16_t b = std::endian::native == std::endian::little ? __builtin_bswap16(v) : v;
  std::memcpy(at, &b, 2);
  return at + 2;
}
inline unsigned char* ROPut32(unsigned char* at, uint32_t v) {
  const uint32_t b = std::endian::native == std::endian::little ? __builtin_bswap32(v) : v;
  std::memcpy(at, &b, 4);
  return at + 4;
}
inline unsigned char* ROPutInt(unsigned char* at, int16_t value) { return ROPut16(at, uint16_t(value)); }
inline unsigned char* ROPutBool(unsigned char* at, unsigned char value) { return ROPut16(at, value); }
inline unsigned char* ROPutSignedChar(unsigned char* at, signed char value) {
  return ROPut16(at, uint16_t(uint8_t(value) << 8));
}
inline unsigned char* ROPutLong(unsigned char* at, int32_t value) { return ROPut32(at, uint32_t(value)); }
// As ROSendSzBlock.
inline unsigned char* ROPutSzBlock(unsigned char* at, const void* bytes, int32_t n) {
  at = ROPut32(at, uint32_t(n));
  if (n <= 0 || !bytes) return at;
  std::memcpy(at, bytes, size_t(n));
  at += n;
  if (n & 1) *at++ = 0;
  return at;
}
// As ROSendVal.
inline unsigned char* ROPutVal(unsigned char* at, const m4val* value) {
  std::memcpy(at, value, 16);
  return at + 16;
}

// In front of the content. REQUIRES: area is not null.
void ROInsertInt(m4area* area, int16_t value);
void ROInsertBool(m4area* area, unsigned char value);
void ROInsertChar(m4area* area, int16_t value);
void ROInsertLong(m4area* area, int32_t value);
void ROInsertWinLong(m4area* area, int32_t value);
void ROInsertStrm(m4area* area, const hstring& text);
void ROInsertStrp(m4area* area, const unsigned char* text);

// ---- Report-object areas ----

// Where flushed report objects go: the send to the client that runs the
// report (the area and last; the sink copies what it keeps) and, on
// medium 23, the report-object file (a new handle the sink takes over).
// Without a sink the objects are dropped, logged once.
using ROSendSink = void (*)(m4area* area, unsigned char last);
using ROFileSink = void (*)(handle_dummy_struct* objects, unsigned char last);
ROSendSink SetROSendSink(ROSendSink sink);
ROFileSink SetROFileSink(ROFileSink sink);
// Hands the area's report objects on and empties the area; last is 1 when
// a print job ends. Nothing happens while the thread's report runs in this
// process or on medium 15 (the area keeps its content).
void ROFlush(m4area* area, unsigned char last);
// After each complete report object: flushes once the area holds more
// than kROFlushBytes.
constexpr uint32_t kROFlushBytes = 10000;
// An area of one chunk holds less than that: only an area of more chunks
// is measured.
static_assert(uint32_t(kM4AreaChunkData) < kROFlushBytes);
void ROEndSeqMeasured(m4area* area);
inline void ROEndSeq(m4area* area) {
  if (area && area->next != area) ROEndSeqMeasured(area);
}
// The report stream of the calling thread: the client socket a report
// served for a client sends its objects to (-1: the session's own socket)
// and the two stream values of its frames.
struct ReportStream {
  int32_t socket = -1;
  int32_t first = 0;
  int32_t second = 0;
};
void SetReportStream(const ReportStream& stream);
ReportStream CurrentReportStream();
// Whether the running output is produced as report objects: always on
// medium 23 (the report-object file); for a report sent to a client (a
// report stream socket, or a thread serving a client's session) on every
// medium but 15, 21 and 25; never for other local output.
bool SendRepObjs();
// A row's cells ask SendRepObjs once: OpenRowSend asks it at the row's
// start and keeps the answer, which RowSendRepObjs gives until
// CloseRowSend (the row's new line, or anything that changes what the
// answer depends on: a medium switch, a new report stream, a recording
// started or ended). Without an open row RowSendRepObjs asks anew.
bool OpenRowSend();
bool RowSendRepObjs();
void CloseRowSend();

// ---- Rows and blocks (packed by the records layer, wire/c4records.h) ----

struct BlockDesc;

// One row of a register's matrix (block null) or of a row block (register
// null); size is the row image's size. Without a row or descriptor: FF FF
// FF FF, which get_row reads as no rows. The row is turned to stored order
// and back meanwhile.
void ROSendRow(m4area* area, FileDesc2* reg, BlockDesc* block, void* rowImage, int32_t size);
// A settings block's given data (image in host order, or rows of len
// bytes), packed; 00 00 00 00 when it has no wire form or no rows.
void ROSendBln2(m4area* area, BlockDesc* block, void* data, int len);

// ---- Dictionaries (wire/c4dictionary.cpp) ----
// Variable pools: wire/c4pools.h.

class dictionary;

void ROSendDictionary(m4area* area, const dictionary& dict);
