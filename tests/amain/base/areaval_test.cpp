// Byte-area values, lines, text search and files: values that straddle
// chunks or sit in partly filled chunks, reads and writes at and past the
// end, the line cache, case-folded search with and without the upper map,
// and file writes that report a failed open or write.
#include <gtest/gtest.h>

#include <string>

#include "base/hstring.h"
#include "base/m4area.h"
#include "base/m4areaval.h"
#include "base/m4codepage.h"
#include "base/m4thread.h"
#include "files/f4areafile.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"
#include "vm/m4exec.h"

namespace {

std::string AreaContent(const m4area* area) {
  hstring h;
  M4AreaToHStr(area, h);
  return S(h);
}

// An area whose content is filler bytes up to offset at, so that what is
// appended next starts there; at past one chunk makes later values
// straddle the chunk boundary.
M4AreaOwner AreaAt(int at) {
  M4AreaOwner area(NewM4Area());
  std::string filler(size_t(at), '.');
  AddToM4Area(area.get(), filler.data(), at);
  return area;
}

// An area of two chunks whose head holds only head_bytes (partly filled)
// and whose second chunk holds rest.
M4AreaOwner PartlyFilled(const std::string& head_bytes, const std::string& rest) {
  M4AreaOwner area(NewM4Area());
  AddToM4Area(area.get(), rest.data(), int(rest.size()));
  InsertBeforeM4Area(area.get(), head_bytes.data(), int(head_bytes.size()));
  return area;
}

TEST(AreaValues, IntegersAreBigEndianAlsoAcrossChunks) {
  for (int at : {0, kM4AreaChunkData - 1, kM4AreaChunkData - 3}) {
    SCOPED_TRACE(at);
    M4AreaOwner area = AreaAt(at);
    AddDBIntToM4Area(area.get(), 0x1234);
    AddDBLongToM4Area(area.get(), 1);
    AddDBLongToM4Area(area.get(), -70000);
    EXPECT_EQ(AreaContent(area.get()).substr(size_t(at)), std::string("\x12\x34\0\0\0\x01", 6) + "\xFF\xFE\xEE\x90");
    EXPECT_EQ(M4AreaGetInt(area.get(), at), 0x1234);
    EXPECT_EQ(M4AreaGetLong(area.get(), at + 2), 1);
    EXPECT_EQ(M4AreaGetLong(area.get(), at + 6), -70000);
    EXPECT_EQ(M4AreaGetInt(area.get(), at + 6), -2);
  }
  M4AreaOwner tail(NewM4Area());
  AddToM4Area(tail.get(), "\xFF\xFE", 2);
  EXPECT_EQ(M4AreaGetInt(tail.get(), 0), -2);
  EXPECT_EQ(M4AreaGetInt(tail.get(), 1), int16_t(0xFE00));  // missing low byte reads as zero
  EXPECT_EQ(M4AreaGetLong(tail.get(), 0), int32_t(0xFFFE0000u));
  EXPECT_EQ(M4AreaGetLong(tail.get(), 2), 0);
  EXPECT_EQ(M4AreaGetLong(nullptr, 0), 0);
  // A value that sits in a partly filled head and the next chunk.
  M4AreaOwner split = PartlyFilled("\x01\x02", std::string("\x03\x04", 2));
  EXPECT_EQ(M4AreaGetLong(split.get(), 0), 0x01020304);
  EXPECT_EQ(M4AreaGetInt(split.get(), 1), 0x0203);
}

TEST(AreaValues, LengthByteStrings) {
  M4AreaOwner area = AreaAt(kM4AreaChunkData - 2);
  int start = kM4AreaChunkData - 2;
  AddPstrWithLenToM4Area(area.get(), "\x05hello");
  AddPstrWithLenToM4Area(area.get(), "");  // the empty string: one zero byte
  AddHstrAsPstrToM4Area(area.get(), H(std::string(300, 'x')));
  EXPECT_EQ(M4AreaGetSize(area.get()), uint32_t(start + 6 + 1 + 256));

  hstring out;
  int next = M4AreaGetPString(area.get(), start, out);
  EXPECT_EQ(S(out), "hello");
  EXPECT_EQ(next, start + 6);
  next = M4AreaGetPString(area.get(), next, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(next, start + 7);
  char p[256];
  next = GetPstrFromArea(area.get(), next, p);
  EXPECT_EQ(uint8_t(p[0]), 255);
  EXPECT_EQ(std::string(p + 1, 255), std::string(255, 'x'));
  EXPECT_EQ(next, int(M4AreaGetSize(area.get())));
  // At the end: empty, and one past.
  EXPECT_EQ(M4AreaGetPString(area.get(), next, out), next + 1);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(GetPstrFromArea(nullptr, 3, p), 4);
  EXPECT_EQ(p[0], 0);
}

TEST(AreaValues, OverwritingNeverGrowsTheArea) {
  M4AreaOwner area(NewM4Area());
  AddToM4Area(area.get(), "abcdef", 6);
  M4AreaPutLongInt(area.get(), 0x31323334, 4);  // only "12" fits
  EXPECT_EQ(AreaContent(area.get()), "abcd12");
  M4AreaPutLongInt(area.get(), 0x41424344, 6);
  EXPECT_EQ(AreaContent(area.get()), "abcd12");
  // A placeholder in a partly filled head continues in the next chunk.
  M4AreaOwner split = PartlyFilled("xy", "zzzzz");
  M4AreaPutLongInt(split.get(), 0x41424344, 1);
  EXPECT_EQ(AreaContent(split.get()), "xABCDzz");
  EXPECT_EQ(M4AreaGetLong(split.get(), 1), 0x41424344);
  M4AreaPutLongInt(nullptr, 1, 0);
}

TEST(AreaValues, BlockReadsCopyWhatExists) {
  M4AreaOwner area = PartlyFilled("abc", "defg");
  char buf[10] = "#########";
  EXPECT_EQ(M4AreaGetBlock(area.get(), area.get(), buf, 6, 2), 5);
  EXPECT_EQ(std::string(buf, 9), "cdefg####");
  EXPECT_EQ(M4AreaGetBlock(area.get(), area.get(), buf, 4, 7), 0);
}

TEST(AreaLines, LinesAndCounts) {
  struct Case {
    std::string content;
    std::vector<std::string> lines;  // every line that exists
    int count;
  } cases[] = {
      {"a\r\nb", {"a\r", "b"}, 2},
      {"x\n", {"x", ""}, 2},
      {"", {""}, 0},
      {"a\nb\nc", {"a", "b", "c"}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    M4AreaOwner area(NewM4Area());
    AddToM4Area(area.get(), c.content.data(), int(c.content.size()));
    hstring line;
    for (size_t i = 0; i < c.lines.size(); i++) {
      EXPECT_TRUE(M4AreaGetLine(area.get(), int(i), line));
      EXPECT_EQ(S(line), c.lines[i]);
    }
    EXPECT_FALSE(M4AreaGetLine(area.get(), int(c.lines.size()), line));
    EXPECT_TRUE(line.empty());
    EXPECT_EQ(M4AreaCountLines(area.get(), 0), c.count);
  }
  M4AreaOwner three(NewM4Area());
  AddCstrToM4Area(three.get(), "a\nb\nc");
  EXPECT_EQ(M4AreaCountLines(three.get(), 1), 2);
  EXPECT_EQ(M4AreaCountLines(nullptr, 0), 0);
}

TEST(AreaLines, LinesAcrossChunksInAnyOrder) {
  // 3000 lines of varying length span several chunks.
  M4AreaOwner area = PartlyFilled("line 0\nline", " 1\n");
  std::vector<std::string> expected = {"line 0", "line 1"};
  for (int i = 2; i < 3000; i++) {
    std::string text = "line " + std::to_string(i) + std::string(size_t(i % 13), '-');
    expected.push_back(text);
    text += "\n";
    AddToM4Area(area.get(), text.data(), int(text.size()));
  }
  hstring line;
  for (int i = 0; i < 3000; i++) {
    ASSERT_TRUE(M4AreaGetLine(area.get(), i, line));
    ASSERT_EQ(S(line), expected[size_t(i)]);
  }
  for (int i : {9, 5, 2999, 0, 1500, 1501}) {
    ASSERT_TRUE(M4AreaGetLine(area.get(), i, line));
    EXPECT_EQ(S(line), expected[size_t(i)]);
  }
  EXPECT_TRUE(M4AreaGetLine(area.get(), 3000, line));  // after the last line feed
  EXPECT_FALSE(M4AreaGetLine(area.get(), 3001, line));
  EXPECT_EQ(M4AreaCountLines(area.get(), 0), 3001);
  // Overwriting empties the cache; the lines are still right.
  M4AreaPutLongInt(area.get(), 0x4C494E45, 0);  // "LINE"
  ASSERT_TRUE(M4AreaGetLine(area.get(), 1000, line));
  EXPECT_EQ(S(line), expected[1000]);
  ASSERT_TRUE(M4AreaGetLine(area.get(), 0, line));
  EXPECT_EQ(S(line), "LINE 0");

  hstring field;
  M4AreaOwner tabs(NewM4Area());
  AddCstrToM4Area(tabs.get(), "a\tb\tc\nd\te");
  GetTabTextFromM4Area(tabs.get(), 0, 2, field);
  EXPECT_EQ(S(field), "c");
  GetTabTextFromM4Area(tabs.get(), 1, 1, field);
  EXPECT_EQ(S(field), "e");
  GetTabTextFromM4Area(tabs.get(), 2, 0, field);
  EXPECT_TRUE(field.empty());
}

class AreaSearch : public testing::Test {
 protected:
  void SetUp() override { chartest::Save(); }
  void TearDown() override { chartest::Restore(); }
};

TEST_F(AreaSearch, FoldsAsciiOnlyWithTheUpperMap) {
  M4AreaOwner area(NewM4Area());
  AddCstrToM4Area(area.get(), "xxABCxx");
  chartest::UseRealTables(0);
  EXPECT_EQ(FindStringInArea(area.get(), "abc"), 2);
  EXPECT_EQ(FindStringInArea(area.get(), "Cxx"), 4);
  EXPECT_EQ(FindStringInArea(area.get(), "xxx"), -1);
  EXPECT_EQ(FindStringInArea(area.get(), "Cxxy"), -1);  // longer than what remains
  EXPECT_EQ(FindStringInArea(area.get(), ""), 0);
  EXPECT_EQ(FindStringInArea(nullptr, "a"), 0);
  chartest::UseNoTables();
  EXPECT_EQ(FindStringInArea(area.get(), "abc"), -1);
  EXPECT_EQ(FindStringInArea(area.get(), "ABC"), 2);
  // A text that starts in one chunk and ends in the next.
  M4AreaOwner split = PartlyFilled("..ne", "edle..");
  EXPECT_EQ(FindStringInArea(split.get(), "needle"), 2);
}

class AreaFiles : public testing::Test {
 protected:
  TempFolder dir;
  hstring Path(const char* name) { return H(dir.file(name)); }
};

TEST_F(AreaFiles, WritesReplaceOrAppend) {
  M4AreaOwner area(NewM4Area());
  AddCstrToM4Area(area.get(), "area text");
  hstring path = Path("a.txt");
  ASSERT_TRUE(WriteStringToFile(H("a much longer old content"), path, false));
  ASSERT_TRUE(WriteAreaToFile(area.get(), path, false));
  EXPECT_EQ(ReadWholeFile(dir.file("a.txt")), "area text");
  ASSERT_TRUE(WriteStringToFile(H("+more"), path, true));
  EXPECT_EQ(ReadWholeFile(dir.file("a.txt")), "area text+more");
  ASSERT_TRUE(WriteStringToFile(H("short"), path, false));
  EXPECT_EQ(ReadWholeFile(dir.file("a.txt")), "short");

  ASSERT_TRUE(WriteAreaToFileC(area.get(), dir.file("new.txt").c_str(), true));  // created
  EXPECT_EQ(ReadWholeFile(dir.file("new.txt")), "area text");
  std::string name = dir.file("p.txt");
  char pname[256];
  pname[0] = char(name.size());
  name.copy(pname + 1, name.size());
  ASSERT_TRUE(WriteAreaToFile(area.get(), pname, true));
  ASSERT_TRUE(WriteAreaToFile(area.get(), pname, true));
  EXPECT_EQ(ReadWholeFile(name), "area textarea text");
  M4AreaOwner empty(NewM4Area());
  ASSERT_TRUE(WriteAreaToFile(empty.get(), pname, false));
  EXPECT_EQ(ReadWholeFile(name), "");
}

TEST_F(AreaFiles, FailedOpenOrWriteIsReported) {
  M4AreaOwner area(NewM4Area());
  AddCstrToM4Area(area.get(), "data");
  hstring missing = Path("no such folder/x.txt");
  EXPECT_FALSE(WriteAreaToFile(area.get(), missing, false));
  EXPECT_FALSE(WriteStringToFile(H("data"), missing, true));
  // A full disk: every write to /dev/full fails with "no space".
  EXPECT_FALSE(WriteAreaToFile(area.get(), H("/dev/full"), true));
  EXPECT_FALSE(WriteStringToFile(H("data"), H("/dev/full"), true));
  EXPECT_FALSE(WriteAreaToFile(area.get(), -1, true));
}

TEST_F(AreaFiles, ConvertsToTheExportCodePage) {
  chartest::Save();
  chartest::UseRealTables(0);
  glExecType exec{};
  exec.exportCodePage = FindBestMapFromUtf8("ISO-8859-1");
  ASSERT_NE(exec.exportCodePage, nullptr);
  glExecType* saved = GetThreadExec();
  SetThreadExec(&exec);
  M4AreaOwner area(NewM4Area());
  AddCstrToM4Area(area.get(), "caf\xC3\xA9");
  bool ok = WriteAreaToFile(area.get(), Path("cp.txt"), false);
  bool string_ok = WriteStringToFile(H("caf\xC3\xA9"), Path("s.txt"), false);  // never converted
  SetThreadExec(saved);
  chartest::Restore();
  ASSERT_TRUE(ok);
  ASSERT_TRUE(string_ok);
  EXPECT_EQ(ReadWholeFile(dir.file("cp.txt")), "caf\xE9");
  EXPECT_EQ(ReadWholeFile(dir.file("s.txt")), "caf\xC3\xA9");
}

}  // namespace
