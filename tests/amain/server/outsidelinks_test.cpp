// The rights of the links outside the client requests, against a real
// `tarno --server`: the line-command port (records out, the server lock,
// cursors per session), the handset link's contacts and the sums of the
// business-intelligence requests. Users log in with their passwords; the
// groups give one user access to one register and nothing of the
// customers or invoices.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "amain/server/serverfixture.h"
#include "records/m4dbread.h"
#include "records/m4fieldtext.h"
#include "forms/g4bisums.h"
#include "forms/g4style.h"
#include "wire/c4stylewire.h"

using namespace servertest;

namespace {

const std::string kDataDef = std::string(R"(BlockBegin("ProgramStatusBlock", "-", "progstatus");
RecordField("HandsetLink", 10, 0, "");
RecordField("HandsetPort", 5, 0, "");
BlockForAllCompanies;
EndBlock;
)") + kRtVcDataDef + kUsersAndGroupsDataDef + R"(RecordBegin("CUVc", "-", "cuvc");
RecordField("Code", 1, 20, "");
RecordField("UUID", 50, 0, "");
RecordField("Name", 1, 60, "");
RecordField("Phone", 1, 60, "");
RecordField("AltPhone", 1, 60, "");
RecordField("Mobile", 1, 60, "");
RecordField("wwwAddr", 1, 60, "");
RecordField("SIPCode", 1, 60, "");
RecordField("eMail", 1, 60, "");
RecordField("Fax", 1, 60, "");
RecordField("AddressBooks", 1, 200, "");
RecordField("Password", 5, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
KeyBegin("Mobile");
KeySegment("Mobile");
KeySegment("Code");
EndRecord;
RecordBegin("IVVc", "-", "ivvc");
RecordField("SerNr", 5, 0, "");
RecordField("TransDate", 6, 0, "");
RecordField("OKFlag", 10, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
SOURCEFILE("qsl", 0);
)";

// Run once before the server starts: the handset link's switch and port.
constexpr const char kSetupQsl[] =
    "GLOBAL UPDATING PROCEDURE SetUpLinks(STRING port) BEGIN\n"
    "  RECORD ProgramStatusBlock ps;\n"
    "  BLOCKLOAD(ps);\n"
    "  ps.HandsetLink = 1;\n"
    "  ps.HandsetPort = STRINGTOLONGINT(port);\n"
    "  BLOCKSTORE(ps);\n"
    "END;\n";

constexpr char kFullPassword[] = "Full-Pass-1";
constexpr char kCustPassword[] = "Cust-Pass-2";
constexpr char kOnePassword[] = "One-Pass-3";

// A connection to the line-command port: a frame is a 32-bit
// little-endian length that counts itself, then CR-ended lines of
// TAB-ended fields.
struct LineConn {
  int fd = -1;
  explicit LineConn(int port) {
    fd = nettest::connect_to(port);
    timeval wait{30, 0};
    if (fd >= 0) setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  }
  ~LineConn() {
    if (fd >= 0) close(fd);
  }
  // The reply's lines of fields; empty when the connection ended.
  std::vector<std::vector<std::string>> Ask(const std::string& command, const std::vector<std::string>& lines) {
    std::string body = command + "\t\t\t\rref\t\r";
    for (const std::string& line : lines) body += line + "\r";
    const uint32_t length = uint32_t(body.size() + 4);
    std::string frame;
    for (int i = 0; i < 4; i++) frame += char((length >> (8 * i)) & 0xFF);
    nettest::send_all(fd, frame + body);
    std::string head = Read(4);
    if (head.size() < 4) return {};
    uint32_t got = 0;
    for (int i = 0; i < 4; i++) got |= uint32_t(uint8_t(head[size_t(i)])) << (8 * i);
    const std::string reply = got >= 4 ? Read(got - 4) : std::string();
    std::vector<std::vector<std::string>> out(1);
    std::string field;
    for (char c : reply) {
      if (c == '\t') {
        out.back().push_back(field);
        field.clear();
      } else if (c == '\r') {
        out.emplace_back();
      } else {
        field += c;
      }
    }
    if (out.back().empty()) out.pop_back();
    return out;
  }
  // The status of the reply (line 2's first field); -1 without one.
  int Status(const std::string& command, const std::vector<std::string>& lines) {
    const auto reply = Ask(command, lines);
    return reply.size() >= 2 && !reply[1].empty() && !reply[1][0].empty() ? std::stoi(reply[1][0]) : -1;
  }
  bool LogIn(const char* user, const char* password) {
    const auto reply = Ask("LOGIN", {std::string(user) + "\t", std::string(password) + "\t", "1\t"});
    return reply.size() >= 4 && reply[3] == std::vector<std::string>{"1"};
  }
  std::string Read(size_t n) {
    std::string out;
    char buffer[4096];
    while (out.size() < n) {
      const ssize_t got = recv(fd, buffer, std::min(sizeof buffer, n - out.size()), 0);
      if (got <= 0) break;
      out.append(buffer, size_t(got));
    }
    return out;
  }
};

// OPENCURSOR on the customer register by its code, from the first record.
std::vector<std::string> OpenCustomers(const std::string& cursor) {
  return {cursor + "\t", "CUVc\t\t", "Code\t1\t", "1\t", "\t"};
}

class OutsideLinks : public ServerProcessTest {
 protected:
  OutsideLinks() : ServerProcessTest(kDataDef.c_str()) {}
  void DeclareMore() override {
    DeclareUsersAndGroups();
    Declare({{RecordBegin, "CUVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "UUID", M4UUID},
             {RecordField, "Name", M4Str, 60}, {RecordField, "Phone", M4Str, 60},
             {RecordField, "AltPhone", M4Str, 60}, {RecordField, "Mobile", M4Str, 60},
             {RecordField, "wwwAddr", M4Str, 60}, {RecordField, "SIPCode", M4Str, 60},
             {RecordField, "eMail", M4Str, 60}, {RecordField, "Fax", M4Str, 60},
             {RecordField, "AddressBooks", M4Str, 200}, {RecordField, "Password", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {KeyBegin, "Mobile"}, {KeySegment, "Mobile"},
             {KeySegment, "Code"}, {EndRecord}});
  }
  // The handset port stored, the server started with the line-command
  // port, and three users: FULL (the administrative right), CUST (the
  // customers only) and ONE (one register; no customers, no invoices).
  // One customer with a login password of its own.
  void SetUp() override {
    ServerProcessTest::SetUp();
    if (HasFailure()) return;
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::ofstream(server_.file("qsl/setup.qsl"), std::ios::binary) << kSetupQsl;
    std::ofstream(server_.file("EnabOTCP"), std::ios::binary) << "";
    // The stored handset port is held while the test lives: no other
    // program takes it before the server binds it.
    handset_ = heldHandset_.port();
    const RunResult setup = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "SetUpLinks",
                                                      "--qslparameters", "1", std::to_string(handset_)});
    ASSERT_FALSE(setup.timedOut);
    ASSERT_EQ(setup.status, 0) << setup.err << Log();
    // The line-command listener opens after the others: a port another
    // program took before the server bound it (the client port or that
    // one) is given up for fresh ones.
    lines_ = nettest::free_port();
    server = StartServerListeningOn(&lines_, [](int lines) {
      return std::vector<std::string>{"--opentcpport=" + std::to_string(lines), "--allow-legacy-login"};
    });
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"),
                                    "Listening on port: " + std::to_string(handset_) + " (Kestavo Mini)", 20000))
        << Log();
    ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"),
                                    "Listening on port: " + std::to_string(lines_) + " (OpenTCP)", 20000))
        << Log();
    ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
    record customer(NameToVc(ggp, "CUVc"));
    SetFieldText(customer, "Code", "C1");
    SetFieldText(customer, "Name", "First Customer");
    SetFieldText(customer, "Phone", "555-0001");
    SetFieldText(customer, "Mobile", "555-7777");
    customer.set_long("Password", 424242);
    ASSERT_NO_FATAL_FAILURE(Insert(customer));
    ASSERT_NO_FATAL_FAILURE(Group("FULL", {{9, "AdminClient", 1}}));
    ASSERT_NO_FATAL_FAILURE(Group("CUST", {{2, "CUVc", 0}}));
    ASSERT_NO_FATAL_FAILURE(
        Group("ONE", {{2, "RtVc", 0}, {2, "CUVc", 5}, {2, "IVVc", 5}, {9, "AdminClient", 5}}));
    ASSERT_NO_FATAL_FAILURE(User("FULL", "FULL", kFullPassword));
    ASSERT_NO_FATAL_FAILURE(User("CUST", "CUST", kCustPassword));
    ASSERT_NO_FATAL_FAILURE(User("ONE", "ONE", kOnePassword));
  }
  void TearDown() override {
    if (server) {
      EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err();
    }
    ServerProcessTest::TearDown();
  }
  // The stored customer's field.
  std::string Customer(const char* field) {
    record c(NameToVc(ggp, "CUVc"));
    SetFieldText(c, "Code", "C1");
    int32_t id = -1, position = -1;
    EXPECT_TRUE(m4_ReadFirstLPMain(c.get_fnr(), c.get_dpr(), 1, kIxExact, &id, &position));
    return FieldText(c, field);
  }
  std::unique_ptr<TarnoProcess> server;
  nettest::held_port heldHandset_;
  int handset_ = 0, lines_ = 0;
};

