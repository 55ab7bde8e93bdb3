// File transfers between programs over loopback. Between two servers: the
// transfers run in a transfer session of the receiving server, served by
// the real reception of this process (both ends are treated by this
// thread while it waits). Between a client and its server: a real
// `tarno --server` and this process as its client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "accounting/a4download.h"
#include "base/m4time.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "impex/i4filetransfer.h"
#include "impex/i4transfile.h"
#include "net/s4events.h"
#include "server/s4transfer_vi.h"
#include "testenv.h"
#include "wire/c4events.h"
#include "client/m4outstanding.h"

using namespace dbfixture;

namespace {

std::string Pattern(size_t n, unsigned seed) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; i++) s[i] = char((i * 131 + seed * 7 + i / 251) & 0xFF);
  return s;
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

class ServerToServer : public servertest::Sessions {
 protected:
  void SetUp() override {
    Sessions::SetUp();
    if (HasFatalFailure()) return;
    ASSERT_TRUE(folder_.ok());
    mkdir("tmp", 0755);
    UseSocketTransport();
    SetRequestTimeoutMs(3000);
    // No session of an earlier test is left.
    ExpireFileTransferSessions(int64_t(MillisecondsSinceStart()) + kTransferSessionIdleMs);
  }
  void TearDown() override {
    while (FileTransfer::Running() > 0) (void)FileTransfer::PollOnIdle();
    SetM4Transport(nullptr);
    Sessions::TearDown();
  }
  // Treats events and passes until every transfer has ended (10 s at most).
  static bool RunTransfers() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FileTransfer::Running() > 0 && std::chrono::steady_clock::now() < until) {
      TreatTxQueue(0);
      (void)FileTransfer::PollOnIdle();
    }
    // The end request travels without a reply: let the server treat it.
    for (int i = 0; i < 20; i++) TreatTxQueue(0);
    return FileTransfer::Running() == 0;
  }
  FileTransfer* Start(FileTransfer::kDirection direction, const std::string& remote, const std::string& local,
                      const std::string& key) {
    return new FileTransfer(remote, local, direction, -1, "127.0.0.1", listener_->port(), key, "", "", false);
  }
  servertest::WorkInFreshFolder folder_;
};

// An upload lands in the session's file byte for byte (blocks of 4096 and
// a short last one) and its end closes the session; a download of a
// server file comes back the same.
TEST_F(ServerToServer, AFileSentAndFetchedComesThroughByteForByte) {
  std::string up, down;
  ASSERT_TRUE(AllocateFileTransferSession(&up, "Up"));
  ASSERT_TRUE(AllocateFileTransferSession(&down, "Down"));
  const std::string sent = Pattern(3 * 4096 + 123, 1);
  WriteFile("outgoing.bin", sent);
  Start(FileTransfer::kUpload, "incoming.bin", "outgoing.bin", up);
  const std::string served = Pattern(2 * 4096 + 7, 2);
  WriteFile("served.bin", served);
  Start(FileTransfer::kDownload, "served.bin", "fetched.bin", down);
  ASSERT_TRUE(RunTransfers());
  EXPECT_TRUE(ReadWholeFile("tmp/" + up) == sent);
  EXPECT_TRUE(ReadWholeFile("fetched.bin") == served);
  // The end request closes both sessions on the receiving side.
  EXPECT_TRUE(servertest::Pump([] { return FileTransferSessionCount() == 0; }, 5000));
}

// A name that would leave the server's folder, a key of no session and a
// download whose session ends half-way: no local file is left; the
// upload into no session fails without touching the server's files.
TEST_F(ServerToServer, RefusedAndBrokenTransfersLeaveNoFile) {
  std::string id;
  ASSERT_TRUE(AllocateFileTransferSession(&id, "X"));
  Start(FileTransfer::kDownload, "../outside.bin", "escaped.bin", id);
  Start(FileTransfer::kDownload, "/etc/hostname", "absolute.bin", id);
  Start(FileTransfer::kDownload, "served.bin", "nosession.bin", "00000000-00000000-00000000-00000000-00000000");
  WriteFile("outgoing.bin", "data");
  Start(FileTransfer::kUpload, "x", "outgoing.bin", "00000000-00000000-00000000-00000000-00000000");
  ASSERT_TRUE(RunTransfers());
  for (const char* name : {"escaped.bin", "absolute.bin", "nosession.bin"}) EXPECT_FALSE(Exists(name)) << name;
  EXPECT_FALSE(Exists("tmp/00000000-00000000-00000000-00000000-00000000"));

  // Cut short: the session ends after the first blocks have arrived.
  // Several passes long: a pass asks for at most 256 KiB.
  WriteFile("served.bin", Pattern(2 << 20, 3));
  FileTransfer* t = Start(FileTransfer::kDownload, "served.bin", "partial.bin", id);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (t->position() < 2 * 4096 && std::chrono::steady_clock::now() < until) {
    TreatTxQueue(0);
    (void)FileTransfer::PollOnIdle();
  }
  ASSERT_GE(t->position(), 2 * 4096);
  EXPECT_TRUE(Exists("partial.bin"));
  RemoveFileTransferSession(id);
  ASSERT_TRUE(RunTransfers());
  EXPECT_FALSE(Exists("partial.bin"));
}

