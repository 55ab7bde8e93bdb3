// The server binary's listeners: the logged ports, the HTTP stand-in's
// answers over one connection, a second instance failing to bind, and a
// prompt stop on SIGTERM.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "netfixture.h"
#include "procfixture.h"
#include "testenv.h"

using namespace nettest;

namespace {

TEST(ServerBinary, ListensAnswersRefusesASecondInstanceAndStops) {
  TempFolder first_dir, second_dir;
  // A port another program took before the server bound it (the client
  // port or the web one) is given up for fresh ones.
  int port = 0;
  int web = free_port();
  procfix::ListeningProcess run = procfix::StartListening(first_dir, &web, [&](int http) {
    port = free_port();
    return std::vector<std::string>{"--workdir",           first_dir.path(), "--server", "--port", std::to_string(port),
                                    "--webport",           std::to_string(http), "--http-threads=2"};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  std::string p = std::to_string(port), h = std::to_string(web);
  std::string log = first_dir.file("tarno.log");
  ASSERT_TRUE(server.WaitForText(log, "Listening on port: " + p + " (Clients)", 20000)) << ReadWholeFile(log);
  ASSERT_TRUE(server.WaitForText(log, "Listening on port: " + h + " (HTTP)", 5000)) << ReadWholeFile(log);

  int fd = connect_to(web);
  ASSERT_GE(fd, 0);
  send_all(fd, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  // Two answers over one connection (nothing is served here: not found).
  // HTTP threads run at the lowest priority, so a saturated machine can
  // hold an answer back for seconds: the bounds only end a hung test.
  std::string got = read_until(fd, "</BODY></HTML>\r\n", 1, 15000);
  send_all(fd, "GET /again HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  got += read_until(fd, "</BODY></HTML>\r\n", 2, 15000);
  EXPECT_EQ(got.rfind("HTTP/1.1 404\r\n", 0), 0u) << got;
  EXPECT_NE(got.find("HTTP/1.1 404\r\n", 10), std::string::npos) << got;
  close(fd);

  TarnoProcess second(second_dir.path(), {"--workdir", second_dir.path(), "--server", "--port", p});
  EXPECT_EQ(second.Wait(20000), 1);
  std::string second_log = ReadWholeFile(second_dir.file("tarno.log"));
  EXPECT_NE(second_log.find("Could not bind to port " + p + " os error \"Address already in use\" (Clients)"),
            std::string::npos)
      << second_log;

  // SIGTERM ends the server; the bound only ends a hung test (a loaded
  // machine under the sanitizers took over four seconds).
  EXPECT_NE(server.Stop(SIGTERM, 20000), -2);
}

// A server without a port ends at once with the message and a failure
// status instead of running on without listening.
TEST(ServerBinary, WithoutAPortEndsWithAFailureStatus) {
  TempFolder dir;
  TarnoProcess server(dir.path(), {"--workdir", dir.path(), "--server"});
  EXPECT_EQ(server.Wait(20000), 1);
  const std::string log = ReadWholeFile(dir.file("tarno.log"));
  EXPECT_NE(log.find("No server port specified"), std::string::npos) << log;
  EXPECT_EQ(log.find("Listening on port"), std::string::npos) << log;
}

// Quitting closes every socket and stops the network threads before the
// program ends: connected clients see the end of their stream, the log
// names each slot shut down, and the port is free for the next server.
TEST(ServerBinary, QuitClosesEverySocketAndFreesThePort) {
  TempFolder first_dir, second_dir;
  // The port is held while the test lives: no other program takes it
  // between the first server's end and the second one's bind.
  held_port held;
  procfix::ListeningProcess run = procfix::StartListening(first_dir, &held, [&](int clients) {
    return std::vector<std::string>{"--workdir", first_dir.path(), "--server", "--port", std::to_string(clients),
                                    "--verbosity=debug"};
  });
  ASSERT_TRUE(run.listening) << run.failures;
  TarnoProcess& server = *run;
  const int port = held.port();
  std::string p = std::to_string(port);
  std::string log = first_dir.file("tarno.log");
  ASSERT_TRUE(server.WaitForText(log, "Listening on port: " + p + " (Clients)", 20000)) << ReadWholeFile(log);
  int client = connect_to(port);
  ASSERT_GE(client, 0);
  send_all(client, frame(10, "abcd"));  // a whole message: the connection is in use

  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0);
  EXPECT_TRUE(closed_within(client, 1000));
  close(client);
  std::string text = ReadWholeFile(log);
  EXPECT_NE(text.find("Shutting down socket"), std::string::npos) << text;

  TarnoProcess second(second_dir.path(), {"--workdir", second_dir.path(), "--server", "--port", p});
  std::string second_log = second_dir.file("tarno.log");
  EXPECT_TRUE(second.WaitForText(second_log, "Listening on port: " + p + " (Clients)", 20000))
      << ReadWholeFile(second_log);
  EXPECT_EQ(second.Stop(SIGTERM, 20000), 0);
}

}  // namespace