// A record goes out with its secrets blank whatever their type (the
// customer's number "Password" once stopped the server); a session
// without access to the register gets the refusal; the server answers on.
TEST_F(OutsideLinks, LineCommandRecordsGoOutWithTheirSecretsBlankAndRefusalsKeepTheServer) {
  LineConn cust(lines_), one(lines_);
  ASSERT_TRUE(cust.LogIn("CUST", kCustPassword)) << Log();
  ASSERT_TRUE(one.LogIn("ONE", kOnePassword)) << Log();
  const auto reply = cust.Ask("OPENCURSOR", OpenCustomers("c"));
  ASSERT_GE(reply.size(), 5u) << Log();
  EXPECT_EQ(reply[1][0], "0");
  const std::string record = [&] {
    std::string all;
    for (const std::string& f : reply[4]) all += f + "|";
    return all;
  }();
  EXPECT_NE(record.find("First Customer"), std::string::npos) << record;
  EXPECT_EQ(record.find("424242"), std::string::npos) << record;
  EXPECT_EQ(one.Status("OPENCURSOR", OpenCustomers("c")), 1274);
  EXPECT_EQ(one.Status("NEXTCURSOR", {"c\t", "1\t1\t"}), 3);  // the other session's cursor is not its own
  EXPECT_EQ(cust.Status("NEXTCURSOR", {"c\t", "1\t1\t"}), 5);
  EXPECT_EQ(one.Status("MAXCURSOR", {"none\t"}), 3);
  Raw probe;
  ASSERT_NO_FATAL_FAILURE(SignIn(probe, "FULL", kFullPassword, "127.0.0.2"));
  EXPECT_EQ(probe.Alive(), 0);
}

