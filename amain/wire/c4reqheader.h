// The bytes of the client/server protocol around a request or reply body:
// the request header a client puts in front of every request, the server
// frame in front of everything a server sends, the reply head, the status
// answer, the network key and the packing of frames.
//
// Request header (frozen; big-endian; offsets from the first frame byte):
//   0   1  0                      frame mark
//   1   1  0                      frame mark (server: report-output flag)
//   2   4  total length           the whole message; after packing the
//                                 packed length
//   6   4  request id             -1: the old path (answered as type 0)
//   10  4  session id             0 before registration
//   14  2  request type           client_message_type
//   16  2  server company number  0 when none
//   18  4  request counter
//   22  4  client clock           ms since start
//   26  20 timing counters 1..5   (counter 4 is -1 when none is sent)
//   46  .. timing name            wire string (BE32 n, bytes, pad)
//   ..     body
// With an empty timing name the header is 50 bytes.
//
// Server frame (frozen):
//   0   2  0 0
//   2   4  total length (after packing)
//   6   2  server_message_type
//   8   4  first stream value
//   12  4  second stream value
//   16  4  0
//   20  20 timing counters 1..5
//   40  .. timing name (wire string), then the body
// Reply head (first bytes of a reply body): status (16-bit), error number
// (32-bit, -1 none), error text (wire string); a type-24 reply has the
// request id (32-bit) in front. Status answer body: status (16-bit), an
// empty wire string, the access level (16-bit), and for status 6 and 1 a
// text (wire string).
//
// Packing: bytes 0..19 stay clear; from 20 on a packed frame holds the
// unpacked length (BE32, -1: the rest follows unpacked) and the packed
// stream (values/m4pack.h), keyed with the connection's network key.
#pragma once

#include <cstdint>

#include "base/m4thread.h"
#include "wire/c4events.h"

struct m4area;
struct handle_dummy_struct;

constexpr int kFrameHeadSize = 6;
constexpr int kPackClearBytes = 20;
constexpr int kRequestHeadMin = 50;   // with an empty timing name
constexpr int kServerFrameMin = 40;   // up to the timing name's length
constexpr int kServerFrameHeadMin = 44;

// Reply statuses of the protocol (frozen).
enum msgStatus : int16_t {
  msgOK = 0,
  msgTryAgain = 1,
  msgNotServerMode = 2,
  msgNoFreeSlots = 3,
  msgConnectionLost = 5,
  msgTimedOpRunning = 6,
  msgNotAllowed = 13,
};

// ---- Network key ----
// The key of a length-byte key text: the MD5 digest of its characters
// folded to 4 bytes (byte j = XOR of digest bytes j, j+4, j+8, j+12),
// read big-endian.
uint32_t CalcNetKey(const unsigned char* keyText);
uint32_t CalcNetKeyC(const char* text);
// The current key (the key of the empty text from start-up); a slot takes
// it when its kind is set.
uint32_t CurrentNetKey();
void SetNetKey(const unsigned char* keyText);

// ---- Client state carried in every header ----
int32_t GetMySessId();
void SetMySessId(int32_t id);
// The pending timing block a reply left; the next request carries it back
// once.
void SetPendingTiming(const TimingData& timing);

// Puts the request header in front of the body; returns the total length.
// With timing the caller's block is sent and then cleared; without one the
// empty block (counters 0, 0, 0, -1, 0) is sent. The session id and the
// request counter (advanced by one here) are the process's own.
uint32_t PrepareMessage(m4area* area, int16_t type, int16_t serverCompany, TimingData* timing,
                        int32_t clientClock, int32_t requestId);
// The pending timing block as PrepareMessage takes it (null when none is
// pending).
TimingData* PendingTiming();

// Prepends the 6-byte frame: two zero bytes, total length (body + 6).
void InsertM4MessageHeader(m4area* area);
// A new handle: pack type 1 packs from clear_bytes on with the key (with
// asIs, in the packed form's stored variant that keeps the bytes as they
// are), any other type copies. The input stays the caller's.
handle_dummy_struct* M4PackMessage(handle_dummy_struct* h, int clear_bytes, int packType, uint32_t key,
                                   bool asIs = false);
