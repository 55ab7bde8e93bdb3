// What the server tests share: a raw client over loopback that writes
// requests as the client does and reads the server's frames, and the
// fixture of a server with a database and a listening socket.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4area.h"
#include "values/m4textsearch.h"
#include "base/m4thread.h"
#include "base/m4time.h"
#include "client/m4client.h"
#include "records/m4companies.h"
#include "client/m4langstate.h"
#include "client/m4register.h"
#include "net/s4events.h"
#include "net/s4received.h"
#include "server/s4reception.h"
#include "server/s4treatin.h"
#include "procfixture.h"
#include "testenv.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4record.h"
#include "records/m4dbwrite.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4pwhash.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "client/m4outstanding.h"
#include "wire/c4reqheader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace servertest {

using namespace dbfixture;

// The server process a ServerProcessTest started last. Nothing comes from
// a server that has gone, so waits on it end then instead of at their
// bound: a server whose sockets outlive it (held by a process it started)
// would leave each read of a test waiting its whole bound. One that ended
// by itself (its exit not taken by the test's stop) is a failure, reported
// once with its exit and the end of its log.
struct WatchedServer {
  pid_t pid = -1;
  std::string folder;
  bool gone = false;
  bool endedByItself = false;
};
inline WatchedServer& Watched() {
  static WatchedServer watched;
  return watched;
}

// The last bytes of a file's text, at most `most`.
inline std::string TailOf(const std::string& path, size_t most = 4000) {
  const std::string text = ReadWholeFile(path);
  return text.size() <= most ? text : "..." + text.substr(text.size() - most);
}

