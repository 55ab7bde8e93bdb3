// The lists of import files with their comments, read from real files
// (plain and scrambled), and the import log lines.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "amain/winmgr/winfixture.h"
#include "base/m4thread.h"
#include "impex/i4importfiles.h"
#include "impex/i4scramble.h"
#include "testenv.h"
#include "testtext.h"
#include "winmgr/w4vars.h"

namespace importfiles_test {

std::string Backup(const std::string& comment) {
  return "en=2\t\rtb\t\r\r\rformat\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\rcommentstring\t\r" + comment + "\t\r\r";
}

TEST(ImportFiles, FolderListsTxtFilesWithTheirComments) {
  TempFolder dir;
  std::string scrambled = Backup("Month end backup");
  ScrambleBytes(reinterpret_cast<uint8_t*>(scrambled.data()), int64_t(scrambled.size()), 0, 2);
  WriteFile(dir.file("b.txt"), scrambled);
  std::string plain = Backup(std::string(80, 'c'));
  plain[3] = '0';
  WriteFile(dir.file("a.TXT"), plain);
  WriteFile(dir.file("c.txt"), "no comment here\t\r");
  WriteFile(dir.file("d.dat"), Backup("not listed"));

  std::string comment;
  EXPECT_TRUE(SearchForComment(dir.file("b.txt").c_str(), &comment));
  EXPECT_EQ(comment, "Month end backup");
  EXPECT_TRUE(SearchForComment(dir.file("a.TXT").c_str(), &comment));
  EXPECT_EQ(comment, std::string(60, 'c'));  // cut to 60 bytes
  EXPECT_FALSE(SearchForComment(dir.file("c.txt").c_str(), &comment));
  EXPECT_FALSE(SearchForComment(dir.file("missing.txt").c_str(), &comment));

  ClearFileList(7);
  EXPECT_EQ(AddFolderFiles(7, dir.path().c_str(), true), 3);
  const std::vector<std::string> rows = FileListRows(7);
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].substr(0, 50), std::string(50, 'c'));
  EXPECT_EQ(rows[0].substr(62), "a.TXT");  // the name after comment and date
  EXPECT_EQ(rows[1].substr(0, 16), "Month end backup");
  EXPECT_EQ(rows[2].substr(62), "c.txt");
  ClearFileList(7);

  // A cancel stops the listing and is reset afterwards.
  SetThreadRepCancel(1);
  EXPECT_EQ(AddFolderFiles(7, dir.path().c_str(), false), 0);
  EXPECT_FALSE(GetThreadRepCancel());
  ClearFileList(7);

  char path[256] = "x";
  EXPECT_FALSE(OpenAnyFile(path));
  EXPECT_EQ(path[0], 0);
}

TEST(ImportFiles, LogLinesAreAppended) {
  TempFolder dir;
  const std::string log = dir.file("imp.log");
  DoLogText("first", log.c_str());
  DoLogText("second", log.c_str());
  const std::string text = ReadWholeFile(log);
  EXPECT_NE(text.find(" -- first\r"), std::string::npos) << text;
  EXPECT_NE(text.find(" -- second\r"), std::string::npos) << text;
  EXPECT_LT(text.find("first"), text.find("second"));
}

// The folder a window's "cdir" names is listed in place of the default
// folders.
class ImportFileWindow : public WinTest {};

TEST_F(ImportFileWindow, TheWindowsChosenFolderIsListed) {
  TempFolder dir;
  std::string plain = Backup("From the chosen folder");
  plain[3] = '0';  // not scrambled
  WriteFile(dir.file("chosen.txt"), plain);
  WriteFile(dir.file("skip.dat"), Backup("not listed"));
  const int w = Open("PlainWClass");
  ASSERT_GT(w, 0);
  PutWnCStr(short(w), "cdir", dir.path().c_str());
  ClearFileList(short(w));
  DispImportFiles(short(w));
  const std::vector<std::string> rows = FileListRows(short(w));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].substr(0, 22), "From the chosen folder");
  EXPECT_EQ(rows[0].substr(62), dir.file("chosen.txt"));
  ClearFileList(short(w));
}

}  // namespace importfiles_test
