// The remote backup server: a real "tarno --server --backupserver=" on
// 127.0.0.1 and a driver that speaks the file-transfer frames to it, packed
// and unpacked. Customers' files stay in "Storage/<code>/"; nothing is
// served before a login, no name leaves the customer's folder, passwords
// are stored hashed and never logged, and unknown customers register only
// when the server allows it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "base/m4alloc.h"
#include "base/m4area.h"
#include "impex/i4scramble.h"
#include "runfiles.h"
#include "sync/y4ftserver.h"
#include "testenv.h"
#include "amain/sync/backupserverdef.h"
#include "wire/c4reqheader.h"

namespace ftserver_test {

constexpr char kFtPassword[] = "Acme-Backup-Pw-7";

void FtPut(std::string& out, uint64_t value, int bytes) {
  for (int i = bytes - 1; i >= 0; i--) out += char((value >> (8 * i)) & 0xFF);
}
void FtPutText(std::string& out, const std::string& text) {
  FtPut(out, text.size(), 4);
  out += text;
  if (text.size() & 1) out += '\0';
}
uint64_t Get(const std::string& in, size_t at, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes && at + i < in.size(); i++) v = (v << 8) | uint8_t(in[at + i]);
  return v;
}

// One file-transfer connection of the driver.
class Driver {
 public:
  explicit Driver(int port) : fd_(nettest::connect_to(port)) {}
  // From a source address of its own (any of 127.0.0.0/8).
  Driver(int port, const char* from) : fd_(nettest::connect_from(from, port)) {}
  ~Driver() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  // Sends a request (sub-command, version, fields) and returns the reply
  // body; "closed" when the connection ended first.
  std::string Ask(int sub, int version, const std::string& fields) {
    std::string body;
    FtPut(body, uint64_t(sub), 2);
    FtPut(body, uint64_t(version), 2);
    body += fields;
    m4area* area = NewM4Area();
    AddToM4Area(area, body.data(), int(body.size()));
    const int32_t id = next_++;
    // "set packing" always travels unpacked.
    handle_dummy_struct* frame = FrameFTMessage(area, 1, id, packed_ && sub != 10);
    nettest::send_all(fd_, std::string(reinterpret_cast<char*>(frame), size_t(m4blocksize(frame))));
    m4free(frame);
    std::string head = ReadExactly(6);
    if (head.size() < 6) return "closed";
    std::string rest = ReadExactly(size_t(Get(head, 2, 4)) - 6);
    std::string whole = head + rest;
    if (packed_ && whole.size() > 20) {
      handle_dummy_struct* plain = UnpackReceivedFrame(whole.data(), int(whole.size()), 1, kFileTransferKey, false);
      if (!plain) return "unpack failed";
      whole.assign(reinterpret_cast<char*>(plain), size_t(m4blocksize(plain)));
      m4free(plain);
    }
    EXPECT_EQ(Get(whole, 6, 2), 2u);
    EXPECT_EQ(Get(whole, 8, 4), uint64_t(uint32_t(id)));
    if (sub == 10) packed_ = Get(fields, 0, 2) == 1;
    return whole.substr(12);
  }
  std::string Login(int sub, const std::string& code, const std::string& password) {
    std::string f;
    FtPutText(f, code);
    FtPutText(f, password);
    FtPutText(f, "PRODUCT1");
    FtPut(f, 8532, 4);
    return Ask(sub, 2, f);
  }

 private:
  std::string ReadExactly(size_t n) {
    std::string out;
    const int64_t end = nettest::now_ms() + 20000;
    while (out.size() < n && nettest::now_ms() < end) {
      char buffer[65536];
      const ssize_t got = recv(fd_, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, size_t(got));
    }
    return out;
  }
  int fd_;
  int32_t next_ = 100;
  bool packed_ = true;  // a fresh connection packs
};

std::string Named(const std::string& name) {
  std::string f;
  FtPutText(f, name);
  return f;
}
std::string FtChunk(const std::string& name, uint64_t offset, const std::string& bytes) {
  std::string f = Named(name);
  FtPut(f, offset, 8);
  FtPut(f, bytes.size(), 4);
  return f + bytes;  // no pad byte after an odd chunk: it ends the frame
}
std::string ReadAt(const std::string& name, uint64_t offset, uint32_t n) {
  std::string f = Named(name);
  FtPut(f, 0, 2);  // not an automatic backup
  FtPut(f, offset, 8);
  FtPut(f, n, 4);
  return f;
}
const std::string kFalse("\0\0", 2), kTrue("\0\1", 2), kOnes(8, '\xFF');