// Whether the watched server has gone (ended, or stopped by the test).
inline bool WatchedServerGone() {
  WatchedServer& w = Watched();
  if (w.gone || w.pid <= 0) return w.gone;
  siginfo_t info{};
  // WNOWAIT: the exit stays for the test's own wait on the process.
  if (waitid(P_PID, id_t(w.pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    w.gone = true;  // already taken: the test stopped it
    return true;
  }
  if (info.si_pid != w.pid) return false;
  w.gone = true;
  w.endedByItself = true;
  std::string exit = info.si_code == CLD_EXITED ? "exit status " + std::to_string(info.si_status)
                                                : "killed by signal " + std::to_string(info.si_status);
  ADD_FAILURE() << "the server (process " << w.pid << ") ended by itself, " << exit << "; its log ends:\n"
                << TailOf(w.folder + "/tarno.log") << "\nits error output ends:\n" << TailOf(w.folder + "/.stderr");
  return true;
}

// Treats this process's queue until done() holds, at most ms; ends sooner
// once the watched server has gone (done() is asked once more: what the
// server sent before it went is still read).
inline bool Pump(const std::function<bool()>& done, int ms) {
  const int64_t until = nettest::now_ms() + ms;
  while (nettest::now_ms() < until) {
    TreatTxQueue(0);
    if (done()) return true;
    if (WatchedServerGone()) return done();
    usleep(1000);
  }
  return done();
}

// Waits for a client process against the watched server to end, as
// TarnoProcess::Wait does; -3 at once when the server ended by itself
// first (reported by WatchedServerGone).
inline int WaitForClient(TarnoProcess& client, int ms) {
  const int64_t until = nettest::now_ms() + std::max(ms, 300000);
  for (;;) {
    const int status = client.Wait(0);
    if (status != -2) return status;
    if (WatchedServerGone() && Watched().endedByItself) return -3;
    if (nettest::now_ms() >= until) return -2;
    usleep(5000);
  }
}

// Whether the client process writes the text into the file, waited for
// as TarnoProcess::WaitForText waits; false at once when the client has
// ended without it or the watched server ended by itself first.
inline bool ClientWritesText(TarnoProcess& client, const std::string& path, const std::string& text, int ms) {
  const int64_t until = nettest::now_ms() + std::max(ms, 300000);
  for (;;) {
    // Asked before reading: a last line written just before the exit is
    // still seen.
    const bool running = client.Running();
    if (ReadWholeFile(path).find(text) != std::string::npos) return true;
    if (!running || (WatchedServerGone() && Watched().endedByItself) || nettest::now_ms() >= until) return false;
    usleep(5000);
  }
}

// Pumps until the server has treated a closed connection of a logged-in
// slot: the socket layer clears the slot's socket on its own thread and
// queues the close notice, and only the notice's treatment (here, on the
// pumping thread) gives the slot its re-attach deadline. A time-out scan
// run between the two finds nothing to end.
inline bool PumpUntilCloseTreated(m4_slot_id slot, int ms) {
  return Pump(
      [&] {
        if (SlotSocket(slot) >= 0) return false;
        if (SlotUsage(slot) == kSlotFree) return true;
        for (m4_slot_id s : SlotsPastDeadline(int64_t(MillisecondsSinceStart()) + 121000))
          if (s == slot) return true;
        return false;
      },
      ms);
}

// One reply as the test reads it: the status of its head (or of the
// status answer) and the body after the head.
struct Answer {
  int16_t type = -1;  // server message type of the frame
  bool got = false;
  int16_t status = -1;
  int32_t error = -1;  // the user error the head carries
  std::string errorText;
  std::string body;
};

// Fields 1 to 20 of request 16 for company 1, asking for unpacked
// messages.
// A different company code, protocol version or machine code can be given.
struct RegisterFields {
  const char* code = nullptr;  // null: company 1's
  int32_t version = kProtocolVersion;
  int32_t secondVersion = kProtocolVersion;
  int16_t clientMode = 0;
  std::string machineCode = "M1";
  std::string terminal, branch;
  std::string osText = "Linux";
  int16_t dateOrder = -1;  // the language state's date order (-1: this process's)
  bool emptyLanguageCode = false;
  // Script signatures: path and digest text.
  std::vector<std::pair<std::string, std::string>> signatures;
  m4_uuid_t serverId{};  // the server expected (zeros: any)
  int32_t clientType = kClientType;  // 9: a web client
};

inline void WriteUnpackedRegisterBody(m4area* b, const RegisterFields& f = RegisterFields()) {
  const unsigned char ip[] = "\x09" "127.0.0.1";
  ROSendStrp(b, ip);
  ROSendInt(b, f.clientMode);
  const std::string code = f.code ? f.code : CompanyEntryOf(1) ? CompanyEntryOf(1)->compCode : std::string();
  unsigned char p[256] = {uint8_t(code.size())};
  std::memcpy(p + 1, code.data(), code.size());
  ROSendStrp(b, p);
  ROSendLong(b, f.version);
  ROSendLong(b, f.secondVersion);
  ROSendInt(b, 0);
  hstring text;
  for (const std::string* t : {&f.machineCode, &f.terminal, &f.branch}) ROSendStrm(b, text.copyc(t->c_str()));
  m4LangState state;
  SaveLanguageState(&state);
  if (f.dateOrder >= 0) state.dateOrder = f.dateOrder;
  if (f.emptyLanguageCode) state.langCode[0] = 0;
  SendLanguageState(b, &state);
  ROSendLong(b, f.clientType);
  ROSendLong(b, kClientOsNumber);
  ROSendLong(b, 0);
  for (const auto& [path, digest] : f.signatures) {
    hstring p, d;
    ROSendStrm(b, p.copyc(path.c_str()));
    ROSendStrm(b, d.copyc(digest.c_str()));
  }
  ROSendStrp(b, nullptr);
  ROSendStrp(b, nullptr);
  ROSendStrp(b, nullptr);
  ROSendInt(b, 0);  // unpacked
  ROSendUUID(b, &f.serverId);
  ROSendLong(b, 0);
  ROSendCStr(b, f.osText.c_str());
}

struct Raw {
  int fd = -1;
  int32_t session = 0;
  unsigned char token[kSlotTokenBytes] = {};
  // Bytes received past the last frame read: the start of the next one
  // (TCP may deliver two frames in one read).
  std::string pending;

  void Send(int16_t type, const std::function<void(m4area*)>& fill, int32_t asSession = -1) {
    nettest::send_all(fd, Frame(type, fill, asSession));
  }
  // The bytes Send sends.
  std::string Frame(int16_t type, const std::function<void(m4area*)>& fill, int32_t asSession = -1) const {
    m4area* body = NewM4Area();
    if (fill) fill(body);
    const int32_t saved = GetMySessId();
    SetMySessId(asSession >= 0 ? asSession : session);
    PrepareMessage(body, type, 1, nullptr, 0, 7);
    SetMySessId(saved);
    hstring bytes;
    M4AreaToHStr(body, bytes);
    FreeM4Area(body);
    return std::string(bytes.data(), size_t(bytes.length()));
  }
  // Reads one server frame's bytes while the server is pumped; what
  // follows it stays for the next read. A closed connection ends the wait
  // at once (empty: no frame). The default bound is one only a hang
  // reaches (a loaded machine took more than 3 seconds for a script call's
  // answer); a test that expects no frame passes a short one of its own.
  std::string NextFrame(int ms = 30000) {
    std::string frame = std::move(pending);
    pending.clear();
    auto total = [&] {
      return frame.size() < 6 ? size_t(0)
                              : size_t((uint8_t(frame[2]) << 24) | (uint8_t(frame[3]) << 16) |
                                       (uint8_t(frame[4]) << 8) | uint8_t(frame[5]));
    };
    bool closed = false;
    Pump([&] {
      if (frame.size() >= 6 && frame.size() >= total()) return true;
      // All that has come: a server that has gone is asked only once more.
      char buffer[4096];
      ssize_t n;
      while ((n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT)) > 0) frame.append(buffer, size_t(n));
      if (n == 0) closed = true;
      return closed || (frame.size() >= 6 && frame.size() >= total());
    }, ms);
    if (frame.size() < 6 || frame.size() < total()) return std::string();
    if (total() >= 6 && frame.size() > total()) {
      pending = frame.substr(total());
      frame.resize(total());
    }
    return frame;
  }
  // Reads one server frame (unpacked), as NextFrame, into its answer.
  Answer Read(int ms = 30000) {
    const std::string frame = NextFrame(ms);
    Answer a;
    if (frame.empty()) return a;
    ServerFrameHead head;
    if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) return a;
    a.type = head.type;
    mem_reader in;
    in.set(frame.data(), int(frame.size()), head.bodyOffset);
    if (head.type == smUpdateBlock || head.type == smUpdateReportProgress || head.type == smRunReport ||
        head.type == smRepObj || head.type == smRepObjLast || head.type == smSystemMess) {
      a.got = true;
      a.body = frame.substr(size_t(head.bodyOffset));
      return a;
    }
    if (head.type == 24) (void)in.get_long();
    a.status = in.get_int();
    a.error = in.get_long();
    hstring text;
    in.get_string(text);
    a.errorText.assign(text.data() ? text.data() : "", size_t(text.length()));
    a.got = !in.failed;
    if (size_t(in.pos) <= frame.size()) a.body = frame.substr(size_t(in.pos));
    return a;
  }
  // Request 16 as the client writes it for company 1 (unpacked
  // messages, no cached blocks): the status; the session and token from the reply.
  int16_t Register(const RegisterFields& fields = RegisterFields()) {
    Send(mpRegisterAtSV, [&](m4area* b) { WriteUnpackedRegisterBody(b, fields); }, 0);
    Answer a = Read();
    if (a.status != 0) return a.status;
    // R1 byte order, R2 session; the token opens R20, the last 200 bytes.
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    if (in.get_int() != 0 || a.body.size() < 206) return -2;
    session = in.get_long();
    std::memcpy(token, a.body.data() + a.body.size() - 200, kSlotTokenBytes);
    return in.complete() ? 0 : -2;
  }
  int16_t Login(const char* user) {
    Send(mpLogin, [&](m4area* b) { ROSendCStr(b, user); });
    return Read().status;
  }
  int16_t Alive() {
    Send(mpServerIsAlive, nullptr);
    return Read().status;
  }
  int16_t Reattach(int32_t id, const unsigned char* withToken) {
    Send(mpReRegisterAtSV, [&](m4area* b) {
      ROSendLong(b, id);
      ROSendInt(b, 0);
      ROSendLong(b, 0);
      if (withToken) ROSendBlock(b, withToken, kSlotTokenBytes);
    }, 0);
    return Read().status;
  }
  bool Closed(int ms = 2000) {
    return Pump([&] {
      char buffer[256];
      return recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) == 0;
    }, ms);
  }
  // Ends the connection (once: the number may stand for another
  // connection as soon as it is closed, so none is closed twice).
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  ~Raw() { Close(); }
};

