// The handset app's link on 127.0.0.1: its log-in through the users'
// password check, contacts sent by the handset (new, found by identity
// with the server's copy newer, found by mobile number), the personal
// address book, call lines both ways, and what is refused.
#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "amain/records/dbfixture.h"
#include "base/hstring.h"
#include "base/m4thread.h"
#include "net/s4events.h"
#include "net/s4received.h"
#include "net/s4socket.h"
#include "phone/p4callqueue.h"
#include "phone/p4handset.h"
#include "phone/p4pbx.h"
#include "phone/p4sysmess.h"
#include "values/m4val.h"
#include "records/m4counts.h"
#include "records/m4dbread.h"
#include "records/m4dbwrite.h"
#include "records/m4fieldtext.h"
#include "records/m4record.h"
#include "records/m4syncrules.h"
#include "values/m4textsearch.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "users/u4clientlogin.h"
#include "users/u4loginlimit.h"
#include "users/u4pwhash.h"
#include "users/u4userslist.h"
#include "tests/data/phone/handsetdecl.h"
#include "testenv.h"

namespace handset_test {

using namespace dbfixture;

// The server messages sent while a test listens: socket and kind.
std::vector<std::pair<socket_ref, int16_t>> g_told;
void Told(socket_ref socket, int16_t kind, const hstring&) { g_told.emplace_back(socket, kind); }

class Handset : public OwnRegistersDbTest {
 protected:
  void SetUp() override {
    D4Test::SetUp();
    ResetDataDictionary();
    ClearNativeHooks();
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "Name", M4Str, 40},
             {RecordField, "NewPassWord", M4Long}, {RecordField, "AccessGroup", M4Str, 60},
             {RecordField, "Closed", M4Int}, {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "UserLoginVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "User", M4Str, 20},
             {RecordField, "Successful", M4Int}, {RecordField, "Event", M4Int}, {RecordField, "Company", M4Int},
             {RecordField, "MachineIP", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    handsetdata::DeclareContactRegisters();
    Declare({{RecordBegin, "PositionAlertVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Latitude", M4Val},
             {RecordField, "Longitude", M4Val}, {RecordField, "Altitude", M4Val},
             {RecordField, "PositionDate", M4Date}, {RecordField, "PositionTime", M4Time}, {MainKeyBegin, "SerNr"},
             {KeySegment, "SerNr"}, {EndRecord}});
    CreateDatabase();
    NoteUserCountChange(NameToVc(ggp, "UserVc"));
    InitSlotTable();
    ResetLoginLimits();
    ForgetLoginCredentials();
    SetThreadSlotno(-1);
    record user(NameToVc(ggp, "UserVc"));
    SetFieldText(user, "Code", "ANN");
    user.set_long("NewPassWord", CalcPasswordOld("secret", "ANN", 0));
    ASSERT_TRUE(m4_RecordStore(user.get_fnr(), user.get_dpr(), true));
    nettest::start_layer();
    nettest::drain_events();
    ClearServerCallQueue();
  }
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    delete listener_;
    nettest::drain_events();
    ClearServerCallQueue();
    SetThreadSlotno(-1);
    // The user count is cached per run: later fixtures start without users.
    NoteUserCountChange(NameToVc(ggp, "UserVc"));
    OwnRegistersDbTest::TearDown();
  }
  void Connect() {
    listener_ = new nettest::Listener(s_kshmini);
    ASSERT_TRUE(listener_->ok());
    fd_ = nettest::connect_to(listener_->port());
    ASSERT_GE(fd_, 0);
  }
  // Sends a line (framed as the handset frames it) and collects what comes
  // back until the answer ends with `until` or the link closes.
  std::string Say(const std::string& line, const std::string& until) {
    nettest::send_all(fd_, line + "\r\n\r\n");
    return Hear(until);
  }
  std::string Hear(const std::string& until) {
    std::string got;
    const int64_t end = nettest::now_ms() + 5000;
    while (nettest::now_ms() < end) {
      TreatTxQueue(0);
      char buffer[4096];
      const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) got.append(buffer, size_t(n));
      if (n == 0) {
        closed_ = true;
        break;
      }
      if (!until.empty() && got.size() >= until.size() && got.compare(got.size() - until.size(), until.size(), until) == 0)
        break;
      usleep(1000);
    }
    return got;
  }
  static record Contact(const char* key, const std::string& value) {
    record c(NameToVc(ggp, "CUVc"));
    RecordNew(c);
    SetFieldText(c, key, value);
    EXPECT_TRUE(m4_ReadFirstCKey(c.get_fnr(), key, c.get_dpr(), 1, kIxExact)) << key << " " << value;
    return c;
  }
  static int Count(const char* name) {
    FileDesc2* reg = NameToVc(ggp, name);
    record r(reg);
    int n = 0;
    int32_t position = -1, recid = -1;
    while (m4_LoopMain(reg, r.get_dpr(), 0, true, &position, &recid)) n++;
    return n;
  }
  nettest::Listener* listener_ = nullptr;
  int fd_ = -1;
  bool closed_ = false;
};

