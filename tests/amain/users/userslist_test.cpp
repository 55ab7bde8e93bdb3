// The users list, unregistering a connection's sessions, the log-off of
// every client and the client identities, on the session-slot table
// alone (no database: logout records are not written).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/hstring.h"
#include "base/m4thread.h"
#include "records/m4companies.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "users/u4logoff.h"
#include "users/u4userslist.h"
#include "wire/c4kinds.h"

namespace {

std::vector<std::pair<socket_ref, int16_t>> g_sent;
void Capture(socket_ref socket, int16_t kind, const hstring&) { g_sent.emplace_back(socket, kind); }

class UsersList : public ::testing::Test {
 protected:
  void SetUp() override {
    InitSlotTable();
    SetSeveralSessionsPerMachine(false);
    g_sent.clear();
    SetServerMessageSender(Capture);
  }
  void TearDown() override {
    SetServerMessageSender(nullptr);
    SetSeveralSessionsPerMachine(false);
    SetThreadSlotno(-1);
    InitSlotTable();
  }
  // A logged-in session of the user from the machine over the socket.
  m4_slot_id Session(const char* user, const char* ip, socket_ref socket, int16_t company = 1) {
    const m4_slot_id slot = OpenSession(user, socket);
    SetSlotMachineIPC(slot, ip);
    SetSlotCompany(slot, company);
    return slot;
  }
  // The rows as user@machine, sorted (the table has no order).
  static std::vector<std::string> Users(const std::vector<UsersListRow>& list) {
    std::vector<std::string> out;
    for (const UsersListRow& row : list) out.push_back(row.userCode + "@" + row.machineIP);
    std::sort(out.begin(), out.end());
    return out;
  }
  static std::vector<std::string> Machines(const std::vector<UsersListRow>& list) {
    std::vector<std::string> out;
    for (const UsersListRow& row : list) out.push_back(row.machineIP);
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(UsersList, OneRowPerMachineWithoutHiddenOrOwnSessions) {
  Session("JD", "10.0.0.5", 11);
  Session("AB", "10.0.0.5", 12);  // same machine: no second row
  Session("CD", "10.0.0.6", 13);
  Session("$MASTER", "10.0.0.7", 14);
  Session("*GATE*", "10.0.0.8", 15);
  Session("EF", "", 16);           // no address: not listed
  Session("OWN", "10.0.0.9", 17);  // the asker's own connection
  EXPECT_EQ(Machines(BuildUsersListAndUnregisterMip("", 1, 17)),
            (std::vector<std::string>{"10.0.0.5", "10.0.0.6"}));
  SetSeveralSessionsPerMachine(true);
  EXPECT_EQ(Users(BuildUsersListAndUnregisterMip("", 1, 17)),
            (std::vector<std::string>{"AB@10.0.0.5", "CD@10.0.0.6", "JD@10.0.0.5"}));
  // A row already there is never added twice.
  std::vector<UsersListRow> list;
  UsersListRow row{"10.0.0.5", true, 0, "JD", 11};
  AddToUsersList(list, row);
  AddToUsersList(list, row);
  EXPECT_EQ(list.size(), 1u);
}

TEST_F(UsersList, AReconnectingMachineLosesItsOlderSessionsInThatCompany) {
  const m4_slot_id old1 = Session("JD", "10.0.0.5", 11);
  const m4_slot_id old2 = Session("JD", "10.0.0.5", 11);  // same connection, second session
  const m4_slot_id otherCompany = Session("JD", "10.0.0.5", 12, 2);
  const m4_slot_id otherMachine = Session("AB", "10.0.0.6", 13);
  const m4_slot_id fresh = Session("JD", "10.0.0.5", 20);
  EXPECT_EQ(Users(BuildUsersListAndUnregisterMip("10.0.0.5", 1, 20, fresh)),
            (std::vector<std::string>{"AB@10.0.0.6", "JD@10.0.0.5"}));
  EXPECT_EQ(SlotUsage(old1), kSlotFree);
  EXPECT_EQ(SlotUsage(old2), kSlotFree);
  EXPECT_EQ(SlotUsage(otherCompany), kSlotNormal);
  EXPECT_EQ(SlotUsage(otherMachine), kSlotNormal);
  EXPECT_EQ(SlotUsage(fresh), kSlotNormal);
  EXPECT_TRUE(g_sent.empty());  // nobody told: the machine is back already
  // With several sessions per machine the older ones stay.
  const m4_slot_id again = Session("JD", "10.0.0.5", 21);
  SetSeveralSessionsPerMachine(true);
  (void)BuildUsersListAndUnregisterMip("10.0.0.5", 1, 20, fresh);
  EXPECT_EQ(SlotUsage(again), kSlotNormal);
  // Unregistering a session that is gone changes nothing.
  EXPECT_FALSE(Unregister(SlotSessionId(old1), true, -1));
}

// Behind one address (a NAT, a proxy) only the newcomer's own user on its
// own machine is replaced; a registration that has not logged in
// replaces nobody.
TEST_F(UsersList, OnlyTheSameUserOnTheSameMachineIsReplaced) {
  auto machine = [&](const char* user, const char* code, socket_ref socket) {
    const m4_slot_id slot = Session(user, "192.0.2.1", socket);
    SetSlotMachineName(slot, code, int(std::strlen(code)));
    return slot;
  };
  const m4_slot_id otherMachine = machine("JD", "PC-2", 11);
  const m4_slot_id otherUser = machine("AB", "PC-1", 12);
  const m4_slot_id replaced = machine("JD", "PC-1", 13);
  const m4_slot_id waiting = machine("JD", "PC-1", 14);
  ASSERT_TRUE(SetSlotUsage(waiting, kSlotDuringLogin));
  // Not logged in: nothing ends.
  (void)BuildUsersListAndUnregisterMip("192.0.2.1", 1, 14, waiting);
  EndReplacedSessions(waiting);
  for (m4_slot_id slot : {otherMachine, otherUser, replaced}) EXPECT_EQ(SlotUsage(slot), kSlotNormal);
  ASSERT_TRUE(SetSlotUsage(waiting, kSlotNormal));
  EndReplacedSessions(waiting);
  EXPECT_EQ(SlotUsage(replaced), kSlotFree);
  EXPECT_EQ(SlotUsage(otherMachine), kSlotNormal);
  EXPECT_EQ(SlotUsage(otherUser), kSlotNormal);
  EXPECT_EQ(SlotUsage(waiting), kSlotNormal);
}

TEST_F(UsersList, LogOffOfAnotherConnectionUnregistersItsSessionsAndTellsItsClient) {
  const m4_slot_id mine = Session("JD", "10.0.0.5", 11);
  const m4_slot_id theirs = Session("JD", "10.0.0.6", 12);
  const m4_slot_id theirSecond = Session("JD", "10.0.0.6", 12);
  const m4_slot_id bystander = Session("AB", "10.0.0.7", 13);
  // Its own session number: no message, nothing unregistered.
  EXPECT_TRUE(Do_LogOffUser(SlotSessionId(mine), mine, true));
  EXPECT_TRUE(g_sent.empty());
  EXPECT_EQ(SlotUsage(mine), kSlotDuringLogin);
  EXPECT_EQ(SlotUsage(theirs), kSlotNormal);
  SetSlotSign(mine, "JD");
  ASSERT_TRUE(SetSlotUsage(mine, kSlotNormal));
  EXPECT_TRUE(Do_LogOffUser(SlotSessionId(theirs), mine, true));
  ASSERT_EQ(g_sent.size(), 1u);
  EXPECT_EQ(g_sent[0], (std::pair<socket_ref, int16_t>{12, smLogOff}));
  EXPECT_EQ(SlotUsage(theirs), kSlotFree);
  EXPECT_EQ(SlotUsage(theirSecond), kSlotFree);
  EXPECT_EQ(SlotUsage(bystander), kSlotNormal);
  EXPECT_EQ(SlotUsage(mine), kSlotNormal);
}

TEST_F(UsersList, LogoutAllClientsSparesTheSessionsThisProgramHoldsAtAServer) {
  const m4_slot_id a = Session("JD", "10.0.0.5", 11);
  const m4_slot_id b = Session("AB", "10.0.0.6", 12);
  CompanyEntry* entry = CompanyEntryOf(7);
  ASSERT_NE(entry, nullptr);
  const CompanyEntry saved = *entry;
  entry->open = 1;
  entry->serverSession = SlotSessionId(b);
  EXPECT_EQ(LogoutAllClients(), 1);
  *entry = saved;
  EXPECT_EQ(SlotUsage(a), kSlotFree);
  EXPECT_EQ(SlotUsage(b), kSlotNormal);
  EXPECT_EQ(g_sent.size(), 1u);
  std::string user;
  EXPECT_TRUE(IsClientLoggedin(&user));
  EXPECT_EQ(user, "AB");
  EXPECT_EQ(NrOffCurrentUsers(), 1);
}

TEST_F(UsersList, ClientIdentities) {
  const m4_slot_id own = Session("JD", "10.0.0.5", 11);
  const m4_slot_id other = Session("AB", "10.0.0.6", 12);
  const m4_slot_id login = FreeClientSlot();
  ASSERT_TRUE(SetSlotUsage(login, kSlotDuringLogin));
  SetThreadSlotno(own);
  const auto tail = [](m4_slot_id slot) {
    return "(" + std::to_string(SlotSessionId(slot)) + ")" + std::to_string(slot);
  };
  std::string mailbox = "x";
  EXPECT_EQ(GetClientID(own, &mailbox), "JD+ @10.0.0.5" + tail(own));
  EXPECT_EQ(mailbox, "");
  EXPECT_EQ(GetClientID(other, nullptr), "AB  @10.0.0.6" + tail(other));
  EXPECT_EQ(GetClientID(login, nullptr), "(during login)" + tail(login));
  EXPECT_EQ(GetClientID(SystemSlot(), nullptr), "");
  EXPECT_EQ(GetClientID2(own, &mailbox), "10.0.0.5");
  EXPECT_EQ(GetClientID2(login, nullptr), "(during login)");
  EXPECT_EQ(GetClientID2(SystemSlot(), nullptr), "");
  EXPECT_EQ(GetClientAdress(other), "@10.0.0.6");
  EXPECT_EQ(GetClientAdress(login), "");
  AppSlotArrForSlotId(own)->custCode = CutSlotText("CUST-0123456789-0123456789", kSlotSignCap);
  EXPECT_EQ(SetUserCust(), "CUST-0123456789-0123");
}

// Web sessions end by their own idle limit or by WebLogOut; the web
// server's own session and the other kinds of slot never do by these.
TEST_F(UsersList, WebSessionsEndByTheirLimitOrLogOutButNeverTheWebServersOwn) {
  const auto web = [](const char* user) {
    const m4_slot_id slot = FreeClientSlot();
    EXPECT_TRUE(SetSlotUsage(slot, kSlotHttp));
    SetSlotSessionId(slot, NewSessionId(), "test");
    SetSlotSign(slot, user);
    return slot;
  };
  const m4_slot_id own = web("");
  const m4_slot_id visitor = web("WEB1");
  const m4_slot_id idle = web("WEB2");
  const m4_slot_id client = Session("JD", "10.0.0.5", 11);
  SetWebServerSession(SlotSessionId(own));
  struct Restore {
    ~Restore() { SetWebServerSession(0); }
  } restore;

  for (m4_slot_id caller : {own, client}) {
    SetThreadSlotno(caller);
    WebLogOut(false);
    EXPECT_EQ(GetThreadSlotno(), caller);
  }
  SetThreadSlotno(visitor);
  WebLogOut(false);
  EXPECT_EQ(SlotUsage(visitor), kSlotFree);
  EXPECT_EQ(GetThreadSlotno(), SystemSlot());

  usleep(5 * 1000);
  IdleLogoffUsersWithLimits(60 * 1000, 60 * 1000, -1, -1);  // no web limit
  EXPECT_EQ(SlotUsage(idle), kSlotHttp);
  IdleLogoffUsersWithLimits(60 * 1000, 60 * 1000, -1, 1);
  EXPECT_EQ(SlotUsage(idle), kSlotFree);
  EXPECT_EQ(SlotUsage(own), kSlotHttp);
  EXPECT_EQ(SlotUsage(client), kSlotNormal);
  EXPECT_TRUE(g_sent.empty());  // a web session has no client to tell
}

}  // namespace