// A login by the challenge on a registered connection, as a client that
// holds the password makes it: the salt answer (request 2022), then the
// proof of each challenge form (request 35). The login's outcome
// (kLoginAccepted, kLoginRefused, ...), or -1000 minus the status of a
// refused request.
inline int LogInByChallenge(Raw& raw, const std::string& user, const std::string& password, bool automatic = false) {
  const std::string cnonce = RandomBase64(18);
  dictionary ask;
  DictSetText(ask, "pwhash_cnonce", cnonce);
  raw.Send(mpGetSaltForLogin, [&](m4area* b) {
    ROSendCStr(b, user.c_str());
    ROSendDictionary(b, ask);
  });
  const Answer salt = raw.Read(10000);
  if (salt.status != 0) return -1000 - salt.status;
  mem_reader in;
  in.set(salt.body.data(), int(salt.body.size()), 0);
  (void)in.get_bool();
  dictionary given;
  in.get_dictionary(given);
  const std::string saltText = DictText(given, "pwhash_salt"), snonce = DictText(given, "pwhash_snonce");
  const int32_t cost = given["pwhash_cost"].ival;
  const std::string auth = ScramAuthMessage(user, cnonce, snonce, saltText, cost);
  dictionary options;
  DictSetText(options, "pwhash_snonce", snonce);
  if (automatic) DictSetInt(options, "auto_login", 1);
  for (int32_t form : {kPwAlgScram, kPwAlgScramOverLegacy, kPwAlgScramOverPbkdf2}) {
    ScramKeys keys;
    if (DeriveChallengeKeys(form, password, DictText(given, "pwhash_old_seed"), saltText, cost, keys))
      DictSetText(options, ChallengeProofKey(form), Base64Of(ScramClientProof(keys.clientKey, keys.storedKey, auth)));
  }
  raw.Send(mpLogin, [&](m4area* b) {
    ROSendCStr(b, user.c_str());
    ROSendDictionary(b, options);
  });
  const Answer login = raw.Read(10000);
  if (login.status != 0) return -1000 - login.status;
  mem_reader out;
  out.set(login.body.data(), int(login.body.size()), 0);
  return out.get_int();
}