class Server {
 public:
  Server() : folder(kBackupServerDataDef) {
    // One open customer (its password stored as an old plain value) and
    // one closed.
    WriteFile(folder.dir.file("seed.txt"), std::string("format\t\r2\t46\t1\t0\t1\t0\t0\t-\t1\t\r\r") +
                                               "backupclientvc\t\racme\t" + kFtPassword + "\t1\t\rshut\tShut-Pw\t0\t\r\r\r");
    EXPECT_EQ(folder.Run({folder.dir.file("seed.txt"), "--exit-after-import"}).status, 0) << folder.Log();
  }
  void Start(std::vector<std::string> extra = {}) {
    // A port another program took before the server bound it (the client
    // port or the backup one) is given up for fresh ones.
    port = nettest::free_port();
    procfix::ListeningProcess run = procfix::StartListening(folder.dir, &port, [&](int backup) {
      std::vector<std::string> args{"--workdir", folder.dir.path(), "--server", "--disable-qobcheck",
                                    "--port",    std::to_string(nettest::free_port()),
                                    "--backupserver=" + std::to_string(backup)};
      args.insert(args.end(), extra.begin(), extra.end());
      return args;
    });
    process = std::move(run.process);
    ASSERT_TRUE(run.listening) << run.failures;
  }
  DataFolder folder;
  std::unique_ptr<TarnoProcess> process;
  int port = 0;
};

