// Machines behind one address (a NAT, a proxy) against a real
// "tarno --server" on loopback: clients that speak the protocol register
// and log in from the same address. A registration ends nobody; a login
// from another machine, or from a second program on the same machine,
// leaves the logged-in session alone; a program of the machine that
// restarted replaces its own earlier session.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

#include "amain/server/serverfixture.h"
#include "testenv.h"
#include "users/u4login.h"
#include "wire/c4memreader.h"

namespace {

using servertest::Raw;
using servertest::RegisterFields;

class SharedAddress : public servertest::ServerProcessTest {
 protected:
  SharedAddress() : ServerProcessTest(servertest::kRtVcDataDef) {}
  // Registers the machine from 127.0.0.1; the registration's status.
  int16_t Register(Raw& raw, const char* machine) {
    raw.fd = nettest::connect_from("127.0.0.1", port_);
    if (raw.fd < 0) return -1;
    RegisterFields fields;
    fields.code = "1";
    fields.machineCode = machine;
    return raw.Register(fields);
  }
  // The login's outcome (the server has no users: anyone is accepted).
  int16_t LogIn(Raw& raw, const char* user) {
    raw.Send(mpLogin, [&](m4area* body) { ROSendCStr(body, user); });
    const servertest::Answer a = raw.Read(10000);
    if (!a.got || a.status != 0) return -1;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    return in.get_int();
  }
};

TEST_F(SharedAddress, OnlyTheSameMachinesRestartedProgramReplacesALoggedInSession) {
  auto server = StartServer();
  ASSERT_TRUE(server);
  Raw first, other, live, again;
  ASSERT_EQ(Register(first, "PC-1"), 0);
  ASSERT_EQ(LogIn(first, "JD"), kLoginAccepted);
  // Another machine behind the same address registers and logs in.
  ASSERT_EQ(Register(other, "PC-2"), 0);
  EXPECT_EQ(first.Alive(), 0) << "a registration ended a logged-in session";
  ASSERT_EQ(LogIn(other, "JD"), kLoginAccepted);
  EXPECT_EQ(first.Alive(), 0) << "another machine's login ended a logged-in session";
  EXPECT_EQ(other.Alive(), 0);
  // A second program of the user on the first machine: both work on.
  ASSERT_EQ(Register(live, "PC-1"), 0);
  ASSERT_EQ(LogIn(live, "JD"), kLoginAccepted);
  EXPECT_EQ(first.Alive(), 0) << "a second program's login ended a live session";
  EXPECT_EQ(live.Alive(), 0);
  // The first program ends without a goodbye and starts again: at its
  // login its earlier session ends, and only that one.
  first.Close();
  ASSERT_EQ(Register(again, "PC-1"), 0);
  ASSERT_EQ(LogIn(again, "JD"), kLoginAccepted);
  EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), "Unregister: slot ", 10000))
      << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(other.Alive(), 0);
  EXPECT_EQ(live.Alive(), 0);
  EXPECT_EQ(again.Alive(), 0);
}

}  // namespace