// Request 2004 on a registered connection: the user list of an e-mail
// address, answered with one area.
inline Answer AskUserList(Raw& a, const char* address, int16_t option) {
  hstring text;
  a.Send(mpGetUserList, [&](m4area* b) {
    ROSendStrm(b, text.copyc(address));
    ROSendInt(b, option);
  });
  return a.Read();
}

// Starts `tarno` in the folder with the arguments args(port) gives and
// waits for "Listening on port: <port>" in its log "tarno.log". The port
// comes from free_port and is only bound by the server later, so another
// program may take it first: a server that ends before it listens is
// started again on a fresh port, a few times. *port is the port in use
// afterwards. When no run came to listen, a failure is recorded and the
// last run is returned.
inline std::unique_ptr<TarnoProcess> StartListeningServer(const TempFolder& folder, int* port,
                                                          const std::function<std::vector<std::string>(int)>& args) {
  procfix::ListeningProcess run = procfix::StartListening(folder, port, args);
  if (!run.listening) ADD_FAILURE() << "the server did not come to listen\n" << run.failures;
  return std::move(run.process);
}

// The client side of a test against a second process, once this process's
// database is created: the server's folder gets dataDef as its data
// definition, and this thread becomes company 2, a client over a socket
// asking for the server's company 1. *port receives a free port for the
// server to listen on.
inline void PrepareServerFolderAndClient(const TempFolder& server, const char* dataDef, int* port) {
  nettest::start_layer();
  nettest::drain_events();
  ASSERT_EQ(mkdir(server.file("qslcust").c_str(), 0755), 0);
  std::ofstream(server.file("qslcust/datadef.qsl"), std::ios::binary) << dataDef;
  *port = nettest::free_port();
  UseSocketTransport();
  // A reply is waited for with a bound only a hang reaches (a loaded
  // machine can hold a request for many seconds).
  SetRequestTimeoutMs(120000);
  SetServerCompanyAsked(1);
  SetCompanyProgMode(2, 3);
  SetThreadCompno(2);
}

