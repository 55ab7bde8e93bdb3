// Remote script calls between two tarno processes on 127.0.0.1: a client
// process runs a script whose REMOTE routines run on the server process,
// with VAR arguments, a record, an array, a vector and function results
// coming back, an updating routine storing a record the client then reads,
// a call on a server script thread, calls that answer nothing, and the
// server calling its client back.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

constexpr const char kRemoteDataDef[] =
    "RecordBegin(\"RtVc\", \"-\", \"rtvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

void WriteRemoteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string Source(const char* name) { return ReadWholeFile(std::string(TARNO_SOURCE_DIR) + "/qsl/remote/" + name); }

void PrepareFolder(const TempFolder& dir, const char* source) {
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  WriteRemoteFile(dir.file("qslcust/datadef.qsl"), kRemoteDataDef);
  const std::string text = Source(source);
  ASSERT_FALSE(text.empty()) << source;
  WriteRemoteFile(dir.file(std::string("qsl/") + source), text);
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
    out.push_back(line);
  }
  return out;
}

// Whether some line ends in the text (log lines may carry a time first).
bool HasLine(const std::vector<std::string>& lines, const std::string& text) {
  for (const std::string& l : lines)
    if (l.size() >= text.size() && l.compare(l.size() - text.size(), std::string::npos, text) == 0) return true;
  return false;
}

TEST(RemoteCalls, AClientProcessRunsRoutinesOnItsServer) {
  TempFolder server, client;
  ASSERT_NO_FATAL_FAILURE(PrepareFolder(server, "rcserver.qsl"));
  ASSERT_NO_FATAL_FAILURE(PrepareFolder(client, "rcclient.qsl"));
  int port = nettest::free_port();
  auto started = servertest::StartListeningServer(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck"};
  });
  ASSERT_FALSE(HasFailure());
  TarnoProcess& serverProcess = *started;

  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--connecttoserver", "127.0.0.1",
                                           std::to_string(port), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "RemoteSelfTest", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  EXPECT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  const std::vector<std::string> lines = Lines(ReadWholeFile(client.file("out.log")));
  const std::string all = ReadWholeFile(client.file("out.log")) + "\n--- client log\n" +
                          ReadWholeFile(client.file("tarno.log")) + "\n--- server log\n" +
                          ReadWholeFile(server.file("tarno.log"));
  // fill: x[1] was never written, so it came to the server blank (-1).
  for (const char* want : {"add 42 there and back", "fill 1 9 45", "record 8 seven seen", "vector 7",
                           "read stored remotely", "thread 42", "callback asked 1", "done"})
    EXPECT_TRUE(HasLine(lines, want)) << want << "\n" << all;

  // The calls without an answer leave their marks on the server; the
  // queued one runs from the server's idle tick.
  EXPECT_TRUE(serverProcess.WaitForText(server.file("marks.log"), "thread no wait", 10000)) << all;
  EXPECT_TRUE(serverProcess.WaitForText(server.file("marks.log"), "queued", 10000)) << all;
  const std::vector<std::string> marks = Lines(ReadWholeFile(server.file("marks.log")));
  for (const char* want : {"thread 14", "no wait", "thread no wait", "queued"})
    EXPECT_TRUE(HasLine(marks, want)) << want << "\n" << ReadWholeFile(server.file("marks.log"));
  // The server called its client back (message 28) during that call; the
  // client ran the routine before its run ended.
  EXPECT_TRUE(HasLine(Lines(ReadWholeFile(client.file("back.log"))), "called back from the server")) << all;
  serverProcess.Stop(SIGTERM);
}

}  // namespace
