// The clipboard without a desktop: the activity paste's steps with their
// cuts at character boundaries, saving and restoring, the report row copy
// and the report file written in place of a spreadsheet paste.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/osclipboard.h"
#include "platform/osdesktop.h"
#include "testenv.h"

namespace {

std::string Steps(const std::string& text, size_t max = 20000) {
  std::string out;
  for (const ActivityPasteStep& s : ActivityPasteSteps(text, max)) {
    if (!out.empty()) out += "|";
    out += s.moveDown ? std::string("v") : "[" + s.text + "]";
  }
  return out;
}

TEST(ActivityPaste, LinesPiecesAndCharacterBoundaries) {
  EXPECT_EQ(Steps("a\nb\n"), "[a]|v|[b]|v");
  EXPECT_EQ(Steps("a\r\nb"), "[a]|v|[ ]|v|[b]");
  EXPECT_EQ(Steps("one"), "[one]");
  const std::vector<ActivityPasteStep> pieces = ActivityPasteSteps(std::string(250, 'x'));
  ASSERT_EQ(pieces.size(), 3u);
  EXPECT_EQ(pieces[0].text.size(), 100u);
  EXPECT_EQ(pieces[1].text.size(), 100u);
  EXPECT_EQ(pieces[2].text.size(), 50u);
  // Pieces count characters: 150 two-byte characters in 100 and 50.
  std::string wide;
  for (int i = 0; i < 150; i++) wide += "\xC3\xA9";
  const std::vector<ActivityPasteStep> widePieces = ActivityPasteSteps(wide);
  ASSERT_EQ(widePieces.size(), 2u);
  EXPECT_EQ(widePieces[0].text.size(), 200u);
  // A line of 200 "é" (400 bytes) is cut to 254 bytes, not inside one.
  std::string longLine;
  for (int i = 0; i < 200; i++) longLine += "\xC3\xA9";
  const std::vector<ActivityPasteStep> cut = ActivityPasteSteps(longLine + "\n");
  ASSERT_EQ(cut.size(), 2u);
  EXPECT_EQ(cut[0].text.size(), 254u);
  // The whole text's 20000-byte cut keeps whole characters too.
  const std::vector<ActivityPasteStep> whole = ActivityPasteSteps("ab\xE2\x82\xAC", 4);
  ASSERT_EQ(whole.size(), 1u);
  EXPECT_EQ(whole[0].text, "ab");
}

TEST(Clipboard, SaveRestoreRowCopyAndReportFile) {
  HeadlessDesktopReset();
  PutM4Scrap(3, "abc");
  EXPECT_EQ(GetM4Scrap(), "abc");
  const OSPasteboardItems kept = OSPasteboardSave();
  const unsigned char row[] = "\x05" "12\t34";
  DoRepWCopy(1, row);
  EXPECT_EQ(GetM4Scrap(), "12\t34\r");
  OSPasteboardRestore(kept);
  EXPECT_EQ(GetM4Scrap(), "abc");

  TempFolder dir;
  const std::string folder = dir.file("tmp");
  const std::string first = WriteReportTsv(folder, "a\tb\n");
  const std::string second = WriteReportTsv(folder, "c\n");
  ASSERT_FALSE(first.empty());
  EXPECT_NE(first, second) << "an existing file is never reused";
  struct stat st {};
  ASSERT_EQ(stat(first.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::ifstream in(first);
  std::stringstream body;
  body << in.rdbuf();
  EXPECT_EQ(body.str(), "a\tb\n");
  EXPECT_EQ(GetM4Scrap(), "abc");
}

}  // namespace