TEST(FtServer, ServesACustomersFilesOnlyInsideItsFolderAfterALogin) {
  Server server;
  server.Start();
  Driver d(server.port);
  ASSERT_TRUE(d.ok());

  // Before a login every request gets its failure reply.
  EXPECT_EQ(d.Ask(1, 1, ""), "");
  EXPECT_EQ(d.Ask(3, 1, FtChunk("x.bin", 0, "abc")), kFalse);
  EXPECT_EQ(d.Ask(7, 2, Named("x.bin") + std::string(2, '\0')), kFalse + kOnes);
  EXPECT_EQ(d.Ask(6, 2, ReadAt("x.bin", 0, 1)), kFalse);
  EXPECT_FALSE(std::filesystem::exists(server.folder.dir.file("Storage")));

  // Refused logins: unknown (no self-registration), closed, wrong
  // password; then the right one.
  EXPECT_EQ(d.Login(9, "newbie", "whatever"), kFalse);
  EXPECT_EQ(d.Login(4, "shut", "Shut-Pw"), kFalse);
  EXPECT_EQ(d.Login(4, "acme", "wrong"), kFalse);
  EXPECT_EQ(d.Login(4, "../acme", kFtPassword), kFalse);
  EXPECT_EQ(d.Login(9, "acme", kFtPassword), kTrue);
  // Unpacked from here on, the reply to that request included.
  EXPECT_EQ(d.Ask(10, 1, std::string("\0\0", 2)), "");

  // An upload under its temporary name: chunks at the end or earlier
  // (cutting what followed), never beyond the end.
  EXPECT_EQ(d.Ask(3, 1, FtChunk("a.bin.tempupload", 0, "hello, this is")), kTrue);
  EXPECT_EQ(d.Ask(3, 1, FtChunk("a.bin.tempupload", 5, " world")), kTrue);
  EXPECT_EQ(d.Ask(3, 1, FtChunk("a.bin.tempupload", 100, "gap")), kFalse);
  EXPECT_EQ(d.Ask(1, 1, ""), Named("a.bin.tempupload") + std::string("\0\0\0\0\0\0\0\x0b", 8) + Named(""));
  std::string rename = Named("a.bin.tempupload") + Named("a.bin");
  FtPut(rename, 0, 2);
  EXPECT_EQ(d.Ask(8, 2, rename), "");
  EXPECT_EQ(ReadWholeFile(server.folder.dir.file("Storage/acme/a.bin")), "hello world");
  std::string size;
  FtPut(size, 11, 8);
  EXPECT_EQ(d.Ask(7, 2, Named("a.bin") + std::string(2, '\0')), kTrue + size);
  std::string want = kTrue;
  FtPut(want, 6, 8);
  FtPutText(want, "world");
  EXPECT_EQ(d.Ask(6, 2, ReadAt("a.bin", 6, 5)), want);
  std::string whole = kTrue + size;
  FtPut(whole, 11, 4);
  EXPECT_EQ(d.Ask(2, 1, Named("a.bin")), whole + "hello world");

  // Reads beyond the end or above the chunk cap, and names that are not
  // one plain component, get failure replies; nothing is written outside.
  EXPECT_EQ(d.Ask(6, 2, ReadAt("a.bin", 6, 6)), kFalse);
  EXPECT_EQ(d.Ask(6, 2, ReadAt("a.bin", 0, 2 * 1024 * 1024)), kFalse);
  for (const char* bad : {"../escape", "..", ".hidden", "a/b", "a\\b", "", "x\x01y"}) {
    EXPECT_EQ(d.Ask(3, 1, FtChunk(bad, 0, "bad")), kFalse) << bad;
    EXPECT_EQ(d.Ask(7, 2, Named(bad) + std::string(2, '\0')), kFalse + kOnes) << bad;
  }
  std::string escape = Named("a.bin") + Named("../../moved");
  FtPut(escape, 0, 2);
  EXPECT_EQ(d.Ask(8, 2, escape), "");
  EXPECT_TRUE(std::filesystem::exists(server.folder.dir.file("Storage/acme/a.bin")));
  EXPECT_FALSE(std::filesystem::exists(server.folder.dir.file("escape")));
  EXPECT_FALSE(std::filesystem::exists(server.folder.dir.file("moved")));

  // Five refused logins close the connection.
  Driver guesser(server.port);
  for (int i = 0; i < 5; i++) EXPECT_EQ(guesser.Login(4, "acme", "guess" + std::to_string(i)), kFalse);
  EXPECT_TRUE(nettest::closed_within(guesser.fd(), 20000));

  EXPECT_EQ(server.process->Stop(SIGTERM, 30000), 0) << server.folder.Log();
  // The password is neither logged nor stored as it was: the old plain
  // value was replaced by its hash at the login.
  EXPECT_EQ(server.folder.Log().find(kFtPassword), std::string::npos);
  EXPECT_NE(server.folder.Log().find("Remote Backup Server, user = acme"), std::string::npos) << server.folder.Log();
  RunResult backup = server.folder.Run({"--backup", "--backup-file=" + server.folder.dir.file("tb.txt")});
  ASSERT_EQ(backup.status, 0) << server.folder.Log();
  std::string tb = ReadWholeFile(server.folder.dir.file("tb.txt"));
  if (tb.compare(0, 5, "en=2\t") == 0) ScrambleBytes(reinterpret_cast<uint8_t*>(tb.data()), int64_t(tb.size()), 0, 2);
  ASSERT_NE(tb.find("acme\tpbkdf2-sha1$"), std::string::npos) << tb.substr(0, 600);
  EXPECT_EQ(tb.find(kFtPassword), std::string::npos);

  // With self-registration a new customer registers at its first login
  // and logs in with the same password afterwards.
  server.Start({"--backupserver-self-register"});
  Driver again(server.port);
  EXPECT_EQ(again.Login(9, "newbie", "Newbie-Pw-1"), kTrue);
  Driver third(server.port);
  EXPECT_EQ(third.Login(4, "newbie", "Other"), kFalse);
  EXPECT_EQ(third.Login(4, "newbie", "Newbie-Pw-1"), kTrue);
  EXPECT_EQ(third.Login(4, "acme", kFtPassword), kTrue);
  EXPECT_EQ(server.process->Stop(SIGTERM, 30000), 0) << server.folder.Log();
  EXPECT_EQ(server.folder.Log().find("Newbie-Pw-1"), std::string::npos);
}

// Guesses are counted across connections, per customer and per address,
// as the client port counts them: a new connection does not start the
// count again, the right password is refused at a barred address and
// taken at another. Self-registration registers at most its hourly number
// of customers from one address.
TEST(FtServer, GuessesAndSelfRegistrationsAreLimitedAcrossConnections) {
  Server server;
  server.Start({"--backupserver-self-register"});
  for (int i = 0; i < 8; i++) {
    Driver guesser(server.port, "127.0.0.2");
    EXPECT_EQ(guesser.Login(4, "acme", "guess" + std::to_string(i)), kFalse) << i;
  }
  Driver barred(server.port, "127.0.0.2");
  EXPECT_EQ(barred.Login(4, "acme", kFtPassword), kFalse);
  Driver elsewhere(server.port, "127.0.0.3");
  EXPECT_EQ(elsewhere.Login(4, "acme", kFtPassword), kTrue);

  for (int i = 0; i < kFTSelfRegistrationsPerHour; i++) {
    Driver newcomer(server.port, "127.0.0.4");
    EXPECT_EQ(newcomer.Login(9, "self" + std::to_string(i), "Self-Pw-1"), kTrue) << i;
  }
  Driver onemore(server.port, "127.0.0.4");
  EXPECT_EQ(onemore.Login(9, "selfextra", "Self-Pw-1"), kFalse);
  Driver other(server.port, "127.0.0.5");
  EXPECT_EQ(other.Login(9, "selfother", "Self-Pw-1"), kTrue);
  Driver again(server.port, "127.0.0.6");
  EXPECT_EQ(again.Login(4, "selfextra", "Self-Pw-1"), kFalse);  // it was never made
  EXPECT_EQ(server.process->Stop(SIGTERM, 30000), 0) << server.folder.Log();
  EXPECT_NE(server.folder.Log().find("too many failed attempts"), std::string::npos) << server.folder.Log();
  EXPECT_NE(server.folder.Log().find("self-registration of customer = selfextra"), std::string::npos);
}

