#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "startup/m4global.h"
#include "testenv.h"

namespace {

// A handle owned by the test, freed at the end of the scope.
struct OwnedHandle {
  handle_dummy_struct* h = nullptr;
  OwnedHandle() = default;
  explicit OwnedHandle(const std::string& bytes) : h(M4HandleFromMem(bytes.data(), int(bytes.size()))) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { m4free(h); }
  char* data() { return reinterpret_cast<char*>(h); }
  std::string bytes() const { return h ? std::string(reinterpret_cast<const char*>(h), size_t(m4blocksize(h))) : ""; }
};

std::string HandlePstr(const std::string& text) { return std::string(1, char(text.size())) + text; }

const unsigned char* U(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

TEST(Handles, SetSizeOnNullHandle) {
  OwnedHandle handle;
  EXPECT_TRUE(HM2SetSize(&handle.h, 0));
  EXPECT_EQ(handle.h, nullptr);
  EXPECT_TRUE(HM2SetSize(&handle.h, 5));
  ASSERT_NE(handle.h, nullptr);
  EXPECT_EQ(handle.bytes(), std::string(5, '\0'));
}

TEST(Handles, GrowthReadsAsZerosWhetherOrNotTheBlockMoves) {
  for (int grown : {10, 3000}) {
    SCOPED_TRACE(grown);
    OwnedHandle handle("abc");
    handle_dummy_struct* before = handle.h;
    ASSERT_TRUE(HM2SetSize(&handle.h, grown));
    EXPECT_EQ(handle.h == before, grown <= m4blockroom(before));
    EXPECT_EQ(handle.bytes(), "abc" + std::string(size_t(grown - 3), '\0'));
  }
}

TEST(Handles, ShrinkKeepsTheBlockAndRegrowthDoesNotBringOldBytesBack) {
  OwnedHandle handle("abcdefghij");
  handle_dummy_struct* before = handle.h;
  ASSERT_TRUE(HM2SetSize(&handle.h, 0));
  EXPECT_EQ(handle.h, before);
  EXPECT_EQ(m4blocksize(handle.h), 0);
  ASSERT_TRUE(HM2SetSize(&handle.h, 2));
  ASSERT_TRUE(HM2SetSize(&handle.h, 10));
  EXPECT_EQ(handle.h, before);
  EXPECT_EQ(handle.bytes(), std::string(10, '\0'));
}

TEST(Handles, Copies) {
  OwnedHandle source("hello");
  OwnedHandle target("a much longer old content");
  CopyM4ToHandle(source.h, &target.h);
  EXPECT_EQ(target.bytes(), "hello");
  CopyM4ToHandle(nullptr, &target.h);
  EXPECT_NE(target.h, nullptr);
  EXPECT_EQ(m4blocksize(target.h), 0);

  OwnedHandle fresh;
  CopyM4ToHandle(source.h, &fresh.h);
  EXPECT_EQ(fresh.bytes(), "hello");

  OwnedHandle dup, copy;
  dup.h = DupM4Handle(source.h);
  copy.h = CopyM4Handle(source.h);
  EXPECT_NE(dup.h, source.h);
  EXPECT_EQ(dup.bytes(), "hello");
  EXPECT_EQ(copy.bytes(), "hello");

  OwnedHandle empty("x");
  ASSERT_TRUE(HM2SetSize(&empty.h, 0));
  EXPECT_EQ(DupM4Handle(empty.h), nullptr);
  EXPECT_EQ(CopyM4Handle(empty.h), nullptr);
  EXPECT_EQ(DupM4Handle(nullptr), nullptr);
  EXPECT_EQ(M4HandleFromMem("abc", 0), nullptr);
}

TEST(Handles, AppendOperations) {
  const std::string long300(300, 'q');
  hstring withZero;
  withZero.copy_data("ab\0cd", 5);
  hstring accentAtCut;  // 254 ASCII bytes, then a two-byte character
  accentAtCut.copyc(std::string(254, 'x').c_str()).catc("\xC3\xA9");
  hstring text;
  text.copyc("str");
  OwnedHandle other("HH");

  struct Case {
    const char* name;
    std::function<void(handle_dummy_struct**)> append;
    std::string appended;
  };
  const std::vector<Case> cases = {
      {"AddToHandleSz", [](handle_dummy_struct** h) { AddToHandleSz(h, "abc", 3); }, "abc"},
      {"AddAreaToHandle", [](handle_dummy_struct** h) { AddAreaToHandle(h, "abc", 2); }, "ab"},
      {"M4HandAndHand", [&](handle_dummy_struct** h) { M4HandAndHand(other.h, h); }, "HH"},
      {"AddHandleToHandle", [&](handle_dummy_struct** h) { AddHandleToHandle(h, other.h); }, "HH"},
      {"AddHandleToHandle null", [](handle_dummy_struct** h) { AddHandleToHandle(h, nullptr); }, ""},
      {"AddToHandle C", [](handle_dummy_struct** h) { AddToHandle(h, "ab"); }, "ab"},
      {"AddToHandle null", [](handle_dummy_struct** h) { AddToHandle(h, static_cast<const char*>(nullptr)); }, ""},
      {"AddToHandle hstring", [&](handle_dummy_struct** h) { AddToHandle(h, text); }, "str"},
      {"AddToHandle hstring stops at zero", [&](handle_dummy_struct** h) { AddToHandle(h, withZero); }, "ab"},
      {"AddToHandle0", [](handle_dummy_struct** h) { AddToHandle0(h, "ab"); }, std::string("ab\0", 3)},
      {"AddLineToHandle", [](handle_dummy_struct** h) { AddLineToHandle(h, "ab"); }, "ab\r"},
      {"AddCRToHandle", [](handle_dummy_struct** h) { AddCRToHandle(h); }, "\r"},
      {"AddNulToHandle", [](handle_dummy_struct** h) { AddNulToHandle(h); }, std::string(1, '\0')},
      {"AddLongIntToHandle", [](handle_dummy_struct** h) { AddLongIntToHandle(h, 258); }, std::string("\2\1\0\0", 4)},
      {"AddLongIntToHandle -2", [](handle_dummy_struct** h) { AddLongIntToHandle(h, -2); }, "\xFE\xFF\xFF\xFF"},
      {"AddTurnedLongIntToHandle", [](handle_dummy_struct** h) { AddTurnedLongIntToHandle(h, 258); },
       std::string("\0\0\1\2", 4)},
      {"AddPstrToHandle", [](handle_dummy_struct** h) { AddPstrToHandle(h, U(HandlePstr("abc"))); }, "\3abc"},
      {"AddPstrToHandle empty", [](handle_dummy_struct** h) { AddPstrToHandle(h, U(HandlePstr(""))); },
       std::string(1, '\0')},
      {"AddStrAsPstrToHandle", [&](handle_dummy_struct** h) { AddStrAsPstrToHandle(h, text); }, "\3str"},
      {"AddStrAsPstrToHandle 300 bytes",
       [&](handle_dummy_struct** h) {
         hstring s;
         s.copyc(long300.c_str());
         AddStrAsPstrToHandle(h, s);
       },
       std::string(1, '\xFF').append(255, 'q')},
      {"AddStrAsPstrToHandle keeps characters whole",
       [&](handle_dummy_struct** h) { AddStrAsPstrToHandle(h, accentAtCut); },
       std::string(1, '\xFE').append(254, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedHandle onNull;
    c.append(&onNull.h);
    EXPECT_EQ(onNull.bytes(), c.appended);
    OwnedHandle onExisting("xy");
    c.append(&onExisting.h);
    EXPECT_EQ(onExisting.bytes(), std::string("xy").append(c.appended));
  }
}

// Appends from inside the handle itself, large enough that the resize
// moves the handle to a new block and frees the old one.
TEST(Handles, AppendFromInsideTheHandleWhileItMoves) {
  std::string start(900, 'a');
  for (size_t i = 0; i < start.size(); i++) start[i] = char('a' + i % 26);

  OwnedHandle whole(start);
  M4HandAndHand(whole.h, &whole.h);
  EXPECT_EQ(whole.bytes(), start + start);

  OwnedHandle part(start);
  handle_dummy_struct* before = part.h;
  AddToHandleSz(&part.h, part.data() + 100, 800);
  EXPECT_NE(part.h, before);
  EXPECT_EQ(part.bytes(), start + start.substr(100, 800));
}

// Every insert position and every source range inside a small handle,
// checked against the same edit on a std::string.
TEST(Handles, InsertFromInsideTheHandleMatchesTheModel) {
  const std::string start = "012345";
  const int len = int(start.size());
  for (int pos = 0; pos <= len; pos++) {
    for (int from = 0; from < len; from++) {
      for (int n = 1; from + n <= len; n++) {
        OwnedHandle handle(start);
        InsertAreaInHandle(&handle.h, pos, handle.data() + from, n);
        std::string expected = start;
        expected.insert(size_t(pos), start.substr(size_t(from), size_t(n)));
        ASSERT_EQ(handle.bytes(), expected) << "pos " << pos << " from " << from << " n " << n;
      }
    }
  }
}

TEST(Handles, InsertMovingTheHandleAndClampedPositions) {
  std::string start(1000, '.');
  for (size_t i = 0; i < start.size(); i++) start[i] = char('A' + i % 26);
  OwnedHandle big(start);
  handle_dummy_struct* before = big.h;
  InsertAreaInHandle(&big.h, 10, big.data() + 5, 100);
  EXPECT_NE(big.h, before);
  std::string expected = start;
  expected.insert(10, start.substr(5, 100));
  EXPECT_EQ(big.bytes(), expected);

  OwnedHandle handle("abc");
  InsertAreaInHandle(&handle.h, 3, "XY", 2);
  EXPECT_EQ(handle.bytes(), "abcXY");
  InsertAreaInHandle(&handle.h, 99, "!", 1);
  EXPECT_EQ(handle.bytes(), "abcXY!");
  InsertAreaInHandle(&handle.h, -4, "<", 1);
  EXPECT_EQ(handle.bytes(), "<abcXY!");
  InsertAreaInHandle(&handle.h, 1, "", 0);
  EXPECT_EQ(handle.bytes(), "<abcXY!");

  OwnedHandle none;
  InsertAreaInHandle(&none.h, 0, "new", 3);
  EXPECT_EQ(none.bytes(), "new");
}

TEST(Handles, NegativeCountIsRefusedLoggedAndLeavesTheHandleAlone) {
  LogCapture log;
  OwnedHandle handle("abc");
  AddToHandleSz(&handle.h, "zz", -1);
  AddAreaToHandle(&handle.h, "zz", -3);
  InsertAreaInHandle(&handle.h, 1, "zz", -2);
  EXPECT_EQ(handle.bytes(), "abc");
  EXPECT_EQ(M4HandleFromMem("abc", -1), nullptr);
  std::string text = log.text();
  EXPECT_NE(text.find("BlockM4Move negative (or huge) len"), std::string::npos) << text;
  EXPECT_NE(text.find("backtrace start"), std::string::npos) << text;
}

TEST(Handles, Search) {
  struct Case {
    std::string haystack, needle;
    int expected;
  };
  const std::vector<Case> cases = {
      {"abcd", "bc", 1},
      {"abcd", "cd", 2},  // ends exactly at the end of the handle
      {"abcd", "d", 3},
      {"abcd", "ab", 0},  // found at 0 reads as not found
      {"abcd", "xy", 0},
      {"abcd", "abcd", 0},
      {"abcd", "abcde", 0},
      {"abcd", "", 0},
      {"xbcbc", "bc", 1},  // the first match wins
      {"..%%BoundingBox: 0 0 10 10", "%%BoundingBox", 2},
  };
  for (const Case& c : cases) {
    OwnedHandle handle(c.haystack);
    EXPECT_EQ(HandleM4Search(handle.h, U(HandlePstr(c.needle))), c.expected) << c.haystack << " / " << c.needle;
  }
  EXPECT_EQ(HandleM4Search(nullptr, U(HandlePstr("a"))), 0);
}

TEST(Handles, FillAndPermLock) {
  char bytes[5] = {'a', 'b', 'c', 'd', 'e'};
  FillM4Mem(bytes, 0x141, 3);
  EXPECT_EQ(std::string(bytes, 5), "AAAde");
  FillM4Mem(bytes, 'z', 0);
  FillM4Mem(bytes, 'z', -2);
  EXPECT_EQ(std::string(bytes, 5), "AAAde");

  OwnedHandle handle("abc");
  char* data = nullptr;
  M4PermLock(handle.h, &data);
  EXPECT_EQ(data, handle.data());
}

}  // namespace
