// The ".qa" archive format: round trips, hostile archives and the client
// filter.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "base/hstring.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "base/m4hand.h"
#include "base/m4thread.h"
#include "files/f4archive.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"

namespace fs = std::filesystem;

namespace {

// Every regular file under root, relative path to content.
std::map<std::string, std::string> Tree(const std::string& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files[fs::relative(entry.path(), root).string()] = ReadWholeFile(entry.path());
  }
  return files;
}

std::string Binary(size_t n, unsigned seed) {
  std::mt19937 random(seed);
  std::string s(n, 0);
  for (char& c : s) c = char(random() & 0x0F);  // compressible
  return s;
}

std::string Archive(const std::string& source, const std::string& path, const char* name = "objs") {
  ArchiveOutput out = M4BeginArchiveToFile(path.c_str());
  M4AddArchiveDir(out, name, source.c_str());
  M4EndArchive(out);
  return ReadWholeFile(path);
}

// Builds archive bytes by hand.
struct Bytes {
  std::string s;
  Bytes& tag(char t) { return s.push_back(t), *this; }
  Bytes& name(const std::string& n) { return s.push_back(char(n.size())), s += n, *this; }
  Bytes& be32(uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(char(v >> shift));
    return *this;
  }
  Bytes& plainFile(const std::string& n, const std::string& content, uint16_t mode = 0100644) {
    tag('P').tag('F').name(n);
    s.push_back(char(mode >> 8));
    s.push_back(char(mode));
    be32(0).be32(0).be32(uint32_t(content.size()));
    s += content;
    return be32(0);
  }
};

class Folders {
 public:
  Folders() { fs::create_directories(target()); }
  std::string src(const std::string& n = "") const { return base_.file("src/" + n); }
  std::string target() const { return base_.file("out/"); }
  std::string archive() const { return base_.file("a.qa"); }
  const TempFolder& base() const { return base_; }

 private:
  TempFolder base_;
};

}  // namespace

TEST(Archive, FolderTreeRoundTripsByteForByte) {
  Folders f;
  WriteFile(f.src("a.bin"), Binary(100000, 1));
  WriteFile(f.src("empty"), "");
  WriteFile(f.src("sub/deeper/text.txt"), "hello\r\nworld");
  WriteFile(f.src(".hidden"), "left out");
  chmod(f.src("a.bin").c_str(), 0750);
  std::string bytes = Archive(f.src(), f.archive());
  EXPECT_EQ(bytes.substr(0, 7), std::string("V\x02" "D\x04objs", 7));
  EXPECT_EQ(bytes.substr(bytes.size() - 2), "XX");
  EXPECT_TRUE(F4RestoreArchive(H(f.target()), H(f.archive())));
  auto want = Tree(f.src());
  want.erase(".hidden");
  EXPECT_EQ(Tree(f.target() + "objs"), want);
  struct stat st;
  stat((f.target() + "objs/a.bin").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0750u);
}

TEST(Archive, AreaArchiveAndDotEntryName) {
  Folders f;
  WriteFile(f.src("x.txt"), "x content");
  m4area* area = NewM4Area();
  ArchiveOutput out = M4BeginArchiveToArea(area);
  M4AddArchiveDir(out, ".", f.src().c_str());
  M4EndArchive(out);
  hstring stored;
  M4AreaToHStr(area, stored);
  // "V", 1, then the file at the top level: no "D" and no "X" of a folder.
  EXPECT_EQ(std::string(stored.data(), 3), std::string("V\x01" "F", 3));
  EXPECT_TRUE(RestoreArchiveFromArea(H(f.target()), area));
  FreeM4Area(area);
  EXPECT_EQ(ReadWholeFile(f.target() + "x.txt"), "x content");
}

TEST(Archive, LargeFileContinuesInAppendEntries) {
  Folders f;
  std::string big = Binary(32000001, 7);
  WriteFile(f.src("big"), big);
  SetThreadPlainArchiveFlag(1);  // plain keeps the test fast
  std::string bytes = Archive(f.src(), f.archive(), "");
  SetThreadPlainArchiveFlag(0);
  // P F big <fields> <32,000,000 bytes> <fork> P A big <1 byte> X
  size_t append = 2 + 1 + 1 + 1 + 3 + 10 + 4 + 32000000 + 4;
  EXPECT_EQ(bytes.substr(append, 6), std::string("PA\x03" "big", 6));
  EXPECT_EQ(bytes.size(), append + 6 + 4 + 1 + 1);
  EXPECT_TRUE(F4RestoreArchive(H(f.target()), H(f.archive())));
  EXPECT_TRUE(ReadWholeFile(f.target() + "big") == big);
}

TEST(Archive, HeaderlessArchiveAndFolderPartsOfNames) {
  Folders f;
  Bytes b;
  b.plainFile("x/y/z.txt", "zed").tag('X');
  WriteFile(f.archive(), b.s);
  F4RestoreArchive(H(f.target()), H(f.archive()));
  EXPECT_EQ(ReadWholeFile(f.target() + "z.txt"), "zed");
}