// The server lock takes the administrative right; cursors belong to the
// session that opened them and are counted per session.
TEST_F(OutsideLinks, LocksAndCursorsBelongToTheirSession) {
  LineConn full(lines_), cust(lines_), one(lines_);
  ASSERT_TRUE(full.LogIn("FULL", kFullPassword));
  ASSERT_TRUE(cust.LogIn("CUST", kCustPassword));
  ASSERT_TRUE(one.LogIn("ONE", kOnePassword));
  EXPECT_EQ(one.Status("LOCKSERVER", {"\t"}), 1274);
  EXPECT_EQ(cust.Status("LOCKSERVER", {"\t"}), 1274);
  EXPECT_EQ(full.Status("MAXCURSOR", {"none\t"}), 3);  // not locked out
  EXPECT_EQ(full.Status("LOCKSERVER", {"\t"}), 0);
  EXPECT_EQ(cust.Status("MAXCURSOR", {"none\t"}), 6);
  EXPECT_EQ(full.Status("RELEASESERVER", {}), 0);
  EXPECT_EQ(cust.Status("MAXCURSOR", {"none\t"}), 3);

  // Twenty cursors for one session; its 21st is refused, another session
  // still opens its own of the same name, and neither closes the other's.
  for (int i = 0; i < 20; i++)
    ASSERT_EQ(cust.Status("OPENCURSOR", OpenCustomers("c" + std::to_string(i))), 0) << i;
  EXPECT_EQ(cust.Status("OPENCURSOR", OpenCustomers("c20")), 3);
  EXPECT_EQ(full.Status("OPENCURSOR", OpenCustomers("c1")), 0);
  EXPECT_EQ(full.Status("CLOSECURSOR", {"c2\t"}), 5);
  EXPECT_EQ(one.Status("CLOSECURSOR", {"c3\t"}), 5);
  EXPECT_EQ(cust.Status("MAXCURSOR", {"c2\t"}), 0);
  EXPECT_EQ(cust.Status("CLOSECURSOR", {"c1\t"}), 0);
  EXPECT_EQ(full.Status("MAXCURSOR", {"c1\t"}), 0);
  // A session's end closes its cursors: a new login starts with none.
  EXPECT_EQ(cust.Ask("LOGOUT", {}).at(0).at(0), "0");
  ASSERT_TRUE(cust.LogIn("CUST", kCustPassword));
  EXPECT_EQ(cust.Status("MAXCURSOR", {"c2\t"}), 3);
}