TEST_F(Handset, LogInContactsAddressBookAndCalls) {
  Connect();
  EXPECT_EQ(Say("K", "\n"), "K\n");
  EXPECT_EQ(Say("L ANN wrong", "\n"), "L FAILED\n");
  EXPECT_EQ(Say("L ANN secret", "\n"), "L OK\n");
  EXPECT_GE(FindHandsetOfUser("ANN"), 0);

  // A new contact: two phones and a second mobile number fill the phone,
  // the alternative phone and the mobile; the name is first name, blank,
  // last name; the handset hears the server's identity back.
  const std::string added = Say(
      "A COD 00\nTEL 111\nMOB 444\nMOB 555\nTEL 222\nLNM Lee\nFNM Ann\nLAB home\rmain street\nnoblank\n", "K\n");
  record made = Contact("Mobile", "444");
  EXPECT_EQ(FieldText(made, "Name"), "Ann Lee");
  EXPECT_EQ(FieldText(made, "Phone"), "111");
  EXPECT_EQ(FieldText(made, "AltPhone"), "555");
  EXPECT_EQ(FieldText(made, "AddressBooks"), "ANN");
  const std::string line = HandsetContactLine(made);
  ASSERT_EQ(line.substr(0, 5), "A C40");
  EXPECT_NE(line.substr(6, 40), std::string(40, '0'));
  EXPECT_EQ(line.substr(46), "N7 Ann LeeP3 111M3 444T3 555W0 S0 E0 F0 \n");
  EXPECT_EQ(added, line + "K\n");
  EXPECT_EQ(Count("ContactSyncVc"), 1);

  // Found by its identity with the server's copy newer (no "SEQ"): only
  // the empty e-mail is filled; nothing comes back but the answer.
  const std::string id = line.substr(6, 40);
  EXPECT_EQ(Say("A COD " + id + "\nTEL 999\nEML ann@example.org\n", "K\n"), "K\n");
  made = Contact("Mobile", "444");
  EXPECT_EQ(FieldText(made, "Phone"), "111");
  EXPECT_EQ(FieldText(made, "eMail"), "ann@example.org");
  EXPECT_EQ(Count("ContactSyncVc"), 1);

  // Found by its mobile number: updated and sent back.
  EXPECT_EQ(Say("A COD 01\nMOB 444\nURL www.example.org\n", "K\n").substr(0, 5), "A C40");
  EXPECT_EQ(FieldText(Contact("Mobile", "444"), "wwwAddr"), "www.example.org");
  EXPECT_EQ(Count("CUVc"), 1);

  // The address book: the last sequence, then the user's contacts.
  const std::string book = Say("P 0", "F0 \n");
  ASSERT_EQ(book.substr(0, 2), "S ");
  EXPECT_NE(book.find(HandsetContactLine(Contact("Mobile", "444"))), std::string::npos) << book;

  // A contact text over 255 bytes is refused and the link stays (the
  // keep-alive after it is answered alone).
  nettest::send_all(fd_, "A COD 02\nFNM " + std::string(300, 'x') + "\n\r\n\r\n");
  EXPECT_EQ(Say("K", "\n"), "K\n");
  EXPECT_EQ(Count("CUVc"), 1);
  EXPECT_FALSE(closed_);

  // The handset's call, and a call placed through the handset. The
  // user's own session is told of the call coming in.
  const m4_slot_id desk = OpenSession("ANN", 41);
  ASSERT_GE(desk, 0);
  g_told.clear();
  SetServerMessageSender(Told);
  nettest::send_all(fd_, "T A 5551234\r\n\r\n");
  EXPECT_EQ(Say("K", "\n"), "K\n");
  SetServerMessageSender(nullptr);
  int notices = 0;
  for (const auto& [socket, kind] : g_told)
    if (kind == smPhoneCallDetected) {
      notices++;
      EXPECT_EQ(socket, 41);
    }
  EXPECT_EQ(notices, 1);
  CloseSession(desk);
  const std::vector<CallItem> queue = ServerCallQueue();
  ASSERT_EQ(queue.size(), 1u);
  EXPECT_EQ(queue[0].kind, kCallHandset);
  EXPECT_EQ(queue[0].status, 1);
  EXPECT_EQ(queue[0].callerNumber, "5551234");
  const m4_slot_id slot = FreeClientSlot();
  ASSERT_TRUE(SetSlotUsage(slot, kSlotNormal));
  SetSlotSign(slot, "ANN");
  SetThreadSlotno(slot);
  hstring number;
  Make_MiniOutboundCall(number.copyc("5550000"));
  SetThreadSlotno(-1);
  EXPECT_EQ(Hear("\n"), "C 5550000\n");
}

