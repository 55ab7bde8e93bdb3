// The file layer: files by number and by name, folders, lines, paths,
// numbered names, temporary files and file parts.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "engine/d4file.h"
#include "files/f4areafile.h"
#include "files/f4file.h"
#include "files/f4folder.h"
#include "files/f4lines.h"
#include "files/f4name.h"
#include "files/f4path.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"
#include "values/m4val.h"

namespace {

using testtext::P;

// Runs the test body with the working folder moved into a fresh folder.
class InFolder {
 public:
  InFolder() {
    if (!getcwd(saved_, sizeof saved_)) saved_[0] = 0;
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
  }
  ~InFolder() { EXPECT_EQ(chdir(saved_), 0); }
  const TempFolder& dir() const { return dir_; }

 private:
  TempFolder dir_;
  char saved_[4096];
};

}  // namespace

TEST(FileHandles, OpenFlags) {
  TempFolder dir;
  std::string path = dir.file("a.txt");
  WriteFile(path, "abcd");
  int file = 5;
  EXPECT_EQ(F4OpenLocal(P(path), &file, F4FILE_EXCLUSIVE), 1);
  EXPECT_EQ(file, -1);
  EXPECT_EQ(F4OpenLocal(P(path), &file, F4FILE_CREATE | F4FILE_EXCLUSIVE), 1);
  // 35 acts as 3: read and write.
  ASSERT_EQ(F4OpenLocal(P(path), &file, 35), 0);
  EXPECT_EQ(F4Write(file, "xy", 2), 0);
  F4Close(file);
  EXPECT_EQ(ReadWholeFile(path), "xycd");
}

TEST(FileHandles, ShortReadsAndWritesToNoFile) {
  TempFolder dir;
  std::string path = dir.file("four");
  WriteFile(path, "1234");
  int file;
  ASSERT_EQ(F4OpenLocal(P(path), &file, F4FILE_READ), 0);
  char buffer[10];
  int count = 10;
  EXPECT_EQ(F4Read(file, &count, buffer), -39);
  EXPECT_EQ(count, 4);
  F4Rewind(file);
  hstring text;
  text.copyc("old");
  EXPECT_EQ(F4Read(file, 10, text), -39);
  EXPECT_TRUE(text.empty());
  EXPECT_EQ(F4ReadPos(file, buffer, 100, 2), 1) << "nothing comes past the end";
  EXPECT_EQ(F4ReadPos(file, buffer, 2, 5), -39);
  EXPECT_EQ(F4GetEof(file), 4);
  F4Close(file);
  EXPECT_EQ(F4Write(-1, "", 0), 0);
  EXPECT_EQ(F4Write(-1, "12345", 5), EBADF);
}

TEST(FileHandles, CreateRefusesTheOpenDatabaseFile) {
  TempFolder dir;
  std::string db = dir.file("TARNO.QDB");
  WriteFile(db, "database");
  D4FileCreate(P(db));
  int file;
  EXPECT_EQ(F4Create(P(db), &file, F4FILE_TRUNCATE, 0, 0), -1);
  EXPECT_EQ(file, -1);
  D4FileClose();
  EXPECT_EQ(ReadWholeFile(db), "database");
}

TEST(FileHandles, ListingSkipsHiddenNamesButNotDotDot) {
  TempFolder dir;
  WriteFile(dir.file("plain"), "");
  WriteFile(dir.file(".hidden"), "");
  WriteFile(dir.file("..twodots"), "");
  void* listing = M4OpenDir(P(dir.path()));
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  unsigned char name[256];
  while (M4GetNextFromDir(listing, name, false)) names.emplace_back(reinterpret_cast<char*>(name + 1), name[0]);
  EXPECT_EQ(name[0], 0);
  M4CloseDir(listing);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"..", "..twodots", "plain"}));
}