// A handset link writes and reads the contacts only with the rights a
// client's session of its user has on the customer register.
TEST_F(OutsideLinks, TheHandsetLinkWritesContactsOnlyWithTheRegistersRights) {
  auto say = [](int fd, const std::string& line, const std::string& until) {
    nettest::send_all(fd, line + "\r\n\r\n");
    std::string got;
    char buffer[4096];
    while (got.size() < until.size() || got.compare(got.size() - until.size(), until.size(), until) != 0) {
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) break;
      got.append(buffer, size_t(n));
    }
    return got;
  };
  const std::string change = "A COD 00\nMOB 555-7777\nTEL 555-6666\n";
  const std::string created = "A COD 00\nMOB 555-9999\nFNM New\nLNM Contact\n";
  for (const char* user : {"ONE", "CUST"}) {
    SCOPED_TRACE(user);
    const bool allowed = std::string(user) == "CUST";
    LineConn link(handset_);
    ASSERT_EQ(say(link.fd, std::string("L ") + user + " " + (allowed ? kCustPassword : kOnePassword), "\n"),
              "L OK\n");
    EXPECT_NE(say(link.fd, change, "K\n"), "");
    EXPECT_EQ(Customer("Phone"), allowed ? "555-6666" : "555-0001");
    (void)say(link.fd, created, "K\n");
    record fresh(NameToVc(ggp, "CUVc"));
    SetFieldText(fresh, "Mobile", "555-9999");
    EXPECT_EQ(m4_ReadFirstCKey(fresh.get_fnr(), "Mobile", fresh.get_dpr(), 1, kIxExact), allowed);
    // The address book: its sequence line, and contacts only when allowed.
    const std::string book = say(link.fd, "P 0", "\n");
    EXPECT_EQ(book.rfind("S ", 0), 0u) << book;
    if (!allowed) {
      EXPECT_EQ(book, "S 0\n");
    }
    EXPECT_EQ(say(link.fd, "K", "K\n").back(), '\n');
  }
  EXPECT_NE(Log().find("Ravensel Handset: a contact of ONE refused: the user has no access to the contacts"),
            std::string::npos)
      << Log();
}

// The sums of the invoices answer only a session that may see them.
TEST_F(OutsideLinks, SumsOfARegisterNeedAccessToIt) {
  Raw one, full;
  ASSERT_NO_FATAL_FAILURE(SignIn(one, "ONE", kOnePassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(full, "FULL", kFullPassword, "127.0.0.3"));
  bi_filter filter;
  auto sums = [&](Raw& raw, int16_t dataSet) {
    raw.Send(mpGetBISums, [&](m4area* b) {
      ROSendBIFilter(b, filter);
      ROSendInt(b, 3);
      ROSendInt(b, 0);
      ROSendInt(b, dataSet);
    });
    return raw.Read(10000).status;
  };
  auto ranges = [&](Raw& raw, int16_t dataSet) {
    raw.Send(mpGetBIDateRangeSums, [&](m4area* b) {
      ROSendBIFilter(b, filter);
      m4date d{1, 1, 2026, 0};
      ROSendDate(b, &d);
      ROSendDate(b, &d);
      ROSendInt(b, 0);
      ROSendInt(b, dataSet);
    });
    return raw.Read(10000).status;
  };
  EXPECT_EQ(sums(one, kBIInvoices), kStatusNotAllowed);
  EXPECT_EQ(ranges(one, kBIInvoices), kStatusNotAllowed);
  EXPECT_EQ(sums(full, kBIInvoices), 0);
  EXPECT_EQ(ranges(full, kBIInvoices), 0);
  EXPECT_NE(Log().find("refused: no access to the register summed"), std::string::npos) << Log();
  EXPECT_EQ(one.Alive(), 0);
}

}  // namespace