// A long address book goes to the handset in at most 300 contact lines.
TEST_F(Handset, TheAddressBookSendsAtMostThreeHundredContacts) {
  FileDesc2* contacts = NameToVc(ggp, "CUVc");
  for (int i = 0; i < 305; i++) {
    record c(contacts);
    RecordNew(c);
    SetFieldText(c, "Name", "Contact " + std::to_string(i));
    SetFieldText(c, "Mobile", std::to_string(5550000 + i));
    SetFieldText(c, "AddressBooks", "ANN");
    m4_uuid_t id{};
    MakeUUID(nullptr, &id);
    c.set_uuid("UUID", &id);
    ASSERT_TRUE(m4_RecordStore(contacts, c.get_dpr(), true)) << i;
  }
  Connect();
  EXPECT_EQ(Say("L ANN secret", "\n"), "L OK\n");
  nettest::send_all(fd_, "P 0\r\n\r\n");
  // The keep-alive's answer follows the last line of the book.
  const std::string book = Say("K", "F0 \nK\n");
  ASSERT_EQ(book.substr(0, 2), "S ");
  int lines = 0;
  for (size_t at = book.find("\nA C"); at != std::string::npos; at = book.find("\nA C", at + 1)) lines++;
  EXPECT_EQ(lines, 300);
}