TEST(FileHandles, MetaRestoresModeBitsOnlyAndRecursiveDelete) {
  TempFolder dir;
  std::string path = dir.file("m");
  WriteFile(path, "x");
  chmod(path.c_str(), 0640);
  int file;
  ASSERT_EQ(F4OpenLocal(P(path), &file, F4FILE_READ | F4FILE_WRITE), 0);
  FileMeta meta;
  GetFileMeta(file, &meta);
  EXPECT_GE(meta.year, 2020);
  EXPECT_LE(meta.month, 11);
  F4SetPermissions(file, 0600);
  PutFileMeta(file, &meta);
  F4Close(file);
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(F4DeleteRecursive(P(path)), 0);
  mkdir(dir.file("t").c_str(), 0700);
  mkdir(dir.file("t/u").c_str(), 0700);
  WriteFile(dir.file("t/u/.DS_Store"), "");
  WriteFile(dir.file("t/u/f"), "");
  EXPECT_EQ(F4DeleteRecursive(P(dir.file("t"))), 0);
  EXPECT_FALSE(F4FileExists(P(dir.file("t"))));
}

TEST(FileHandles, MappingsAndDeferredUnmap) {
  TempFolder dir;
  WriteFile(dir.file("map"), "mapped bytes");
  WriteFile(dir.file("empty"), "");
  handle_dummy_struct* slot = nullptr;
  int length = 0;
  const void* p = MapFileP(P(dir.file("map")), &slot, &length);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(length, 12);
  EXPECT_EQ(std::memcmp(p, "mapped bytes", 12), 0);
  EXPECT_EQ(MapFileP(P(dir.file("empty")), &slot, &length), nullptr);
  p = MapFileP(P(dir.file("map")), &slot, &length);
  static bool busy = true;
  F4SetReportsBusyTest([] { return busy; });
  int before = PendingUnmapCount();
  UnmapFileOnIdle(p, &slot);
  DoUnmapFilesOnIdle();
  EXPECT_EQ(PendingUnmapCount(), before + 1) << "kept while reports run";
  busy = false;
  DoUnmapFilesOnIdle();
  EXPECT_EQ(PendingUnmapCount(), 0);
  F4SetReportsBusyTest(nullptr);
}

TEST(FilesByName, SizesCopiesAndRenames) {
  TempFolder dir;
  EXPECT_EQ(F4Size(H(dir.file("missing"))), -1);
  EXPECT_EQ(F4Size64(H(dir.file("missing"))), -1);
  WriteFile(dir.file("ten"), "0123456789");
  WriteFile(dir.file("twenty"), "abcdefghijklmnopqrst");
  F4Copy(H(dir.file("ten")), H(dir.file("twenty")), 0);
  EXPECT_EQ(ReadWholeFile(dir.file("twenty")), "0123456789klmnopqrst");
  F4Copy(H(dir.file("ten")), H(dir.file("twenty")), F4COPY_TRUNCATE);
  EXPECT_EQ(ReadWholeFile(dir.file("twenty")), "0123456789");
  EXPECT_EQ(M4RenameFile(P(dir.file("ten")), P(dir.file("twenty"))), 2);
  EXPECT_EQ(M4RenameFile(P(dir.file("none")), P(dir.file("x"))), 1);
  EXPECT_EQ(M4RenameFile(P(dir.file("ten")), P(dir.file("moved"))), 0);
  EXPECT_EQ(ReadWholeFile(dir.file("moved")), "0123456789");
}

TEST(FilesByName, FolderCopyLeavesHiddenEntriesOut) {
  TempFolder dir;
  std::string src = dir.file("src");
  F4CreateDirHierarchyC((src + "/sub/x.txt").c_str());
  WriteFile(src + "/sub/x.txt", "x");
  WriteFile(src + "/.DS_Store", "junk");
  WriteFile(src + "/.secret", "s");
  WriteFile(src + "\\odd", "backslash");  // a name holding a backslash
  F4Copy(H(src), H(dir.file("dst")), 0);
  EXPECT_EQ(ReadWholeFile(dir.file("dst/sub/x.txt")), "x");
  EXPECT_FALSE(F4FileExistsC(dir.file("dst/.DS_Store").c_str()));
  EXPECT_FALSE(F4FileExistsC(dir.file("dst/.secret").c_str()));
  EXPECT_EQ(M4CountFilesInDir(H(src), true, true, nullptr), 1);
  EXPECT_EQ(M4CountFilesInDir(H(src), false, false, "s"), 0);
  EXPECT_EQ(M4CountFilesInDir(H(src), false, true, "SU"), 1);
}

