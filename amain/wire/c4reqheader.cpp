#include "wire/c4reqheader.h"

#include <unistd.h>

#include <atomic>
#include <cstring>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4time.h"
#include "files/f4log.h"
#include "values/m4md5.h"
#include "values/m4pack.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4writers.h"

namespace {

std::atomic<uint32_t> netKey{0};
std::atomic<bool> g_netKeySet{false};
std::atomic<int32_t> mySessionId{0};
std::atomic<uint32_t> requestCounter{0};
TimingData g_pendingTiming{};  // written by the main thread's reply handling
bool g_pendingSet = false;

int32_t be32(const unsigned char* p) {
  return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}
void put_be32(unsigned char* p, uint32_t v) {
  p[0] = uint8_t(v >> 24);
  p[1] = uint8_t(v >> 16);
  p[2] = uint8_t(v >> 8);
  p[3] = uint8_t(v);
}

// The timing block at the reader: false when cut short or its name is
// over 255 bytes.
bool ReadTiming(mem_reader& in, TimingData* out) {
  TimingData t{};
  for (int32_t& c : t.counter) c = in.get_long();
  const int32_t at = in.pos;
  const int32_t n = in.get_long();
  if (in.past_end || in.failed || n > 255 || n < -1) return false;
  if (n > 0) {
    if (at + 4 + n > in.length) return false;
    const int32_t keep = n < int32_t(sizeof t.name) - 1 ? n : int32_t(sizeof t.name) - 1;
    std::memcpy(t.name, in.data + at + 4, size_t(keep));
    in.pos = at + 4 + n + (n & 1);
    if (in.pos > in.length) return false;
  }
  *out = t;
  return true;
}

}  // namespace

// The five counters and the name of a timing block, put in front.
void InsertTiming(m4area* area, const TimingData* timing) {
  hstring name;
  name.copy_data(timing->name, int(strnlen(timing->name, sizeof timing->name)));
  ROInsertStrm(area, name);
  for (int i = 4; i >= 0; i--) ROInsertLong(area, timing->counter[i]);
}

TimingData EmptyTiming() {
  TimingData t{};
  t.counter[3] = -1;
  return t;
}

uint32_t CalcNetKey(const unsigned char* keyText) {
  unsigned char block[17];  // length byte, then the digest
  const int n = keyText ? keyText[0] : 0;
  MD5Block(keyText ? keyText + 1 : nullptr, n, block);
  const unsigned char* digest = block + 1;
  unsigned char folded[4];
  for (int j = 0; j < 4; j++) folded[j] = digest[j] ^ digest[j + 4] ^ digest[j + 8] ^ digest[j + 12];
  return uint32_t(be32(folded));
}

uint32_t CalcNetKeyC(const char* text) {
  unsigned char p[256];
  size_t n = text ? strnlen(text, 255) : 0;
  p[0] = uint8_t(n);
  if (n) std::memcpy(p + 1, text, n);
  return CalcNetKey(p);
}

uint32_t CurrentNetKey() {
  if (!g_netKeySet.load()) {
    netKey.store(CalcNetKeyC(""));
    g_netKeySet.store(true);
  }
  return netKey.load();
}

void SetNetKey(const unsigned char* keyText) {
  netKey.store(CalcNetKey(keyText));
  g_netKeySet.store(true);
}

int32_t GetMySessId() { return mySessionId.load(); }
void SetMySessId(int32_t id) { mySessionId.store(id); }

void SetPendingTiming(const TimingData& timing) {
  g_pendingTiming = timing;
  g_pendingSet = true;
}

TimingData* PendingTiming() { return g_pendingSet ? &g_pendingTiming : nullptr; }

uint32_t PrepareMessage(m4area* area, int16_t type, int16_t serverCompany, TimingData* timing,
                        int32_t clientClock, int32_t requestId) {
  if (GetMySessId() == 0 && MessageRequiresSession(type)) {
    LogCText("PrepareMessage: a request that needs a session is sent without one", kVerbDebug, nullptr);
  }
  if (timing) {
    InsertTiming(area, timing);
    *timing = TimingData{};
    if (timing == &g_pendingTiming) g_pendingSet = false;
  } else {
    TimingData empty = EmptyTiming();
    InsertTiming(area, &empty);
  }
  const uint32_t counter = requestCounter.fetch_add(1) + 1;
  ROInsertLong(area, clientClock);
  ROInsertLong(area, int32_t(counter));
  ROInsertInt(area, serverCompany);
  ROInsertInt(area, type);
  ROInsertLong(area, GetMySessId());
  ROInsertLong(area, requestId);
  const uint32_t total = M4AreaGetSize(area) + kFrameHeadSize;
  ROInsertLong(area, int32_t(total));
  const unsigned char zeros[2] = {0, 0};
  InsertBeforeM4Area(area, zeros, 2);
  return total;
}

