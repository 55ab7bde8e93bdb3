// The idle log-off over real connections: clients registered and logged
// in on a loopback listener of this process, one kept busy; the idle ones
// are told (smLogOff) and their connections closed, and a connection
// that never finished its login is closed too.
#include <gtest/gtest.h>

#include <unistd.h>

#include "amain/server/serverfixture.h"
#include "users/m4session.h"
#include "users/u4logoff.h"
#include "users/u4userslist.h"
#include "wire/c4kinds.h"

namespace {

class IdleSockets : public servertest::Sessions {};

TEST_F(IdleSockets, IdleClientsAreToldAndClosedWhileABusyOneStays) {
  servertest::Raw idle, busy, waiting;
  Open(idle);
  Open(busy);
  Open(waiting);
  // All three come from one machine, whose logins could end its sessions
  // whose connection is gone unless several are allowed.
  SetSeveralSessionsPerMachine(true);
  struct Restore {
    ~Restore() { SetSeveralSessionsPerMachine(false); }
  } restore;
  servertest::RegisterFields m1, m2, m3;
  m1.machineCode = "M1";
  m2.machineCode = "M2";
  m3.machineCode = "M3";
  ASSERT_EQ(idle.Register(m1), 0);
  ASSERT_EQ(idle.Login("U1"), 0);
  ASSERT_EQ(busy.Register(m2), 0);
  ASSERT_EQ(busy.Login("U2"), 0);
  ASSERT_EQ(waiting.Register(m3), 0);
  const m4_slot_id busySlot = FindSlot(busy.session);
  ASSERT_GE(busySlot, 0);
  ASSERT_EQ(SlotUsage(busySlot), kSlotNormal);

  usleep(1500 * 1000);
  ASSERT_EQ(busy.Alive(), 0);  // a request marks its session used
  IdleLogoffUsersWithLimits(1000, 1000);

  EXPECT_EQ(idle.Read().type, smLogOff);
  EXPECT_TRUE(idle.Closed());
  EXPECT_TRUE(waiting.Closed());
  EXPECT_LT(FindSlot(idle.session), 0);
  EXPECT_LT(FindSlot(waiting.session), 0);
  EXPECT_EQ(SlotUsage(busySlot), kSlotNormal);
  EXPECT_EQ(busy.Alive(), 0);
}

// The OpenTCP command slot has a limit of its own, in seconds; without it
// the slot is an ordinary session.
TEST_F(IdleSockets, TheCommandSlotEndsByItsOwnLimit) {
  servertest::Raw command;
  Open(command);
  ASSERT_EQ(command.Register(), 0);
  ASSERT_EQ(command.Login("CMD"), 0);
  const m4_slot_id slot = FindSlot(command.session);
  ASSERT_GE(slot, 0);
  SetSlotMachineIPC(slot, "OPENTCPIP");
  usleep(300 * 1000);
  IdleLogoffUsersWithLimits(60 * 1000, 60 * 1000, -1);
  EXPECT_EQ(SlotUsage(slot), kSlotNormal);
  IdleLogoffUsersWithLimits(60 * 1000, 60 * 1000, 100);
  EXPECT_EQ(SlotUsage(slot), kSlotFree);
  EXPECT_TRUE(command.Closed());
}

}  // namespace