// The test register "RtVc" in a data definition, as ServerProcessTest
// declares it in this process; a server's data definition starts with it.
constexpr const char kRtVcDataDef[] =
    "RecordBegin(\"RtVc\", \"-\", \"rtvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"Name\", 1, 40, \"\");\n"
    "RecordField(\"Comment\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n";

// The record links register "RLinkVc" in a data definition.
constexpr const char kRLinkVcDataDef[] =
    "RecordBegin(\"RLinkVc\", \"-\", \"rlinkvc\");\n"
    "RecordField(\"FromRecidStr\", 46, 120, \"\");\n"
    "RecordField(\"ToRecidStr\", 46, 120, \"\");\n"
    "RecordField(\"Comment\", 1, 60, \"\");\n"
    "RecordField(\"LinkType\", 10, 0, \"\");\n"
    "MainKeyBegin(\"FromRecidStr\", 0);\n"
    "KeySegment(\"FromRecidStr\");\n"
    "KeySegment(\"ToRecidStr\");\n"
    "EndRecord;\n";

// Users with a password and an access group, and the groups' rights rows,
// as a server's data definition declares them (DeclareUsersAndGroups
// declares the same in this process).
constexpr const char kUsersAndGroupsDataDef[] =
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "RecordField(\"AccessGroup\", 1, 60, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"AccessVc\", \"-\", \"accessvc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"Math\", 31, 0, \"\");\n"
    "ArrayBegin(\"AccessVc\", \"Rows\", 1);\n"
    "ArrayField(\"stp\", 10, 0, \"\");\n"
    "ArrayField(\"AccType\", 10, 0, \"\");\n"
    "ArrayField(\"AccName\", 1, 40, \"\");\n"
    "ArrayField(\"AccLevel\", 10, 0, \"\");\n"
    "EndArray;\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";