void InsertM4MessageHeader(m4area* area) {
  ROInsertLong(area, int32_t(M4AreaGetSize(area) + kFrameHeadSize));
  const unsigned char zeros[2] = {0, 0};
  InsertBeforeM4Area(area, zeros, 2);
}

handle_dummy_struct* M4PackMessage(handle_dummy_struct* h, int clear_bytes, int packType, uint32_t key, bool asIs) {
  if (!h) return nullptr;
  handle_dummy_struct* out = packType != 1                        ? CopyM4Handle(h)
                             : asIs && m4blocksize(h) > clear_bytes ? M4StoredAsIsHandle(h, clear_bytes)
                                                                  : M4PackHandleKey(h, clear_bytes, key, 1);
  if (out && m4blocksize(out) >= kFrameHeadSize) {
    put_be32(reinterpret_cast<unsigned char*>(out) + 2, uint32_t(m4blocksize(out)));
  }
  return out;
}

namespace {

// A frame's body: bytes in one piece, or the content of a byte area read
// chunk by chunk where it lies.
struct FrameBody {
  const void* bytes = nullptr;
  const m4area* area = nullptr;
  int length = 0;
};

// Places a frame's head and body at frame, which has room for them; with
// gap, 4 bytes are left free after the first kPackClearBytes for the
// packed form's size field (the stored form keeps the bytes as they are
// after it), so the frame is built in its sent form from the start.
// REQUIRES head and body together at least kPackClearBytes long when gap
// is set.
void PlaceFrame(unsigned char* frame, const unsigned char* head, int headLength, const FrameBody& body, bool gap) {
  const int shift = gap ? 4 : 0;
  // Plain byte i lies at i, or at i + shift from kPackClearBytes on.
  auto place = [&](int at, const unsigned char* from, int n) {
    for (; n > 0 && at < kPackClearBytes && shift; at++, from++, n--) frame[at] = *from;
    if (n > 0) std::memcpy(frame + at + (at >= kPackClearBytes ? shift : 0), from, size_t(n));
  };
  place(0, head, headLength);
  if (body.area) {
    int at = headLength;
    const m4area* chunk = body.area;
    do {
      place(at, chunk->data, chunk->used);
      at += chunk->used;
      chunk = chunk->next;
    } while (chunk != body.area);
  } else if (body.length > 0) {
    place(headLength, static_cast<const unsigned char*>(body.bytes), body.length);
  }
}

// A new block holding the frame PlaceFrame lays out, with room for tail
// more bytes after it (*after points there).
unsigned char* LayOutFrame(const unsigned char* head, int headLength, const FrameBody& body, int tail, bool gap,
                           unsigned char** after) {
  const int shift = gap ? 4 : 0;
  auto* frame = static_cast<unsigned char*>(m4malloc(headLength + body.length + tail + shift));
  PlaceFrame(frame, head, headLength, body, gap);
  *after = frame + headLength + body.length + shift;
  return frame;
}

// Whether a frame of pack type 1 goes in the packed form's stored
// variant (the bytes as they are after the size -1) rather than packed in
// full: with asIs, for a frame longer than the clear bytes whose head
// covers them.
bool StoredVariant(int headLength, const FrameBody& body, int packType, bool asIs) {
  return packType == 1 && asIs && headLength + body.length > kPackClearBytes && headLength >= kPackClearBytes;
}

// Lays out at frame, which has room for it, a frame that is not packed in
// full: plain, or the stored variant. Its length.
int PutUnpackedFrame(unsigned char* frame, const unsigned char* head, int headLength, const FrameBody& body,
                     bool stored) {
  PlaceFrame(frame, head, headLength, body, stored);
  if (stored) put_be32(frame + kPackClearBytes, 0xFFFFFFFFu);
  const int length = headLength + body.length + (stored ? 4 : 0);
  put_be32(frame + 2, uint32_t(length));
  return length;
}

// FrameRequestMessage's work for either kind of body.
handle_dummy_struct* FrameHeadAndBody(const unsigned char* head, int headLength, const FrameBody& body, int packType,
                                      uint32_t key, bool asIs) {
  const bool stored = StoredVariant(headLength, body, packType, asIs);
  if (packType == 1 && !stored) {
    // Packed in full: the packer reads the plain frame.
    unsigned char* after = nullptr;
    auto* joined =
        reinterpret_cast<handle_dummy_struct*>(LayOutFrame(head, headLength, body, 0, false, &after));
    handle_dummy_struct* packed = M4PackMessage(joined, kPackClearBytes, packType, key, asIs);
    m4free(joined);
    return packed;
  }
  auto* frame = static_cast<unsigned char*>(m4malloc(headLength + body.length + (stored ? 4 : 0)));
  (void)PutUnpackedFrame(frame, head, headLength, body, stored);
  return reinterpret_cast<handle_dummy_struct*>(frame);
}

}  // namespace