// A link that is not logged in (none tried, or a wrong password or user)
// hears nothing but the refusal: any line but a keep-alive or a log-in
// closes it unanswered, and nothing is stored, sent or queued for it.
TEST_F(Handset, LinesBeforeTheLogInCloseTheLink) {
  record kept(NameToVc(ggp, "CUVc"));
  RecordNew(kept);
  SetFieldText(kept, "Name", "Kept");
  SetFieldText(kept, "AddressBooks", "ANN");
  ASSERT_TRUE(RecordInsert(kept.get_fnr(), kept.get_dpr()));
  const struct {
    const char* login;  // nullptr: none tried
    const char* line;
  } cases[] = {
      {nullptr, "A COD 00\nTEL 1\n"}, {"L ANN wrong", "A COD 00\nTEL 1\n"}, {"L ZED secret", "P 0"},
      {"L ANN", "T A 5551234"},      {nullptr, "V 7 phone"},                 {nullptr, "P 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.login ? c.login : "no log-in") + " / " + c.line);
    if (fd_ >= 0) close(fd_);
    delete listener_;
    listener_ = nullptr;
    closed_ = false;
    Connect();
    if (c.login) {
      EXPECT_EQ(Say(c.login, "\n"), "L FAILED\n");
    }
    const int refused = GetReceivedCounts().refusedLines;
    EXPECT_EQ(Say(c.line, ""), "");
    EXPECT_TRUE(closed_);
    EXPECT_EQ(GetReceivedCounts().refusedLines, refused + 1);
    EXPECT_EQ(FindHandsetOfUser("ANN"), -1);
  }
  EXPECT_EQ(Count("CUVc"), 1);
  EXPECT_EQ(Count("ContactSyncVc"), 0);
  EXPECT_TRUE(ServerCallQueue().empty());
}

// A position report outside a server: the first value is the longitude,
// the second the latitude; the alarm opens the stored report.
TEST_F(Handset, PositionReportIsStoredAndShown) {
  std::string opened;
  const auto saved = gOpenAlarmRecord;
  gOpenAlarmRecord = [&](const std::string& reference) { opened = reference; };
  m4val longitude{}, latitude{}, altitude{};
  SetM4IntVal(&longitude, 24);
  SetM4IntVal(&latitude, 59);
  SetM4IntVal(&altitude, 12);
  HandlePositionAlert(longitude, latitude, altitude, m4date{18, 12, 2026, 0}, M4TimeRec{9, 5, 7, 0});
  gOpenAlarmRecord = saved;
  record alert(NameToVc(ggp, "PositionAlertVc"));
  int32_t position = -1, recid = -1;
  ASSERT_TRUE(m4_LoopMain(alert.get_fnr(), alert.get_dpr(), 0, true, &position, &recid));
  m4val got{};
  alert.get_val("Latitude", got);
  EXPECT_EQ(ValToLong(&got), 59);
  alert.get_val("Longitude", got);
  EXPECT_EQ(ValToLong(&got), 24);
  EXPECT_NE(opened.find("PositionAlertVc"), std::string::npos) << opened;
}

// A real server started with no port options opens the listeners its
// settings name (clients, the handset link, HTTP); a handset written in
// Python logs in, sends a contact and a call, and a link that speaks
// before its log-in is closed. Port options given override the settings.
constexpr const char kHandsetServerDataDef[] =
    "BlockBegin(\"ProgramStatusBlock\", \"-\", \"progstatus\");\n"
    "RecordField(\"ServerPort\", 5, 0, \"\");\n"
    "RecordField(\"HandsetLink\", 10, 0, \"\");\n"
    "RecordField(\"HandsetPort\", 5, 0, \"\");\n"
    "RecordField(\"HTTPPort\", 5, 0, \"\");\n"
    "BlockForAllCompanies;\n"
    "EndBlock;\n"
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "RecordField(\"AccessGroup\", 1, 60, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n"
    "RecordBegin(\"UserLoginVc\", \"-\", \"userloginvc\");\n"
    "RecordField(\"SerNr\", 5, 0, \"\");\n"
    "RecordField(\"User\", 1, 20, \"\");\n"
    "RecordField(\"Successful\", 10, 0, \"\");\n"
    "RecordField(\"MachineIP\", 1, 60, \"\");\n"
    "MainKeyBegin(\"SerNr\", 0);\n"
    "KeySegment(\"SerNr\");\n"
    "EndRecord;\n"
    "RecordBegin(\"CUVc\", \"-\", \"cuvc\");\n"
    "RecordField(\"UUID\", 50, 0, \"\");\n"
    "RecordField(\"Name\", 1, 60, \"\");\n"
    "RecordField(\"Phone\", 1, 60, \"\");\n"
    "RecordField(\"AltPhone\", 1, 60, \"\");\n"
    "RecordField(\"Mobile\", 1, 60, \"\");\n"
    "RecordField(\"wwwAddr\", 1, 60, \"\");\n"
    "RecordField(\"SIPCode\", 1, 60, \"\");\n"
    "RecordField(\"eMail\", 1, 60, \"\");\n"
    "RecordField(\"Fax\", 1, 60, \"\");\n"
    "RecordField(\"AddressBooks\", 1, 200, \"\");\n"
    "MainKeyBegin(\"UUID\", 0);\n"
    "KeySegment(\"UUID\");\n"
    "KeyBegin(\"Mobile\");\n"
    "KeySegment(\"Mobile\");\n"
    "KeySegment(\"UUID\");\n"
    "EndRecord;\n"
    "SOURCEFILE(\"qsl\", 0);\n";

// Run once before the server starts: the client port, the link's switch
// and port, the HTTP port, and the user with the password given.
constexpr const char kHandsetServerSetupQsl[] =
    "GLOBAL UPDATING PROCEDURE SetUpHandsetServer(STRING main, STRING port, STRING http, STRING pw) BEGIN\n"
    "  RECORD ProgramStatusBlock ps;\n"
    "  RECORD UserVc usr;\n"
    "  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile(\"setup.log\", \"no company 1\"); END;\n"
    "  BLOCKLOAD(ps);\n"
    "  ps.ServerPort = STRINGTOLONGINT(main);\n"
    "  ps.HandsetLink = 1;\n"
    "  ps.HandsetPort = STRINGTOLONGINT(port);\n"
    "  ps.HTTPPort = STRINGTOLONGINT(http);\n"
    "  BLOCKSTORE(ps);\n"
    "  RECORDNEW(usr);\n"
    "  usr.Code = \"ANN\";\n"
    "  usr.NewPassWord = CALCPASSWORD(\"ANN\", pw, 0);\n"
    "  IF RECORDINSERT(usr, false) = false BEGIN LogTextToFile(\"setup.log\", \"ANN not stored\"); END;\n"
    "END;\n";

// The handset server's definitions and setup script written into the
// folder, and the setup run: the link's settings on the ports given.
RunResult SetUpHandsetServer(const TempFolder& folder, int port, int handset, int http) {
  EXPECT_EQ(mkdir(folder.file("qslcust").c_str(), 0755), 0);
  EXPECT_EQ(mkdir(folder.file("qsl").c_str(), 0755), 0);
  std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << kHandsetServerDataDef;
  std::ofstream(folder.file("qsl/setup.qsl"), std::ios::binary) << kHandsetServerSetupQsl;
  return RunTarno(folder.path(), {"--workdir", folder.path(), "--autoqsl", "SetUpHandsetServer", "--qslparameters",
                                  "4", std::to_string(port), std::to_string(handset), std::to_string(http),
                                  "H4ndset-Pass"});
}

TEST(HandsetServer, ARealServerOpensTheLinkItsSettingsName) {
  if (std::system("python3 -c 'import socket' > /dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  TempFolder folder;
  // The settings' ports are held while the test lives: no other program
  // takes one before the server binds it, on either start.
  const nettest::held_port heldPort, heldHandset, heldHttp;
  const int port = heldPort.port(), handset = heldHandset.port(), http = heldHttp.port();
  RunResult setup = SetUpHandsetServer(folder, port, handset, http);
  ASSERT_FALSE(setup.timedOut);
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(folder.file("tarno.log"));
  ASSERT_EQ(ReadWholeFile(folder.file("setup.log")), "");
  {
    // Port options override the settings' ports: the handset link, which
    // has no option, is still the settings'.
    // A port another program took before the server bound it (an
    // option's port) is given up for fresh ones.
    int optionPort = 0, optionHttp = nettest::free_port();
    procfix::ListeningProcess run = procfix::StartListening(folder, &optionHttp, [&](int web) {
      optionPort = nettest::free_port();
      return std::vector<std::string>{"--workdir", folder.path(), "--server", "--port", std::to_string(optionPort),
                                      "--httpport=" + std::to_string(web), "--disable-qobcheck"};
    });
    ASSERT_TRUE(run.listening) << run.failures;
    TarnoProcess& server = *run;
    ASSERT_TRUE(server.WaitForText(folder.file("tarno.log"),
                                   "Listening on port: " + std::to_string(handset) + " (Kestavo Mini)", 20000))
        << server.Err() << ReadWholeFile(folder.file("tarno.log"));
    ASSERT_TRUE(server.WaitForText(folder.file("tarno.log"),
                                   "Listening on port: " + std::to_string(optionHttp) + " (HTTP)", 20000))
        << ReadWholeFile(folder.file("tarno.log"));
    const std::string log = ReadWholeFile(folder.file("tarno.log"));
    EXPECT_NE(log.find("Listening on port: " + std::to_string(optionPort) + " (Clients)"), std::string::npos) << log;
    for (int stored : {port, http})
      EXPECT_EQ(log.find("Listening on port: " + std::to_string(stored) + " ("), std::string::npos) << stored << log;
    EXPECT_EQ(server.Stop(SIGTERM, 20000), 0) << server.Err();
  }
  TarnoProcess server(folder.path(), {"--workdir", folder.path(), "--server", "--disable-qobcheck"});
  for (const std::string& line : {std::to_string(port) + " (Clients)", std::to_string(handset) + " (Kestavo Mini)",
                                  std::to_string(http) + " (HTTP)"})
    ASSERT_TRUE(server.WaitForText(folder.file("tarno.log"), "Listening on port: " + line, 20000))
        << line << server.Err() << ReadWholeFile(folder.file("tarno.log"));
  // The HTTP listener answers.
  const int web = nettest::connect_to(http);
  ASSERT_GE(web, 0);
  nettest::send_all(web, "GET / HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(nettest::read_until(web, "HTTP/1.", 1, 20000).substr(0, 7), "HTTP/1.");
  close(web);
  const std::string out = folder.file("handset.out");
  const std::string command = std::string("python3 ") + TARNO_SOURCE_DIR + "/tests/amain/phone/handset_client.py " +
                              std::to_string(handset) + " ANN H4ndset-Pass > " + out + " 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << ReadWholeFile(out) << "\n--- server log ---\n"
                                              << ReadWholeFile(folder.file("tarno.log"));
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0) << server.Err();
  const std::string log = ReadWholeFile(folder.file("tarno.log"));
  EXPECT_NE(log.find("ANN Ravensel Handset login failed"), std::string::npos) << log;
  EXPECT_NE(log.find("ANN Ravensel Handset login on socket"), std::string::npos) << log;
  EXPECT_NE(log.find("refused: the link is not logged in"), std::string::npos) << log;
  EXPECT_EQ(log.find("H4ndset-Pass"), std::string::npos);
}

// A link that sends keep-alives without end and reads none of the answers
// (no log-in needed for those) is read no further once a few of them
// wait: the server's memory stays where it was while another handset is
// served, and when the link reads, every keep-alive is answered.
TEST(HandsetServer, KeepAlivesThatAreNotReadHoldTheLinkBack) {
  TempFolder folder;
  // The settings' ports are held: no other program takes one before the
  // server binds it.
  const nettest::held_port heldPort, heldHandset, heldHttp;
  const int port = heldPort.port(), handset = heldHandset.port(), http = heldHttp.port();
  RunResult setup = SetUpHandsetServer(folder, port, handset, http);
  ASSERT_EQ(setup.status, 0) << setup.err << ReadWholeFile(folder.file("tarno.log"));
  TarnoProcess server(folder.path(), {"--workdir", folder.path(), "--server", "--disable-qobcheck"});
  ASSERT_TRUE(server.WaitForText(folder.file("tarno.log"),
                                 "Listening on port: " + std::to_string(handset) + " (Kestavo Mini)", 20000))
      << ReadWholeFile(folder.file("tarno.log"));
  const long before = ResidentKb(server.Pid());
  constexpr int kLines = 800000;
  std::string lines;
  for (int i = 0; i < kLines; i++) lines += "K\r\n\r\n";
  const int flood = nettest::connect_to(handset);
  ASSERT_GE(flood, 0);
  // Sent whole only as far as the server reads: from a thread of its own.
  std::thread sender([&] { nettest::send_all(flood, lines); });
  // Another handset logs in and is answered many times meanwhile, which
  // gives the server the time to take in the first link's lines as far
  // as it may.
  // (No early return while the sender runs: the link is read below.)
  const int other = nettest::connect_to(handset);
  EXPECT_GE(other, 0);
  nettest::send_all(other, "L ANN H4ndset-Pass\r\n\r\n");
  EXPECT_EQ(nettest::read_until(other, "\n", 1, 20000), "L OK\n");
  for (int i = 0; i < 3000 && !HasFailure(); i++) {
    nettest::send_all(other, "K\r\n\r\n");
    EXPECT_EQ(nettest::read_until(other, "\n", 1, 20000), "K\n") << i;
  }
  close(other);
  const long most = ResidentKb(server.Pid());
  EXPECT_LT(most - before, 48L * 1024) << "before " << before << " KiB, then " << most << " KiB";
  // The link reads: every keep-alive is answered.
  std::string got;
  char buffer[65536];
  while (got.size() < size_t(kLines) * 2) {
    pollfd p = {flood, POLLIN, 0};
    if (poll(&p, 1, 30000) <= 0) break;
    const ssize_t n = recv(flood, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    got.append(buffer, size_t(n));
  }
  sender.join();
  EXPECT_EQ(got.size(), size_t(kLines) * 2);
  EXPECT_EQ(got.find_first_not_of("K\n"), std::string::npos);
  close(flood);
  EXPECT_EQ(server.Stop(SIGTERM, 20000), 0) << server.Err();
}

}  // namespace handset_test
