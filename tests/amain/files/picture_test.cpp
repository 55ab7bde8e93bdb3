// Picture files: records unpacked into a picture set, rows reversed.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/osimages.h"
#include "base/m4alloc.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "compiler/q4comp.h"
#include "compiler/q4run.h"
#include "files/f4picture.h"
#include "testenv.h"
#include "values/m4pack.h"

namespace {

std::string Be16(int v) { return std::string{char(v >> 8), char(v)}; }
std::string Be32(uint32_t v) { return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

// One file record: id, second word, packed length and the packed picture.
std::string Record(int id, int second, const std::string& picture) {
  handle_dummy_struct* raw = M4HandleFromMem(picture.data(), int(picture.size()));
  handle_dummy_struct* packed = M4PackHandle(raw, 0, 0);
  std::string bytes(reinterpret_cast<char*>(packed), size_t(m4blocksize(packed)));
  m4free(raw);
  m4free(packed);
  return Be16(id) + Be16(second) + Be32(uint32_t(bytes.size())) + bytes;
}

std::string Load(const std::string& fileBytes) {
  TempFolder dir;
  std::string path = dir.file("p.qpf");
  std::ofstream(path, std::ios::binary) << fileBytes;
  handle_dummy_struct* set = LoadM4Pix(path.c_str());
  std::string out = set ? std::string(reinterpret_cast<char*>(set), size_t(m4blocksize(set))) : "<null>";
  m4free(set);
  return out;
}

}  // namespace

TEST(Pictures, RowsComeLastFirst) {
  std::string rowA(8, 'A'), rowB(8, 'B'), rowC(8, 'C');
  std::string set = Load(Record(7, 0x1234, Be16(2) + Be16(3) + rowA + rowB + rowC) + Be16(0));
  int32_t count = 24;
  std::string want = Be16(7) + Be16(0x1234) + std::string(reinterpret_cast<char*>(&count), 4) + Be16(2) + Be16(3) +
                     rowC + rowB + rowA + Be16(0);
  EXPECT_EQ(set, want);
}

TEST(Pictures, EmptyMissingAndDamagedFiles) {
  EXPECT_EQ(Load(Be16(0)), Be16(0));
  EXPECT_EQ(Load(""), Be16(0));
  // A record whose size disagrees with its dimensions is skipped; a record
  // cut short ends the file and keeps what came before.
  std::string good = Record(1, 0, Be16(1) + Be16(1) + "pppp");
  std::string wrong = Record(2, 0, Be16(100) + Be16(100) + "pppp");
  std::string set = Load(good + wrong + Record(3, 0, Be16(1) + Be16(1) + "qqqq").substr(0, 9));
  EXPECT_EQ(set.size(), 12u + 4u + 2u);
  EXPECT_EQ(set.substr(12, 4), "pppp");
  TempFolder dir;
  EXPECT_EQ(LoadM4Pix(dir.file("none.qpf").c_str()), nullptr);
}

// A picture file run as a start-up file becomes the program's picture set,
// which the look-ups of pictures by number read while no table is
// installed: its rows top first.
TEST(Pictures, ARunPictureFileServesThePicturesByNumber) {
  OSPictureEntry e;
  ASSERT_FALSE(OSFindPicture(29999, 0, &e));
  TempFolder dir;
  const std::string path = dir.file("run.qpf");
  std::ofstream(path, std::ios::binary) << Record(29999, 0, Be16(1) + Be16(2) + "lowr" + "topr") + Be16(0);
  ASSERT_NE(GetThreadComp(), nullptr);
  Exec_3File(path.c_str(), GetThreadExec());
  ASSERT_TRUE(OSFindPicture(29999, 0, &e));
  EXPECT_EQ(e.width, 1);
  EXPECT_EQ(e.height, 2);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.pixels), 8), "toprlowr");
  EXPECT_FALSE(OSFindPicture(29998, 0, &e));
}