handle_dummy_struct* FrameRequestMessage(const handle_dummy_struct* head, const void* body, int bodyLength,
                                         int packType, uint32_t key, bool asIs) {
  FrameBody b;
  b.bytes = body;
  b.length = bodyLength > 0 ? bodyLength : 0;
  return FrameHeadAndBody(reinterpret_cast<const unsigned char*>(head), m4blocksize(head), b, packType, key, asIs);
}

namespace {

// The room a server frame's head takes at most.
constexpr int kServerHeadRoom = kPackClearBytes + 24 + int(sizeof(TimingData::name)) + 1;

// Two zero bytes, the length (set as the frame is laid out), the type,
// the two stream values, a zero long, then the timing block: its five
// counters and its name as a string. The head's length.
int PutServerFrameHead(unsigned char (&head)[kServerHeadRoom], int16_t type, int32_t first, int32_t second,
                    const TimingData& timing) {
  std::memset(head, 0, sizeof head);
  head[6] = uint8_t(uint16_t(type) >> 8);
  head[7] = uint8_t(type);
  put_be32(head + 8, uint32_t(first));
  put_be32(head + 12, uint32_t(second));
  int at = kPackClearBytes;
  for (int32_t c : timing.counter) {
    put_be32(head + at, uint32_t(c));
    at += 4;
  }
  const int n = int(strnlen(timing.name, sizeof timing.name));
  put_be32(head + at, uint32_t(n));
  at += 4;
  std::memcpy(head + at, timing.name, size_t(n));
  return at + n + (n & 1);
}

}  // namespace

handle_dummy_struct* FrameServerMessage(const m4area* body, int16_t type, int32_t first, int32_t second,
                                        const TimingData& timing, int packType, uint32_t key, bool asIs) {
  if (!body) return nullptr;
  unsigned char head[kServerHeadRoom];
  const int headLength = PutServerFrameHead(head, type, first, second, timing);
  FrameBody b;
  b.area = body;
  b.length = int(M4AreaGetSize(body));
  return FrameHeadAndBody(head, headLength, b, packType, key, asIs);
}

int ServerFrameInto(unsigned char* out, int room, const m4area* body, int16_t type, int32_t first, int32_t second,
                    const TimingData& timing, int packType, bool asIs) {
  if (!body) return -1;
  unsigned char head[kServerHeadRoom];
  const int headLength = PutServerFrameHead(head, type, first, second, timing);
  FrameBody b;
  b.area = body;
  b.length = int(M4AreaGetSize(body));
  const bool stored = StoredVariant(headLength, b, packType, asIs);
  if (packType == 1 && !stored) return -1;
  if (headLength + b.length + (stored ? 4 : 0) > room) return 0;
  return PutUnpackedFrame(out, head, headLength, b, stored);
}

namespace {

// A file-transfer frame of the body (bytes or an area) and fileLength
// bytes of fd from offset, each copied once into the frame.
handle_dummy_struct* FrameFT(const FrameBody& b, int16_t kind, int32_t id, bool pack, int fd, uint64_t offset,
                             int32_t fileLength, bool pad) {
  const int bodyLength = b.length;
  constexpr int kHead = kFrameHeadSize + 2 + 4;
  const int fileBytes = fileLength > 0 ? fileLength + (pad && (fileLength & 1) ? 1 : 0) : 0;
  const int plain = kHead + bodyLength + fileBytes;
  // Packing keeps the first kPackClearBytes and leaves the size field
  // after them: the frame is laid out that way from the start.
  const bool gapped = pack && plain > kPackClearBytes && kHead + bodyLength >= kPackClearBytes;
  unsigned char head[kHead] = {0, 0};
  put_be32(head + 2, uint32_t(plain));
  head[6] = uint8_t(uint16_t(kind) >> 8);
  head[7] = uint8_t(kind);
  put_be32(head + 8, uint32_t(id));
  unsigned char* data = nullptr;
  unsigned char* frame = LayOutFrame(head, kHead, b, fileBytes, gapped, &data);
  for (int32_t done = 0; done < fileLength;) {
    const ssize_t n = pread(fd, data + done, size_t(fileLength - done), off_t(offset + uint64_t(done)));
    if (n <= 0) {
      m4free(frame);
      return nullptr;
    }
    done += int32_t(n);
  }
  if (fileBytes > fileLength) data[fileLength] = 0;
  auto* out = reinterpret_cast<handle_dummy_struct*>(frame);
  // Backup chunks are mostly packed or random bytes already: they go in
  // the stored form unless packing makes them smaller.
  if (gapped) {
    out = M4PackGappedIfSmaller(out, kPackClearBytes, kFileTransferKey);
  } else if (pack && plain > kPackClearBytes) {
    handle_dummy_struct* packed = M4PackHandleKeyIfSmaller(out, kPackClearBytes, kFileTransferKey);
    m4free(out);
    out = packed;
  }
  if (out) put_be32(reinterpret_cast<unsigned char*>(out) + 2, uint32_t(m4blocksize(out)));
  return out;
}

}  // namespace