// The backup port bounds each frame before reading it: an anonymous peer
// announcing 200 MB frames is cut off at the head, a customer's frame may
// carry a chunk but not more, and whole-file gets that are never read
// hold no file in memory. The server's memory stays where it was.
TEST(FtServer, FramesAreBoundedAndWholeFilesAreNotHeldInMemory) {
  Server server;
  server.Start();
  const int pid = server.process->Pid();
  ASSERT_GT(pid, 0);
  const long before = ResidentKb(pid);
  long most = before;
  for (int i = 0; i < 5; i++) {
    Driver peer(server.port);
    nettest::send_announced_frame(peer.fd(), 200u * 1024 * 1024);
    most = std::max(most, ResidentKb(pid));
    EXPECT_TRUE(nettest::closed_within(peer.fd(), 10000)) << i;
  }
  Driver customer(server.port);
  ASSERT_EQ(customer.Login(4, "acme", kFtPassword), kTrue);
  EXPECT_EQ(customer.Ask(10, 1, std::string("\0\0", 2)), "");
  EXPECT_EQ(customer.Ask(3, 1, FtChunk("chunk.bin", 0, std::string(kFTChunkMax, 'c'))), kTrue);
  {
    Driver flooder(server.port);
    ASSERT_EQ(flooder.Login(4, "acme", kFtPassword), kTrue);
    nettest::send_announced_frame(flooder.fd(), 200u * 1024 * 1024);
    EXPECT_TRUE(nettest::closed_within(flooder.fd(), 10000));
  }
  // A large file asked for whole three times and never read.
  constexpr int64_t kBig = 150LL * 1024 * 1024;
  {
    std::ofstream big(server.folder.dir.file("Storage/acme/big.bin"), std::ios::binary);
    big.seekp(kBig - 1);
    big.put('z');
  }
  Driver reader(server.port);
  ASSERT_EQ(reader.Login(4, "acme", kFtPassword), kTrue);
  EXPECT_EQ(reader.Ask(10, 1, std::string("\0\0", 2)), "");
  std::string ask;
  FtPut(ask, 2, 2);
  FtPut(ask, 1, 2);
  ask += Named("big.bin");
  for (int32_t id = 1; id <= 3; id++) {
    std::string frame(6, '\0');
    FtPut(frame, 1, 2);
    FtPut(frame, uint64_t(id), 4);
    frame += ask;
    frame[5] = char(frame.size());
    nettest::send_all(reader.fd(), frame);
  }
  // Another customer is served meanwhile: the gets were taken in.
  EXPECT_EQ(customer.Ask(7, 2, Named("big.bin") + std::string(2, '\0')).substr(0, 2), kTrue);
  most = std::max(most, ResidentKb(pid));
  EXPECT_LT(most - before, 100L * 1024) << "before " << before << " KiB, most " << most << " KiB";
  // The first reply states the whole file and carries it.
  std::string head;
  while (head.size() < 26) {
    char b[26];
    const ssize_t n = recv(reader.fd(), b, 26 - head.size(), 0);
    if (n <= 0) break;
    head.append(b, size_t(n));
  }
  ASSERT_EQ(head.size(), 26u);
  EXPECT_EQ(Get(head, 2, 4), uint64_t(26 + kBig));
  EXPECT_EQ(head.substr(12, 2), kTrue);
  EXPECT_EQ(Get(head, 14, 8), uint64_t(kBig));
  // On a packing connection a file over one chunk is not sent whole.
  Driver packing(server.port);
  ASSERT_EQ(packing.Login(4, "acme", kFtPassword), kTrue);
  EXPECT_EQ(packing.Ask(2, 1, Named("big.bin")), kFalse + kOnes);
  EXPECT_EQ(server.process->Stop(SIGTERM, 30000), 0) << server.folder.Log();
}

}  // namespace ftserver_test
