// The wire encoding: writers, the reader, records on the wire, and the
// reader's handling of broken bytes from a peer.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "amain/records/recfixture.h"
#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "testenv.h"
#include "values/m4val.h"
#include "values/m4pack.h"
#include "wire/c4events.h"
#include "wire/c4hooks.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace {

std::string AreaBytes(m4area* a) {
  hstring s;
  M4AreaToHStr(a, s);
  return std::string(s.data() ? s.data() : "", size_t(s.length()));
}

template <typename F>
std::string WrittenBytes(F write) {
  m4area* a = NewM4Area();
  write(a);
  std::string b = AreaBytes(a);
  FreeM4Area(a);
  return b;
}

std::string ByteList(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(char(b));
  return s;
}

// Checks that a frame built in its sent form is what M4PackMessage makes
// of the plain frame's bytes; frees the frame.
void ExpectPackedFrame(handle_dummy_struct* built, const std::string& plain, int packType, uint32_t key, bool asIs) {
  handle_dummy_struct* plainHandle = M4HandleFromMem(plain.data(), int(plain.size()));
  handle_dummy_struct* want = M4PackMessage(plainHandle, kPackClearBytes, packType, key, asIs);
  EXPECT_NE(built, nullptr);
  EXPECT_NE(want, nullptr);
  if (built && want) {
    EXPECT_TRUE(std::string(reinterpret_cast<const char*>(built), size_t(m4blocksize(built))) ==
                std::string(reinterpret_cast<const char*>(want), size_t(m4blocksize(want))));
  }
  for (handle_dummy_struct* x : {built, plainHandle, want})
    if (x) m4free(x);
}