handle_dummy_struct* FrameFTFromFile(const void* body, int bodyLength, int16_t kind, int32_t id, bool pack,
                                     int fd, uint64_t offset, int32_t fileLength, bool pad) {
  FrameBody b;
  b.bytes = body;
  b.length = bodyLength > 0 ? bodyLength : 0;
  return FrameFT(b, kind, id, pack, fd, offset, fileLength, pad);
}

unsigned char* UnstoreFrameInPlace(void* data, int length) {
  auto* p = static_cast<unsigned char*>(data);
  if (!p || length <= kPackClearBytes + 4 || be32(p + kPackClearBytes) != -1) return nullptr;
  std::memmove(p + 4, p, kPackClearBytes);
  put_be32(p + 6, uint32_t(length - 4));
  return p + 4;
}

handle_dummy_struct* FrameFTMessage(m4area* body, int16_t kind, int32_t id, bool pack) {
  // The area's chunks are copied straight into the frame.
  FrameBody b;
  b.area = body;
  b.length = body ? int(M4AreaGetSize(body)) : 0;
  handle_dummy_struct* frame = FrameFT(b, kind, id, pack, -1, 0, 0, false);
  FreeM4Area(body);
  return frame;
}

handle_dummy_struct* UnpackReceivedFrame(const void* data, int length, int packType, uint32_t key,
                                         bool unencrypted) {
  if (!data || length < kPackClearBytes) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(data);
  handle_dummy_struct* out = nullptr;
  // A packed frame whose body is stored as it is (size field -1, as the
  // packer leaves a body it cannot make smaller) is the clear head and the
  // body in one copy: what the unpacker makes of it, without the frame's
  // copy first.
  if (packType == 1 && !unencrypted && length > kPackClearBytes + 4 && length <= kPackMaxReceivedPacked &&
      be32(bytes + kPackClearBytes) == -1) {
    out = static_cast<handle_dummy_struct*>(m4malloc(length - 4));
    if (!out) return nullptr;
    std::memcpy(out, bytes, size_t(kPackClearBytes));
    std::memcpy(reinterpret_cast<unsigned char*>(out) + kPackClearBytes, bytes + kPackClearBytes + 4,
                size_t(length - kPackClearBytes - 4));
    put_be32(reinterpret_cast<unsigned char*>(out) + 2, uint32_t(m4blocksize(out)));
    return out;
  }
  handle_dummy_struct* in = M4HandleFromMem(data, length);
  if (!in) return nullptr;
  if (packType != 1 || unencrypted) {
    out = in;
    in = nullptr;
  } else {
    unsigned char error = 0;
    out = M4UnpackHandleKeyMaxSz(in, kPackClearBytes, key, kProgramMode(0), &error);
    if (out && error) {
      m4free(out);
      out = nullptr;
    }
  }
  if (in) m4free(in);
  if (out) put_be32(reinterpret_cast<unsigned char*>(out) + 2, uint32_t(m4blocksize(out)));
  return out;
}

bool ReadRequestHead(const void* data, int length, RequestHead* head) {
  if (!data || length < kRequestHeadMin) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  RequestHead h;
  h.reportFlag = p[1];
  h.total = be32(p + 2);
  if (h.total != length) return false;
  mem_reader in;
  in.set(p, length, kFrameHeadSize);
  h.requestId = in.get_long();
  h.sessionId = in.get_long();
  h.type = in.get_int();
  h.company = in.get_int();
  h.counter = in.get_long();
  h.clientClock = in.get_long();
  if (!ReadTiming(in, &h.timing)) return false;
  h.bodyOffset = in.pos;
  *head = h;
  return true;
}

bool ReadServerFrameHead(const void* data, int length, ServerFrameHead* head) {
  if (!data || length < kServerFrameHeadMin) return false;
  const auto* p = static_cast<const unsigned char*>(data);
  ServerFrameHead h;
  h.total = be32(p + 2);
  if (h.total != length) return false;
  mem_reader in;
  in.set(p, length, kFrameHeadSize);
  h.type = in.get_int();
  h.first = in.get_long();
  h.second = in.get_long();
  (void)in.get_long();
  if (!ReadTiming(in, &h.timing)) return false;
  h.bodyOffset = in.pos;
  *head = h;
  return true;
}

void InsertM4RpyHeader(m4area* area, const char* text, int32_t errorNumber, int16_t status) {
  hstring t;
  t.copyc(text ? text : "");
  ROInsertStrm(area, t);
  ROInsertLong(area, errorNumber);
  ROInsertInt(area, status);
}