TEST(Archive, HostileNamesModesAndLinksStayInsideTheTarget) {
  Folders f;
  WriteFile(f.base().file("outside.txt"), "original");
  fs::create_symlink(f.base().file("outside.txt"), f.target() + "link.txt");
  Bytes b;
  b.tag('V').s.push_back(2);
  b.plainFile("..", "dots")
      .plainFile("a\\..", "dots")
      .plainFile("/abs/outside.txt", "abs")
      .plainFile("link.txt", "through the link")
      .plainFile("setuid", "s", 0104777);
  b.tag('D').name("..").plainFile("inner.txt", "escaped").tag('X');
  b.tag('X');
  WriteFile(f.archive(), b.s);
  mode_t savedMask = umask(022);
  F4RestoreArchive(H(f.target()), H(f.archive()));
  umask(savedMask);
  EXPECT_EQ(ReadWholeFile(f.base().file("outside.txt")), "original");
  EXPECT_FALSE(fs::exists(f.base().file("inner.txt")));
  EXPECT_FALSE(fs::exists(f.base().file("dots")));
  EXPECT_EQ(ReadWholeFile(f.target() + "outside.txt"), "abs");
  EXPECT_EQ(ReadWholeFile(f.target() + "link.txt"), "through the link");
  EXPECT_FALSE(fs::is_symlink(f.target() + "link.txt"));
  struct stat st;
  ASSERT_EQ(stat((f.target() + "setuid").c_str(), &st), 0);
  // No set-id bits, and the umask applies: never writable by anyone.
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

// The program's --extract-qa: the files with their bits through the umask,
// exit status 0; a missing archive is a failure.
TEST(Archive, ExtractOptionOfTheProgram) {
  Folders f;
  Bytes b;
  b.tag('V').s.push_back(2);
  b.plainFile("open.txt", "for all", 0100777).plainFile("own.txt", "mine", 0100600).tag('X');
  WriteFile(f.archive(), b.s);
  TempFolder data;
  mode_t savedMask = umask(027);
  RunResult run = RunTarno(data.path(), {"--workdir", data.path(), "--extract-qa", f.archive(), f.target()});
  umask(savedMask);
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadWholeFile(f.target() + "open.txt"), "for all");
  struct stat st;
  ASSERT_EQ(stat((f.target() + "open.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  ASSERT_EQ(stat((f.target() + "own.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  RunResult missing = RunTarno(data.path(), {"--workdir", data.path(), "--extract-qa", f.archive() + "x", f.target()});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(ReadWholeFile(data.file("tarno.log")).find("archive extraction failed"), std::string::npos);
}

TEST(Archive, DamagedArchivesEndWithALoggedError) {
  Folders f;
  WriteFile(f.src("one.txt"), Binary(5000, 3));
  WriteFile(f.src("two/t.txt"), Binary(3000, 4));
  std::string good = Archive(f.src(), f.archive());
  // A length past the end, a truncation, and random byte flips: none may
  // crash, write outside the target or loop.
  Bytes huge;
  huge.tag('F').name("h").be32(0).be32(0).s += std::string("\0\0", 2);
  huge.be32(0x7FFFFFF0);
  std::vector<std::string> damaged = {huge.s, good.substr(0, good.size() / 2), std::string(300, 'D')};
  std::mt19937 random(42);
  for (int i = 0; i < 150; i++) {
    std::string bad = good;
    for (int k = 0; k < 3; k++) bad[random() % bad.size()] = char(random());
    damaged.push_back(bad);
  }
  for (const std::string& bytes : damaged) {
    WriteFile(f.archive(), bytes);
    EXPECT_TRUE(F4RestoreArchive(H(f.target()), H(f.archive())));
  }
  for (const auto& entry : fs::directory_iterator(f.base().path())) {
    std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "src" || name == "out" || name == "a.qa") << name;
  }
}

TEST(Archive, FilterReplacesFilesTheClientHolds) {
  Folders f;
  WriteFile(f.src("held.txt"), "the client has this");
  WriteFile(f.src("new.txt"), "the client lacks this");
  SetThreadPlainArchiveFlag(1);
  Archive(f.src(), f.archive());
  SetThreadPlainArchiveFlag(0);
  unsigned char digest[20];
  std::string held = "the client has this";
  SHA1(reinterpret_cast<const unsigned char*>(held.data()), held.size(), digest);
  Bytes map;
  map.tag('V').s.push_back(1);
  map.tag('D').name("objs").tag('F').name("held.txt");
  map.s.push_back(20);
  map.s.append(reinterpret_cast<char*>(digest), 20);
  map.tag('X');
  handle_dummy_struct* h = M4HandleFromMem(map.s.data(), int(map.s.size()));
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(f.base().path().c_str()), 0);
  hstring outName;
  EXPECT_TRUE(FilterQaWithMap(H(f.archive()), h, outName));
  ASSERT_EQ(chdir(saved), 0);
  m4free(h);
  std::string filtered = ReadWholeFile(f.base().file("res.qa"));
  std::string shared = std::string("S\x08held.txt", 10) + std::string(reinterpret_cast<char*>(digest), 20);
  EXPECT_NE(filtered.find(shared), std::string::npos);
  EXPECT_EQ(filtered.find("the client has this"), std::string::npos);
  EXPECT_NE(filtered.find(std::string("PF\x07new.txt", 10)), std::string::npos);
  // The client restores the shared file from its own copy.
  WriteFile(f.base().file("local/held.txt"), held);
  SetArchiveLocalFile(digest, H(f.base().file("local/held.txt")));
  EXPECT_TRUE(F4RestoreArchive(H(f.target()), H(f.base().file("res.qa"))));
  EXPECT_EQ(ReadWholeFile(f.target() + "objs/held.txt"), held);
  EXPECT_EQ(ReadWholeFile(f.target() + "objs/new.txt"), "the client lacks this");
}
