// What a client that never logs in can do to a real `tarno --server`:
// file blocks and sizes before a login, attachments, unread replies,
// floods of connections, oversized frames, FIFOs named like server files,
// and what the salt and login answers tell of who has an account.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "records/m4dbwrite.h"
#include "impex/i4scramble.h"
#include "records/m4record.h"
#include "runfiles.h"
#include "testenv.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4loginlimit.h"
#include "users/u4pwhash.h"
#include "client/m4outstanding.h"
#include "wire/c4request.h"

using namespace dbfixture;
using namespace servertest;

namespace {

const std::string kPreloginDataDef = std::string(kRtVcDataDef) +
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "RecordField(\"PassWordHash\", 1, 100, \"\");\n"
    "RecordField(\"PassWordSalt\", 1, 60, \"\");\n"
    "RecordField(\"PassWordAlgorithm\", 10, 0, \"\");\n"
    "RecordField(\"PassWordCost\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";

// Whether the peer has closed the connection (what it sent before is
// read and dropped); false while it is open and silent.
bool ClosedNow(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n == 0) return true;
    if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
  }
}

class PreLogin : public ServerProcessTest {
 protected:
  PreLogin() : ServerProcessTest(kPreloginDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "PassWordHash", M4Str, 100}, {RecordField, "PassWordSalt", M4Str, 60},
             {RecordField, "PassWordAlgorithm", M4Int}, {RecordField, "PassWordCost", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  }
  void WriteServerFile(const std::string& name, const std::string& bytes) {
    const size_t slash = name.rfind('/');
    if (slash != std::string::npos) mkdir(server_.file(name.substr(0, slash)).c_str(), 0755);
    std::ofstream(server_.file(name), std::ios::binary) << bytes;
  }
  std::string Log() const { return ReadWholeFile(server_.file("tarno.log")); }
  // Request 50: a file by its path or an attachment by its name, the
  // first MiB.
  static void AskBlock(Raw& raw, bool byPath, const char* name) {
    raw.Send(mpGetFileTransBlock, [&](m4area* b) {
      ROSendBool(b, byPath ? 1 : 0);
      ROSendCStr(b, name);
      ROSendLong(b, 0);
      ROSendLong(b, 1 << 20);
      ROSendCStr(b, "");
    });
  }
  // The bytes of a block answer; "<refused n>" for a refusal.
  static std::string BlockOf(const Answer& a) {
    if (a.status > 0) return "<refused " + std::to_string(a.status) + ">";
    if (!a.got) return "<no answer>";
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    const int16_t status = in.get_int();
    if (status != 0) return "<status " + std::to_string(status) + ">";
    handle_dummy_struct* block = nullptr;
    int32_t size = 0;
    in.get_handle(&block, &size);
    std::string bytes(block ? reinterpret_cast<const char*>(block) : "", block ? size_t(size) : 0);
    if (block) m4free(block);
    return bytes;
  }
  static int16_t RegisterAndLogIn(Raw& raw, const char* machine) {
    RegisterFields fields;
    fields.code = "1";  // a company without a code answers to its number
    fields.machineCode = machine;
    const int16_t registered = raw.Register(fields);
    return registered != 0 ? registered : raw.Login("U");
  }
  // Request 94: the company list, as a client asks it before registering.
  static void AskCompanies(Raw& raw, size_t padding = 0) { nettest::send_all(raw.fd, CompaniesFrame(raw, padding)); }
  static std::string CompaniesFrame(const Raw& raw, size_t padding) {
    return raw.Frame(mpServerCompaniesList, [&](m4area* b) {
      ROSendInt(b, 0);
      ROSendLong(b, kProtocolVersion);
      ROSendLong(b, kProtocolVersion);
      ROSendCStr(b, "CompaniesBlock");
      if (padding > 0) AddToM4Area(b, std::string(padding, 'p').data(), int32_t(padding));
    }, 0);
  }
};