// The access groups ("AccessVc") of kUsersAndGroupsDataDef, in this process.
inline void DeclareAccessGroups() {
  using namespace dictdecl;
  Declare({{RecordBegin, "AccessVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Math", M4Matrix},
           {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int}, {ArrayField, "AccType", M4Int},
           {ArrayField, "AccName", M4Str, 40}, {ArrayField, "AccLevel", M4Int}, {EndArray},
           {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
}

inline void DeclareUsersAndGroups() {
  using namespace dictdecl;
  Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
           {RecordField, "AccessGroup", M4Str, 60}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
  DeclareAccessGroups();
}

// Attachments and record links as procfix's data definitions declare
// them, in this process.
inline void DeclareAttachments() {
  using namespace dictdecl;
  Declare({{RecordBegin, "Attach2Vc"}, {RecordField, "SerNr", M4Long}, {RecordField, "FileName", M4Str, 60},
           {RecordField, "FileSize", M4Long}, {RecordField, "PackTyp", M4Int}, {RecordField, "Uploading", M4Int},
           {RecordField, "UUID", M4UUID}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
}
inline void DeclareRecordLinks() {
  using namespace dictdecl;
  Declare({{RecordBegin, "RLinkVc"}, {RecordField, "FromRecidStr", M4RLink, 120},
           {RecordField, "ToRecidStr", M4RLink, 120}, {RecordField, "Comment", M4Str, 60},
           {RecordField, "LinkType", M4Int}, {MainKeyBegin, "FromRecidStr"}, {KeySegment, "FromRecidStr"},
           {KeySegment, "ToRecidStr"}, {KeyBegin, "ToRecKey"}, {KeySegment, "ToRecidStr"},
           {KeySegment, "FromRecidStr"}, {EndRecord}});
}

// A test against a real `tarno --server` in a folder of its own: this
// process's database declares the register "RtVc" (SerNr, Name, Comment),
// the server's folder gets the data definition given, and this thread is
// a client of it (see PrepareServerFolderAndClient).
class ServerProcessTest : public D4Test {
 protected:
  explicit ServerProcessTest(const char* dataDef) : dataDef_(dataDef) {}
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "RtVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Name", M4Str, 40},
             {RecordField, "Comment", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    DeclareMore();
    rt = NameToVc(ggp, "RtVc");
    ASSERT_NE(rt, nullptr);
    D4DBInit(4'000'000);
    Create();
    ASSERT_NO_FATAL_FAILURE(PrepareServerFolderAndClient(server_, dataDef_, &port_));
  }
  void TearDown() override {
    Watched() = WatchedServer{};
    SetReconnect(false);
    if (ClientServerSocket() >= 0) CloseSocketNowFn(ClientServerSocket(), "test end");
    SetClientServerSocket(-1, 0);
    nettest::drain_events();
    SetM4Transport(nullptr);
    SetThreadCompno(1);
    SetCompanyProgMode(2, 0);
    SetAllFideToClosed();
    D4Test::TearDown();
    ResetDataDictionary();
  }
  // Registers of a test's own, declared here after the test register as
  // the data definition declares them.
  virtual void DeclareMore() {}
  // Starts the server on a fresh log (the line waited for is the new
  // run's); port_ changes when the port was taken before the server
  // bound it. Clients compile script files of their own that the server
  // never loaded, so the server's script check is off. More options can
  // be given.
  std::unique_ptr<TarnoProcess> StartServer(const std::vector<std::string>& more = {}) {
    std::rename(server_.file("tarno.log").c_str(), server_.file("tarno.log.old").c_str());
    std::unique_ptr<TarnoProcess> server = StartListeningServer(server_, &port_, [&](int port) {
      std::vector<std::string> args{"--workdir", server_.path(), "--server", "--port", std::to_string(port),
                                    "--disable-qobcheck"};
      args.insert(args.end(), more.begin(), more.end());
      return args;
    });
    Watched() = WatchedServer{server ? server->Pid() : -1, server_.path()};
    return server;
  }
  // The same, waiting for the listener on *port that the options more(*port)
  // open (one that opens after the client port) instead of the client
  // port: a run where either port was taken before the server bound it is
  // started again on fresh ones (port_ is drawn afresh for each run).
  std::unique_ptr<TarnoProcess> StartServerListeningOn(int* port,
                                                       const std::function<std::vector<std::string>(int)>& more) {
    std::rename(server_.file("tarno.log").c_str(), server_.file("tarno.log.old").c_str());
    std::unique_ptr<TarnoProcess> server = StartListeningServer(server_, port, [&](int listen) {
      port_ = nettest::free_port();
      std::vector<std::string> args{"--workdir", server_.path(), "--server", "--port", std::to_string(port_),
                                    "--disable-qobcheck"};
      const std::vector<std::string> given = more(listen);
      args.insert(args.end(), given.begin(), given.end());
      return args;
    });
    Watched() = WatchedServer{server ? server->Pid() : -1, server_.path()};
    return server;
  }
  // A tarno client process run to its end, as RunTarno runs it, but
  // waited for only while the server runs (WaitForClient).
  RunResult RunClient(const std::string& folder, const std::vector<std::string>& args) {
    TarnoProcess run(folder, args);
    RunResult result;
    result.status = WaitForClient(run, 300000);
    // A test must fail, never hang the suite.
    result.timedOut = result.status == -2 || result.status == -3;
    if (result.timedOut) result.status = run.Stop(SIGKILL);
    result.out = run.Out();
    result.err = run.Err();
    return result;
  }
  // A file's lines without trailing blanks (a client process's output).
  static std::vector<std::string> Lines(const std::string& path) {
    std::vector<std::string> out;
    std::istringstream lines(ReadWholeFile(path));
    std::string line;
    while (std::getline(lines, line)) {
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      out.push_back(line);
    }
    return out;
  }
  // Stores a record (as the server's client while it has no users).
  static void Insert(record& r) {
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(r.get_fnr(), r.get_dpr(), &id, &error, -1)) << r.get_fnr()->cname << " " << error;
  }
  // An access group with its rights rows (type, name, level).
  static void Group(const char* code, const std::vector<std::tuple<int16_t, const char*, int16_t>>& rights) {
    record group("AccessVc");
    hstring text;
    group.set_string("Code", text.copyc(code));
    row r(group.get_fnr());
    for (const auto& [type, name, level] : rights) {
      r.set_integer("AccType", type);
      r.set_string("AccName", text.copyc(name));
      r.set_integer("AccLevel", level);
      group.add_row(r);
    }
    Insert(group);
  }
  // A user of the group with the password's legacy value.
  static void User(const char* code, const char* group, const char* password) {
    record user("UserVc");
    hstring text;
    user.set_string("Code", text.copyc(code));
    user.set_string("AccessGroup", text.copyc(group));
    user.set_long("NewPassWord", CalcPasswordOld(password, code, 0));
    Insert(user);
  }
  // A session from its own address and machine, logged in with the
  // user's password.
  void SignIn(Raw& raw, const char* user, const char* password, const char* source) {
    raw.fd = nettest::connect_from(source, port_);
    ASSERT_GE(raw.fd, 0);
    RegisterFields fields;
    fields.code = "1";
    fields.machineCode = std::string(user) + "-PC";
    ASSERT_EQ(raw.Register(fields), 0) << Log();
    hashed_password proof;
    proof.old_cpw = CalcPasswordOld(password, user, 0);
    dictionary options;
    SetPwHashInOptions(proof, options);
    raw.Send(mpLogin, [&](m4area* body) {
      ROSendCStr(body, user);
      ROSendDictionary(body, options);
    });
    Answer login = raw.Read(10000);
    ASSERT_EQ(login.status, 0);
    mem_reader in;
    in.set(login.body.data(), int(login.body.size()), 0);
    ASSERT_EQ(in.get_int(), kLoginAccepted) << Log();
  }
  std::string Log() const { return ReadWholeFile(server_.file("tarno.log")); }
  // The session stores the settings block with its first field set to the
  // value (the others blank); the answer to the update.
  static Answer StoreBlockField(Raw& raw, const char* blockName, int16_t value) {
    BlockDesc* block = NameToBlock(blockName);
    if (!block) return Answer{};
    M4Handle handle = nullptr;
    void* image = EmptyBlock(block, &handle);
    B4Set(block, image, 0, &value);
    raw.Send(mpBlockUpdate, [&](m4area* b) {
      hstring name;
      ROSendStrm(b, name.copyc(blockName));
      ROSendBln2(b, block, image, block->length);
    });
    DisposeBlock(block, &handle);
    return raw.Read(10000);
  }
  FileDesc2* rt = nullptr;
  TempFolder server_;
  int port_ = 0;

 private:
  const char* dataDef_;
};

// Makes a fresh folder the working folder for the scope; the earlier
// working folder comes back and the fresh one is removed at its end.
class WorkInFreshFolder {
 public:
  WorkInFreshFolder() {
    if (!getcwd(saved_, sizeof saved_)) saved_[0] = 0;
    ok_ = chdir(dir_.path().c_str()) == 0;
  }
  ~WorkInFreshFolder() {
    if (saved_[0]) (void)chdir(saved_);
  }
  WorkInFreshFolder(const WorkInFreshFolder&) = delete;
  WorkInFreshFolder& operator=(const WorkInFreshFolder&) = delete;
  bool ok() const { return ok_ && saved_[0]; }
  std::string file(const char* name) const { return dir_.file(name); }

 private:
  TempFolder dir_;
  char saved_[4096];
  bool ok_ = false;
};

class Sessions : public DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    nettest::start_layer();
    nettest::drain_events();
    CloseAllSessions();
    SetServesClients(true);
    listener_ = new nettest::Listener(s_client);
    ASSERT_TRUE(listener_->ok());
  }
  void TearDown() override {
    delete listener_;
    nettest::drain_events();
    CloseAllSessions();
    SetServesClients(false);
    DbTest::TearDown();
  }
  void Open(Raw& raw, const char* source = "127.0.0.1") {
    raw.fd = nettest::connect_from(source, listener_->port());
    ASSERT_GE(raw.fd, 0);
  }
  // Opens a session from the source address, registers it as the machine
  // and logs the user in.
  void SignIn(Raw& raw, const char* user, const char* source, const char* machine) {
    Open(raw, source);
    RegisterFields fields;
    fields.machineCode = machine;
    ASSERT_EQ(raw.Register(fields), 0);
    ASSERT_EQ(raw.Login(user), 0);
  }
  // Inserts the orders 1 to n.
  void Orders(int n) {
    for (int i = 1; i <= n; i++) {
      Rec r(orv);
      FillOrder(r, i);
      int32_t id = 0;
      int16_t error = 0;
      ASSERT_TRUE(m4_InsertPost1(orv, r.p(), &id, &error, -1)) << i;
    }
  }
  nettest::Listener* listener_ = nullptr;
};

}  // namespace servertest
