// A server and its clients as a user sees them from outside, through the
// real program: a cloud node's server with its poll channel, a company
// without users that says so and keeps the names given, and a client whose
// server goes away mid-run.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
  return n;
}

// A folder with its data definition (the register and block below, the
// scripts of "qsl/") and the one script.
void Prepare(const TempFolder& dir, const std::string& script) {
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteFile(dir.file("qslcust/datadef.qsl"),
            "RecordBegin(\"LsVc\", \"-\", \"lsvc\");\n"
            "RecordField(\"SerNr\", 5, 0, \"\");\n"
            "RecordField(\"Name\", 1, 40, \"\");\n"
            "MainKeyBegin(\"SerNr\", 0);\n"
            "KeySegment(\"SerNr\");\n"
            "EndRecord;\n"
            "BlockBegin(\"CloudSettingsBlock\", \"-\", \"cloud\");\n"
            "RecordField(\"CCAddr\", 1, 60, \"\");\n"
            "RecordField(\"CCRevHTTPSPort\", 5, 0, \"\");\n"
            "RecordField(\"CCRevHTTPSPortList\", 1, 60, \"\");\n"
            "RecordField(\"PollingFlag\", 10, 0, \"\");\n"
            "RecordField(\"APIKey\", 1, 60, \"\");\n"
            "RecordField(\"NodeCode\", 1, 60, \"\");\n"
            "EndBlock;\n"
            "SOURCEFILE(\"qsl\", 0);\n");
  WriteFile(dir.file("qsl/script.qsl"), script);
}

RunResult RunOnce(const TempFolder& dir, const char* routine) {
  return RunTarno(dir.path(), {"--workdir", dir.path(), "--autoqsl", routine});
}

// A cloud node's server with stored controller settings starts its poll
// channel, asked on the command line or by the stored flag, and connects
// to the controller's port from the stored port fields (a listener here
// takes the connection); the server runs on and stops cleanly.
TEST(FromOutside, ACloudNodesServerStartsItsPollChannelAndRunsOn) {
  struct Case {
    bool option;        // --poll-for-cc-requests
    const char* flag;   // "PollingFlag"
    bool portInList;    // the port in "CCRevHTTPSPortList", else "CCRevHTTPSPort"
  };
  for (const Case& c : {Case{true, "0", false}, Case{false, "1", true}}) {
    SCOPED_TRACE(c.option ? "option, reverse port" : "flag, port list");
    TempFolder dir;
    int controller = 0;
    const int listener = nettest::hold_port(&controller);
    ASSERT_GE(listener, 0);
    const std::string port = std::to_string(controller);
    ASSERT_NO_FATAL_FAILURE(Prepare(dir, std::string("GLOBAL UPDATING PROCEDURE StoreCloud() BEGIN\n"
                                                     "  RECORD CloudSettingsBlock cb;\n"
                                                     "  BLOCKLOAD(cb);\n"
                                                     "  cb.CCAddr = \"127.0.0.1\";\n") +
                                             (c.portInList ? "  cb.CCRevHTTPSPort = 0; cb.CCRevHTTPSPortList = \"" + port + "\";\n"
                                                           : "  cb.CCRevHTTPSPort = " + port + ";\n") +
                                             "  cb.PollingFlag = " + c.flag + ";\n"
                                             "  cb.APIKey = \"key\"; cb.NodeCode = \"node\";\n"
                                             "  BLOCKSTORE(cb);\n"
                                             "END;\n"));
    RunResult setup = RunOnce(dir, "StoreCloud");
    ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(dir.file("tarno.log"));
    int serverPort = nettest::free_port();
    const bool option = c.option;
    auto server = servertest::StartListeningServer(dir, &serverPort, [&](int p) {
      std::vector<std::string> args{"--workdir", dir.path(), "--server", "--port", std::to_string(p)};
      if (option) args.push_back("--poll-for-cc-requests");
      return args;
    });
    ASSERT_FALSE(HasFailure());
    const std::string log = dir.file("tarno.log");
    // The channel reaches the controller's port.
    pollfd p{listener, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 60000), 1) << ReadWholeFile(log);
    const int peer = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    EXPECT_GE(peer, 0);
    if (peer >= 0) close(peer);
    close(listener);
    EXPECT_TRUE(server->Running()) << ReadWholeFile(log) << server->Err();
    EXPECT_EQ(server->Stop(SIGTERM), 0) << ReadWholeFile(log);
    const std::string text = ReadWholeFile(log);
    EXPECT_NE(text.find("CloudNode poll thread starting"), std::string::npos) << text;
    EXPECT_EQ(text.find("host and port isn't set"), std::string::npos) << text;
    EXPECT_EQ(text.find("Fatal"), std::string::npos) << text;
  }
}