TEST(FilesByName, DirHierarchyCreatesOnlyFolders) {
  InFolder in;
  F4CreateDirHierarchyC("a/b/c.txt");
  struct stat st;
  EXPECT_EQ(stat("a/b", &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_NE(stat("a/b/c.txt", &st), 0);
}

TEST(FilesByName, ReadLines) {
  TempFolder dir;
  WriteFile(dir.file("lines"), "ab\rcd");
  WriteFile(dir.file("one"), "x");
  int file = F4OpenC(dir.file("lines").c_str(), F4FILE_READ);
  char buffer[100];
  std::vector<std::string> lines;
  while (F4ReadCLine(ggp, file, buffer, sizeof buffer)) lines.emplace_back(buffer);
  F4Close(file);
  EXPECT_EQ(lines, (std::vector<std::string>{"ab", "cd"}));
  file = F4OpenC(dir.file("one").c_str(), F4FILE_READ);
  EXPECT_FALSE(F4ReadCLine(ggp, file, buffer, sizeof buffer));
  F4Close(file);
  EXPECT_FALSE(F4ReadCLine(ggp, -1, buffer, sizeof buffer));
}

TEST(FilesByName, WriteLinesAndLoadWhole) {
  TempFolder dir;
  std::string path = dir.file("w");
  WriteStringToFile(path.c_str(), H("start"), 0);
  int file = F4OpenC(path.c_str(), F4FILE_READ | F4FILE_WRITE);
  F4SetPos(file, uint64_t(F4GetEof(file)));
  EXPECT_EQ(F4WriteSLn(file, H("one")), 0);
  F4WriteCLn(file, "two");
  F4Close(file);
  EXPECT_EQ(ReadWholeFile(path), "startone\rtwo\r");
  handle_dummy_struct* h = nullptr;
  char* data = static_cast<char*>(Load_file2(path.c_str(), &h, false, false));
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(m4blocksize(h), 14);
  EXPECT_STREQ(data, "startone\rtwo\r");
  m4free(h);
  EXPECT_EQ(Load_file2(dir.file("none").c_str(), &h, false, false), nullptr);
  hstring part;
  EXPECT_TRUE(LoadFileAsString(H(path), part, 5, 3));
  EXPECT_EQ(Str(part), "one");
  // A whole file past what a text holds (a sparse 3 GiB file) is refused
  // with its reason logged, not read cut to a wrapped size.
  const std::string big = dir.file("big");
  {
    std::FILE* f = std::fopen(big.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(ftruncate(fileno(f), off_t(3) << 30), 0);
    std::fclose(f);
  }
  LogCapture log;
  hstring whole;
  whole.copyc("kept");
  EXPECT_FALSE(LoadFileAsString(H(big), whole, 0, -1));
  EXPECT_EQ(log.count("too large to read into memory (3221225472 bytes)"), 1) << log.text();
}

TEST(FilePaths, Arithmetic) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
  };
  const Case cases[] = {
      {"a/b/", "b", "a"},      {"///", "/", "."}, {"c:\\x\\y.txt", "y.txt", "c:\\x"},
      {"x", "x", "."},         {"/a", "a", "/"},  {"a//b", "b", "a/"},
      {"", "", "."},
  };
  for (const Case& c : cases) {
    hstring base, folder;
    BaseName(H(c.path), base);
    DirName(H(c.path), folder);
    EXPECT_EQ(Str(base), c.base) << c.path;
    EXPECT_EQ(Str(folder), c.dir) << c.path;
  }
  hstring name;
  GetFileFromPath(H("a\\b/c"), name);
  EXPECT_EQ(Str(name), "c");
  GetFileFromPath(H("abc"), name);
  EXPECT_EQ(Str(name), "abc");
  hstring path = H("dir/file.txt");
  RemovePathComponent(path);
  EXPECT_EQ(Str(path), "dir/");
  AddPathComponent(path, "more");
  EXPECT_EQ(Str(path), "dir/more");
  hstring local;
  FileNameToLocal(H("a\\b\\c"), local);
  EXPECT_EQ(Str(local), "a/b/c");
}

TEST(FileNames, NumberedNamesAndTemporaryFiles) {
  InFolder in;
  mkdir("tmp", 0700);
  hstring name;
  GenerateFileName("tmp/", name, "x", ".dat", nullptr, false);
  EXPECT_EQ(Str(name), "tmp/x0.dat");
  WriteFile("tmp/x0.dat", "");
  GenerateFileName("tmp", name, "some/where/x", ".dat", nullptr, false);
  EXPECT_EQ(Str(name), "tmp/x1.dat");
  mkdir("old_logs", 0700);
  WriteFile("old_logs/a.log0.bz2", "");
  GenerateFileName("old_logs/", name, "a.log", "", ".bz2", false);
  EXPECT_EQ(Str(name), "old_logs/a.log1");
  WriteFile("tmp/.h0.x", "");
  GenerateFileName("tmp", name, "h", ".x", nullptr, true);
  EXPECT_EQ(Str(name), "tmp/h1.x");

  hstring first, second;
  int file = -1;
  CreateTempFile("archive", ".qa", first, &file);
  CreateTempFile("archive", ".qa", second, nullptr);
  EXPECT_TRUE(F4IsValid(file));
  F4Close(file);
  EXPECT_EQ(Str(first), "tmp/archive0.qa");
  EXPECT_EQ(Str(second), "tmp/archive1.qa");

  unsigned char relative[256] = {3, 'o', 'l', 'd'};
  EXPECT_FALSE(MakeRelativePath(P("/elsewhere/file"), relative));
  EXPECT_EQ(relative[0], 3);
  unsigned char cur[256];
  GetM4CurPath(cur);
  std::string inside = std::string(reinterpret_cast<char*>(cur + 1), cur[0]) + "tmp/f";
  EXPECT_TRUE(MakeRelativePath(P(inside), relative));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(relative + 1), relative[0]), "tmp/f");
}