TEST(WireWriters, EveryKindGivesItsBytes) {
  struct Case {
    const char* what;
    std::string got;
    std::string want;
  };
  unsigned char pabc[] = {3, 'a', 'b', 'c'};
  const Case cases[] = {
      {"empty string", WrittenBytes([](m4area* a) { ROSendCStr(a, ""); }), ByteList({0, 0, 0, 0})},
      {"odd string padded", WrittenBytes([](m4area* a) { ROSendCStr(a, "abc"); }), ByteList({0, 0, 0, 3, 'a', 'b', 'c', 0})},
      {"even string", WrittenBytes([](m4area* a) { ROSendCStr(a, "ab"); }), ByteList({0, 0, 0, 2, 'a', 'b'})},
      {"length-byte string", WrittenBytes([&](m4area* a) { ROSendStrp(a, pabc); }),
       ByteList({0, 0, 0, 3, 'a', 'b', 'c', 0})},
      {"int16", WrittenBytes([](m4area* a) { ROSendInt(a, -2); }), ByteList({0xFF, 0xFE})},
      {"bool", WrittenBytes([](m4area* a) { ROSendBool(a, 1); }), ByteList({0, 1})},
      {"int32", WrittenBytes([](m4area* a) { ROSendLong(a, 0x01020304); }), ByteList({1, 2, 3, 4})},
      {"sequence high word first", WrittenBytes([](m4area* a) { ROSendSeqnr(a, 0x0000000100000002ull); }),
       ByteList({0, 0, 0, 1, 0, 0, 0, 2})},
      {"no handle", WrittenBytes([](m4area* a) { ROSendHandle(a, nullptr); }), ByteList({0xFF, 0xFF, 0xFF, 0xFF})},
      {"sized block -1", WrittenBytes([](m4area* a) { ROSendSzBlock(a, nullptr, -1); }), ByteList({0xFF, 0xFF, 0xFF, 0xFF})},
      {"no record", WrittenBytes([](m4area* a) { ROSendPost(a, nullptr, nullptr); }), ByteList({0, 0, 0, 0})},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// An item built through the item writer holds the bytes the field
// writers give, whether it goes in place at the tail, through the writer's
// own buffer across a chunk's end, or through a buffer larger than that.
TEST(WireWriters, AnItemWriterGivesTheFieldWritersBytes) {
  const std::string odd = "abc", even = "abcd", large(700, 'x');
  m4val value;
  std::memset(&value, 0x5C, sizeof value);
  const struct {
    const char* what;
    int fill;  // bytes in the area before the item
    const std::string* text;
  } cases[] = {
      {"in place", 10, &odd},
      {"across a chunk's end", kM4AreaChunkData - 9, &odd},
      {"even text at a chunk's very end", kM4AreaChunkData - 3, &even},
      {"larger than the writer's own buffer", kM4AreaChunkData - 100, &large},
      {"large text in place", 0, &large},
      // The item below takes 40 bytes with the odd text.
      {"filling the chunk's room exactly", kM4AreaChunkData - 40, &odd},
      {"one byte more than the chunk's room", kM4AreaChunkData - 39, &odd},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string prefix(size_t(c.fill), '\x11');
    const int32_t n = int32_t(c.text->size());
    const std::string want = WrittenBytes([&](m4area* a) {
      AddToM4Area(a, prefix.data(), int(prefix.size()));
      ROSendInt(a, -3);
      ROSendBool(a, 1);
      ROSendSignedChar(a, -2);
      ROSendLong(a, 0x01020304);
      ROSendSzBlock(a, c.text->data(), n);
      ROSendSzBlock(a, "", 0);
      ROSendVal(a, &value);
      ROSendInt(a, 7);
    });
    const std::string got = WrittenBytes([&](m4area* a) {
      AddToM4Area(a, prefix.data(), int(prefix.size()));
      const int bound = 2 + 2 + 2 + 4 + ROItemWriter::SzBlockBytes(n) + ROItemWriter::SzBlockBytes(0) + 16 + 2;
      if (c.text == &odd) {
        EXPECT_EQ(bound, 40);
      }
      ROItemWriter w(a, bound);
      unsigned char* p = ROPutInt(w.at(), -3);
      p = ROPutBool(p, 1);
      p = ROPutSignedChar(p, -2);
      p = ROPutLong(p, 0x01020304);
      p = ROPutSzBlock(p, c.text->data(), n);
      p = ROPutSzBlock(p, "", 0);
      p = ROPutVal(p, &value);
      w.End(ROPutInt(p, 7));
    });
    EXPECT_TRUE(got == want) << got.size() << " bytes against " << want.size();
  }
}

// A server frame laid out from a body area is the frame its fields give,
// written one by one in front of the body and packed, for every pack type
// a socket has; the body area keeps its bytes.
TEST(WireRequest, ServerFramesFromABodyAreaAreTheWrittenFramePacked) {
  std::string content(20001, '\0');
  for (size_t i = 0; i < content.size(); i++) content[i] = char(i % 3 == 0 ? 'r' : i * 11);
  TimingData timing = EmptyTiming();
  timing.counter[0] = 12;
  timing.counter[4] = -7;
  std::strcpy(timing.name, "odd");
  const uint32_t key = 0x1234A5A5u;
  const struct {
    int packType;
    bool asIs;
    size_t bodyLength;
    bool insertedFront;  // the body's bytes partly put in front, leaving chunks part filled
  } cases[] = {{0, false, 20001, false}, {1, true, 20001, true}, {1, false, 20001, false},
               {1, true, 0, false},      {0, false, 0, false},   {1, false, 5000, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.packType) + (c.asIs ? " as is " : " ") + std::to_string(c.bodyLength));
    const std::string bodyBytes = content.substr(0, c.bodyLength);
    m4area* body = NewM4Area();
    if (c.insertedFront && c.bodyLength > 100) {
      AddToM4Area(body, bodyBytes.data() + 100, int(c.bodyLength - 100));
      InsertBeforeM4Area(body, bodyBytes.data(), 100);
    } else {
      AddToM4Area(body, bodyBytes.data(), int(c.bodyLength));
    }
    handle_dummy_struct* built = FrameServerMessage(body, 31, 5, -6, timing, c.packType, key, c.asIs);
    EXPECT_EQ(AreaBytes(body), bodyBytes);
    const std::string plain = WrittenBytes([&](m4area* a) {
      ROSendInt(a, 0);
      ROSendLong(a, 0);
      ROSendInt(a, 31);
      ROSendLong(a, 5);
      ROSendLong(a, -6);
      ROSendLong(a, 0);
      for (int32_t counter : timing.counter) ROSendLong(a, counter);
      ROSendCStr(a, timing.name);
      AddToM4Area(a, bodyBytes.data(), int(bodyBytes.size()));
    });
    // Laid out in a caller's buffer: the same bytes where the frame is not
    // packed in full, and 0 for a room one byte short.
    std::string room(30000, '\x5A');
    auto* at = reinterpret_cast<unsigned char*>(room.data());
    const int n = ServerFrameInto(at, int(room.size()), body, 31, 5, -6, timing, c.packType, c.asIs);
    if (c.packType == 1 && !c.asIs) {
      EXPECT_EQ(n, -1);
    } else {
      ASSERT_EQ(n, m4blocksize(built));
      EXPECT_TRUE(room.compare(0, size_t(n), reinterpret_cast<const char*>(built), size_t(n)) == 0);
      EXPECT_EQ(room[size_t(n)], '\x5A');
      EXPECT_EQ(ServerFrameInto(at, n - 1, body, 31, 5, -6, timing, c.packType, c.asIs), 0);
    }
    ExpectPackedFrame(built, plain, c.packType, key, c.asIs);
    FreeM4Area(body);
  }
}

TEST(WireReader, ReadsStringThenIntAndStopsAtTheEnd) {
  const std::string m = ByteList({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 7});
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 0);
  hstring s;
  r.get_string(s);
  EXPECT_TRUE(s.eqc("abc"));
  EXPECT_EQ(r.pos, 8);
  EXPECT_EQ(r.get_int(), 7);
  EXPECT_FALSE(r.failed);
  // Past the end: zeros and the past-end mark, but the stream is in step.
  EXPECT_EQ(r.get_long(), 0);
  EXPECT_FALSE(r.failed);
  EXPECT_TRUE(r.past_end);
  EXPECT_FALSE(r.complete());
}

