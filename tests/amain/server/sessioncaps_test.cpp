// How many sessions the outside may hold at a real `tarno --server`:
// logged-in sessions per user and per address, and the places of
// connections in their login, each taken by reaching it and freed as
// sessions end.
#include <gtest/gtest.h>

#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "base/m4dictionary.h"
#include "testenv.h"
#include "users/u4login.h"
#include "users/u4logoff.h"
#include "wire/c4memreader.h"

using namespace servertest;

namespace {

class SessionCaps : public ServerProcessTest {
 protected:
  SessionCaps() : ServerProcessTest(kRtVcDataDef) {}
  std::string Log() const { return ReadWholeFile(server_.file("tarno.log")); }

  struct Outcome {
    int status = -1;  // the login's outcome; -1 no answer
    int error = 0;
  };
  // Request 35 with the name alone, as the database has no users: the
  // outcome and the error code the client shows.
  static Outcome LogIn(Raw& raw, const std::string& user) {
    raw.Send(mpLogin, [&](m4area* b) { ROSendCStr(b, user.c_str()); });
    const Answer a = raw.Read(20000);
    Outcome o;
    if (!a.got || a.status != 0) return o;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    o.status = in.get_int();
    dictionary results;
    in.get_dictionary(results);
    o.error = results["errorcode"].ival;
    return o;
  }
  // A new connection from the address, registered as a machine of its own.
  std::unique_ptr<Raw> Connect(const std::string& from, const std::string& machine) {
    auto raw = std::make_unique<Raw>();
    raw->fd = nettest::connect_from(from.c_str(), port_);
    if (raw->fd < 0) return nullptr;
    RegisterFields fields;
    fields.code = "1";
    fields.machineCode = machine;
    if (raw->Register(fields) != 0) return nullptr;
    return raw;
  }
  // The log holds the text (the server writes it as it serves).
  bool LogSays(const std::string& text) {
    for (const int64_t until = nettest::now_ms() + 20000; nettest::now_ms() < until; usleep(20000))
      if (Log().find(text) != std::string::npos) return true;
    return false;
  }
};

// One user holds at most its cap of logged-in sessions, whatever address
// each comes from, and one address at most its cap whoever logs in; the
// refusal names why for the client to show, and the log says it. A
// session logged off, or one whose connection is gone, frees its place.
TEST_F(SessionCaps, AUserAndAnAddressHoldAtMostTheirCapAndEndedSessionsFreeTheirPlaces) {
  auto server = StartServer({"--sessions-per-user=3", "--sessions-per-address=4"});
  std::vector<std::unique_ptr<Raw>> held;
  for (int i = 0; i < 3; i++) {
    auto raw = Connect("127.9.0." + std::to_string(i + 1), "A" + std::to_string(i));
    ASSERT_NE(raw, nullptr) << i << Log();
    ASSERT_EQ(LogIn(*raw, "ANNA").status, kLoginAccepted) << i << Log();
    held.push_back(std::move(raw));
  }
  auto fourth = Connect("127.9.0.9", "A9");
  ASSERT_NE(fourth, nullptr);
  const Outcome refused = LogIn(*fourth, "ANNA");
  EXPECT_EQ(refused.status, kLoginRefused);
  EXPECT_EQ(refused.error, kErrSessionsOfUser);
  EXPECT_TRUE(LogSays("3 sessions of the user are open, at most 3")) << Log();
  // Another user logs in all the same.
  EXPECT_EQ(LogIn(*fourth, "BERT").status, kLoginAccepted);

  // One address: four sessions of different users, the fifth refused.
  std::vector<std::unique_ptr<Raw>> office;
  for (int i = 0; i < 4; i++) {
    auto raw = Connect("127.9.1.1", "O" + std::to_string(i));
    ASSERT_NE(raw, nullptr) << i << Log();
    ASSERT_EQ(LogIn(*raw, "CLERK" + std::to_string(i)).status, kLoginAccepted) << i << Log();
    office.push_back(std::move(raw));
  }
  auto fifth = Connect("127.9.1.1", "O9");
  ASSERT_NE(fifth, nullptr);
  const Outcome crowded = LogIn(*fifth, "CLERK9");
  EXPECT_EQ(crowded.status, kLoginRefused);
  EXPECT_EQ(crowded.error, kErrSessionsOfAddress);
  EXPECT_TRUE(LogSays("4 sessions from the address are open, at most 4")) << Log();

  // A log-off frees its place at once.
  office[0]->Send(mpLogOffUser, [](m4area* b) { ROSendLong(b, kLogOffOwnRelease); });
  (void)office[0]->Alive();  // answered (or refused) only after the log-off
  EXPECT_EQ(LogIn(*fifth, "CLERK9").status, kLoginAccepted) << Log();

  // A dropped connection's session, which waits for its client to come
  // back, gives way to the user's next login.
  close(held[0]->fd);
  held[0]->fd = -1;
  auto again = Connect("127.9.0.1", "A0B");
  ASSERT_NE(again, nullptr);
  Outcome back;
  for (const int64_t until = nettest::now_ms() + 20000; nettest::now_ms() < until; usleep(20000)) {
    back = LogIn(*again, "ANNA");
    if (back.status == kLoginAccepted) break;
  }
  EXPECT_EQ(back.status, kLoginAccepted) << Log();
  EXPECT_TRUE(LogSays("whose connection is gone, ends for it")) << Log();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// An address holds at most eight connections in their login; each one
// that ends (closed, logged in, or its goodbye) frees its place for the
// next registration at once.
TEST_F(SessionCaps, ARegistrationThatEndsFreesItsPlaceAtOnce) {
  auto server = StartServer();
  std::vector<std::unique_ptr<Raw>> waiting;
  for (int i = 0; i < 8; i++) {
    auto raw = Connect("127.9.2.1", "R" + std::to_string(i));
    ASSERT_NE(raw, nullptr) << i << Log();
    waiting.push_back(std::move(raw));
  }
  Raw ninth;
  ninth.fd = nettest::connect_from("127.9.2.1", port_);
  ASSERT_GE(ninth.fd, 0);
  RegisterFields fields;
  fields.code = "1";
  fields.machineCode = "R9";
  ASSERT_EQ(ninth.Register(fields), msgNoFreeSlots);
  // Closed by its client.
  close(waiting[0]->fd);
  waiting[0]->fd = -1;
  int16_t status = -1;
  for (const int64_t until = nettest::now_ms() + 20000; nettest::now_ms() < until && status != 0; usleep(20000))
    status = ninth.Register(fields);
  EXPECT_EQ(status, 0) << Log();
  // Logged in: no longer in its login.
  ASSERT_EQ(LogIn(*waiting[1], "DORA").status, kLoginAccepted);
  auto tenth = Connect("127.9.2.1", "R10");
  EXPECT_NE(tenth, nullptr) << Log();
  // Its goodbye.
  waiting[2]->Send(mpDisconnect, nullptr);
  std::unique_ptr<Raw> eleventh;
  for (const int64_t until = nettest::now_ms() + 20000; nettest::now_ms() < until && !eleventh; usleep(20000))
    eleventh = Connect("127.9.2.1", "R11");
  EXPECT_NE(eleventh, nullptr) << Log();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

}  // namespace
