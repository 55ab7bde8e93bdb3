// The login window opened by the login when no way logs in without
// asking, the reports a one-function user gets from a window's Operations
// menu, and the client's script files brought in line with their rules.
#include <filesystem>
#include <fstream>
#include <string>

#include "defs/d8regtables.h"
#include "users/m4session.h"
#include "users/u4access.h"
#include "users/u4clientlogin.h"
#include "wire/u4dictionary.h"
#include "winfixture.h"
#include "winmgr/w4find.h"
#include "winmgr/w4loginattempt.h"
#include "winmgr/w4qslfiles.h"
#include "winmgr/w4wait.h"

namespace {

constexpr const char kLoginUnits[] =
    "WINDOW LoginClass BEGIN WINDOWBEGIN(\"Login\", LoginClass, 0, \"\"); EndWindow; END;\n"
    "WINDOW SalesLClass BEGIN WINDOWBEGIN(\"Sales\", SalesLClass, 0, \"\"); "
    "SPECMENUITEM(\"CustStatRn_Print\", 80, 9); SPECMENUITEM(\"NotRegisteredRn\", 81, 9); "
    "SPECMENUITEM(\"Plain\", 82, 9); SPECMENUITEM(\"SalesRn\", 83, 9); EndWindow; END;\n";

class LoginWindowTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    std::vector<unsigned char> base, extra;
    ASSERT_EQ(CompileUnitText(exec, comp, kWinUnits, &base), "");
    ASSERT_EQ(CompileUnitText(exec, comp, kLoginUnits, &extra), "");
    LoadParts({{"qsl/win.qsl", std::string(base.begin(), base.end()), 0, 0},
               {"qsl/login.qsl", std::string(extra.begin(), extra.end()), 0, 0}});
  }
};

// Without a way to log in the window opens; a second login with the window
// open moves the focus there and opens no second one.
TEST_F(LoginWindowTest, TheLoginOpensItsWindowOnceAndAnswersFalse) {
  dictionary results;
  SetLoginAbandoned(true);
  EXPECT_FALSE(M4Login(0, "LoginClass", 0, 1, false, results));
  const int wn = WNameFind("LoginClass", CurCompileType());
  ASSERT_GT(wn, 0);
  EXPECT_FALSE(LoginAbandoned());
  const int open = OpenCount();
  SetLoginAbandoned(true);
  EXPECT_FALSE(M4Login(0, "LoginClass", 0, 1, false, results));
  EXPECT_EQ(OpenCount(), open);
  EXPECT_FALSE(LoginAbandoned());
}

// An abandoned login closes its window and logs nobody in; a company
// without users lets the login through and the window closes with it.
TEST_F(LoginWindowTest, TheLoginWindowsOkClosesOnAbandonAndOnSuccess) {
  int wn = Open("LoginClass");
  ASSERT_GT(wn, 0);
  SetLoginAbandoned(true);
  EXPECT_FALSE(HandleLoginAttempt(short(wn)));
  EXPECT_FALSE(WindowOpen(wn));
  SetLoginAbandoned(false);
  wn = Open("LoginClass");
  ASSERT_GT(wn, 0);
  EXPECT_TRUE(HandleLoginAttempt(short(wn)));
  EXPECT_FALSE(WindowOpen(wn));
}

// Only Operations-menu items whose name (up to "_") ends in "Rn" and
// names a registered report become report rows (type 4, level 8).
TEST_F(LoginWindowTest, AWindowsRegisteredReportsBecomeRowsOfTheAccessRecord) {
  RegReport("Customer statement", "CustStatVClass", "CustStatRn", "", "");
  RegReport("Sales", "SalesVClass", "SalesRn", "", "");
  SlotAccessRec access;
  int16_t counter = 2;
  AddReportsFromWindowToSingleFunc("SalesLClass", access, &counter);
  ASSERT_EQ(counter, 4);
  ASSERT_EQ(access.rows.size(), 4u);
  EXPECT_EQ(access.rows[2].name, "CustStatRn");
  EXPECT_EQ(access.rows[3].name, "SalesRn");
  for (int i : {2, 3}) {
    EXPECT_EQ(access.rows[size_t(i)].type, 4);
    EXPECT_EQ(access.rows[size_t(i)].level, 8);
  }
  // A class without a definition adds nothing.
  AddReportsFromWindowToSingleFunc("NoSuchWClass", access, &counter);
  EXPECT_EQ(counter, 4);
  ClearRegTables(nullptr);
}

// The rules buffer: a count, then name, needed, reload per entry (big
// endian).
std::string Rules(std::initializer_list<std::tuple<std::string, int, int>> entries, int count = -1) {
  std::string out;
  auto put16 = [&out](int v) {
    out += char((v >> 8) & 0xFF);
    out += char(v & 0xFF);
  };
  const int n = count >= 0 ? count : int(entries.size());
  put16(n >> 16);
  put16(n & 0xFFFF);
  for (const auto& [name, needed, reload] : entries) {
    out += char(name.size());
    out += name;
    put16(needed);
    put16(reload);
  }
  return out;
}