// A cancelled download removes its file; cancelling a finished state
// changes nothing.
TEST_F(ServerToServer, ACancelledDownloadRemovesItsFile) {
  std::string id;
  ASSERT_TRUE(AllocateFileTransferSession(&id, "X"));
  WriteFile("served.bin", Pattern(600000, 4));
  FileTransfer* t = Start(FileTransfer::kDownload, "served.bin", "cancelled.bin", id);
  TreatTxQueue(0);
  (void)FileTransfer::PollOnIdle();
  ASSERT_EQ(t->state(), FileTransfer::kDownloading);
  t->Cancel();
  EXPECT_EQ(t->state(), FileTransfer::kDownloadCancelled);
  t->Cancel();
  EXPECT_EQ(t->state(), FileTransfer::kDownloadCancelled);
  ASSERT_TRUE(RunTransfers());
  EXPECT_FALSE(Exists("cancelled.bin"));
}

// A version-independent upload whose server cannot be reached tries once
// and then waits before it tries again: later passes neither connect nor
// end it.
TEST_F(ServerToServer, AnUploadThatCannotConnectWaitsBeforeItTriesAgain) {
  WriteFile("unsent.bin", Pattern(1000, 6));
  const nettest::closed_port held;  // nothing can listen there
  const int closed = held.port();
  LogCapture log;
  FileTransfer* t =
      new FileTransfer("unsent.bin", "unsent.bin", FileTransfer::kUpload, -1, "127.0.0.1", closed, "key", "", "", false);
  for (int i = 0; i < 20; i++) {
    TreatTxQueue(0);
    (void)FileTransfer::PollOnIdle();
  }
  EXPECT_EQ(log.count("Failed connecting to server: 127.0.0.1:" + std::to_string(closed)), 1);
  ASSERT_EQ(FileTransfer::ById(t->id()), t);
  EXPECT_EQ(t->state(), FileTransfer::kUploadOpen);
  t->Cancel();
  ASSERT_TRUE(RunTransfers());
}

// The transfer form between servers carries 32-bit sizes and offsets: a
// file past 2 GiB (sparse here) is refused at the start on either side,
// with a line saying so, and no part of it is sent, fetched or left.
TEST_F(ServerToServer, FilesPastTheFormsTwoGiBAreRefusedNotWrapped) {
  constexpr off_t kBig = off_t(1) << 31;
  for (const char* name : {"big-up.bin", "big-served.bin"}) {
    std::ofstream(name, std::ios::binary).put('x');
    ASSERT_EQ(truncate(name, kBig + 100), 0);
  }
  std::string up, down;
  ASSERT_TRUE(AllocateFileTransferSession(&up, "Up"));
  ASSERT_TRUE(AllocateFileTransferSession(&down, "Down"));
  LogCapture log;
  FileTransfer* upload = Start(FileTransfer::kUpload, "big.bin", "big-up.bin", up);
  EXPECT_EQ(upload->state(), FileTransfer::kFailed);
  Start(FileTransfer::kDownload, "big-served.bin", "big-fetched.bin", down);
  ASSERT_TRUE(RunTransfers());
  EXPECT_EQ(log.count("File transfer of big.bin refused: 2147483748 bytes are more than the 2147483647"), 1);
  EXPECT_EQ(log.count("File transfer refused (over the 2 GiB limit of the transfer form, vi_mpGetFileTransSize): "
                      "big-served.bin"),
            1);
  EXPECT_FALSE(Exists("tmp/" + up));
  EXPECT_FALSE(Exists("big-fetched.bin"));
}

constexpr const char kPlainDataDef[] =
    "RecordBegin(\"RtVc\", \"-\", \"rtvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"Comment\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

class ClientDownload : public servertest::ServerProcessTest {
 protected:
  ClientDownload() : ServerProcessTest(kPlainDataDef) {}
};

// DOWNLOADFILE's download in a client: a file of three segments comes
// byte for byte into a folder made for it; a name that would leave the
// server's folder is refused there (logged) and leaves nothing; a
// download whose server goes away between segments leaves no file.
TEST_F(ClientDownload, AServerFileIsFetchedWholeOrNotAtAll) {
  namespace fs = std::filesystem;
  fs::create_directories(server_.file("files"));
  const std::string served = Pattern(2 * kTransFileSegment + 1000, 5);
  WriteFile(server_.file("files/data.bin"), served);
  WriteFile(server_.file("secret.txt"), "outside");
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));

  TempFolder local;
  const std::string target = local.file("got/sub/data.bin");
  EXPECT_TRUE(QSLDownloadFile("files/data.bin", target, true));
  EXPECT_TRUE(ReadWholeFile(target) == served);

  const std::string escaped = local.file("escaped.txt");
  EXPECT_FALSE(QSLDownloadFile("files/../../secret.txt", escaped, true));
  EXPECT_FALSE(QSLDownloadFile("/etc/hostname", escaped, true));
  EXPECT_FALSE(Exists(escaped));
  EXPECT_NE(ReadWholeFile(server_.file("tarno.log")).find("File transfer refused"), std::string::npos);

  // Segments are asked for ahead of the one taken: the file is longer than
  // what may be in flight when the server goes, so the download breaks off
  // at a segment it no longer gets.
  const int segments = 12;
  WriteFile(server_.file("files/long.bin"), Pattern(size_t(segments) * kTransFileSegment, 6));
  const std::string partial = local.file("partial.bin");
  ASSERT_EQ(GetTransFileStartBin(partial, "files/long.bin"), 0);
  EXPECT_FALSE(GetTransFileSeg("files/long.bin", true));
  EXPECT_TRUE(Exists(partial));
  server->Stop(SIGTERM);
  server.reset();
  SetReconnect(false);
  int taken = 1;
  while (!GetTransFileSeg("files/long.bin", true)) ASSERT_LT(++taken, segments);
  EXPECT_FALSE(TransFileRunning());
  EXPECT_FALSE(Exists(partial));
}

}  // namespace
