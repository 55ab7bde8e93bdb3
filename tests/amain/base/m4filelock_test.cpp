#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4filelock.h"
#include "base/m4thread.h"
#include "files/f4folder.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "testtext.h"
#include "winmgr/w4savefile.h"

namespace {

class InFolder {
 public:
  InFolder() {
    if (!getcwd(saved_, sizeof saved_)) saved_[0] = 0;
    EXPECT_EQ(chdir(dir_.path().c_str()), 0);
    verbosity_ = ggp->verbosity;
    ggp->verbosity = 0;
  }
  ~InFolder() {
    ggp->verbosity = verbosity_;
    EXPECT_EQ(chdir(saved_), 0);
  }
  const TempFolder& dir() const { return dir_; }
  std::string Log() const { return ReadWholeFile(dir_.file("tarno.log")); }

 private:
  TempFolder dir_;
  char saved_[4096];
  int verbosity_;
};

// Another process holding the lock until told to let go.
class LockingChild {
 public:
  explicit LockingChild(const std::string& path) {
    int up[2];
    EXPECT_EQ(pipe(up), 0);
    EXPECT_EQ(pipe(go_), 0);
    pid_ = fork();
    if (pid_ == 0) {
      int fd = open(path.c_str(), O_RDWR);
      char c = LockFD(fd) ? 'L' : 'N';
      (void)!write(up[1], &c, 1);
      (void)!read(go_[0], &c, 1);
      _exit(0);
    }
    close(up[1]);
    char c = 0;
    EXPECT_EQ(read(up[0], &c, 1), 1);
    locked_ = c == 'L';
    close(up[0]);
  }
  ~LockingChild() {
    char c = 'g';
    (void)!write(go_[1], &c, 1);
    int status;
    waitpid(pid_, &status, 0);
    close(go_[0]);
    close(go_[1]);
  }
  bool locked() const { return locked_; }

 private:
  int go_[2];
  pid_t pid_;
  bool locked_ = false;
};

TEST(FileLocks, AnotherProcessesLockIsReportedSilently) {
  InFolder f;
  std::string path = f.dir().file("data");
  std::ofstream(path) << "x";
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  {
    LockingChild other(path);
    ASSERT_TRUE(other.locked());
    EXPECT_TRUE(M4LockFile(fd));  // not taken
    EXPECT_TRUE(FileIsLocked(H(path)));
  }
  EXPECT_FALSE(FileIsLocked(H(path)));
  EXPECT_EQ(f.Log(), "");

  // Taken, and taken again through the same descriptor.
  EXPECT_FALSE(M4LockFile(fd));
  EXPECT_FALSE(M4LockFile(fd));
  // The test of FileIsLocked leaves the caller's lock in place.
  EXPECT_TRUE(FileIsLocked(H(path)));
  {
    LockingChild other(path);
    EXPECT_FALSE(other.locked());
  }
  M4UnlockFile(fd);
  {
    LockingChild other(path);
    EXPECT_TRUE(other.locked());
  }
  close(fd);
}

TEST(FileLocks, InvalidFilesAndMissingPaths) {
  InFolder f;
  EXPECT_TRUE(M4LockFile(-1));
  M4UnlockFile(-1);
  EXPECT_TRUE(FileIsLocked(H(f.dir().file("missing"))));
  std::string log = f.Log();
  EXPECT_NE(log.find("M4LockFile on invalid file"), std::string::npos);
  EXPECT_NE(log.find("M4UnlockFile on invalid file"), std::string::npos);
  EXPECT_NE(log.find("FileIsLocked, failed to open"), std::string::npos);
}

TEST(ProcessChecks, PidIsRunning) {
  EXPECT_FALSE(PidIsRunning(0));
  EXPECT_FALSE(PidIsRunning(-1));
  EXPECT_TRUE(PidIsRunning(getpid()));
  pid_t child = fork();
  if (child == 0) _exit(0);
  int status;
  waitpid(child, &status, 0);
  EXPECT_FALSE(PidIsRunning(child));
}

TEST(FileDates, CopyTimesAndSystemName) {
  TempFolder dir;
  std::string from = dir.file("from"), to = dir.file("to");
  std::ofstream(from) << "a";
  std::ofstream(to) << "b";
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, from.c_str(), times, 0), 0);
  CopyFileChangedDate(H(from), H(to));
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_atim.tv_sec, 1000000000);
  // A missing source changes nothing.
  CopyFileChangedDate(H(dir.file("missing")), H(to));
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);

  char name[256];
  M4GetOSName(name);
  EXPECT_STREQ(name, "Linux");
}

TEST(FolderListing, FoldersFirstHiddenLeftOut) {
  TempFolder dir;
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0700), 0);
  std::ofstream(dir.file("a.txt")) << "a";
  std::ofstream(dir.file(".x")) << "x";
  std::ofstream(dir.file("..odd")) << "x";
  std::vector<std::string> rows;
  FolderFileRows(dir.path().c_str(), [&](const hstring& row) { rows.push_back(S(row)); });
  // Folders first, each kind in the order the system lists them.
  ASSERT_EQ(rows.size(), 3u);
  std::vector<std::string> folders(rows.begin(), rows.begin() + 2);
  std::sort(folders.begin(), folders.end());
  EXPECT_EQ(folders, (std::vector<std::string>{"..", "<sub>"}));
  EXPECT_EQ(rows[2], "a.txt");

  rows.clear();
  FolderFileRows(dir.file("missing").c_str(), [&](const hstring& row) { rows.push_back(S(row)); });
  EXPECT_TRUE(rows.empty());

  DispFolderFiles(7, dir.path().c_str());
  EXPECT_EQ(ggp->selectionListWindow, 7);
}

TEST(SaveDialog, WithoutAWindowItCountsAsCancelled) {
  InFolder f;
  unsigned char name[256] = {5, 'a', '.', 'p', 'd', 'f'};
  char extra[8] = "junk";
  hstring choice;
  SetThreadRepCancel(0);
  EXPECT_FALSE(M4SaveFileDialog(name, extra, "pdf", choice));
  EXPECT_EQ(name[0], 0);
  EXPECT_STREQ(extra, "");
  EXPECT_TRUE(GetThreadRepCancel());
  EXPECT_NE(f.Log().find("GetThreadRepCancel() = true -- M4SaveFileDialog(): User canceled"), std::string::npos);
  SetThreadRepCancel(0);
}

TEST(SmallHelpers, RectanglesAndClose) {
  M4Rect a = {10, 10, 20, 20}, b = {15, 5, 30, 18}, out;
  UnionM4Rect(&a, &b, &out);
  EXPECT_EQ(out.top, 10);
  EXPECT_EQ(out.left, 5);
  EXPECT_EQ(out.bottom, 30);
  EXPECT_EQ(out.right, 20);

  EXPECT_EQ(debug_close(-1), -1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(debug_close(0), "");
}

}  // namespace