// A file block before a login carries the bytes the file has, not the
// length asked; an attachment by its plain name waits for a login as the
// same file asked by its path does; so do the compiled scripts and the
// server's own objects, while the object folder's client objects are
// served before it.
TEST_F(PreLogin, FileBlocksCarryOnlyTheFileAndAttachmentsWaitForALogin) {
  const std::string small(771, 'q');
  WriteServerFile("scripts.qob", "loose object");
  ASSERT_EQ(mkdir(server_.file("Attach").c_str(), 0755), 0);
  WriteServerFile("Attach/note.txt", "attached text");
  auto server = StartServer();
  // The object folder is set up by the start.
  WriteServerFile("qob/small.qob", small);
  WriteServerFile("qob/server.qob", "server object");
  Raw raw;
  raw.fd = nettest::connect_from("127.0.0.2", port_);
  ASSERT_GE(raw.fd, 0);
  AskBlock(raw, true, "qob/small.qob");
  EXPECT_EQ(BlockOf(raw.Read(5000)), small);
  for (const char* waits : {"qsl.qob", "./qsl.qob", "scripts.qob", "qob/server.qob", "QOB/Server.qob"}) {
    AskBlock(raw, true, waits);
    EXPECT_EQ(BlockOf(raw.Read(5000)), "<refused 13>") << waits;
  }
  AskBlock(raw, false, "note.txt");
  EXPECT_EQ(BlockOf(raw.Read(5000)), "<refused 13>");
  AskBlock(raw, true, "Attach/note.txt");
  EXPECT_EQ(BlockOf(raw.Read(5000)), "<refused 13>");
  ASSERT_EQ(RegisterAndLogIn(raw, "M1"), 0) << Log();
  AskBlock(raw, false, "note.txt");
  EXPECT_EQ(BlockOf(raw.Read(5000)), "attached text");
  AskBlock(raw, true, "scripts.qob");
  EXPECT_EQ(BlockOf(raw.Read(5000)), "loose object");
  const std::string scripts = ReadWholeFile(server_.file("qsl.qob"));
  ASSERT_FALSE(scripts.empty());
  AskBlock(raw, true, "qsl.qob");
  EXPECT_EQ(BlockOf(raw.Read(5000)), scripts.substr(0, 1 << 20));
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// A client that asks for large blocks and never reads the replies is
// served only as far as its replies are taken: the server's memory stays
// small and another client is served meanwhile.
TEST_F(PreLogin, UnreadRepliesDoNotPileUpInTheServer) {
  auto server = StartServer();
  WriteServerFile("qob/big.qob", std::string(2 << 20, 'b'));
  const pid_t pid = server->Pid();
  ASSERT_GT(pid, 0);
  const long before = ResidentKb(pid);
  Raw flood;
  flood.fd = nettest::connect_from("127.0.0.3", port_);
  ASSERT_GE(flood.fd, 0);
  for (int i = 0; i < 600; i++) AskBlock(flood, true, "qob/big.qob");
  long most = before;
  const int64_t until = nettest::now_ms() + 4000;
  while (nettest::now_ms() < until) {
    most = std::max(most, ResidentKb(pid));
    usleep(50000);
  }
  // 600 replies of 1 MiB each would be 600 MiB.
  EXPECT_LT(most - before, 150L * 1024) << "before " << before << " KiB, most " << most << " KiB";
  Raw other;
  other.fd = nettest::connect_from("127.0.0.4", port_);
  ASSERT_GE(other.fd, 0);
  AskBlock(other, true, "qob/big.qob");
  EXPECT_EQ(BlockOf(other.Read(5000)).size(), size_t(1 << 20));
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// 1,000 connections that each asked for the company list hold no slot a
// client that logs in needs: it gets in every time, while one address gets
// no more than its share of connections, its oldest giving way to its
// newest, so that a client behind a flooding address still logs in.
TEST_F(PreLogin, AFloodOfConnectionsBeforeLoginLeavesRoomForALogin) {
  auto server = StartServer();
  std::vector<std::unique_ptr<Raw>> flood;
  auto add = [&](int count, int network) {
    for (int i = 0; i < count; i++) {
      const std::string from = "127.4." + std::to_string(network + i / 100) + "." + std::to_string(i % 100 + 1);
      auto raw = std::make_unique<Raw>();
      raw->fd = nettest::connect_from(from.c_str(), port_);
      ASSERT_GE(raw->fd, 0) << i;
      AskCompanies(*raw);
      flood.push_back(std::move(raw));
    }
  };
  ASSERT_NO_FATAL_FAILURE(add(1000, 0));
  for (int round = 0; round < 3; round++) {
    usleep(300000);
    Raw user;
    const std::string from = "127.5.0." + std::to_string(round + 1);
    user.fd = nettest::connect_from(from.c_str(), port_);
    ASSERT_GE(user.fd, 0);
    EXPECT_EQ(RegisterAndLogIn(user, ("LEGIT" + std::to_string(round)).c_str()), 0) << round;
    ASSERT_NO_FATAL_FAILURE(add(200, 20 + 2 * round));
  }
  // One address: past its share (an eighth of the accepted connections)
  // each newcomer closes one of the address's older connections.
  std::vector<std::unique_ptr<Raw>> one;
  for (int i = 0; i < 200; i++) {
    auto raw = std::make_unique<Raw>();
    raw->fd = nettest::connect_from("127.6.0.1", port_);
    ASSERT_GE(raw->fd, 0);
    AskCompanies(*raw);
    one.push_back(std::move(raw));
  }
  // The newcomers past the share are closed as they come: wait until the
  // server has said so and closed at least the 60 over it.
  auto count_closed = [&] {
    int n = 0;
    for (auto& raw : one) n += ClosedNow(raw->fd) ? 1 : 0;
    return n;
  };
  int closed = count_closed();
  for (const int64_t until = nettest::now_ms() + 20000;
       (closed < 60 || Log().find("Too many connections from one address") == std::string::npos) &&
       nettest::now_ms() < until;
       closed = count_closed())
    usleep(20000);
  EXPECT_GE(closed, 60);
  EXPECT_LE(closed, 200 - 100);
  EXPECT_NE(Log().find("Too many connections from one address"), std::string::npos);
  // A client from behind the same address gets in.
  Raw behind;
  behind.fd = nettest::connect_from("127.6.0.1", port_);
  ASSERT_GE(behind.fd, 0);
  EXPECT_EQ(RegisterAndLogIn(behind, "BEHIND"), 0) << Log();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// Many addresses of one peer hold the logins of all addresses together
// at their cap: a client from another address still registers and logs
// in, and the login of the busiest address registered first ends for it;
// an address at its own cap is refused all the same.
TEST_F(PreLogin, LoginsFromManyAddressesLeaveRoomForAnotherClient) {
  auto server = StartServer();
  auto machine = [](const std::string& code) {
    RegisterFields fields;
    fields.code = "1";
    fields.machineCode = code;
    return fields;
  };
  std::vector<std::unique_ptr<Raw>> flood;
  for (int i = 0; i < 100; i++) {
    // Eight from each address but the last, which holds four.
    auto raw = std::make_unique<Raw>();
    raw->fd = nettest::connect_from(("127.7.0." + std::to_string(i / 8 + 1)).c_str(), port_);
    ASSERT_GE(raw->fd, 0) << i;
    ASSERT_EQ(raw->Register(machine("F" + std::to_string(i))), 0) << i << Log();
    flood.push_back(std::move(raw));
  }
  Raw late;
  late.fd = nettest::connect_from("127.7.1.1", port_);
  ASSERT_GE(late.fd, 0);
  EXPECT_EQ(RegisterAndLogIn(late, "LATE"), 0) << Log();
  EXPECT_TRUE(flood[0]->Closed());
  EXPECT_FALSE(ClosedNow(flood[1]->fd));
  Raw ninth;
  ninth.fd = nettest::connect_from("127.7.0.2", port_);
  ASSERT_GE(ninth.fd, 0);
  EXPECT_EQ(ninth.Register(machine("NINTH")), msgNoFreeSlots);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// Before a login a frame may be no larger than a login needs: a larger
// one ends the connection at once, without waiting for its bytes.
TEST_F(PreLogin, AFrameLargerThanALoginNeedsEndsTheConnection) {
  auto server = StartServer();
  Raw raw;
  raw.fd = nettest::connect_from("127.0.0.2", port_);
  ASSERT_GE(raw.fd, 0);
  AskCompanies(raw, 200 * 1024);
  EXPECT_TRUE(raw.Closed(3000));
  EXPECT_NE(Log().find("Message over its size limit"), std::string::npos);
  // After a login the same request is an ordinary one.
  Raw user;
  user.fd = nettest::connect_from("127.0.0.3", port_);
  ASSERT_EQ(RegisterAndLogIn(user, "M3"), 0) << Log();
  AskCompanies(user, 200 * 1024);
  EXPECT_TRUE(user.Read(5000).got);
  // A logged-in session re-attached on a new connection may send the same
  // request as soon as it reads the re-attach's reply.
  Raw again;
  again.fd = nettest::connect_from("127.0.0.4", port_);
  ASSERT_GE(again.fd, 0);
  ASSERT_EQ(again.Reattach(user.session, user.token), 0) << Log();
  again.session = user.session;
  AskCompanies(again, 200 * 1024);
  EXPECT_TRUE(again.Read(5000).got) << Log();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// A FIFO named like a server file (and one given as the secrets file at
// start) holds nothing: the requests are refused, the server goes on and
// ends on SIGTERM.
TEST_F(PreLogin, AFifoNamedLikeAServerFileIsRefusedWithoutBlocking) {
  ASSERT_EQ(mkfifo(server_.file("secrets.fifo").c_str(), 0600), 0);
  auto server = StartServer({"--secrets-file=" + server_.file("secrets.fifo")});
  ASSERT_EQ(mkfifo(server_.file("qob/trap.qob").c_str(), 0600), 0);
  Raw raw;
  raw.fd = nettest::connect_from("127.0.0.2", port_);
  ASSERT_GE(raw.fd, 0);
  raw.Send(mpGetFileBinSize, [](m4area* b) {
    ROSendCStr(b, "qob/trap.qob");
    ROSendCStr(b, "");
  });
  Answer size = raw.Read(5000);
  ASSERT_TRUE(size.got);
  mem_reader in;
  in.set(size.body.data(), int(size.body.size()), 0);
  EXPECT_NE(in.get_int(), 0);
  EXPECT_EQ(in.get_long(), -1);
  AskBlock(raw, true, "qob/trap.qob");
  EXPECT_EQ(BlockOf(raw.Read(5000)), "<status -1>");
  Raw user;
  user.fd = nettest::connect_from("127.0.0.3", port_);
  EXPECT_EQ(RegisterAndLogIn(user, "M3"), 0);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// Who has an account is not learnt from the salt answer nor from a
// refused login; a legacy proof from a client is refused, and once the
// user has its challenge verifier also with the setting that allows
// legacy proofs.
TEST_F(PreLogin, UnknownNamesAnswerLikeUsersAndLegacyProofsNeedTheSetting) {
  auto server = StartServer();
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  FileDesc2* users = NameToVc(ggp, "UserVc");
  ASSERT_NE(users, nullptr);
  auto store = [&](const char* code, const hashed_password& hp) {
    record image(users);
    hstring text;
    image.set_string("Code", text.copyc(code));
    (void)SetPwHashInUser(hp, image);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(users, image.get_dpr(), &id, &error, -1)) << error;
  };
  {
    hashed_password strong;
    ScramKeys keys;
    strong.pwsalt = NewPasswordSalt();
    strong.cost = kScramMinCost;
    ASSERT_TRUE(ScramDerive("Ann-Pw-77", strong.pwsalt, strong.cost, keys));
    strong.algorithm = kPwAlgScram;
    strong.pwhash = keys.storedKey + keys.serverKey;
    ASSERT_NO_FATAL_FAILURE(store("ANN", strong));
    hashed_password legacy;
    legacy.old_cpw = CalcPasswordOld("Old-Pw-55", "OLD", 0);
    ASSERT_NO_FATAL_FAILURE(store("OLD", legacy));
  }
  Raw raw;
  raw.fd = nettest::connect_from("127.0.0.2", port_);
  RegisterFields fields;
  fields.code = "1";
  ASSERT_EQ(raw.Register(fields), 0) << Log();
  struct Salt {
    int16_t found = -1;
    std::set<std::string> keys;
    std::string salt, snonce;
    int32_t algorithm = -1, cost = -1;
  };
  auto salt = [&](const char* name) {
    dictionary options;
    DictSetText(options, "pwhash_cnonce", "Q2xpZW50Tm9uY2U");
    raw.Send(mpGetSaltForLogin, [&](m4area* b) {
      ROSendCStr(b, name);
      ROSendDictionary(b, options);
    });
    Answer a = raw.Read(5000);
    Salt s;
    if (a.status != 0) return s;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    s.found = in.get_bool();
    dictionary results;
    in.get_dictionary(results);
    for (int c = 0; c < results.chain_count(); c++)
      for (auto* e = results.chain(c); e; e = e->next) s.keys.insert(std::string(e->key.data(), size_t(e->key.length())));
    s.salt = DictText(results, "pwhash_salt");
    s.snonce = DictText(results, "pwhash_snonce");
    s.algorithm = results["pwhash_algorithm"].ival;
    s.cost = results["pwhash_cost"].ival;
    return s;
  };
  const Salt ann = salt("ANN"), nobody = salt("NOBODY"), again = salt("NOBODY");
  EXPECT_EQ(ann.found, 1);
  EXPECT_EQ(nobody.found, 1);
  EXPECT_EQ(nobody.keys, ann.keys);
  EXPECT_EQ(nobody.algorithm, ann.algorithm);
  EXPECT_EQ(nobody.cost, ann.cost);
  EXPECT_EQ(nobody.salt.size(), ann.salt.size());
  EXPECT_EQ(nobody.snonce.size(), ann.snonce.size());
  EXPECT_EQ(again.salt, nobody.salt);
  EXPECT_NE(nobody.salt, salt("SOMEONE").salt);

  // A wrong proof for a user and any proof for an unknown name: the same
  // reply, byte for byte.
  auto login = [&](const char* name, const dictionary& options) {
    raw.Send(mpLogin, [&](m4area* b) {
      ROSendCStr(b, name);
      ROSendDictionary(b, options);
    });
    return raw.Read(10000);
  };
  auto wrongProof = [&](const char* name) {
    const Salt s = salt(name);
    dictionary options;
    DictSetText(options, "pwhash_snonce", s.snonce);
    DictSetText(options, "pwhash_proof", Base64Of(std::string(32, 'x')));
    DictSetInt(options, "pwhash_algorithm", kPwAlgScram);
    return login(name, options);
  };
  const Answer annRefused = wrongProof("ANN"), nobodyRefused = wrongProof("NOBODY");
  ASSERT_EQ(annRefused.status, 0);
  EXPECT_EQ(annRefused.body, nobodyRefused.body);
  mem_reader refused;
  refused.set(annRefused.body.data(), int(annRefused.body.size()), 0);
  EXPECT_EQ(refused.get_int(), kLoginRefused);

  // The legacy value, as captured on the way, is refused.
  hashed_password proof;
  proof.old_cpw = CalcPasswordOld("Old-Pw-55", "OLD", 0);
  dictionary legacy;
  SetPwHashInOptions(proof, legacy);
  Answer replay = login("OLD", legacy);
  EXPECT_EQ(replay.body, nobodyRefused.body);
  EXPECT_NE(Log().find("(a legacy password proof from a client)"), std::string::npos) << Log();

  // The restart moves the legacy user to its challenge form over the
  // older value (which leaves the record). Even with the setting the
  // legacy value, as an older backup holds it, no longer logs the user in;
  // the typed password does, by the challenge.
  raw.Close();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
  server = StartServer({"--allow-legacy-login"});
  EXPECT_NE(Log().find("Legacy password logins are accepted"), std::string::npos);
  raw.fd = nettest::connect_from("127.0.0.3", port_);
  ASSERT_EQ(raw.Register(fields), 0) << Log();
  auto outcome = [](const Answer& a) {
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    return a.status == 0 ? int(in.get_int()) : -1000 - a.status;
  };
  EXPECT_EQ(outcome(login("OLD", legacy)), kLoginRefused) << Log();
  EXPECT_EQ(LogInByChallenge(raw, "OLD", "Wrong-Pw"), kLoginRefused);
  EXPECT_EQ(LogInByChallenge(raw, "OLD", "Old-Pw-55"), kLoginAccepted) << Log();

  // A client's automatic login tries its last user with an empty password
  // at every start: refused, that is no guess and bars nobody. A wrong
  // password is a guess with the automatic flag too.
  struct Automatic {
    const char* address;
    const char* password;
    int then;  // the outcome of the right password afterwards
  } automatic[] = {{"127.0.0.6", "Wrong-Pw", kLoginRefused}, {"127.0.0.4", "", kLoginAccepted}};
  for (const Automatic& a : automatic) {
    SCOPED_TRACE(a.address);
    Raw peer;
    peer.fd = nettest::connect_from(a.address, port_);
    RegisterFields machine = fields;
    machine.machineCode = a.address;
    ASSERT_EQ(peer.Register(machine), 0) << Log();
    for (int i = 0; i < kLoginFailLimit + 3; i++) EXPECT_EQ(LogInByChallenge(peer, "ANN", a.password, true), kLoginRefused);
    EXPECT_EQ(LogInByChallenge(peer, "ANN", "Ann-Pw-77"), a.then) << Log();
  }
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// Before a login the size limit bounds each frame, not what is queued:
// small frames sent together with one of the largest size are each
// answered, and only a frame over the limit ends the connection.
TEST_F(PreLogin, TheSizeLimitBeforeALoginBoundsEachFrameNotWhatIsQueued) {
  auto server = StartServer();
  Raw raw;
  raw.fd = nettest::connect_from("127.0.0.5", port_);
  ASSERT_GE(raw.fd, 0);
  const std::string small = CompaniesFrame(raw, 0);
  const std::string full = CompaniesFrame(raw, 64 * 1024 - small.size());
  ASSERT_EQ(full.size(), size_t(64 * 1024));
  nettest::send_all(raw.fd, small + small + small + full + small);
  for (int i = 0; i < 5; i++) EXPECT_TRUE(raw.Read(10000).got) << "reply " << i << "\n" << Log();
  EXPECT_FALSE(ClosedNow(raw.fd));
  Raw over;
  over.fd = nettest::connect_from("127.0.0.6", port_);
  ASSERT_GE(over.fd, 0);
  nettest::send_all(over.fd, small + CompaniesFrame(over, 64 * 1024 - small.size() + 1));
  EXPECT_TRUE(nettest::closed_within(over.fd, 10000));
  EXPECT_NE(Log().find("Message over its size limit"), std::string::npos);
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

// Peers that announce frames far over what a request needs, before and
// after a login (a sync peer logs in as a client does), are cut off at the
// frame's head: 1 GB sent in such frames leaves the server's memory where
// it was, and the server goes on serving.
TEST_F(PreLogin, FramesOverTheirSizeAreRefusedAtTheirHead) {
  auto server = StartServer();
  const pid_t pid = server->Pid();
  ASSERT_GT(pid, 0);
  const long before = ResidentKb(pid);
  long most = before;
  int64_t sent = 0;
  for (int i = 0; i < 5; i++) {
    Raw peer;
    peer.fd = nettest::connect_from(i % 2 ? "127.0.0.7" : "127.0.0.8", port_);
    ASSERT_GE(peer.fd, 0);
    if (i % 2) {
      ASSERT_EQ(RegisterAndLogIn(peer, ("F" + std::to_string(i)).c_str()), 0) << Log();
    }
    sent += nettest::send_announced_frame(peer.fd, 200u * 1024 * 1024);
    most = std::max(most, ResidentKb(pid));
    EXPECT_TRUE(nettest::closed_within(peer.fd, 10000)) << i;
  }
  most = std::max(most, ResidentKb(pid));
  EXPECT_LT(most - before, 100L * 1024) << "before " << before << " KiB, most " << most << " KiB, sent " << sent;
  Raw client;
  client.fd = nettest::connect_from("127.0.0.9", port_);
  ASSERT_GE(client.fd, 0);
  EXPECT_EQ(RegisterAndLogIn(client, "F9"), 0) << Log();
  EXPECT_EQ(server->Stop(SIGTERM), 0);
}

}  // namespace

namespace {

// A user moved to the challenge login keeps no older-form value: the text
// backup made after the move holds none (the one before held it).
TEST(LegacyValues, ATextBackupAfterTheMoveHoldsNoOlderFormValue) {
  DataFolder folder((kPreloginDataDef + "SOURCEFILE(\"qsl\", 0);\n").c_str());
  std::filesystem::create_directories(folder.dir.file("qsl"));
  WriteFile(folder.dir.file("qsl/setup.qsl"),
            "GLOBAL UPDATING PROCEDURE SetUpOld() BEGIN\n"
            "  RECORD UserVc usr;\n"
            "  RECORDNEW(usr);\n"
            "  usr.Code = \"OLD\";\n"
            "  usr.NewPassWord = CALCPASSWORD(\"OLD\", \"Old-Pw-55\", 0);\n"
            "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"setup.log\", \"OLD not stored\"); END;\n"
            "END;\n");
  ASSERT_EQ(folder.Run({"--autoqsl", "SetUpOld"}).status, 0) << folder.Log();
  ASSERT_EQ(ReadWholeFile(folder.dir.file("setup.log")), "");
  const std::string legacy = std::to_string(CalcPasswordOld("Old-Pw-55", "OLD", 0));
  auto backup = [&](const char* name) {
    const std::string path = folder.dir.file(name);
    EXPECT_EQ(folder.Run({"--backup", "--backup-file=" + path}).status, 0) << folder.Log();
    std::string text = ReadWholeFile(path);
    if (text.compare(0, 5, "en=2\t") == 0)
      ScrambleBytes(reinterpret_cast<uint8_t*>(text.data()), int64_t(text.size()), 0, 2);
    return text;
  };
  const std::string before = backup("before.txt");
  EXPECT_NE(before.find("\rOLD\t" + legacy + "\t"), std::string::npos) << before.substr(0, 3000);
  int port = nettest::free_port();
  auto server = StartListeningServer(folder.dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", folder.dir.path(), "--server", "--port", std::to_string(p)};
  });
  ASSERT_TRUE(server->WaitForText(folder.dir.file("tarno.log"), "users moved to the challenge login", 20000));
  EXPECT_EQ(server->Stop(SIGTERM), 0);
  const std::string after = backup("after.txt");
  EXPECT_NE(after.find("\rOLD\t0\t"), std::string::npos) << after.substr(0, 2000);
  EXPECT_EQ(after.find(legacy), std::string::npos);
}

}  // namespace