TEST(FileNames, DigestsAndWholeFiles) {
  TempFolder dir;
  WriteFile(dir.file("empty"), "");
  WriteFile(dir.file("abc"), "abc");
  unsigned char digest[17];
  ASSERT_TRUE(F4GetFileMD5(P(dir.file("empty")), digest));
  EXPECT_EQ(digest[0], 16);
  const unsigned char kEmpty[] = {0xd4, 0x1d, 0x8c, 0xd9, 0x8f, 0x00, 0xb2, 0x04,
                                  0xe9, 0x80, 0x09, 0x98, 0xec, 0xf8, 0x42, 0x7e};
  EXPECT_EQ(std::memcmp(digest + 1, kEmpty, 16), 0);
  ASSERT_TRUE(F4GetFileMD5(P(dir.file("abc")), digest));
  EXPECT_EQ(digest[1], 0x90);  // 900150983cd24fb0...
  EXPECT_FALSE(F4GetFileMD5(P(dir.file("none")), digest));
  handle_dummy_struct* h = reinterpret_cast<handle_dummy_struct*>(1);
  EXPECT_EQ(LoadFileAsHandle(P(dir.file("empty")), &h, 0), nullptr);
  EXPECT_EQ(h, nullptr);
  ASSERT_NE(LoadFileAsHandle(P(dir.file("abc")), &h, 0), nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(h), size_t(m4blocksize(h))), "abc");
  m4free(h);
}

TEST(FileNames, FilePartsAndAreas) {
  TempFolder dir;
  std::string hundred;
  for (int i = 0; i < 100; i++) hundred.push_back(char('A' + i % 26));
  WriteFile(dir.file("h"), hundred);
  m4area* area = NewM4Area();
  m4val offset;
  SetM4Val(&offset, 10.0);
  AppendFilePartToArea(H(dir.file("h")), offset, -1, area);
  hstring got;
  M4AreaToHStr(area, got);
  EXPECT_EQ(Str(got), hundred.substr(10));
  LoadFileToArea(H(dir.file("h")), 95, 50, area);
  M4AreaToHStr(area, got);
  EXPECT_EQ(Str(got), hundred.substr(95));
  AppendAreaToFile(H(dir.file("missing")), area);
  EXPECT_FALSE(F4FileExistsC(dir.file("missing").c_str()));
  AppendAreaToFile(H(dir.file("h")), area);
  EXPECT_EQ(ReadWholeFile(dir.file("h")), hundred + hundred.substr(95));
  FreeM4Area(area);
}