TEST(QslFileRules, PresentAndNeededStaysAbsentAndNotNeededIsDeletedWithItsReload) {
  namespace fs = std::filesystem;
  const fs::path folder = fs::temp_directory_path() / ("qslrules_" + std::to_string(getpid()));
  fs::create_directories(folder / "qsl");
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  std::ofstream("qsl/keep.qob") << "k";
  std::ofstream("qsl/drop.qob") << "d";
  std::vector<std::string> fetched;
  auto request = [&fetched](const std::string& name, bool needed, int index, int count) {
    // Missing needed files are "fetched" by writing them.
    if (needed && !fs::exists(name)) {
      fetched.push_back(name + " " + std::to_string(index) + "/" + std::to_string(count));
      std::ofstream(name) << "f";
      return true;
    }
    return RequestForQSLFile(name, needed, index, count);
  };
  uint8_t reload = 0;
  // Present and needed: nothing changes, the reload flag stays.
  EXPECT_FALSE(ApplyQslFileRules(Rules({{"qsl/keep.qob", 1, 2}}), &reload, request));
  EXPECT_EQ(reload, 0);
  // Present and not needed: deleted; its reload value sets the flag.
  EXPECT_TRUE(ApplyQslFileRules(Rules({{"qsl/drop.qob", 0, 2}}), &reload, request));
  EXPECT_FALSE(fs::exists("qsl/drop.qob"));
  EXPECT_EQ(reload, 1);
  // Missing and needed: fetched; absent and not needed: left alone; a
  // name leaving the folder and the entries past the buffer's end are
  // skipped; a count of 0 is no rules.
  reload = 0;
  EXPECT_TRUE(ApplyQslFileRules(
      Rules({{"qsl/new.qob", 1, 0}, {"qsl/gone.qob", 0, 1}, {"../outside.qob", 1, 1}, {"/abs.qob", 0, 1}}, 6),
      &reload, request));
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0], "qsl/new.qob 1/6");
  EXPECT_EQ(reload, 0);
  EXPECT_FALSE(fs::exists(folder.parent_path() / "outside.qob"));
  EXPECT_FALSE(ApplyQslFileRules(Rules({{"qsl/keep.qob", 0, 1}}, 0), &reload, request));
  EXPECT_TRUE(fs::exists("qsl/keep.qob"));
  EXPECT_FALSE(ApplyQslFileRules(std::string("\0\0", 2), &reload, request));
  EndWait();
  fs::current_path(saved);
  fs::remove_all(folder);
}

// Names from the server never reach outside the script folder: absolute
// paths, ".." segments, backslashes, empty segments and a link inside the
// folder that points out of it are refused with the real request, so
// neither a delete nor a download happens outside.
TEST(QslFileRules, NamesLeavingTheScriptFolderDeleteAndFetchNothing) {
  namespace fs = std::filesystem;
  const fs::path top = fs::temp_directory_path() / ("qslrefuse_" + std::to_string(getpid()));
  const fs::path folder = top / "client";
  fs::create_directories(folder / "a");
  std::ofstream(top / "victim") << "v";
  std::ofstream(top / "b") << "b";
  fs::create_directory_symlink(top, folder / "out");
  const fs::path saved = fs::current_path();
  fs::current_path(folder);
  std::vector<std::string> asked;
  auto request = [&asked](const std::string& name, bool needed, int index, int count) {
    asked.push_back(name);
    return RequestForQSLFile(name, needed, index, count);
  };
  uint8_t reload = 0;
  const std::string victim = (top / "victim").string();
  EXPECT_FALSE(ApplyQslFileRules(Rules({{"../victim", 0, 1},
                                        {victim, 0, 1},
                                        {"a/../../b", 0, 1},
                                        {"out/victim", 0, 1},
                                        {"a\\..\\..\\victim", 0, 1},
                                        {"a//x.qob", 0, 1},
                                        {"./x.qob", 0, 1},
                                        {"/etc/passwd", 1, 1},
                                        {"../x", 1, 1}}),
                                 &reload, request));
  EXPECT_TRUE(asked.empty());
  EXPECT_EQ(reload, 0);
  EXPECT_TRUE(fs::exists(top / "victim"));
  EXPECT_TRUE(fs::exists(top / "b"));
  EXPECT_FALSE(fs::exists(top / "x"));
  // A plain name inside the folder still goes through.
  std::ofstream("a/old.qob") << "o";
  EXPECT_TRUE(ApplyQslFileRules(Rules({{"a/old.qob", 0, 0}}), &reload, request));
  EXPECT_FALSE(fs::exists("a/old.qob"));
  EndWait();
  fs::current_path(saved);
  fs::remove_all(top);
}

}  // namespace