TEST(WireReader, StringLongerThanTheMessageLeavesTheTargetAlone) {
  std::string m = ByteList({0, 0, 1, 0});
  m.append(10, 'x');
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 0);
  hstring s;
  s.copyc("kept");
  r.get_string(s);
  EXPECT_TRUE(s.eqc("kept"));
  EXPECT_EQ(r.pos, 4);
  EXPECT_TRUE(r.failed);
}

TEST(WireReader, StringViewReadsInPlaceAndRefusesALengthBeyondTheMessage) {
  const std::string m = ByteList({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 0, 0, 9, 'x'});
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 0);
  const std::string_view s = r.get_string_view();
  EXPECT_EQ(s, "abc");
  EXPECT_EQ(static_cast<const void*>(s.data()), static_cast<const void*>(m.data() + 4));
  EXPECT_EQ(r.pos, 8);
  EXPECT_TRUE(r.get_string_view().empty());
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.pos, 12);
}

// The string view at each edge: whole strings in place (an odd one with
// its pad), and those whose length, pad or position do not fit, which
// read as get_string reads them.
TEST(WireReader, StringViewAtTheEdgesOfTheMessage) {
  struct Case {
    const char* what;
    std::vector<int> bytes;
    int32_t start;
    std::string text;
    int32_t pos;
    bool failed, pastEnd;
  };
  const Case cases[] = {
      {"even length", {0, 0, 0, 2, 'a', 'b', 9, 9}, 0, "ab", 6, false, false},
      {"odd length and its pad", {0, 0, 0, 3, 'a', 'b', 'c', 0, 9, 9}, 0, "abc", 8, false, false},
      {"odd length, the pad missing at the end", {0, 0, 0, 3, 'a', 'b', 'c'}, 0, "abc", 8, false, true},
      {"empty", {0, 0, 0, 0}, 0, "", 4, false, false},
      {"negative length reads as empty", {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'}, 0, "", 4, false, false},
      {"one byte longer than the message", {0, 0, 0, 3, 'a', 'b'}, 0, "", 4, true, false},
      {"the length cut short", {0, 0, 0}, 0, "", 4, true, true},
      {"at an odd position", {9, 0, 0, 0, 2, 'a', 'b', 9, 9}, 1, "", 6, true, false},
      {"after a field", {0, 7, 0, 0, 0, 1, 'z', 0}, 2, "z", 8, false, false},
  };
  for (const Case& c : cases) {
    std::string m;
    for (int b : c.bytes) m.push_back(char(b));
    mem_reader r;
    r.set(m.data(), int32_t(m.size()), c.start);
    const std::string_view s = r.get_string_view();
    EXPECT_EQ(std::string(s), c.text) << c.what;
    if (!c.text.empty()) {
      EXPECT_GE(s.data(), m.data()) << c.what;
      EXPECT_LE(s.data() + s.size(), m.data() + m.size()) << c.what;
    }
    EXPECT_EQ(r.pos, c.pos) << c.what;
    EXPECT_EQ(r.failed != 0, c.failed) << c.what;
    EXPECT_EQ(r.past_end != 0, c.pastEnd) << c.what;
  }
}

// A peer's broken stream is outside input: logged and failed, never a
// fatal stop.
TEST(WireReader, UnalignedGetFailsTheReaderInsteadOfStopping) {
  const std::string m = ByteList({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 3);
  EXPECT_EQ(r.get_int(), 0);
  EXPECT_TRUE(r.failed);
  EXPECT_FALSE(EndMessage(r));
}

TEST(WireReader, HandleLongerThanTheMessageIsRefused) {
  const std::string m = ByteList({0, 0, 0x10, 0, 'a', 'b'});
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 0);
  handle_dummy_struct* h = nullptr;
  int32_t size = -5;
  r.get_handle(&h, &size);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_TRUE(r.failed);
}

// The codec on its own (no layer above has registered its hooks): images
// are refused with the stream kept in step, a row or block goes as none
// and report objects stay in their area.
TEST(WireHooks, WithoutTheLayersAboveImagesAreRefusedInStep) {
  const WireHooks saved = gWireHooks;
  gWireHooks = WireHooks{};
  m4area* area = NewM4Area();
  ROSendSzBlock(area, "abc", 3);
  ROSendInt(area, 7);
  ROSendRow(area, nullptr, nullptr, nullptr, 8);
  ROSendSzBlock(area, "xy", 2);
  ROSendBln2(area, nullptr, nullptr, 4);
  const std::string m = AreaBytes(area);
  ROFlush(area, 1);
  EXPECT_EQ(AreaBytes(area), m);
  FreeM4Area(area);
  EXPECT_EQ(m, ByteList({0, 0, 0, 3, 'a', 'b', 'c', 0, 0, 7, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 2, 'x', 'y', 0, 0, 0, 0}));

  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 0);
  EXPECT_FALSE(r.get_post(nullptr, nullptr, 0));
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(r.get_int(), 7);
  handle_dummy_struct* rows = nullptr;
  EXPECT_EQ(r.get_row(nullptr, nullptr, &rows), nullptr);
  int size = -1;
  EXPECT_EQ(r.get_bln(nullptr, nullptr, &size), nullptr);
  EXPECT_EQ(size, 0);
  EXPECT_EQ(r.get_long(), 0);
  EXPECT_EQ(r.pos, r.length);
  EXPECT_FALSE(r.past_end);
  gWireHooks = saved;
}

class WireRecords : public recfixture::RecordsTest {};

TEST_F(WireRecords, RecordRoundTripsAndTheSenderKeepsItsImage) {
  using namespace recfixture;
  FileDesc2* reg = const_cast<FileDesc2*>(iv);
  M4Handle a = NewImage(iv);
  FillIVVc(iv, a, 3);
  m4area* area = NewM4Area();
  ROSendPost(area, reg, a);
  ROSendInt(area, 9);
  const std::string bytes = AreaBytes(area);
  FreeM4Area(area);
  EXPECT_EQ(bytes.size() % 2, 0u);
  EXPECT_EQ(ValueAt<int32_t>(iv, a, "SerNr"), 7);  // turned back after packing

  M4Handle b = NewImage(iv);
  mem_reader r;
  r.set(bytes.data(), int32_t(bytes.size()), 0);
  EXPECT_TRUE(r.get_post(reg, b, 1));
  EXPECT_EQ(r.get_int(), 9);
  EXPECT_FALSE(r.failed);
  EXPECT_EQ(ValueAt<int32_t>(iv, b, "SerNr"), 7);
  EXPECT_TRUE(StrAt(iv, b, "Name").eqc("Customer name"));
  EXPECT_EQ(HandleSize(GetSlot(FieldAt(iv, b, "Math"))), HandleSize(GetSlot(FieldAt(iv, a, "Math"))));
  DisposePost(iv, &a);
  DisposePost(iv, &b);
}

TEST_F(WireRecords, RecordThatDoesNotUnpackFailsWithABlankImage) {
  using namespace recfixture;
  FileDesc2* reg = const_cast<FileDesc2*>(iv);
  // A packed record claiming 200 fields of which only garbage follows.
  const std::string m = ByteList({0, 0, 0, 8, 0, 0, 0, 200, 0, 0, 0x7F, 0xFF});
  M4Handle b = NewImage(iv);
  FillIVVc(iv, b, 1);
  mem_reader r;
  r.set(m.data(), int32_t(m.size()), 0);
  EXPECT_FALSE(r.get_post(reg, b, 1));
  EXPECT_TRUE(r.failed);
  EXPECT_EQ(ValueAt<int32_t>(iv, b, "SerNr"), -1);  // blank
  EXPECT_TRUE(StrAt(iv, b, "Name").empty());
  DisposePost(iv, &b);
}

TEST(WireRequest, TimingBlockReadsOrGivesTheEmptyBlockOnBadInput) {
  const std::string good = WrittenBytes([](m4area* a) {
    for (int32_t v : {1, 2, 3, 4, 5}) ROSendLong(a, v);
    ROSendCStr(a, "a timing name longer than the block keeps");
    ROSendInt(a, 9);
  });
  mem_reader r;
  r.set(good.data(), int32_t(good.size()), 0);
  TimingData t{};
  DoGetTimingData(r, &t);
  EXPECT_EQ(t.counter[0], 1);
  EXPECT_EQ(t.counter[4], 5);
  const std::string name = "a timing name longer than the block keeps";
  EXPECT_EQ(std::string(t.name), name.substr(0, sizeof t.name - 1));
  EXPECT_EQ(r.get_int(), 9);
  EXPECT_TRUE(r.complete());

  std::string lying = good.substr(0, 20) + std::string("\x7F\xFF\xFF\xFF", 4) + "ab";
  struct Case {
    const char* what;
    std::string bytes;
    int32_t start;
  };
  const Case cases[] = {
      {"odd position", "x" + good, 1},
      {"cut in the counters", good.substr(0, 10), 0},
      {"cut in the name", good.substr(0, 26), 0},
      {"name longer than the message", lying, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mem_reader b;
    b.set(c.bytes.data(), int32_t(c.bytes.size()), c.start);
    TimingData bad{};
    bad.counter[0] = 77;
    DoGetTimingData(b, &bad);
    EXPECT_TRUE(b.failed);
    EXPECT_EQ(bad.counter[0], 0);
    EXPECT_EQ(bad.counter[3], -1);
    EXPECT_EQ(bad.name[0], 0);
  }
}

TEST(WireRequest, WithoutATransportARequestFails) {
  M4Transport saved = SetM4Transport(nullptr);
  m4area* a = NewM4Area();
  handle_dummy_struct* reply = nullptr;
  mem_reader r;
  EXPECT_FALSE(SendM4Message(mpNextPost, a, &reply, &r));
  EXPECT_EQ(reply, nullptr);
  EXPECT_TRUE(r.failed);
  FreeM4Area(a);
  SetM4Transport(saved);
}

// A file block goes in the packed form's stored variant: the head stays,
// the stated length is the frame's, and the receiver's unpacking gives
// the frame back byte for byte, a frame of the head alone included.
TEST(WireRequest, FileBlocksTravelAsTheyAreAndUnpackAsEveryFrame) {
  EXPECT_TRUE(MessageCarriesFileBlock(mpFileTransBlock2));
  EXPECT_TRUE(MessageCarriesFileBlock(mpGetFileTransBlock));
  EXPECT_FALSE(MessageCarriesFileBlock(mpNextPost));
  const uint32_t key = 0x1234567u;
  for (size_t size : {size_t(kPackClearBytes), size_t(kPackClearBytes) + 1, size_t(70000)}) {
    SCOPED_TRACE(size);
    std::string frame(size, '\0');
    for (size_t i = 0; i < size; i++) frame[i] = char(i % 7 == 0 ? 'a' : i * 31);
    handle_dummy_struct* plain = M4HandleFromMem(frame.data(), int(frame.size()));
    handle_dummy_struct* sent = M4PackMessage(plain, kPackClearBytes, 1, key, true);
    ASSERT_NE(sent, nullptr);
    const auto* bytes = reinterpret_cast<const unsigned char*>(sent);
    const int length = m4blocksize(sent);
    EXPECT_EQ(int(uint32_t(bytes[2]) << 24 | uint32_t(bytes[3]) << 16 | uint32_t(bytes[4]) << 8 | bytes[5]), length);
    if (size > size_t(kPackClearBytes)) {
      EXPECT_EQ(length, int(size) + 4);
      EXPECT_EQ(std::memcmp(bytes + kPackClearBytes + 4, frame.data() + kPackClearBytes, size - kPackClearBytes), 0);
    }
    handle_dummy_struct* back = UnpackReceivedFrame(sent, length, 1, key, false);
    ASSERT_NE(back, nullptr);
    // The head's length field is the sender's to restate; the rest is the frame.
    const std::string got(reinterpret_cast<const char*>(back), size_t(m4blocksize(back)));
    EXPECT_EQ(got.substr(6), frame.substr(6));
    m4free(back);
    m4free(sent);
    m4free(plain);
  }
  // A received frame is taken up to the largest packed size, not one byte
  // more, stored or not.
  for (int length : {kPackMaxReceivedPacked, kPackMaxReceivedPacked + 1}) {
    SCOPED_TRACE(length);
    std::string frame(size_t(length - 4), 'b');
    handle_dummy_struct* plain = M4HandleFromMem(frame.data(), int(frame.size()));
    handle_dummy_struct* sent = M4PackMessage(plain, kPackClearBytes, 1, key, true);
    ASSERT_EQ(m4blocksize(sent), length);
    handle_dummy_struct* back = UnpackReceivedFrame(sent, length, 1, key, false);
    EXPECT_EQ(back != nullptr, length == kPackMaxReceivedPacked);
    if (back) {
      EXPECT_EQ(m4blocksize(back), length - 4);
      m4free(back);
    }
    m4free(sent);
    m4free(plain);
  }
}

// Frames built in their sent form (the file's bytes read straight into
// them, the stored form written in place) are byte for byte what framing
// the whole plain frame and packing it gives; the stored ones are made
// plain where they arrive as the unpacking would, and a packed one is left
// to the unpacking.
TEST(WireRequest, FramesBuiltInTheirSentFormAreTheBytesOfThePlainFramePacked) {
  TempFolder dir;
  const std::string path = dir.file("data.bin");
  std::string random(300001, '\0'), repeating(300001, '\0');
  uint32_t state = 12345;
  for (size_t i = 0; i < random.size(); i++) {
    state = state * 1664525u + 1013904223u;
    random[i] = char(state >> 24);
    repeating[i] = char("abcabd"[i % 6]);
  }
  const std::string head("\0\4\0\1\0\0\0\4name", 12), tiny("\0\4", 2);
  const struct {
    const std::string* data;
    int32_t length;  // read from byte 100 on
    const std::string* body;
    bool pack, pad;
  } cases[] = {
      {&random, 262144, &head, true, false},   {&random, 299901, &head, true, true},
      {&repeating, 299901, &head, true, true}, {&repeating, 5000, &head, false, false},
      {&random, 0, &head, true, false},        {&random, 3, &tiny, true, false},
      {&random, 9, &tiny, true, true},         {&repeating, 1000, &tiny, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.length) + (c.pack ? " packed" : "") + (c.pad ? " padded" : ""));
    std::ofstream(path, std::ios::binary) << *c.data;
    const int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    handle_dummy_struct* built =
        FrameFTFromFile(c.body->data(), int(c.body->size()), 1, 77, c.pack, fd, 100, c.length, c.pad);
    close(fd);
    ASSERT_NE(built, nullptr);
    // The plain frame, framed and packed whole.
    std::string plain = std::string("\0\0\0\0\0\0\0\1\0\0\0\x4d", 12) + *c.body + c.data->substr(100, size_t(c.length));
    if (c.pad && (c.length & 1)) plain.push_back('\0');
    const uint32_t total = uint32_t(plain.size());
    for (int i = 0; i < 4; i++) plain[size_t(2 + i)] = char(total >> (24 - 8 * i));
    handle_dummy_struct* whole = M4HandleFromMem(plain.data(), int(plain.size()));
    handle_dummy_struct* want = whole;
    if (c.pack && plain.size() > size_t(kPackClearBytes)) {
      want = M4PackHandleKeyIfSmaller(whole, kPackClearBytes, kFileTransferKey);
      const uint32_t sent = uint32_t(m4blocksize(want));
      for (int i = 0; i < 4; i++) reinterpret_cast<unsigned char*>(want)[2 + i] = uint8_t(sent >> (24 - 8 * i));
    }
    const std::string got(reinterpret_cast<const char*>(built), size_t(m4blocksize(built)));
    EXPECT_TRUE(got == std::string(reinterpret_cast<const char*>(want), size_t(m4blocksize(want))));
    // Arrived: the stored form is made plain in place, the packed one not.
    std::string arrived = got;
    const unsigned char* unstored = UnstoreFrameInPlace(arrived.data(), int(arrived.size()));
    const bool stored = c.pack && got.size() > size_t(kPackClearBytes) + 4 &&
                        got.compare(kPackClearBytes, 4, std::string(4, '\xff')) == 0;
    EXPECT_EQ(unstored != nullptr, stored);
    if (unstored) {
      EXPECT_TRUE(std::string(reinterpret_cast<const char*>(unstored), got.size() - 4) == plain);
    }
    if (want != whole) m4free(want);
    m4free(whole);
    m4free(built);
  }
}

// A request frame from its head and body is what packing the joined plain
// frame gives, for every pack type a socket has.
TEST(WireRequest, RequestFramesFromHeadAndBodyAreTheJoinedFramePacked) {
  std::string head(60, '\0'), body(70001, '\0');
  for (size_t i = 0; i < head.size(); i++) head[i] = char(i * 7);
  for (size_t i = 0; i < body.size(); i++) body[i] = char(i % 5 == 0 ? 'x' : i * 13);
  const uint32_t key = 0x5A5A1234u;
  const struct {
    int packType;
    bool asIs;
    size_t bodyLength;
  } cases[] = {{0, false, 70001}, {0, true, 0}, {1, true, 70001}, {1, false, 70001}, {1, true, 0}, {1, false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.packType) + (c.asIs ? " as is " : " ") + std::to_string(c.bodyLength));
    handle_dummy_struct* h = M4HandleFromMem(head.data(), int(head.size()));
    handle_dummy_struct* built = FrameRequestMessage(h, body.data(), int(c.bodyLength), c.packType, key, c.asIs);
    ExpectPackedFrame(built, head + body.substr(0, c.bodyLength), c.packType, key, c.asIs);
    m4free(h);
  }
}

}  // namespace