// A request frame from its head (PrepareMessage's bytes for an empty
// body) and its body, with the total length set and packed as
// M4PackMessage packs it; a frame that is not packed in full (plain, or a
// file block's stored form) is built in its sent form with the body copied
// once. A new handle.
handle_dummy_struct* FrameRequestMessage(const handle_dummy_struct* head, const void* body, int bodyLength,
                                         int packType, uint32_t key, bool asIs);
// A server frame (two zero bytes, the total length, the type, the two
// stream values, a zero long, the timing block) in front of the body
// area's bytes, packed as M4PackMessage packs it and laid out as
// FrameRequestMessage lays out a frame: in its sent form with the body
// copied once where the frame is not packed in full. The area is left as
// it is. A new handle; null for a null area.
handle_dummy_struct* FrameServerMessage(const m4area* body, int16_t type, int32_t first, int32_t second,
                                        const TimingData& timing, int packType, uint32_t key, bool asIs);
// The same frame laid out at out, where the frame is not packed in full
// (plain, or the stored variant): its length, 0 when it is longer than
// room (nothing written), -1 for a frame packed in full or a null area
// (FrameServerMessage makes those).
int ServerFrameInto(unsigned char* out, int room, const m4area* body, int16_t type, int32_t first, int32_t second,
                    const TimingData& timing, int packType, bool asIs);
// File-transfer frames (remote backups, socket kinds 30 and 31): the
// 6-byte frame, the kind (16: 1 request, 2 reply), the message id (32),
// then the body; packed from byte 20 on with the fixed file-transfer key
// when pack is set and the frame is over 20 bytes. Takes the body's bytes
// (the area is emptied and freed); a new handle.
constexpr uint32_t kFileTransferKey = 0x7A31C4E9u;
handle_dummy_struct* FrameFTMessage(m4area* body, int16_t kind, int32_t id, bool pack);
// The same frame from the body's bytes followed by fileLength bytes read
// from the open file fd at offset (and a zero byte after an odd count when
// pad is set, as the block writers pad): the frame is built once, the
// file's bytes read straight into it and, when they do not pack shorter,
// sent in the stored form without being copied again. Null when the file
// did not give all its bytes.
handle_dummy_struct* FrameFTFromFile(const void* body, int bodyLength, int16_t kind, int32_t id, bool pack,
                                     int fd, uint64_t offset, int32_t fileLength, bool pad);
// A received frame in the packed form's stored variant (its size field
// -1) made plain where it lies: the prefix moves up over the size field
// and the frame length is rewritten. Returns the plain frame's start (it
// is length - 4 bytes long), or null when the frame is not in that form.
unsigned char* UnstoreFrameInPlace(void* data, int length);
// Unpacks a received frame of a slot (pack type 1 and not unencrypted:
// from byte 20 with the key); rewrites the frame length. Null when it does
// not unpack (or is under 20 bytes). The input stays the caller's.
handle_dummy_struct* UnpackReceivedFrame(const void* data, int length, int packType, uint32_t key,
                                         bool unencrypted);

// ---- Request header, read back ----
struct RequestHead {
  int32_t total = 0;
  int32_t requestId = -1;
  int32_t sessionId = 0;
  int16_t type = 0;
  int16_t company = 0;
  int32_t counter = 0;
  int32_t clientClock = 0;
  uint8_t reportFlag = 0;
  TimingData timing{};
  int32_t bodyOffset = 0;  // first body byte
};
// Reads the header of an unpacked request of length bytes; false when it
// is cut short, its length field disagrees with the bytes, or its timing
// name is over 255 bytes.
bool ReadRequestHead(const void* data, int length, RequestHead* head);

// ---- Server frames ----
struct ServerFrameHead {
  int32_t total = 0;
  int16_t type = 0;
  int32_t first = 0;
  int32_t second = 0;
  TimingData timing{};
  int32_t bodyOffset = 0;
};
bool ReadServerFrameHead(const void* data, int length, ServerFrameHead* head);

// Prepends the reply head.
void InsertM4RpyHeader(m4area* area, const char* text, int32_t errorNumber, int16_t status);
// The timing block of a frame head (the five counters and the name) put
// in front of the area, and the block of a frame that carries none.
void InsertTiming(m4area* area, const TimingData* timing);
TimingData EmptyTiming();
