// The login journal "known_sessions.dat": its lines, who writes nothing,
// and a sign that cannot forge a line.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "amain/records/dbfixture.h"
#include "engine/d4loginjournal.h"
#include "server/s4reception.h"
#include "testenv.h"
#include "users/m4session.h"

namespace {

// Runs in a fresh working folder as a server.
class LoginJournal : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(getcwd(saved_, sizeof saved_), nullptr);
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    SetServesClients(true);
  }
  void TearDown() override {
    SetServesClients(false);
    EXPECT_EQ(chdir(saved_), 0);
  }
  std::string Journal() { return ReadWholeFile(dir_.file("known_sessions.dat")); }
  TempFolder dir_;
  char saved_[4096];
};

// The fields after the date and time of a line: who, then the rest.
std::string Fields(const std::string& line) {
  // who \t date \t time \t event [\t slot] \t
  size_t first = line.find('\t');
  size_t third = line.find('\t', line.find('\t', first + 1) + 1);
  return line.substr(0, first) + "|" + line.substr(third + 1);
}

TEST_F(LoginJournal, LinesOfStartsConnectionsAndUsers) {
  AddToLoginJournal(-1, true, true, false, -1);
  AddToLoginJournal(-1, true, false, true, 4242999);
  AddToLoginJournal(-1, false, false, false, 4243000);
  // A slot without a user: no line.
  AddToLoginJournal(4243001, false);
  const std::string all = Journal();
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = all.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(all.substr(at, end - at));
  ASSERT_EQ(lines.size(), 3u) << all;
  EXPECT_EQ(Fields(lines[0]), "SYSTEM|startup\t");
  EXPECT_EQ(Fields(lines[1]), "AUTOUPDATE|connect\t4242999\t");
  EXPECT_EQ(Fields(lines[2]), "SYSTEM|disconnect\t4243000\t");
  EXPECT_EQ(lines[0].size(), std::string("SYSTEM\t2026-12-14\t08:00:00\tstartup\t").size()) << lines[0];

  // A new start begins the file anew.
  AddToLoginJournal(-1, true, true, false, -1);
  EXPECT_EQ(Journal().find('\n'), Journal().size() - 1);
}

// A tab or line end in a sign would start a field or a line of its own.
TEST_F(LoginJournal, UserLinesCarryTheSignWithoutTabsOrLineEnds) {
  InitSlotTable();
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_GE(slot, 0);
  SetSlotSign(slot, "AB\tC\nD");
  AddToLoginJournal(slot, false);
  AddToLoginJournal(slot, true);
  const std::string all = Journal();
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 2) << all;
  EXPECT_EQ(Fields(all.substr(0, all.find('\n'))), "AB C D|login\t");
  EXPECT_EQ(Fields(all.substr(all.find('\n') + 1, all.size() - all.find('\n') - 2)), "AB C D|logout\t");
  (void)SetSlotUsage(slot, kSlotFree);
}

TEST_F(LoginJournal, NothingOutsideServersAndEditionsThatKeepIt) {
  SetServesClients(false);
  AddToLoginJournal(-1, true, true, false, -1);
  EXPECT_EQ(Journal(), "");
}

}  // namespace