// A server whose company has no users says so when it starts and at each
// login, and keeps the name given. Its client reads a record; the server
// is killed; the client's next reads fail with the check error that tells
// them from "not found" (logged once), and the run ends with status 1.
TEST(FromOutside, NoUsersIsSaidAndALostServerIsAFailure) {
  TempFolder server, client;
  ASSERT_NO_FATAL_FAILURE(Prepare(server, "GLOBAL UPDATING PROCEDURE StoreOne() BEGIN\n"
                                          "  RECORD LsVc r;\n"
                                          "  IF SETCOMPANY(1, false) BEGIN r.SerNr = 1; r.Name = \"Kept\"; RECORDSTORE(r, true); END;\n"
                                          "END;\n"));
  RunResult setup = RunOnce(server, "StoreOne");
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(server.file("tarno.log"));
  ASSERT_NO_FATAL_FAILURE(Prepare(client, "GLOBAL PROCEDURE LostServer(STRING logname) BEGIN\n"
                                          "  RECORD LsVc r;\n"
                                          "  BOOLEAN b;\n"
                                          "  LONGINT i;\n"
                                          "  r.SerNr = 1; b = READFIRSTMAIN(r, 1, true);\n"
                                          "  LogTextToFile(logname, \"first \" & b & \" \" & r.Name);\n"
                                          "  WHILE FileExists(\"go\") = false BEGIN SLEEP(1); END;\n"
                                          "  RECORDCLEAR(r); r.SerNr = 1; b = READFIRSTMAIN(r, 1, true);\n"
                                          "  LogTextToFile(logname, \"second \" & b & \" \" & RECORDCHECKLASTERRORNO);\n"
                                          "  RECORDCLEAR(r); r.SerNr = 2; b = READFIRSTMAIN(r, 1, true);\n"
                                          "  LogTextToFile(logname, \"third \" & b & \" \" & RECORDCHECKLASTERRORNO);\n"
                                          "  FOR (i = 0; i < 200; i = i + 1) BEGIN b = READFIRSTMAIN(r, 1, true); END;\n"
                                          "END;\n"));
  int port = nettest::free_port();
  auto running = servertest::StartListeningServer(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_FALSE(HasFailure());
  const std::string serverLog = server.file("tarno.log");
  const std::string warning = "company 1 has no users: logins are not checked";
  EXPECT_TRUE(running->WaitForText(serverLog, warning, 10000)) << ReadWholeFile(serverLog);
  EXPECT_EQ(Count(ReadWholeFile(serverLog), warning), 1) << ReadWholeFile(serverLog);

  setenv("TARNO_AUTOPASSWORD", "anything", 1);
  TarnoProcess run(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                   std::to_string(port), "--autouser", "Visitor", "--autocompany", "1", "--autoqsl",
                                   "LostServer", "--qslparameters", "1", "out.log"});
  unsetenv("TARNO_AUTOPASSWORD");
  ASSERT_TRUE(run.WaitForText(client.file("out.log"), "first 1 Kept", 20000))
      << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(serverLog);
  {
    const std::string text = ReadWholeFile(serverLog);
    EXPECT_EQ(Count(text, warning), 2) << text;
    EXPECT_NE(text.find("user Visitor from 127.0.0.1"), std::string::npos) << text;
  }
  running->Stop(SIGKILL);
  WriteFile(client.file("go"), "");
  EXPECT_EQ(run.Wait(60000), 1) << ReadWholeFile(client.file("tarno.log"));
  const std::string out = ReadWholeFile(client.file("out.log"));
  EXPECT_NE(out.find("second 0 -2"), std::string::npos) << out;
  EXPECT_NE(out.find("third 0 -2"), std::string::npos) << out;
  const std::string clientLog = ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(Count(clientLog, "requests to the server fail until it answers again"), 1) << clientLog;
  EXPECT_EQ(Count(clientLog, "The script run lost its server"), 1) << clientLog;
  // The requests after the first that found the server gone say nothing
  // more: a script looping over a lost server does not fill the log.
  EXPECT_LE(Count(clientLog, ": no connection to the server\r"), 2) << clientLog.substr(0, 3000);
  EXPECT_LE(Count(clientLog, "could not be decoded"), 2) << clientLog.substr(0, 3000);
}

}  // namespace
