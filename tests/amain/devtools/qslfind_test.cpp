// The source search past its row limit: the hits up to the limit, then
// one row that says more were found, whose text is exactly that.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "amain/commands/cmdfixture.h"
#include "devtools/t4qslfind.h"
#include "lists/u4strlist.h"
#include "records/m4image.h"

namespace {

class SourceSearchTest : public CmdTest {};

TEST_F(SourceSearchTest, HitsPastTheLimitEndInOneRowThatSaysSo) {
  LoadUnits(
      "WINDOW FindInFilesWClass BEGIN WINDOWBEGIN(\"Find in files\", FindInFilesWClass, 0, \"\");\n"
      "  USEVIEW(RcVc); EndWindow; END;\n");
  TempFolder dir;
  WorkingIn here(dir.path());
  std::filesystem::create_directories("qsl");
  std::string source;
  for (int i = 0; i <= kMaxSearchRows; i++) source += "// zqneedle\n";
  WriteBytes("qsl/cmd.qsl", source);
  FileDesc2* rc = NameToVc(ggp, "RcVc");
  ASSERT_NE(rc, nullptr);
  ScopedImage criteria(rc);
  F4SetStr(rc, criteria.get(), "f1", hstring().copyc("zqneedle"));
  const int w = Open("FindInFilesWClass", criteria.get());
  ASSERT_GT(w, 0);
  SearchForString(w);
  ASSERT_EQ(LM4ListLength(w), kMaxSearchRows + 1);
  unsigned char text[256], tag[256];
  ASSERT_TRUE(LM4GetCell(w, kMaxSearchRows - 1, text, tag, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]), "qsl/cmd.qsl: // zqneedle");
  ASSERT_TRUE(LM4GetCell(w, kMaxSearchRows, text, tag, nullptr));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(text + 1), text[0]), "more hits not shown");
  EXPECT_EQ(tag[0], 0);
}

}  // namespace
