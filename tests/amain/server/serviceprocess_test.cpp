// Service requests against a real "tarno --server" on 127.0.0.1. The
// server's folder declares the registers (and, for the first test, holds
// the planner's script routines); this test program fills the database as
// a client while the server has no users, then drives the requests over
// sessions that log in over the socket with their passwords: one user
// with every right ("ADM", group ADMIN) and one without some ("LIM", group
// LIMITED).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/m4area.h"
#include "base/m4hand.h"
#include "devtools/t4qslcust.h"
#include "impex/i4scramble.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "amain/server/servicefixture.h"
#include "values/m4textsearch.h"
#include "links/l4mailbox.h"
#include "links/l4panelrows.h"
#include "links/l4readflag.h"
#include "links/l4recid.h"
#include "links/l4windowdata.h"
#include "records/m4blockcache.h"
#include "records/m4blocks.h"
#include "records/m4fields.h"
#include "records/m4image.h"
#include "records/m4dbwrite.h"
#include "records/m4record.h"
#include "server/s4clonetb.h"
#include "testenv.h"
#include "base/m4dictionary.h"
#include "users/u4login.h"
#include "users/u4logoff.h"
#include "users/u4pwhash.h"
#include "values/m4date.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

namespace serviceprocess_test {

using namespace servertest;
using namespace servicetest;

// The registers as both sides declare them: the server in its data
// definition, this program in its own dictionary (DeclareMore).
const std::string kServiceDataDef = std::string(kRtVcDataDef) + kUsersAndGroupsDataDef + R"(RecordBegin("RcVc", "-", "rcvc");
RecordField("repname", 1, 20, "");
RecordField("Media", 10, 0, "");
RecordField("f6", 1, 60, "");
MainKeyBegin("repname", 0);
KeySegment("repname");
EndRecord;
)" + procfix::kAttachmentsDataDef + procfix::kRecordLinksDataDef + R"(RecordBegin("ActVc", "-", "actvc");
RecordField("SerNr", 5, 0, "");
RecordField("TodoFlag", 10, 0, "");
RecordField("OKFlag", 10, 0, "");
RecordField("TransDate", 6, 0, "");
RecordField("MainPersons", 1, 60, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("MailVc", "-", "mailvc");
RecordField("SerNr", 5, 0, "");
RecordField("Header", 1, 60, "");
RecordField("Math2", 31, 0, "");
ArrayBegin("MailVc", "Rows", 1);
ArrayField("stp", 10, 0, "");
ArrayField("RowTyp", 10, 0, "");
ArrayField("AddrCode", 1, 20, "");
EndArray;
RecordField("TransDate", 6, 0, "");
RecordField("TransTime", 43, 0, "");
RecordField("Math", 40, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("ConfVc", "-", "confvc");
RecordField("SerNr", 5, 0, "");
RecordField("AddrCode", 1, 20, "");
RecordField("AddrName", 1, 60, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("MailReadVc", "-", "mailreadvc");
RecordField("MailNr", 5, 0, "");
RecordField("Mailbox", 5, 0, "");
RecordField("Kind", 10, 0, "");
RecordField("TransDate", 6, 0, "");
RecordField("TransTime", 43, 0, "");
MainKeyBegin("Main", 0);
KeySegment("MailNr");
KeySegment("Mailbox");
KeySegment("Kind");
KeySegment("TransDate");
KeySegment("TransTime");
KeyBegin("accode");
KeySegment("MailNr");
KeySegment("Kind");
KeySegment("TransDate");
KeySegment("TransTime");
KeyBegin("userCode");
KeySegment("MailNr");
KeySegment("Mailbox");
KeySegment("Kind");
KeySegment("TransDate");
KeySegment("TransTime");
EndRecord;
BlockBegin("ModuleBlock", "-", "modblock");
RecordField("BrowseFiltering", 10, 0, "");
EndBlock;
)";

constexpr char kServiceAdminPassword[] = "Adm-Pass-7";
constexpr char kLimitedPassword[] = "Lim-Pass-8";
constexpr char kClonePassword[] = "clone-secret";
// Records of "RtVc" the clone test's server backs up: about 400,000 bytes.
constexpr int kBackupRecords = 5000;

// The identifier of attachment n as StoreAttachment gives it.
m4_uuid_t AttachmentUuid(int32_t n) {
  m4_uuid_t uuid{};
  uuid.bytes[0] = 0x47;
  uuid.bytes[1] = uint8_t(n);
  uuid.bytes[19] = 0x5A;
  return uuid;
}

// The attachment n named fileName with the bytes, stored through the
// server (its bytes in the server's "Attach/").
void StoreAttachment(const TempFolder& server, int32_t n, const char* fileName, const std::string& bytes) {
  record att("Attach2Vc");
  att.set_long("SerNr", n);
  hstring name;
  att.set_string("FileName", name.copyc(fileName));
  att.set_long("FileSize", int32_t(bytes.size()));
  const m4_uuid_t uuid = AttachmentUuid(n);
  att.set_uuid("UUID", &uuid);
  int32_t id = -1;
  int16_t error = 0;
  ASSERT_TRUE(m4_InsertPost1(att.get_fnr(), att.get_dpr(), &id, &error, -1)) << error;
  hstring file;
  UUIDToStr(&uuid, file, true);
  mkdir(server.file("Attach").c_str(), 0755);  // the server may have made it
  // The stored form: lengths of the two parts, then the bytes.
  std::string header(16, '\0');
  const uint32_t size = uint32_t(bytes.size());
  for (int i = 0; i < 4; i++) {
    header[size_t(8 + i)] = char((size >> (8 * i)) & 0xFF);
    header[size_t(12 + i)] = '\xff';
  }
  std::ofstream(server.file("Attach/" + std::string(file.data(), size_t(file.length()))), std::ios::binary)
      << header << bytes;
}

class ServicesAtAServer : public ServerProcessTest {
 protected:
  ServicesAtAServer() : ServerProcessTest(kServiceDataDef.c_str()) {}
  void DeclareMore() override {
    DeclareUsersAndGroups();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "f6", M4Str, 60}, {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
    DeclareAttachments();
    DeclareRecordLinks();
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "TodoFlag", M4Int},
             {RecordField, "OKFlag", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "MainPersons", M4Str, 60},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 60},
             {RecordField, "Math2", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1}, {ArrayField, "stp", M4Int},
             {ArrayField, "RowTyp", M4Int}, {ArrayField, "AddrCode", M4Str, 20}, {EndArray},
             {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
             {RecordField, "Math", M4TextField}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ConfVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "AddrCode", M4Str, 20},
             {RecordField, "AddrName", M4Str, 60}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "MailReadVc"}, {RecordField, "MailNr", M4Long}, {RecordField, "Mailbox", M4Long},
             {RecordField, "Kind", M4Int}, {RecordField, "TransDate", M4Date}, {RecordField, "TransTime", M4Time},
             {MainKeyBegin, "Main"}, {KeySegment, "MailNr"}, {KeySegment, "Mailbox"}, {KeySegment, "Kind"},
             {KeySegment, "TransDate"}, {KeySegment, "TransTime"}, {KeyBegin, "accode"}, {KeySegment, "MailNr"},
             {KeySegment, "Kind"}, {KeySegment, "TransDate"}, {KeySegment, "TransTime"}, {KeyBegin, "userCode"},
             {KeySegment, "MailNr"}, {KeySegment, "Mailbox"}, {KeySegment, "Kind"}, {KeySegment, "TransDate"},
             {KeySegment, "TransTime"}, {EndRecord}});
    // The client's own local mail (never at the server).
    Declare({{RecordBegin, "LocalMailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 60},
             {RecordField, "Math", M4TextField}, {RecordField, "Math2", M4Matrix}, {ArrayBegin, "Rows", M4NoType, 1},
             {ArrayField, "AddrCode", M4Str, 20}, {ArrayField, "RowTyp", M4Int}, {EndArray},
             {RecordField, "ServerSeq", M4Long}, {RecordField, "ReadState", M4Int}, {RecordField, "CopyFlag", M4Int},
             {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {KeySegment, "CopyFlag"}, {EndRecord}});
    Declare({{BlockBegin, "ModuleBlock"}, {RecordField, "BrowseFiltering", M4Int}, {EndBlock}});
  }
  // The server's script folder with the planner's routines.
  void WriteRoutines() {
    ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
    std::ofstream(server_.file("qslcust/datadef.qsl"), std::ios::binary) << kServiceDataDef << "SOURCEFILE(\"qsl\", 0);\n";
    std::ofstream(server_.file("qsl/planner.qsl"), std::ios::binary) << kPlannerRoutines;
  }
  // Stored by this program as the server's client while it has no users:
  // the groups and users, the records 1 to 12 ("Record n") and 13 to 15
  // (Apple, Bpple, Avocado), and the attachment "evil.zip" (its bytes in
  // the server's "Attach/").
  void Fill(const std::string& zip) {
    ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {{9, "AdminClient", 1}}));
    ASSERT_NO_FATAL_FAILURE(
        Group("LIMITED", {{4, "SalesRn", 5}, {8, "FixAll", 5}, {6, "CUExp", 5}, {9, "AdminClient", 5}}));
    ASSERT_NO_FATAL_FAILURE(User("ADM", "ADMIN", kServiceAdminPassword));
    ASSERT_NO_FATAL_FAILURE(User("LIM", "LIMITED", kLimitedPassword));
    for (int n = 1; n <= 15; n++) {
      record r("RtVc");
      r.set_long("SerNr", n);
      const char* names[] = {"Apple", "Bpple", "Avocado"};
      hstring name;
      r.set_string("Name", n <= 12 ? name.copyc(("Record " + std::to_string(n)).c_str()) : name.copyc(names[n - 13]));
      ASSERT_NO_FATAL_FAILURE(Insert(r));
    }
    ASSERT_NO_FATAL_FAILURE(StoreAttachment(server_, 1, "evil.zip", zip));
  }
  // Links record n of "RtVc" to attachment a (request 2020 of a session).
  static void Link(Raw& session, int32_t n, int32_t a) {
    record r("RtVc"), att("Attach2Vc");
    r.set_long("SerNr", n);
    att.set_long("SerNr", a);
    hstring from, to;
    BuildRecordIdStrH(r.get_fnr(), 1, r.get_dpr(), from);
    BuildRecordIdStrH(att.get_fnr(), 1, att.get_dpr(), to);
    session.Send(mpRLinkPost, [&](m4area* b) {
      for (const hstring* id : {&from, &to}) {
        unsigned char p[256] = {uint8_t(id->length())};
        std::memcpy(p + 1, id->data(), size_t(id->length()));
        ROSendStrp(b, p);
      }
      ROSendStrp(b, nullptr);
      ROSendInt(b, 3);
    });
    ASSERT_EQ(session.Read(10000).status, 0);
  }
  // A criteria record with its run name (and upload name).
  void Criteria(m4area* b, const char* run, const char* upload = "") {
    record rc("RcVc");
    hstring text;
    rc.set_string("repname", text.copyc(run));
    rc.set_string("f6", text.copyc(upload));
    ROSendPost(b, rc.get_fnr(), rc.get_dpr());
  }
  // Sends a request that gets no reply; true once the server has served it
  // (the echo after it is the one reply, nothing else follows).
  static bool SendNoWait(Raw& raw, int16_t type, const std::function<void(m4area*)>& fill) {
    raw.Send(type, fill);
    raw.Send(mpServerIsAlive, nullptr);
    return raw.Read(10000).status == 0 && !raw.Read(300).got;
  }
  bool Logged(TarnoProcess& server, const std::string& line) {
    return server.WaitForText(server_.file("tarno.log"), line, 5000);
  }
  bool Exists(const std::string& path) const {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
  }
};

// Writes 38's body: a text, a number and a small number.
TEST_F(ServicesAtAServer, ListsQueuesCalendarsRunsAndAdministrationForLoggedInUsers) {
  // An absolute name outside the server's folder, in a folder of this
  // test's own (never a name other runs share).
  TempFolder outside;
  const std::string evilName = outside.file("evil");
  const std::string zip = Zip({{"qslcust/x.qsl", "// x\n"}, {"../evil", "out"}, {evilName, "out"}});
  ASSERT_FALSE(zip.empty());
  ASSERT_NO_FATAL_FAILURE(WriteRoutines());
  // The users sign in with their legacy values.
  auto server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Fill(zip));
  Raw admin, limited;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kServiceAdminPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(limited, "LIM", kLimitedPassword, "127.0.0.3"));

  // List rows by position, from the end, cut to 1,000, filtered by "A*".
  auto list = [&](const ListAsk& q, int16_t type = mpMlistRows) {
    limited.Send(type, [&](m4area* b) { WriteListAsk(b, q); });
    Answer answer = limited.Read(10000);
    EXPECT_EQ(answer.status, 0);
    return ReadList(answer.body);
  };
  for (int16_t type : {mpMlistRows, mpMlistRowsAsync}) {
    ListReply r = list({.reg = "RtVc", .nameField = 1}, type);
    ASSERT_TRUE(r.ok) << type;
    EXPECT_EQ(r.total, 15);
    EXPECT_EQ(r.rows, (std::vector<std::string>{"1:Record 1", "2:Record 2", "3:Record 3"})) << type;
  }
  struct Case {
    ListAsk ask;
    std::vector<std::string> rows;
  } cases[] = {
      {{.reg = "RtVc", .descending = 1, .nameField = 1}, {"15:Avocado", "14:Bpple", "13:Apple"}},
      {{.reg = "RtVc", .first = 14, .nameField = 1}, {"14:Bpple", "15:Avocado", "-"}},
      {{.reg = "RtVc", .count = 10, .filtered = true, .selection = "A*", .nameField = 1}, {"13:Apple", "15:Avocado"}},
      {{.reg = "RtVc", .count = 10, .descending = 1, .filtered = true, .selection = "A*", .nameField = 1},
       {"15:Avocado", "13:Apple"}},
  };
  for (const Case& c : cases) {
    ListReply r = list(c.ask);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.rows, c.rows);
  }
  EXPECT_EQ(list({.reg = "RtVc", .count = 10, .filtered = true, .selection = "A*", .nameField = 1}).total, 2);
  // Without the browse-filtering switch filtered lists are built on the
  // server's main thread, and it says so.
  EXPECT_TRUE(Logged(*server, "Filtering records on the main thread!")) << Log();
  // First row 0 gives an empty slot first; -1 is served as 5 rows; 40 rows
  // of 15 records end in empty slots; 21 columns get an empty reply.
  EXPECT_EQ(list({.reg = "RtVc", .first = 0, .nameField = 1}).rows,
            (std::vector<std::string>{"-", "1:Record 1", "2:Record 2"}));
  EXPECT_EQ(list({.reg = "RtVc", .count = -1, .nameField = 1}).rows.size(), 5u);
  ListReply forty = list({.reg = "RtVc", .count = 40, .descending = 1, .nameField = 1});
  ASSERT_EQ(forty.rows.size(), 40u);
  EXPECT_EQ(forty.rows[0], "15:Avocado");
  EXPECT_EQ(forty.rows[14], "1:Record 1");
  EXPECT_EQ(forty.rows[15], "-");
  EXPECT_FALSE(list({.reg = "RtVc", .columns = 21, .nameField = 1}).ok);
  ListReply capped = list({.reg = "RtVc", .count = INT32_MAX, .nameField = 1});
  ASSERT_TRUE(capped.ok);
  EXPECT_EQ(capped.rows.size(), 1000u);

  // 98, 136, 102 are queued in order with their tags; nothing is answered.
  limited.Send(mpNewSyncPost, [](m4area* m) { ROSendInt(m, 98); });
  limited.Send(mpNewSyncBlock, [](m4area* m) { ROSendInt(m, 36); });
  ASSERT_TRUE(SendNoWait(limited, mpNewSyncDelPost, [](m4area* m) { ROSendInt(m, 2); }));
  ASSERT_TRUE(Logged(*server, "sync queue: item 102 of slot")) << Log();
  {
    const std::string log = Log();
    const size_t p98 = log.find("sync queue: item 98 of slot"), p136 = log.find("sync queue: item 136 of slot"),
                 p102 = log.find("sync queue: item 102 of slot");
    ASSERT_NE(p98, std::string::npos);
    ASSERT_NE(p136, std::string::npos);
    EXPECT_LT(p98, p136);
    EXPECT_LT(p136, p102);
  }

  // 38 and 60 answer what the server's routines filled.
  ASSERT_NO_FATAL_FAILURE(ExpectCalendarBridgesFilled(limited, "LIM", 10000));

  // Without the rights 13 and 34 are refused, logged; the administrator's run.
  ASSERT_TRUE(SendNoWait(limited, mpDoReport, [&](m4area* b) {
    ROSendStrp(b, nullptr);
    Criteria(b, "SalesRn");
  }));
  EXPECT_TRUE(Logged(*server, "mpDoReport (13) refused: no access to SalesRn")) << Log();
  auto maint = [&](Raw& raw) {
    raw.Send(mpMaint, [&](m4area* b) { Criteria(b, "FixAll"); });
    return raw.Read(10000).status;
  };
  EXPECT_EQ(maint(limited), kStatusNotAllowed);
  EXPECT_TRUE(Logged(*server, "mpMaint (34) refused: no access to FixAll")) << Log();
  EXPECT_EQ(maint(admin), 0);

  // 24 writes one name in the export folder, never "../x".
  const std::string parent = server_.path().substr(0, server_.path().rfind('/'));
  const bool hadX = Exists(parent + "/x");
  auto exportTo = [&](Raw& raw, const char* run, const char* name) {
    return SendNoWait(raw, mpDoExport, [&](m4area* b) {
      Criteria(b, run);
      hstring n;
      ROSendStrm(b, n.copyc(name));
    });
  };
  ASSERT_TRUE(exportTo(admin, "ARExp", "../x"));
  EXPECT_FALSE(Exists(server_.file("x")));
  if (!hadX) {
    EXPECT_FALSE(Exists(parent + "/x"));
  }
  ASSERT_TRUE(exportTo(admin, "ARExp", "out.txt"));
  EXPECT_TRUE(Exists(server_.file("Export/out.txt")));
  ASSERT_TRUE(exportTo(limited, "CUExp", "cu.txt"));
  EXPECT_FALSE(Exists(server_.file("Export/cu.txt")));

  // 23 with "f6" "../TARNO.QDB" deletes nothing; a good name is removed
  // once imported.
  struct stat before;
  ASSERT_EQ(stat(server_.file("TARNO.QDB").c_str(), &before), 0) << "the database file is named otherwise";
  auto upload = [&](const char* name) {
    admin.Send(mpServerImport, [&](m4area* b) {
      Criteria(b, "ARImp", name);
      ROSendBool(b, 0);
    });
    return admin.Read(10000).status;
  };
  EXPECT_EQ(upload("../TARNO.QDB"), kStatusNotAllowed);
  struct stat after;
  ASSERT_EQ(stat(server_.file("TARNO.QDB").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
  { std::ofstream(server_.file("Attach/UP1")) << "data"; }
  EXPECT_EQ(upload("UP1"), 0);
  EXPECT_FALSE(Exists(server_.file("Attach/UP1")));

  // 111 and 100 without "AdminClient" change nothing (logged).
  auto journal = [&](Raw& raw, int16_t type) {
    raw.Send(type, nullptr);
    return raw.Read(10000);
  };
  ASSERT_EQ(journal(admin, 110).status, 0);
  EXPECT_EQ(journal(limited, 108).body.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_EQ(journal(limited, 111).status, kStatusNotAllowed);
  EXPECT_EQ(journal(limited, 108).body.substr(0, 4), std::string("\0\0\0\1", 4));
  EXPECT_TRUE(Logged(*server, "(111) refused: no administration right")) << Log();
  ASSERT_TRUE(SendNoWait(limited, mpPBXGW, [](m4area* b) { ROSendInt(b, 1); }));
  EXPECT_TRUE(Logged(*server, "(100) refused: no administration right")) << Log();
  EXPECT_EQ(journal(admin, 111).status, 0);
  EXPECT_EQ(journal(admin, 108).body.substr(0, 4), std::string("\0\0\0\0", 4));

  // 152: refused without "AdminClient"; the administrator's zip holding
  // "../evil" and an absolute name writes nothing outside its folder.
  auto install = [&](Raw& raw) {
    raw.Send(mpInstallAttachedQslcust, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      record r("RtVc");
      r.set_long("SerNr", 1);
      ROSendPost(b, r.get_fnr(), r.get_dpr());
    });
    return raw.Read(10000);
  };
  ASSERT_NO_FATAL_FAILURE(Link(admin, 1, 1));
  EXPECT_EQ(install(limited).status, kStatusNotAllowed);
  Answer installed = install(admin);
  ASSERT_EQ(installed.status, 0);
  mem_reader in;
  in.set(installed.body.data(), int(installed.body.size()), 0);
  EXPECT_EQ(in.get_bool(), 0);
  hstring message;
  in.get_string(message);
  EXPECT_EQ(std::string(message.data() ? message.data() : "", size_t(message.length())),
            "Zip file evil.zip holds entries that leave its folder, links or damage, will do nothing.");
  for (const std::string& path : {server_.file("tmp/evil"), server_.file("evil"), evilName,
                                  server_.file("tmp/installqsl/qslcust/x.qsl"), server_.file("qslcust/x.qsl")})
    EXPECT_FALSE(Exists(path)) << path;

  // 184 from an address no controller of a cloud node has: closed, logged.
  Raw stranger;
  stranger.fd = nettest::connect_from("127.0.0.4", port_);
  ASSERT_GE(stranger.fd, 0);
  stranger.Send(vi_mpCreateLCS, WriteCreateLCS, 0);
  EXPECT_TRUE(stranger.Closed(5000));
  EXPECT_TRUE(Logged(*server, "vi_mpCreateLCS refused from 127.0.0.4")) << Log();
  server->Stop(SIGTERM);
}

// A server without the planner's routines and with cloning on: 38 and 60
// answer their empty forms; a clone driver starts the text backup of the
// server's database, reads it in chunks and asks for the journal, each
// with and without the clone password.
// With the browse-filtering switch of the server's company on, the row
// requests are jobs of the server's script threads: the same rows by key
// and filtered, in both orders, and no filtering on the main thread.
TEST_F(ServicesAtAServer, WithBrowseFilteringTheServerFiltersOnScriptThreads) {
  auto server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Fill(Zip({{"a.txt", "a"}})));
  Raw admin, limited;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kServiceAdminPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(limited, "LIM", kLimitedPassword, "127.0.0.3"));
  // The administrator turns the switch on (the block's one field).
  ASSERT_NE(NameToBlock("ModuleBlock"), nullptr);
  Answer stored = StoreBlockField(admin, "ModuleBlock", 1);
  ASSERT_EQ(stored.status, 0);
  mem_reader result;
  result.set(stored.body.data(), int(stored.body.size()), 0);
  ASSERT_EQ(result.get_int(), 0);
  const struct {
    ListAsk ask;
    std::vector<std::string> rows;
  } cases[] = {
      {{.reg = "RtVc", .nameField = 1}, {"1:Record 1", "2:Record 2", "3:Record 3"}},
      {{.reg = "RtVc", .descending = 1, .nameField = 1}, {"15:Avocado", "14:Bpple", "13:Apple"}},
      {{.reg = "RtVc", .count = 10, .filtered = true, .selection = "A*", .nameField = 1}, {"13:Apple", "15:Avocado"}},
      {{.reg = "RtVc", .count = 10, .descending = 1, .filtered = true, .selection = "A*", .nameField = 1},
       {"15:Avocado", "13:Apple"}},
  };
  for (int16_t type : {mpMlistRows, mpMlistRowsAsync})
    for (const auto& c : cases) {
      limited.Send(type, [&](m4area* b) { WriteListAsk(b, c.ask); });
      Answer answer = limited.Read(10000);
      EXPECT_EQ(answer.status, 0);
      ListReply r = ReadList(answer.body);
      EXPECT_TRUE(r.ok) << type;
      EXPECT_EQ(r.rows, c.rows) << type;
    }
  EXPECT_EQ(Log().find("Filtering records on the main thread!"), std::string::npos) << Log();
}

// Guessing the clone password: after five refused answers from one
// address within a minute its clone requests close unanswered, the right
// password included, logged once; another address goes on as before.
TEST_F(ServicesAtAServer, GuessedClonePasswordsShutTheAddressOut) {
  auto server = StartServer({"--enable-cloning", kClonePassword});
  for (int i = 0; i < 5; i++) {
    Raw g;
    g.fd = nettest::connect_from("127.0.0.5", port_);
    ASSERT_GE(g.fd, 0);
    const std::string ch = CloneChallenge(g);
    ASSERT_EQ(ch.size(), 20u) << i;
    EXPECT_EQ(std::get<1>(StartCloneBackup(g, ch, "guess", 0)), 1) << i;
  }
  Raw g;
  g.fd = nettest::connect_from("127.0.0.5", port_);
  ASSERT_GE(g.fd, 0);
  EXPECT_EQ(CloneChallenge(g), "");
  EXPECT_TRUE(g.Closed(5000));
  Raw other;
  other.fd = nettest::connect_from("127.0.0.6", port_);
  ASSERT_GE(other.fd, 0);
  const std::string ch = CloneChallenge(other);
  ASSERT_EQ(ch.size(), 20u);
  EXPECT_EQ(std::get<1>(StartCloneBackup(other, ch, kClonePassword, 0, 20000)), 0) << Log();
  const std::string log = Log();
  const size_t shut = log.find("refused clone answers from 127.0.0.5");
  ASSERT_NE(shut, std::string::npos) << log;
  EXPECT_EQ(log.find("refused clone answers from 127.0.0.5", shut + 1), std::string::npos);
  EXPECT_EQ(Log().find(kClonePassword), std::string::npos);
  server->Stop(SIGTERM);
}

// Guesses spread over many addresses: once the clone password has its
// wide limit of refusals, an address that never answered gets one guess
// and is shut out, while the clone at the address it answered from goes
// on.
TEST_F(ServicesAtAServer, ClonePasswordGuessesFromManyAddressesComeNoFaster) {
  auto server = StartServer({"--enable-cloning", kClonePassword});
  auto attempt = [&](const std::string& from, const char* password) {
    Raw g;
    g.fd = nettest::connect_from(from.c_str(), port_);
    if (g.fd < 0) return -2;
    const std::string ch = CloneChallenge(g);
    if (ch.size() != 20u) return -1;  // shut out before its guess
    return int(std::get<1>(StartCloneBackup(g, ch, password, 0, 20000)));
  };
  ASSERT_EQ(attempt("127.0.0.6", kClonePassword), 0) << Log();
  int secondGuesses = 0;
  for (int i = 1; i <= 40; i++) {
    const std::string from = "127.0.1." + std::to_string(i);
    EXPECT_EQ(attempt(from, "guess"), 1) << from;
    const int again = attempt(from, "guess");
    if (again == 1) secondGuesses++;
    if (i > 30) {
      EXPECT_EQ(again, -1) << from;
    }
  }
  // Before the wide limit each address had its second guess, after it none.
  EXPECT_LT(secondGuesses, 25);
  EXPECT_NE(attempt("127.0.0.6", kClonePassword), 1) << Log();
  EXPECT_EQ(Log().find(kClonePassword), std::string::npos);
  server->Stop(SIGTERM);
}

TEST_F(ServicesAtAServer, BareCalendarsAndTheCloneDriver) {
  auto server = StartServer({"--enable-cloning", kClonePassword});
  // Records enough for a backup of more than one chunk, stored by this
  // program as the server's client.
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  const std::string comment(60, 'c');
  // Each insert is a commit with its device flushes at the server; over
  // thousands of them a busy disk can hold one for long; this test does
  // not measure it.
  SetRequestTimeoutMs(120000);
  for (int n = 1; n <= kBackupRecords; n++) {
    record r("RtVc");
    r.set_long("SerNr", n);
    hstring text;
    r.set_string("Name", text.copyc(("Record " + std::to_string(n)).c_str()));
    r.set_string("Comment", text.copyc(comment.c_str()));
    ASSERT_NO_FATAL_FAILURE(Insert(r)) << ReadWholeFile(server_.file("tarno.log"));
  }
  SetRequestTimeoutMs(120000);
  Raw a;
  a.fd = nettest::connect_from("127.0.0.2", port_);
  ASSERT_GE(a.fd, 0);
  RegisterFields fields;
  fields.code = "1";
  ASSERT_EQ(a.Register(fields), 0) << Log();
  ASSERT_EQ(a.Login("U"), 0);  // no users yet: any name logs in
  a.Send(mpConfWHandle, ConfW);
  Answer conf = a.Read(10000);
  EXPECT_EQ(conf.status, 0);
  EXPECT_EQ(conf.body, std::string("\0\0\0\0\xff\xff\xff\xff", 8));
  a.Send(mpActsInDay, [](m4area* b) { ActsInDay(b, "U"); });
  Answer acts = a.Read(10000);
  EXPECT_EQ(acts.status, 0);
  EXPECT_EQ(acts.body, std::string(24, '\xff'));

  Raw c;
  c.fd = nettest::connect_from("127.0.0.3", port_);
  ASSERT_GE(c.fd, 0);
  const std::string challenge = CloneChallenge(c);
  ASSERT_EQ(challenge.size(), 20u);
  auto start = [&](const char* secret) { return StartCloneBackup(c, challenge, secret, 0, 20000); };
  auto [none, refused, why] = start("guess");
  EXPECT_EQ(refused, 1);
  EXPECT_EQ(why, "incorrect password in vi_mpStartTextBackup");
  EXPECT_EQ(none, "");
  // With the password the server writes its database's text backup into
  // its private folder, mode 0600, under the name it answers.
  auto [name, status, message] = start(kClonePassword);
  ASSERT_EQ(status, 0) << message << Log();
  EXPECT_EQ(message, "text backup started");
  EXPECT_EQ(name.substr(0, 2), "CT");
  struct stat st;
  ASSERT_EQ(stat(server_.file(kCloneBackupFolder).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  const std::string path = server_.file(std::string(kCloneBackupFolder) + name);
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const uint64_t size = uint64_t(st.st_size);
  ASSERT_GT(size, 350000u);
  // A poll naming a file the start did not make closes the connection.
  for (const char* wrong : {"../../TARNO.QDB", "CT000101_0.TXT"}) {
    Raw other;
    other.fd = nettest::connect_from("127.0.0.4", port_);
    ASSERT_GE(other.fd, 0);
    const std::string ch = CloneChallenge(other);
    SendClonePoll(other, ch, kClonePassword, wrong, 0, 0);
    EXPECT_TRUE(other.Closed(5000)) << wrong;
  }
  // Read in chunks of 350,000 bytes, each with its digest, the last one
  // finished; the file stays until the clone asks for the journal.
  std::string backup;
  std::vector<size_t> chunks;
  for (bool finished = false; !finished && chunks.size() < 10;) {
    CloneChunk chunk = PollCloneBackup(c, challenge, kClonePassword, name, backup.size(), 0);
    ASSERT_TRUE(chunk.got) << Log();
    EXPECT_TRUE(chunk.digestMatches);
    finished = chunk.finished;
    chunks.push_back(chunk.bytes.size());
    backup += chunk.bytes;
  }
  ASSERT_GE(chunks.size(), 2u);
  for (size_t i = 0; i + 1 < chunks.size(); i++) EXPECT_EQ(chunks[i], 350000u) << i;
  EXPECT_LE(chunks.back(), 350000u);
  EXPECT_EQ(backup.size(), size);
  EXPECT_EQ(stat(path.c_str(), &st), 0);
  // What was read is the complete backup of the server's records
  // (scrambled from offset 10 on).
  ScrambleBytes(reinterpret_cast<uint8_t*>(backup.data()), int64_t(backup.size()), 0, 2);
  EXPECT_EQ(backup.substr(0, 12), "en=2\t\rtb\t\r\r\r");
  const size_t company = backup.find("\rcompnr\t1\t\r");
  ASSERT_NE(company, std::string::npos);
  EXPECT_NE(backup.find("\rrtvc\t\r1\tRecord 1\t" + comment + "\t\r", company), std::string::npos);
  EXPECT_NE(backup.find("\r" + std::to_string(kBackupRecords) + "\tRecord " + std::to_string(kBackupRecords) + "\t"),
            std::string::npos);
  // 158 with the password answers the journal entries; without it closes.
  auto journal = [&](Raw& raw, const std::string& ch, const char* secret) { SendJournalAsk(raw, ch, secret, 0); };
  journal(c, challenge, kClonePassword);
  Answer entries = c.Read(10000);
  ASSERT_TRUE(entries.got);
  ASSERT_GE(entries.body.size(), 4u);
  mem_reader in;
  in.set(entries.body.data(), int(entries.body.size()), 0);
  EXPECT_GE(in.get_long(), 0);
  // A clone that follows the journal has its backup: the file is gone and
  // the name cannot be read a second time.
  EXPECT_NE(stat(path.c_str(), &st), 0);
  {
    Raw other;
    other.fd = nettest::connect_from("127.0.0.4", port_);
    ASSERT_GE(other.fd, 0);
    const std::string ch = CloneChallenge(other);
    EXPECT_FALSE(PollCloneBackup(other, ch, kClonePassword, name, 0, 0, 3000).got);
    EXPECT_TRUE(other.Closed(5000));
  }
  {
    Raw other;
    other.fd = nettest::connect_from("127.0.0.4", port_);
    ASSERT_GE(other.fd, 0);
    journal(other, CloneChallenge(other), "guess");
    EXPECT_TRUE(other.Closed(5000));
  }
  server->Stop(SIGTERM);
}

// A record's activity panel from a real server: a new activity, a comment
// and a description sent by a client session appear in the rows and window
// data of 151; a comment for a company the session does not work in is
// refused.
TEST_F(ServicesAtAServer, APanelOfActivitiesAndNotesFromTheServer) {
  auto server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Fill(Zip({{"a.txt", "a"}})));
  Raw admin;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kServiceAdminPassword, "127.0.0.2"));
  record target("RtVc");
  target.set_long("SerNr", 3);
  ASSERT_TRUE(m4_ReadFirstLPMain(target.get_fnr(), target.get_dpr(), 1, kIxExact, nullptr, nullptr));
  hstring id;
  ASSERT_TRUE(BuildRecordIdStrH(target.get_fnr(), 1, target.get_dpr(), id));

  admin.Send(mpCreateNewActivity, [&](m4area* b) {
    ROSendCStr(b, "RtVc");
    ROSendPost(b, target.get_fnr(), target.get_dpr());
    ROSendInt(b, 1);
  });
  Answer made = admin.Read(10000);
  ASSERT_EQ(made.status, 0) << Log();
  auto note = [&](int16_t type, int32_t serial, int32_t company) {
    record mail("MailVc");
    mail.set_long("SerNr", serial);
    hstring text;
    mail.set_string("Header", text.copyc(("Note " + std::to_string(serial)).c_str()));
    row r(mail.get_fnr());
    r.set_integer("RowTyp", 1);
    r.set_string("AddrCode", text.copyc("ADM"));
    mail.add_row(r);
    admin.Send(type, [&](m4area* b) {
      ROSendCStr(b, "MailVc");
      ROSendPost(b, mail.get_fnr(), mail.get_dpr());
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendLong(b, company);
    });
    return admin.Read(10000).status;
  };
  EXPECT_EQ(note(mpAddComment, 501, 1), 0);
  EXPECT_EQ(note(mpAddDescription, 502, 1), 0);
  EXPECT_EQ(note(mpAddComment, 503, 7), kStatusNotAllowed);
  EXPECT_TRUE(Logged(*server, "named company 7")) << Log();
  // The record's picture (2005), a link's text (2019) and the record's
  // history (2023) are refused for a company the session does not work in.
  auto picture = [&](int32_t company) {
    admin.Send(mpGetAttachedImageHandle, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendLong(b, company);
    });
    return admin.Read(10000).status;
  };
  auto linkText = [&](int16_t fromCompany, int16_t toCompany) {
    admin.Send(mpUpdateRLink, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendInt(b, fromCompany);
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendCStr(b, "RtVc");
      ROSendInt(b, toCompany);
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      const unsigned char text[] = "\x04" "Text";
      ROSendStrp(b, text);
    });
    return admin.Read(10000).status;
  };
  // The history is not answered: its refusal shows in the log only.
  auto history = [&](int32_t company) {
    admin.Send(mpLogRecordHistory, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendLong(b, company);
      hstring sign;
      ROSendStrm(b, sign.copyc("ADM"));
      ROSendInt(b, 1);
      ROSendBool(b, false);
    });
  };
  EXPECT_EQ(picture(1), 0);
  EXPECT_EQ(picture(7), kStatusNotAllowed);
  EXPECT_EQ(linkText(1, 1), 0);
  EXPECT_EQ(linkText(1, 7), kStatusNotAllowed);
  EXPECT_EQ(linkText(7, 1), kStatusNotAllowed);
  history(7);
  auto refusals = [&] {
    const std::string log = Log();
    int n = 0;
    for (size_t at = log.find("named company 7"); at != std::string::npos; at = log.find("named company 7", at + 1)) n++;
    return n;
  };
  EXPECT_TRUE(servertest::Pump([&] { return refusals() == 5; }, 10000)) << Log();

  admin.Send(mpFillRMRows, [&](m4area* b) { ROSendStrm(b, id); });
  Answer panel = admin.Read(10000);
  ASSERT_EQ(panel.status, 0);
  mem_reader in;
  in.set(panel.body.data(), int(panel.body.size()), 0);
  record_window_data served;
  ReadRWD(in, &served);
  handle_dummy_struct* rows = nullptr;
  ASSERT_TRUE(ReceiveRMRows(in, &rows));
  EXPECT_TRUE(in.complete());
  ASSERT_EQ(CountRMRows(rows), 1);
  rm_row activity;
  ASSERT_TRUE(GetRMRow(rows, 0, &activity));
  EXPECT_EQ(activity.colour, kRowColorDueToday);  // a to-do without a date is due today
  EXPECT_EQ(served.tint, kRowColorDueToday);
  ASSERT_EQ(served.commentCount, 1);
  ASSERT_EQ(served.descriptionCount, 1);
  EXPECT_TRUE(served.comments[0].header.eq(hstring().copyc("Note 501")));
  EXPECT_TRUE(served.descriptions[0].addrCode.eq(hstring().copyc("ADM")));

  // The row is the activity 150 made and linked.
  record act("ActVc");
  mem_reader reply;
  reply.set(made.body.data(), int(made.body.size()), 0);
  ASSERT_TRUE(reply.get_post(act.get_fnr(), act.get_dpr(), 1));
  EXPECT_EQ(act.get_integer("TodoFlag"), 1);
  hstring actId;
  ASSERT_TRUE(BuildRecordIdStrH(act.get_fnr(), 1, act.get_dpr(), actId));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(activity.recid + 1), activity.recid[0]),
            std::string(actId.data(), size_t(actId.length())));
  EXPECT_EQ(activity.kind, kRowKindActivity);
  m4free(rows);
}

// Links of a record change only at the levels its window changes them
// at: a clerk whose group gives the register level 2 (read) or 4 (sees
// the record and its links) reads its window data and archive list and
// is refused a new activity, a comment, a link text and a link posted by
// identifiers; at 5 neither the archive list nor a link posted by
// identifiers reaches the register. The administrator's requests go
// through, another company's archive list is refused, and a refused link
// is not stored.
TEST_F(ServicesAtAServer, ClerksBelowChangeLevelChangeNoLinksOfTheRegister) {
  auto server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Fill(Zip({{"a.txt", "a"}})));
  constexpr char kClerkPassword[] = "Clerk-Pass-9";
  ASSERT_NO_FATAL_FAILURE(Group("READS", {{2, "RtVc", 2}}));
  ASSERT_NO_FATAL_FAILURE(Group("LOOKS", {{2, "RtVc", 4}}));
  ASSERT_NO_FATAL_FAILURE(Group("NONE", {{2, "RtVc", 5}}));
  ASSERT_NO_FATAL_FAILURE(User("RDR", "READS", kClerkPassword));
  ASSERT_NO_FATAL_FAILURE(User("LKR", "LOOKS", kClerkPassword));
  ASSERT_NO_FATAL_FAILURE(User("NOB", "NONE", kClerkPassword));
  record target("RtVc"), attachment("Attach2Vc");
  target.set_long("SerNr", 3);
  attachment.set_long("SerNr", 1);
  hstring from, to;
  ASSERT_TRUE(BuildRecordIdStrH(target.get_fnr(), 1, target.get_dpr(), from));
  ASSERT_TRUE(BuildRecordIdStrH(attachment.get_fnr(), 1, attachment.get_dpr(), to));

  auto windowData = [&](Raw& s) {
    s.Send(mpRLinkExists, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendInt(b, 1);
      ROSendBool(b, 0);
    });
    return s.Read(10000).status;
  };
  auto activity = [&](Raw& s) {
    s.Send(mpCreateNewActivity, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendInt(b, 1);
    });
    return s.Read(10000).status;
  };
  int32_t serial = 600;
  auto comment = [&](Raw& s) {
    record mail("MailVc");
    mail.set_long("SerNr", ++serial);
    s.Send(mpAddComment, [&](m4area* b) {
      ROSendCStr(b, "MailVc");
      ROSendPost(b, mail.get_fnr(), mail.get_dpr());
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendLong(b, 1);
    });
    return s.Read(10000).status;
  };
  auto linkText = [&](Raw& s) {
    s.Send(mpUpdateRLink, [&](m4area* b) {
      for (int side = 0; side < 2; side++) {
        ROSendCStr(b, "RtVc");
        ROSendInt(b, 1);
        ROSendPost(b, target.get_fnr(), target.get_dpr());
      }
      const unsigned char text[] = "\x04" "Text";
      ROSendStrp(b, text);
    });
    return s.Read(10000).status;
  };
  // Posts the link from the record to the attachment, or back.
  auto linkPost = [&](Raw& s, bool back) {
    s.Send(mpRLinkPost, [&](m4area* b) {
      for (const hstring* id : back ? std::vector<const hstring*>{&to, &from} : std::vector<const hstring*>{&from, &to}) {
        unsigned char p[256] = {uint8_t(id->length())};
        std::memcpy(p + 1, id->data(), size_t(id->length()));
        ROSendStrp(b, p);
      }
      ROSendStrp(b, nullptr);
      ROSendInt(b, 3);
    });
    return s.Read(10000).status;
  };

  // The record's archive list (68) with its identifier in the company.
  auto archive = [&](Raw& s, int16_t company) {
    unsigned char id[256] = {0};
    BuildRecordIdStr(target.get_fnr(), company, target.get_dpr(), id, false, 120);
    s.Send(mpFillArchiveW, [&](m4area* b) {
      ROSendSzBlock(b, id, int32_t(id[0]) + 1);
      ROSendStrp(b, nullptr);
      const unsigned char master[] = "\x0cMasterWClass";
      ROSendStrp(b, master);
    });
    return s.Read(10000).status;
  };

  // The link record itself, stored (3) or removed (20) as a record of
  // the link register; back turns it round.
  auto linkRecord = [&](Raw& s, int16_t type, bool back) {
    record link("RLinkVc");
    link.set_string("FromRecidStr", back ? to : from);
    link.set_string("ToRecidStr", back ? from : to);
    s.Send(type, [&](m4area* b) {
      hstring name;
      ROSendStrm(b, name.copyc("RLinkVc"));
      ROSendPost(b, link.get_fnr(), link.get_dpr());
    });
    return s.Read(10000).status;
  };
  // The administrator's link, which the clerks may not remove.
  Raw admin;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kServiceAdminPassword, "127.0.0.2"));
  ASSERT_EQ(linkPost(admin, true), 0);

  struct Case {
    const char* user;
    const char* source;
    int16_t window;   // 153 and 68
    int16_t changes;  // 150, 2011, 2019, 2020 both ways, the link record stored and removed
  };
  const Case cases[] = {{"RDR", "127.0.0.5", 0, kStatusNotAllowed},
                        {"LKR", "127.0.0.6", 0, kStatusNotAllowed},
                        {"NOB", "127.0.0.7", kStatusNotAllowed, kStatusNotAllowed}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    Raw clerk;
    ASSERT_NO_FATAL_FAILURE(SignIn(clerk, c.user, kClerkPassword, c.source));
    EXPECT_EQ(windowData(clerk), c.window);
    EXPECT_EQ(archive(clerk, 1), c.window);
    EXPECT_EQ(activity(clerk), c.changes);
    EXPECT_EQ(comment(clerk), c.changes);
    EXPECT_EQ(linkText(clerk), c.changes);
    EXPECT_EQ(linkPost(clerk, false), c.changes);
    EXPECT_EQ(linkPost(clerk, true), c.changes);
    EXPECT_EQ(linkRecord(clerk, mpInsertPost, false), c.changes);
    EXPECT_EQ(linkRecord(clerk, mpDeletePost, true), c.changes);
  }
  EXPECT_TRUE(Logged(*server, "of RtVc does not change its records' links")) << Log();

  // Nothing the clerks sent was linked or unlinked: the record's window
  // data at the administrator's shows no comment, his link is there (a
  // second post of it stores nothing), and his own link and comment go in.
  auto comments = [&] {
    admin.Send(mpRLinkExists, [&](m4area* b) {
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendInt(b, 1);
      ROSendBool(b, 0);
    });
    Answer a = admin.Read(10000);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    record_window_data served;
    ReadRWD(in, &served);
    return a.status == 0 ? int(served.commentCount) : -1;
  };
  EXPECT_EQ(comments(), 0);
  EXPECT_EQ(archive(admin, 1), 0);
  EXPECT_EQ(archive(admin, 7), kStatusNotAllowed);
  record kept("RLinkVc");
  kept.set_string("FromRecidStr", to);
  kept.set_string("ToRecidStr", from);
  EXPECT_TRUE(m4_ReadFirstLPMain(kept.get_fnr(), kept.get_dpr(), 2, kIxExact, nullptr, nullptr));
  EXPECT_EQ(linkPost(admin, false), 0);
  EXPECT_EQ(comment(admin), 0);
  EXPECT_EQ(comments(), 1);
  server->Stop(SIGTERM);
}

// A user's mailbox across two processes: 85 from a logged-in session
// stores the flag, 67 lists that user's mailbox with it, and this client
// process's own read-flag test sees it at the server.
// Customised sources asked for by this program as a client logged in with
// "AdminClient": the server installs them among its own files (none land
// in this program's folder) and compares them, refuses a zip bomb, and a
// copy failing half-way leaves the installed sources as they were.
TEST_F(ServicesAtAServer, CustomisedSourcesFromAClientInstallAmongTheServersFiles) {
  auto server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Fill(Zip({{"a.txt", "a"}})));
  const std::string good = "GLOBAL PROCEDURE QcGood() BEGIN\nEND;\n";
  ASSERT_NO_FATAL_FAILURE(
      StoreAttachment(server_, 2, "src.zip", Zip({{"qslcust/good.qsl", good}, {"qslpatch/more/p.qsl", "// p\n"}})));
  {
    // 65 MiB of one byte, deflated to a small zip.
    TempFolder made;
    std::ofstream(made.file("bomb.py")) << "import zipfile, sys\n"
                                           "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED)\n"
                                           "z.writestr('qslcust/big.qsl', b'/' * (65 << 20))\nz.close()\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 " + made.file("bomb.py") + " " + made.file("b.zip")).c_str()), 0);
    ASSERT_NO_FATAL_FAILURE(StoreAttachment(server_, 3, "bomb.zip", ReadWholeFile(made.file("b.zip"))));
  }
  ASSERT_NO_FATAL_FAILURE(StoreAttachment(server_, 4, "half.zip",
                                          Zip({{"qslcust/a.qsl", "GLOBAL PROCEDURE QcA() BEGIN\nEND;\n"},
                                               {"qslcust/b.qsl", "GLOBAL PROCEDURE QcB() BEGIN\nEND;\n"},
                                               {"qslcust/c.qsl", "GLOBAL PROCEDURE QcC() BEGIN\nEND;\n"}})));
  {
    Raw admin;
    ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kServiceAdminPassword, "127.0.0.2"));
    for (int32_t n : {2, 3, 4}) ASSERT_NO_FATAL_FAILURE(Link(admin, n, n));
  }
  // This program's own connection logs in as the administrator.
  CloseSocketNowFn(ClientServerSocket(), "test");
  SetClientServerSocket(-1, 0);
  nettest::drain_events();
  std::snprintf(ggp->currentUser, sizeof ggp->currentUser, "%s", "ADM");
  std::snprintf(ggp->currentPassword, sizeof ggp->currentPassword, "%s", kServiceAdminPassword);
  const bool connected = ConnectToServer("127.0.0.1", port_, 5);
  std::memset(ggp->currentPassword, 0, sizeof ggp->currentPassword);
  std::memset(ggp->currentUser, 0, sizeof ggp->currentUser);
  ASSERT_TRUE(connected) << Log();
  WorkInFreshFolder here;
  ASSERT_TRUE(here.ok());
  auto install = [&](int32_t n) {
    record r("RtVc");
    r.set_long("SerNr", n);
    hstring message;
    const bool ok = InstallAttachedQslcust(r, message);
    return std::make_pair(ok, std::string(message.data() ? message.data() : "", size_t(message.length())));
  };
  const auto [installed, why] = install(2);
  EXPECT_TRUE(installed) << why << Log();
  EXPECT_EQ(ReadWholeFile(server_.file("qslcust/good.qsl")), good);
  EXPECT_EQ(ReadWholeFile(server_.file("qslpatch/more/p.qsl")), "// p\n");
  EXPECT_FALSE(Exists(here.file("qslcust")));
  EXPECT_FALSE(Exists(here.file("tmp")));
  // The comparison's text comes back in the reply.
  {
    record r("RtVc");
    r.set_long("SerNr", 2);
    hstring message;
    m4area* text = NewM4Area();
    EXPECT_TRUE(DiffAttachedQslcust(r, message, text));
    hstring t;
    M4AreaToHStr(text, t);
    FreeM4Area(text);
    EXPECT_NE(std::string(t.data() ? t.data() : "", size_t(t.length()))
                  .find(" **** no differences for: qslcust/good.qsl **** diff output follows (usually empty) **** \n"),
              std::string::npos);
  }
  const auto [bombed, bombWhy] = install(3);
  EXPECT_FALSE(bombed);
  EXPECT_EQ(bombWhy, "Zip file bomb.zip is too large to unpack (more than 10000 entries or 64 MiB), will do nothing.");
  EXPECT_FALSE(Exists(server_.file("qslcust/big.qsl")));
  // "b.qsl" cannot replace a folder of that name: "a.qsl" keeps its text.
  std::ofstream(server_.file("qslcust/a.qsl")) << "// installed a\n";
  ASSERT_EQ(mkdir(server_.file("qslcust/b.qsl").c_str(), 0755), 0);
  const auto [half, halfWhy] = install(4);
  EXPECT_FALSE(half);
  EXPECT_EQ(halfWhy, "Could not install qslcust/b.qsl from zip file half.zip, the installed sources are left as they were");
  EXPECT_EQ(ReadWholeFile(server_.file("qslcust/a.qsl")), "// installed a\n");
  EXPECT_FALSE(Exists(server_.file("qslcust/c.qsl")));
  EXPECT_EQ(ReadWholeFile(server_.file("qslcust/good.qsl")), good);
}

TEST_F(ServicesAtAServer, MailboxListAndReadFlagsBetweenTwoProcesses) {
  auto server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Fill(Zip({{"a.txt", "a"}})));
  record box("ConfVc");
  box.set_long("SerNr", 5);
  hstring text;
  box.set_string("AddrCode", text.copyc("ADM"));
  ASSERT_NO_FATAL_FAILURE(Insert(box));
  for (int32_t n : {3, 5, 9, 20}) {
    record mail("MailVc");
    mail.set_long("SerNr", n);
    row r(mail.get_fnr());
    r.set_string("AddrCode", text.copyc(n == 20 ? "6" : "5"));
    mail.add_row(r);
    ASSERT_NO_FATAL_FAILURE(Insert(mail));
  }
  Raw admin;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kServiceAdminPassword, "127.0.0.2"));
  admin.Send(mpSetReadFlag, [](m4area* b) {
    ROSendLong(b, 9);
    ROSendInt(b, kMailFlagRead);
  });
  ASSERT_EQ(admin.Read(10000).status, 0) << Log();
  admin.Send(mpGetServerMailboxList, nullptr);
  Answer list = admin.Read(10000);
  ASSERT_EQ(list.status, 0) << Log();
  mem_reader in;
  in.set(list.body.data(), int(list.body.size()), 0);
  handle_dummy_struct* entries = nullptr;
  in.get_handle(&entries, nullptr);
  ASSERT_TRUE(in.complete());
  const std::vector<MailboxEntry> got = MailboxEntries(entries);
  if (entries) m4free(entries);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].serial, 3);
  EXPECT_EQ(got[0].unread, 1);
  EXPECT_EQ(got[2].serial, 9);
  EXPECT_EQ(got[2].unread, 0);
  EXPECT_FALSE(TestReadFlag(9, 5));
  EXPECT_TRUE(TestReadFlag(3, 5));
}

// The server dies (SIGKILL) once the sync has begun: the sync ends with a
// log line and every local mail stays.
pid_t g_killed = -1;
TEST_F(ServicesAtAServer, AServerKilledDuringAMailSyncLeavesEveryLocalMail) {
  auto server = StartServer({"--verbosity=verbose", "--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  for (int32_t n : {1, 3, 4}) {
    record local("LocalMailVc");
    local.set_long("SerNr", n);
    local.set_long("ServerSeq", 77);
    local.set_integer("ReadState", 1);
    // A local mail is stored with an address (its save check).
    row address(local.get_fnr());
    address.set_cstring("AddrCode", "ANNA");
    local.add_row(address);
    ASSERT_NO_FATAL_FAILURE(Insert(local));
  }
  auto numbers = [] {
    std::vector<int32_t> out;
    record local("LocalMailVc");
    int32_t position = -1;
    while (m4_LoopMain(local.get_fnr(), local.get_dpr(), 0, true, &position)) out.push_back(local.get_long("SerNr"));
    return out;
  };
  ASSERT_EQ(numbers(), (std::vector<int32_t>{1, 3, 4}));
  g_killed = server->Pid();
  const MailSyncHooks saved = gMailSyncHooks;
  gMailSyncHooks.openWindow = [] {
    kill(g_killed, SIGKILL);
    return 0;
  };
  SetReconnect(false);
  LogCapture log;
  EXPECT_FALSE(SyncMail());
  gMailSyncHooks = saved;
  EXPECT_EQ(server->Wait(10000), -1) << "ended by the signal";
  EXPECT_EQ(log.count("mailbox list could not be had"), 1) << log.text();
  EXPECT_EQ(numbers(), (std::vector<int32_t>{1, 3, 4}));
}

// A register closed to a user is closed under its other name too: a
// clerk whose group closes "MailVc" gets neither the mail list's rows nor
// a comment stored on a mail when he names the register
// "SubscribedConferencesVc". Nor do links tell him of its records: a link
// record to a mail read by its id (2024) comes blank, a record's archive
// list (68) has no row for its linked mail and its side panel (151) no
// comment of one. The administrator gets all of it.
TEST_F(ServicesAtAServer, ARegisterClosedToAClerkIsClosedUnderItsOtherNameAndInLinks) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {{9, "AdminClient", 1}}));
  ASSERT_NO_FATAL_FAILURE(Group("NOMAIL", {{2, "MailVc", 5}}));
  ASSERT_NO_FATAL_FAILURE(User("ADM", "ADMIN", kServiceAdminPassword));
  ASSERT_NO_FATAL_FAILURE(User("CLK", "NOMAIL", kLimitedPassword));
  record mail("MailVc"), target("RtVc");
  mail.set_long("SerNr", 1);
  hstring text;
  mail.set_string("Header", text.copyc("Salaries"));
  ASSERT_NO_FATAL_FAILURE(Insert(mail));
  target.set_long("SerNr", 1);
  ASSERT_NO_FATAL_FAILURE(Insert(target));
  record attachment("Attach2Vc");
  attachment.set_long("SerNr", 1);
  ASSERT_NO_FATAL_FAILURE(Insert(attachment));
  // The record's links to the mail and to the attachment; their ids.
  hstring from;
  ASSERT_TRUE(BuildRecordIdStrH(target.get_fnr(), 1, target.get_dpr(), from));
  int32_t linkIds[2] = {-1, -1};
  for (int n = 0; n < 2; n++) {
    record& to = n == 0 ? mail : attachment;
    hstring toId;
    ASSERT_TRUE(BuildRecordIdStrH(to.get_fnr(), 1, to.get_dpr(), toId));
    record link("RLinkVc");
    link.set_string("FromRecidStr", from);
    link.set_string("ToRecidStr", toId);
    link.set_string("Comment", text.copyc(n == 0 ? "to-mail" : "to-attachment"));
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(link.get_fnr(), link.get_dpr(), &linkIds[n], &error, -1)) << error;
  }
  // A second mail, linked as a comment: the record's side panel shows it.
  {
    record note("MailVc"), link("RLinkVc");
    note.set_long("SerNr", 2);
    note.set_string("Header", text.copyc("Bonuses"));
    ASSERT_NO_FATAL_FAILURE(Insert(note));
    hstring toId;
    ASSERT_TRUE(BuildRecordIdStrH(note.get_fnr(), 1, note.get_dpr(), toId));
    link.set_string("FromRecidStr", from);
    link.set_string("ToRecidStr", toId);
    link.set_integer("LinkType", 1);
    ASSERT_NO_FATAL_FAILURE(Insert(link));
  }
  Raw admin, clerk;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kServiceAdminPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(clerk, "CLK", kLimitedPassword, "127.0.0.3"));
  auto rows = [&](Raw& session, const char* name) {
    session.Send(mpMlistRows, [&](m4area* b) { WriteListAsk(b, {.reg = name, .count = 5, .nameField = 1}); });
    return session.Read(10000).status;
  };
  int32_t serial = 10;
  auto comment = [&](Raw& session, const char* name) {
    record note("MailVc");
    note.set_long("SerNr", ++serial);
    session.Send(mpAddComment, [&](m4area* b) {
      ROSendCStr(b, name);
      ROSendPost(b, note.get_fnr(), note.get_dpr());
      ROSendCStr(b, "RtVc");
      ROSendPost(b, target.get_fnr(), target.get_dpr());
      ROSendLong(b, 1);
    });
    return session.Read(10000).status;
  };
  // The comments of the two link records read by their ids.
  auto linkComments = [&](Raw& session) {
    session.Send(mpGetRecordIDsAsVmArray, [&](m4area* b) {
      ROSendCStr(b, "RLinkVc");
      handle_dummy_struct* h = M4HandleFromMem(linkIds, int32_t(sizeof linkIds));
      ROSendHandle(b, h);
      m4free(h);
    });
    Answer a = session.Read(10000);
    EXPECT_EQ(a.status, 0);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    std::vector<std::string> comments;
    for (int32_t n = in.get_long(); n > 0; n--) {
      record got("RLinkVc");
      if (!in.get_post(got.get_fnr(), got.get_dpr(), 1)) break;
      hstring c;
      got.get_string("Comment", c);
      comments.emplace_back(c.data() ? c.data() : "", size_t(c.length()));
    }
    return comments;
  };
  // The record's archive list: whether a row carries the comment.
  auto archiveShows = [&](Raw& session, const std::string& what) {
    unsigned char id[256] = {0};
    BuildRecordIdStr(target.get_fnr(), 1, target.get_dpr(), id, false, 120);
    session.Send(mpFillArchiveW, [&](m4area* b) {
      ROSendSzBlock(b, id, int32_t(id[0]) + 1);
      ROSendStrp(b, nullptr);
      const unsigned char master[] = "\x0cMasterWClass";
      ROSendStrp(b, master);
    });
    Answer a = session.Read(10000);
    EXPECT_EQ(a.status, 0);
    return a.body.find(what) != std::string::npos;
  };
  EXPECT_EQ(linkComments(clerk), (std::vector<std::string>{"", "to-attachment"}));
  EXPECT_EQ(linkComments(admin), (std::vector<std::string>{"to-mail", "to-attachment"}));
  EXPECT_FALSE(archiveShows(clerk, "to-mail"));
  EXPECT_TRUE(archiveShows(clerk, "to-attachment"));
  EXPECT_TRUE(archiveShows(admin, "to-mail"));
  // The record's side panel (151): no trace of the mail either.
  auto panelShows = [&](Raw& session, const std::string& what) {
    session.Send(mpFillRMRows, [&](m4area* b) { ROSendStrm(b, from); });
    Answer a = session.Read(10000);
    EXPECT_EQ(a.status, 0);
    return a.body.find(what) != std::string::npos;
  };
  EXPECT_FALSE(panelShows(clerk, "Bonuses"));
  EXPECT_TRUE(panelShows(admin, "Bonuses"));
  // Last: a stored comment is a new mail, which the server may announce.
  for (const char* name : {"MailVc", "SubscribedConferencesVc"}) {
    EXPECT_EQ(rows(clerk, name), kStatusNotAllowed) << name;
    EXPECT_EQ(comment(clerk, name), kStatusNotAllowed) << name;
    EXPECT_EQ(rows(admin, name), 0) << name;
    EXPECT_EQ(comment(admin, name), 0) << name;
  }
  server->Stop(SIGTERM);
}

// A register whose records belong to users, and users whose access is
// limited to their own records; access groups, attachments, record links
// and HTML templates.
const std::string kOwnRecordsDataDef =
    std::string(kRtVcDataDef) +
    // The access groups: the last register of kUsersAndGroupsDataDef.
    std::string(kUsersAndGroupsDataDef).substr(std::string(kUsersAndGroupsDataDef).find("RecordBegin(\"AccessVc\"")) +
    procfix::kAttachmentsDataDef + procfix::kRecordLinksDataDef +
    R"(RecordBegin("HtmlTemplateVc", "-", "htmltemplatevc");
RecordField("Code", 1, 20, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
BlockBegin("ModuleBlock", "-", "modblock");
RecordField("BrowseFiltering", 10, 0, "");
EndBlock;
RecordBegin("UserVc", "-", "uservc");
RecordField("Code", 1, 20, "");
RecordField("NewPassWord", 5, 0, "");
RecordField("AccessGroup", 1, 60, "");
RecordField("limitedAccess", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
RecordBegin("OwnVc", "-", "ownvc");
RecordField("SerNr", 5, 0, "");
RecordField("Owner", 1, 20, "");
FieldIsUser("Owner");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("ActVc", "-", "actvc");
RecordField("SerNr", 5, 0, "");
RecordField("Comment", 1, 60, "");
RecordField("Owner", 1, 20, "");
FieldIsUser("Owner");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
RecordBegin("MailVc", "-", "mailvc");
RecordField("SerNr", 5, 0, "");
RecordField("Header", 1, 60, "");
RecordField("Owner", 1, 20, "");
FieldIsUser("Owner");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
)";

class OwnRecordsAtAServer : public ServerProcessTest {
 protected:
  OwnRecordsAtAServer() : ServerProcessTest(kOwnRecordsDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "limitedAccess", M4Int}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "OwnVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Owner", M4Str, 20}});
    FieldIsUser("Owner");
    Declare({{MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "ActVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Comment", M4Str, 60},
             {RecordField, "Owner", M4Str, 20}});
    FieldIsUser("Owner");
    Declare({{MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    Declare({{RecordBegin, "MailVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Header", M4Str, 60},
             {RecordField, "Owner", M4Str, 20}});
    FieldIsUser("Owner");
    Declare({{MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
    DeclareAccessGroups();
    DeclareAttachments();
    DeclareRecordLinks();
    Declare({{RecordBegin, "HtmlTemplateVc"}, {RecordField, "Code", M4Str, 20}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    Declare({{BlockBegin, "ModuleBlock"}, {RecordField, "BrowseFiltering", M4Int}, {EndBlock}});
  }
  // Stores the record of "OwnVc" numbered n with its owner; its id.
  static int32_t OwnRecord(int32_t n, const char* owner) {
    record r("OwnVc");
    hstring text;
    r.set_long("SerNr", n);
    r.set_string("Owner", text.copyc(owner));
    int32_t id = -1;
    int16_t error = 0;
    EXPECT_TRUE(m4_InsertPost1(r.get_fnr(), r.get_dpr(), &id, &error, -1)) << error;
    return id;
  }
  // A user limited to his own records (limitedAccess 1) in the group.
  static void OwnUser(const char* code, const char* group, const char* password) {
    record user("UserVc");
    hstring text;
    user.set_string("Code", text.copyc(code));
    user.set_string("AccessGroup", text.copyc(group));
    user.set_long("NewPassWord", CalcPasswordOld(password, code, 0));
    user.set_integer("limitedAccess", 1);
    Insert(user);
  }
  // Links the record (of company 1) to attachment n.
  static void LinkToAttachment(record& from, int32_t n) {
    record att("Attach2Vc"), link("RLinkVc");
    att.set_long("SerNr", n);
    hstring fromId, toId;
    ASSERT_TRUE(BuildRecordIdStrH(from.get_fnr(), 1, from.get_dpr(), fromId));
    ASSERT_TRUE(BuildRecordIdStrH(att.get_fnr(), 1, att.get_dpr(), toId));
    link.set_string("FromRecidStr", fromId);
    link.set_string("ToRecidStr", toId);
    Insert(link);
  }
};

// Records by their ids (2024) for a user limited to his own records: his
// record comes whole, another user's as a blank record, as the record
// reads by id answer it.
TEST_F(OwnRecordsAtAServer, RecordsByIdHideWhatLimitedAccessHides) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  record user("UserVc");
  hstring text;
  user.set_string("Code", text.copyc("OWN"));
  user.set_long("NewPassWord", CalcPasswordOld(kPassword, "OWN", 0));
  user.set_integer("limitedAccess", 1);
  ASSERT_NO_FATAL_FAILURE(Insert(user));
  int32_t ids[2] = {-1, -1};
  for (int n = 0; n < 2; n++) {
    record r("OwnVc");
    r.set_long("SerNr", n + 1);
    r.set_string("Owner", text.copyc(n == 0 ? "OWN" : "BOB"));
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(r.get_fnr(), r.get_dpr(), &ids[n], &error, -1)) << error;
  }
  Raw own;
  ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.2"));
  own.Send(mpGetRecordIDsAsVmArray, [&](m4area* b) {
    ROSendCStr(b, "OwnVc");
    handle_dummy_struct* h = M4HandleFromMem(ids, int32_t(sizeof ids));
    ROSendHandle(b, h);
    m4free(h);
  });
  Answer a = own.Read(10000);
  ASSERT_EQ(a.status, 0) << Log();
  mem_reader in;
  in.set(a.body.data(), int(a.body.size()), 0);
  ASSERT_EQ(in.get_long(), 2);
  record blank("OwnVc");
  RecordClear(blank.get_fnr(), blank.get_dpr());
  for (int n = 0; n < 2; n++) {
    record got("OwnVc");
    ASSERT_TRUE(in.get_post(got.get_fnr(), got.get_dpr(), 1));
    hstring owner;
    got.get_string("Owner", owner);
    EXPECT_EQ(got.get_long("SerNr"), n == 0 ? 1 : blank.get_long("SerNr")) << n;
    EXPECT_EQ(std::string(owner.data() ? owner.data() : "", size_t(owner.length())), n == 0 ? "OWN" : "") << n;
  }
  server->Stop(SIGTERM);
}

// List rows (26, 117) for a user limited to his own records: by key
// another user's record is a slot that is not found, in a filtered list it
// is no row at all; on the main thread and on the script threads alike.
// A user without limited access sees every row.
TEST_F(OwnRecordsAtAServer, ListRowsHideWhatLimitedAccessHides) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(User("ADM", "", kPassword));
  ASSERT_NO_FATAL_FAILURE(OwnUser("OWN", "", kPassword));
  for (int32_t n = 1; n <= 4; n++) OwnRecord(n, n % 2 ? "OWN" : "BOB");
  Raw admin, own;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.3"));
  auto list = [&](Raw& session, int16_t type, const ListAsk& ask) {
    session.Send(type, [&](m4area* b) { WriteListAsk(b, ask); });
    Answer answer = session.Read(10000);
    EXPECT_EQ(answer.status, 0);
    return ReadList(answer.body);
  };
  const struct {
    ListAsk ask;
    int32_t total;
    std::vector<std::string> rows;
  } cases[] = {
      {{.reg = "OwnVc", .count = 4, .nameField = 1}, 4, {"1:OWN", "-", "3:OWN", "-"}},
      {{.reg = "OwnVc", .count = 4, .descending = 1, .nameField = 1}, 4, {"-", "3:OWN", "-", "1:OWN"}},
      {{.reg = "OwnVc", .count = 10, .filtered = true, .nameField = 1}, 2, {"1:OWN", "3:OWN"}},
      {{.reg = "OwnVc", .first = 2, .count = 1, .filtered = true, .nameField = 1}, 2, {"3:OWN"}},
      {{.reg = "OwnVc", .count = 10, .filtered = true, .selection = "BOB", .nameField = 1}, 0, {}},
  };
  for (bool scriptThreads : {false, true}) {
    if (scriptThreads) {
      ASSERT_EQ(StoreBlockField(admin, "ModuleBlock", 1).status, 0);
    }
    for (int16_t type : {mpMlistRows, mpMlistRowsAsync}) {
      for (const auto& c : cases) {
        ListReply r = list(own, type, c.ask);
        EXPECT_TRUE(r.ok) << type;
        EXPECT_EQ(r.total, c.total) << type << " " << c.ask.selection;
        EXPECT_EQ(r.rows, c.rows) << type << " " << scriptThreads;
      }
      EXPECT_EQ(list(admin, type, {.reg = "OwnVc", .count = 4, .nameField = 1}).rows,
                (std::vector<std::string>{"1:OWN", "2:BOB", "3:OWN", "4:BOB"}));
    }
  }
  server->Stop(SIGTERM);
}

// Another user's record, for a user limited to his own records, has no
// window data (153), side panel (151) or archive list (68), and its links
// are not changed (2020, both ways), nor is it a row of his own record's
// archive list; his own record has all of it, and so has every record for
// a user without the limit.
TEST_F(OwnRecordsAtAServer, AHiddenRecordHasNoPanelsAndNoLinkChanges) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(User("ADM", "", kPassword));
  ASSERT_NO_FATAL_FAILURE(OwnUser("OWN", "", kPassword));
  OwnRecord(1, "OWN");
  OwnRecord(2, "BOB");
  record attachment("Attach2Vc");
  attachment.set_long("SerNr", 1);
  ASSERT_NO_FATAL_FAILURE(Insert(attachment));
  hstring attachmentId;
  ASSERT_TRUE(BuildRecordIdStrH(attachment.get_fnr(), 1, attachment.get_dpr(), attachmentId));
  Raw admin, own;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.3"));
  // The statuses of the four requests for record n.
  auto statuses = [&](Raw& s, int32_t n) {
    record rec("OwnVc");
    rec.set_long("SerNr", n);
    hstring id;
    EXPECT_TRUE(BuildRecordIdStrH(rec.get_fnr(), 1, rec.get_dpr(), id));
    std::vector<int16_t> got;
    s.Send(mpRLinkExists, [&](m4area* b) {
      ROSendCStr(b, "OwnVc");
      ROSendPost(b, rec.get_fnr(), rec.get_dpr());
      ROSendInt(b, 1);
      ROSendBool(b, 0);
    });
    got.push_back(s.Read(10000).status);
    s.Send(mpFillRMRows, [&](m4area* b) { ROSendStrm(b, id); });
    got.push_back(s.Read(10000).status);
    unsigned char bytes[256] = {0};
    BuildRecordIdStr(rec.get_fnr(), 1, rec.get_dpr(), bytes, false, 120);
    s.Send(mpFillArchiveW, [&](m4area* b) {
      ROSendSzBlock(b, bytes, int32_t(bytes[0]) + 1);
      ROSendStrp(b, nullptr);
      const unsigned char master[] = "\x0cMasterWClass";
      ROSendStrp(b, master);
    });
    got.push_back(s.Read(10000).status);
    for (bool back : {false, true}) {
      s.Send(mpRLinkPost, [&](m4area* b) {
        for (const hstring* end : back ? std::vector<const hstring*>{&attachmentId, &id}
                                       : std::vector<const hstring*>{&id, &attachmentId}) {
          unsigned char p[256] = {uint8_t(end->length())};
          std::memcpy(p + 1, end->data(), size_t(end->length()));
          ROSendStrp(b, p);
        }
        ROSendStrp(b, nullptr);
        ROSendInt(b, 3);
      });
      got.push_back(s.Read(10000).status);
    }
    return got;
  };
  const std::vector<int16_t> served(5, 0), refused(5, kStatusNotAllowed);
  EXPECT_EQ(statuses(own, 1), served);
  EXPECT_EQ(statuses(own, 2), refused);
  EXPECT_EQ(statuses(admin, 2), served);
  // A link from his record to another user's is no row of his record's
  // archive list.
  {
    record mine("OwnVc"), bobs("OwnVc"), link("RLinkVc");
    mine.set_long("SerNr", 1);
    bobs.set_long("SerNr", 2);
    hstring from, to, text;
    ASSERT_TRUE(BuildRecordIdStrH(mine.get_fnr(), 1, mine.get_dpr(), from));
    ASSERT_TRUE(BuildRecordIdStrH(bobs.get_fnr(), 1, bobs.get_dpr(), to));
    link.set_string("FromRecidStr", from);
    link.set_string("ToRecidStr", to);
    link.set_string("Comment", text.copyc("to-bobs-record"));
    ASSERT_NO_FATAL_FAILURE(Insert(link));
    auto archive = [&](Raw& s) {
      unsigned char bytes[256] = {0};
      BuildRecordIdStr(mine.get_fnr(), 1, mine.get_dpr(), bytes, false, 120);
      s.Send(mpFillArchiveW, [&](m4area* b) {
        ROSendSzBlock(b, bytes, int32_t(bytes[0]) + 1);
        ROSendStrp(b, nullptr);
        const unsigned char master[] = "\x0cMasterWClass";
        ROSendStrp(b, master);
      });
      Answer a = s.Read(10000);
      EXPECT_EQ(a.status, 0);
      return a.body.find("to-bobs-record") != std::string::npos;
    };
    EXPECT_FALSE(archive(own));
    EXPECT_TRUE(archive(admin));
  }
  server->Stop(SIGTERM);
}

// His own record's side panel (151) and window data (153), for a user
// limited to his own records, tell nothing of what is linked to it from
// other users: no row of another's activity, no comment of another's mail,
// and no link flag for another's record; his own activity is a row, and a
// user without the limit sees everything.
TEST_F(OwnRecordsAtAServer, AnOwnRecordsPanelShowsNoHiddenLinkedRecords) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(User("ADM", "", kPassword));
  ASSERT_NO_FATAL_FAILURE(OwnUser("OWN", "", kPassword));
  OwnRecord(1, "OWN");
  OwnRecord(2, "BOB");
  OwnRecord(3, "OWN");
  hstring text;
  // Stores a record of the register with its owner and text field; its id.
  auto stored = [&](const char* reg, int32_t n, const char* owner, const char* field, const char* value) {
    record r(reg);
    r.set_long("SerNr", n);
    r.set_string("Owner", text.copyc(owner));
    r.set_string(field, text.copyc(value));
    Insert(r);
    hstring id;
    EXPECT_TRUE(BuildRecordIdStrH(r.get_fnr(), 1, r.get_dpr(), id));
    return id;
  };
  auto idOf = [&](int32_t n) {
    record r("OwnVc");
    r.set_long("SerNr", n);
    hstring id;
    EXPECT_TRUE(BuildRecordIdStrH(r.get_fnr(), 1, r.get_dpr(), id));
    return id;
  };
  auto link = [&](const hstring& from, const hstring& to, int16_t type) {
    record l("RLinkVc");
    l.set_string("FromRecidStr", from);
    l.set_string("ToRecidStr", to);
    l.set_integer("LinkType", type);
    Insert(l);
  };
  const hstring mine = idOf(1), bobs = idOf(2), other = idOf(3);
  link(mine, stored("ActVc", 1, "OWN", "Comment", "own-task"), 0);
  link(mine, stored("ActVc", 2, "BOB", "Comment", "bobs-task"), 0);
  link(mine, stored("MailVc", 1, "BOB", "Header", "bobs-note"), 1);
  link(other, bobs, 0);
  Raw admin, own;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.3"));
  struct Panel {
    std::string body;
    int comments = -1, otherLink = -1;
  };
  auto panel = [&](Raw& s, const hstring& id) {
    s.Send(mpFillRMRows, [&](m4area* b) { ROSendStrm(b, id); });
    Answer a = s.Read(10000);
    EXPECT_EQ(a.status, 0);
    Panel p{a.body};
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    record_window_data rwd;
    ReadRWD(in, &rwd);
    p.comments = rwd.commentCount;
    p.otherLink = rwd.otherLink;
    return p;
  };
  const Panel limited = panel(own, mine), full = panel(admin, mine);
  EXPECT_NE(limited.body.find("own-task"), std::string::npos);
  EXPECT_EQ(limited.body.find("bobs-task"), std::string::npos);
  EXPECT_EQ(limited.body.find("bobs-note"), std::string::npos);
  EXPECT_EQ(limited.comments, 0);
  for (const char* seen : {"own-task", "bobs-task", "bobs-note"})
    EXPECT_NE(full.body.find(seen), std::string::npos) << seen;
  EXPECT_EQ(full.comments, 1);
  EXPECT_EQ(panel(own, other).otherLink, 0);
  EXPECT_EQ(panel(admin, other).otherLink, 1);
  server->Stop(SIGTERM);
}

// The link register's own records, for a user limited to his own
// records: a link with an end he may not see is no row of its list and
// comes blank by its id, as the record it names would; a link between his
// record and an attachment he reads, and a user without the limit reads
// them all.
TEST_F(OwnRecordsAtAServer, LinkRecordsToHiddenRecordsAreHidden) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(User("ADM", "", kPassword));
  ASSERT_NO_FATAL_FAILURE(OwnUser("OWN", "", kPassword));
  OwnRecord(1, "OWN");
  OwnRecord(2, "BOB");
  record attachment("Attach2Vc");
  attachment.set_long("SerNr", 1);
  ASSERT_NO_FATAL_FAILURE(Insert(attachment));
  hstring text;
  auto idOf = [&](FileDesc2* reg, int32_t n) {
    record r(reg);
    r.set_long("SerNr", n);
    hstring id;
    EXPECT_TRUE(BuildRecordIdStrH(r.get_fnr(), 1, r.get_dpr(), id));
    return id;
  };
  FileDesc2* own = NameToVc(gdefsp, "OwnVc");
  const hstring mine = idOf(own, 1), bobs = idOf(own, 2), file = idOf(attachment.get_fnr(), 1);
  std::vector<int32_t> ids;
  for (const auto& [from, to, comment] : {std::tuple{&mine, &file, "own-link"}, std::tuple{&bobs, &file, "bobs-link"},
                                          std::tuple{&mine, &bobs, "to-bobs"}}) {
    record l("RLinkVc");
    l.set_string("FromRecidStr", *from);
    l.set_string("ToRecidStr", *to);
    l.set_string("Comment", text.copyc(comment));
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(l.get_fnr(), l.get_dpr(), &id, &error, -1)) << error;
    ids.push_back(id);
  }
  Raw admin, limited;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(limited, "OWN", kPassword, "127.0.0.3"));
  // What of the three comments the list rows (26) and the records by id
  // (2024) show.
  auto seen = [&](Raw& s) {
    s.Send(mpMlistRows, [&](m4area* b) {
      WriteListAsk(b, {.reg = "RLinkVc", .count = 10, .key = "FromRecidStr", .nameField = 2});
    });
    const Answer rows = s.Read(10000);
    EXPECT_EQ(rows.status, 0);
    s.Send(mpGetRecordIDsAsVmArray, [&](m4area* b) {
      ROSendCStr(b, "RLinkVc");
      handle_dummy_struct* h = M4HandleFromMem(ids.data(), int32_t(ids.size() * sizeof(int32_t)));
      ROSendHandle(b, h);
      m4free(h);
    });
    const Answer byId = s.Read(10000);
    EXPECT_EQ(byId.status, 0);
    std::string out;
    for (const char* comment : {"own-link", "bobs-link", "to-bobs"}) {
      out += rows.body.find(comment) != std::string::npos ? "L" : "-";
      out += byId.body.find(comment) != std::string::npos ? "I" : "-";
    }
    return out;
  };
  EXPECT_EQ(seen(limited), "LI----");
  EXPECT_EQ(seen(admin), "LILILI");
  server->Stop(SIGTERM);
}

// A user limited to his own records writes only records he may see:
// every write or lock of another user's record is refused, whatever owner
// the image sent claims (a lock would have answered the stored record),
// as is a record stored under another owner, new or his own moved to one;
// his own records he inserts, changes and locks.
TEST_F(OwnRecordsAtAServer, ALimitedUserWritesOnlyRecordsHeMaySee) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(OwnUser("OWN", "", kPassword));
  OwnRecord(1, "OWN");
  OwnRecord(2, "BOB");
  Raw own;
  ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.3"));
  auto image = [](int32_t n, const char* owner) {
    auto r = std::make_unique<record>("OwnVc");
    hstring text;
    r->set_long("SerNr", n);
    r->set_string("Owner", text.copyc(owner));
    return r;
  };
  auto name = [](m4area* b) {
    hstring text;
    ROSendStrm(b, text.copyc("OwnVc"));
  };
  auto post = [](m4area* b, const std::unique_ptr<record>& r) { ROSendPost(b, r->get_fnr(), r->get_dpr()); };
  const auto bobsAsMine = image(2, "OWN"), planted = image(3, "BOB"), mine = image(1, "OWN"),
             mineToBob = image(1, "BOB"), fresh = image(4, "OWN");
  const struct {
    const char* what;
    int16_t type;
    std::function<void(m4area*)> body;
    int16_t status;
  } cases[] = {
      {"insert under another owner", mpInsertPost, [&](m4area* b) { name(b); post(b, planted); }, kStatusNotAllowed},
      {"change of another's record", mpUpdatePost2,
       [&](m4area* b) { name(b); ROSendLong(b, 0); post(b, bobsAsMine); post(b, bobsAsMine); }, kStatusNotAllowed},
      {"own record moved to another", mpUpdatePost2,
       [&](m4area* b) { name(b); ROSendLong(b, 0); post(b, mineToBob); post(b, mine); }, kStatusNotAllowed},
      {"lock of another's record", mpLockForUpdate,
       [&](m4area* b) { ROSendLong(b, -1); ROSendCStr(b, "OwnVc"); post(b, bobsAsMine); ROSendCStr(b, ""); },
       kStatusNotAllowed},
      {"removal", mpRemove,
       [&](m4area* b) { name(b); post(b, bobsAsMine); ROSendLong(b, 0); ROSendCStr(b, ""); }, kStatusNotAllowed},
      {"invalidation", mpInvalidate, [&](m4area* b) { name(b); post(b, bobsAsMine); }, kStatusNotAllowed},
      {"deletion", mpDeletePost, [&](m4area* b) { name(b); post(b, bobsAsMine); }, kStatusNotAllowed},
      {"store", mpRecordStore, [&](m4area* b) { name(b); post(b, bobsAsMine); ROSendBool(b, 1); }, kStatusNotAllowed},
      {"save", mpSavePost,
       [&](m4area* b) { name(b); post(b, bobsAsMine); post(b, bobsAsMine); ROSendBool(b, 1); }, kStatusNotAllowed},
      {"own insert", mpInsertPost, [&](m4area* b) { name(b); post(b, fresh); }, 0},
      {"own lock", mpLockForUpdate,
       [&](m4area* b) { ROSendLong(b, -1); ROSendCStr(b, "OwnVc"); post(b, mine); ROSendCStr(b, ""); }, 0},
  };
  for (const auto& c : cases) {
    own.Send(c.type, c.body);
    EXPECT_EQ(own.Read(10000).status, c.status) << c.what;
  }
  // The stored records at the end.
  auto stored = [](int32_t n) {
    record r("OwnVc");
    r.set_long("SerNr", n);
    if (!m4_ReadFirstLPMain(r.get_fnr(), r.get_dpr(), 1, kIxExact, nullptr, nullptr)) return std::string("-");
    hstring owner;
    r.get_string("Owner", owner);
    return std::string(owner.data() ? owner.data() : "", size_t(owner.length()));
  };
  EXPECT_EQ(stored(1), "OWN");
  EXPECT_EQ(stored(2), "BOB");
  EXPECT_EQ(stored(3), "-");
  EXPECT_EQ(stored(4), "OWN");
  server->Stop(SIGTERM);
}

// A user limited to his own records learns of another's record neither
// that it exists nor who holds its lock, nor by dropping it on a list: the
// questions are answered as for a record that is not stored, while his own record's are answered
// whole and a user without limited access is told of every record.
TEST_F(OwnRecordsAtAServer, AHiddenRecordIsAnsweredAsNotStored) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(User("ADM", "", kPassword));
  ASSERT_NO_FATAL_FAILURE(OwnUser("OWN", "", kPassword));
  const int32_t mineId = OwnRecord(1, "OWN");
  const int32_t bobsId = OwnRecord(2, "BOB");
  Raw admin, own;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.3"));
  auto post = [](m4area* b, int32_t n) {
    record r("OwnVc");
    r.set_long("SerNr", n);
    ROSendPost(b, r.get_fnr(), r.get_dpr());
  };
  // The administrator holds both stored records.
  for (int32_t n : {1, 2}) {
    admin.Send(mpLockForUpdate, [&](m4area* b) {
      ROSendLong(b, -1);
      ROSendCStr(b, "OwnVc");
      post(b, n);
      ROSendCStr(b, "");
    });
    ASSERT_EQ(admin.Read(10000).status, 0) << n;
  }
  auto exists = [&](Raw& raw, int32_t n) {
    raw.Send(mpRecordExists, [&](m4area* b) { ROSendCStr(b, "OwnVc"); post(b, n); });
    const Answer a = raw.Read(10000);
    EXPECT_EQ(a.status, 0) << n;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    const int found = in.get_int() & 0xFF;
    return std::make_pair(found, in.get_long());
  };
  auto locked = [&](Raw& raw, int32_t n) {
    raw.Send(mpIsPostLocked, [&](m4area* b) { ROSendCStr(b, "OwnVc"); post(b, n); });
    const Answer a = raw.Read(10000);
    EXPECT_EQ(a.status, 0) << n;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    const int held = in.get_bool();
    hstring holder;
    in.get_string(holder);
    return std::make_pair(held, std::string(holder.data() ? holder.data() : "", size_t(holder.length())));
  };
  const auto notStored = std::make_pair(0, int32_t(-1));
  const auto free = std::make_pair(0, std::string());
  EXPECT_EQ(exists(own, 1), std::make_pair(1, mineId));
  EXPECT_EQ(exists(own, 2), notStored);
  EXPECT_EQ(exists(own, 3), notStored);
  EXPECT_EQ(locked(own, 1).first, 1);
  EXPECT_EQ(locked(own, 1).second, "ADM");
  EXPECT_EQ(locked(own, 2), free);
  EXPECT_EQ(locked(own, 3), free);
  EXPECT_EQ(exists(admin, 2), std::make_pair(1, bobsId));
  // A drop of records by their ids (63) answers whether the record was
  // found: for another's record as for none.
  auto dropped = [&](Raw& raw, int32_t id) {
    raw.Send(mpDoBrowseDrag, [&](m4area* b) {
      ROSendLong(b, 1);
      ROSendCStr(b, "OwnVc");
      ROSendCStr(b, "OwnVc");
      ROSendLong(b, 4);
      ROSendLong(b, id);
    });
    const Answer a = raw.Read(10000);
    EXPECT_EQ(a.status, 0) << id;
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    return in.get_bool();
  };
  EXPECT_EQ(dropped(own, mineId), 1);
  EXPECT_EQ(dropped(own, bobsId), 0);
  EXPECT_EQ(dropped(admin, bobsId), 1);
  // Nor do the reads tell it apart from a record not stored: an exact read
  // by key or one by the logical position answers the same bytes for
  // another's record as for none (no id, position or sequence of it).
  auto reply = [&](Raw& raw, int16_t type, int32_t n) {
    raw.Send(type, [&](m4area* b) {
      ROSendCStr(b, "OwnVc");
      record r("OwnVc");
      r.set_long("SerNr", n);
      switch (type) {
        case mpSRPosition:
          ROSendLong(b, n);
          ROSendCStr(b, "SerNr");
          break;
        default:
          if (type == mpReadFirstCKey) ROSendCStr(b, "SerNr");
          ROSendInt(b, 1);
          ROSendBool(b, 1);
          ROSendPost(b, r.get_fnr(), r.get_dpr());
      }
    });
    const Answer a = raw.Read(10000);
    EXPECT_EQ(a.status, 0) << type << " " << n;
    return a.body;
  };
  for (int16_t type : {mpReadFirstMain, mpReadFirstCKey, mpSRPosition})
    EXPECT_EQ(reply(own, type, 2), reply(own, type, 99)) << type;
  EXPECT_NE(reply(admin, mpReadFirstMain, 2), reply(admin, mpReadFirstMain, 99));
  server->Stop(SIGTERM);
}

// A password never leaves the server as a column of a list either: the
// user register's rows asked for with "NewPassWord" as their second
// column (26, 117) have it blank, on the main thread and on the script
// threads alike, and a star search over it is refused.
TEST_F(OwnRecordsAtAServer, ListRowsCarryNoPassword) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(User("ADM", "", kPassword));
  Raw admin;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
  for (bool scriptThreads : {false, true}) {
    if (scriptThreads) {
      ASSERT_EQ(StoreBlockField(admin, "ModuleBlock", 1).status, 0);
    }
    for (int16_t type : {mpMlistRows, mpMlistRowsAsync}) {
      admin.Send(type, [&](m4area* b) { WriteListAsk(b, {.reg = "UserVc", .count = 1, .key = "Code", .nameField = 1}); });
      Answer answer = admin.Read(10000);
      ASSERT_EQ(answer.status, 0);
      EXPECT_EQ(ReadList(answer.body).rows, std::vector<std::string>{"ADM:"}) << type << " " << scriptThreads;
    }
  }
  // Nor is a star search (69) over it taken: its answers would tell it.
  admin.Send(mpStarSearch, [&](m4area* b) {
    ROSendCStr(b, "UserVc");
    ROSendCStr(b, "Code");
    const unsigned char all[] = {1, '*'};
    ROSendStrp(b, all);
    ROSendLong(b, 1);
    ROSendInt(b, M4Long);
    ROSendLong(b, -1);
    ROSendBool(b, 0);
  });
  EXPECT_EQ(admin.Read(10000).status, kStatusNotAllowed);
  server->Stop(SIGTERM);
}

// A record's picture (146) for a user limited to his own records: his
// record's picture comes, another user's record has none. A template's
// attachment (130) goes only to a session that may read the template
// register: without an owner the request is refused, with one only the
// owner's attachments are looked among. Another user's record has neither
// its attachments (130) nor its attached picture (2005), whatever owner
// the image sent claims.
TEST_F(OwnRecordsAtAServer, PicturesAndTemplateAttachmentsHeldToTheSessionsAccess) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  constexpr char kPassword[] = "Own-Pass-3";
  ASSERT_NO_FATAL_FAILURE(Group("NOTEMPLATES", {{2, "HtmlTemplateVc", 5}}));
  ASSERT_NO_FATAL_FAILURE(User("ADM", "", kPassword));
  ASSERT_NO_FATAL_FAILURE(OwnUser("OWN", "NOTEMPLATES", kPassword));
  const int32_t ownId = OwnRecord(1, "OWN"), bobId = OwnRecord(2, "BOB");
  ASSERT_NO_FATAL_FAILURE(StoreAttachment(server_, 1, "own.png", "PNG-OWN"));
  ASSERT_NO_FATAL_FAILURE(StoreAttachment(server_, 2, "bob.png", "PNG-BOB"));
  ASSERT_NO_FATAL_FAILURE(StoreAttachment(server_, 3, "logo.png", "LOGO"));
  record ownRec("OwnVc"), bobRec("OwnVc"), tpl("HtmlTemplateVc");
  ownRec.set_long("SerNr", 1);
  bobRec.set_long("SerNr", 2);
  hstring text;
  tpl.set_string("Code", text.copyc("T1"));
  ASSERT_NO_FATAL_FAILURE(Insert(tpl));
  ASSERT_NO_FATAL_FAILURE(LinkToAttachment(ownRec, 1));
  ASSERT_NO_FATAL_FAILURE(LinkToAttachment(bobRec, 2));
  ASSERT_NO_FATAL_FAILURE(LinkToAttachment(tpl, 3));
  hstring ownOwner, bobOwner;
  ASSERT_TRUE(BuildRecordIdStrH(ownRec.get_fnr(), 1, ownRec.get_dpr(), ownOwner));
  ASSERT_TRUE(BuildRecordIdStrH(bobRec.get_fnr(), 1, bobRec.get_dpr(), bobOwner));
  // The image a client sends may claim any owner: the stored one counts.
  record forged("OwnVc");
  forged.set_long("SerNr", 2);
  forged.set_string("Owner", text.copyc("OWN"));
  Raw admin, own;
  ASSERT_NO_FATAL_FAILURE(SignIn(admin, "ADM", kPassword, "127.0.0.2"));
  ASSERT_NO_FATAL_FAILURE(SignIn(own, "OWN", kPassword, "127.0.0.3"));

  // 146: the kind and the bytes ("-" for none).
  auto picture = [&](Raw& session, int32_t id) {
    session.Send(mpGetRecordIDImage, [&](m4area* b) {
      ROSendCStr(b, "OwnVc");
      ROSendLong(b, id);
    });
    Answer a = session.Read(10000);
    EXPECT_EQ(a.status, 0);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    const int16_t kind = in.get_int();
    return std::to_string(kind) + ":" + Handles(in, 1)[0];
  };
  // 2005 for the record sent: the kind and the bytes ("-" for none).
  auto attachedPicture = [&](Raw& session, record& rec) {
    session.Send(mpGetAttachedImageHandle, [&](m4area* b) {
      ROSendCStr(b, "OwnVc");
      ROSendPost(b, rec.get_fnr(), rec.get_dpr());
      ROSendLong(b, 1);
    });
    Answer a = session.Read(10000);
    EXPECT_EQ(a.status, 0);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    hstring name;
    in.get_string(name);
    const int16_t kind = in.get_int();
    return std::to_string(kind) + ":" + Handles(in, 1)[0];
  };
  // 130 for attachment n (3, the template's, unless told) by its
  // identifier: the status, then the file name and the bytes ("-" for
  // none).
  auto templated = [&](Raw& session, const hstring& owner, int32_t n = 3) {
    session.Send(mpGetAttachmentToWindow, [&](m4area* b) {
      hstring t;
      ROSendStrm(b, owner);
      ROSendStrm(b, t.copyc("HtmlMailDClass"));
      const m4_uuid_t id = AttachmentUuid(n);
      ROSendUUID(b, &id);
      ROSendStrm(b, t.copyc(""));
      ROSendStrm(b, t.copyc("T1"));
      ROSendStrm(b, t.copyc("asked.png"));
    });
    Answer a = session.Read(10000);
    if (a.status != 0) return std::to_string(a.status);
    mem_reader in;
    in.set(a.body.data(), int(a.body.size()), 0);
    hstring name;
    in.get_string(name);
    return std::string(name.data() ? name.data() : "", size_t(name.length())) + ":" + Handles(in, 1)[0];
  };
  const hstring none;
  const struct {
    const char* what;
    std::function<std::string()> ask;
    std::string answer;
  } cases[] = {
      {"own picture", [&] { return picture(own, ownId); }, "3:PNG-OWN"},
      {"another's picture", [&] { return picture(own, bobId); }, "0:-"},
      {"another's picture, full access", [&] { return picture(admin, bobId); }, "3:PNG-BOB"},
      {"template, no owner", [&] { return templated(own, none); }, std::to_string(kStatusNotAllowed)},
      {"template, with an owner", [&] { return templated(own, ownOwner); }, "asked.png:-"},
      {"template, full access", [&] { return templated(admin, none); }, "logo.png:LOGO"},
      {"template with an owner, full access", [&] { return templated(admin, ownOwner); }, "logo.png:LOGO"},
      {"own record's attachment", [&] { return templated(own, ownOwner, 1); }, "own.png:PNG-OWN"},
      {"another's record's attachment", [&] { return templated(own, bobOwner, 2); }, std::to_string(kStatusNotAllowed)},
      {"another's record's attachment, full access", [&] { return templated(admin, bobOwner, 2); }, "bob.png:PNG-BOB"},
      {"own attached picture", [&] { return attachedPicture(own, ownRec); }, "3:PNG-OWN"},
      {"another's attached picture", [&] { return attachedPicture(own, bobRec); }, "0:-"},
      {"another's attached picture, owner claimed", [&] { return attachedPicture(own, forged); }, "0:-"},
      {"another's attached picture, full access", [&] { return attachedPicture(admin, bobRec); }, "3:PNG-BOB"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.ask(), c.answer) << c.what;
  server->Stop(SIGTERM);
}

// A text file a client has the server import is stored only as far as
// the user's levels let him write: a clerk who may not touch the users'
// register neither adds a user nor, through the old user list, puts
// himself into the administrators' group; a register he only reads and a
// settings block he only reads stay as they were. The same file from the
// administrator is stored whole, so none of it was there before. (Such an
// import runs only while its session is the one logged in: the users are
// stored by this program, which then leaves the server.)
TEST_F(ServicesAtAServer, AnImportWritesOnlyWhatTheUserMayWrite) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {{9, "AdminClient", 1}, {2, "UserVc", 1}}));
  ASSERT_NO_FATAL_FAILURE(Group("CLERK", {{2, "UserVc", 5}, {2, "RtVc", 2}, {3, "ModuleBlock", 2}}));
  ASSERT_NO_FATAL_FAILURE(User("ADM", "ADMIN", kServiceAdminPassword));
  ASSERT_NO_FATAL_FAILURE(User("CLK", "CLERK", kLimitedPassword));
  ASSERT_EQ(server->Stop(SIGTERM), 0) << server->Err();
  server = StartServer({"--allow-legacy-login"});
  const std::string text =
      "uservc\t\rEVIL\t0\t\t\r\r"
      "rtvc\t\r99\tImported\t\r\r"
      "anv\t\rCLK\tClerk\tpw\tADMIN\t\r\r"
      "modblock\t\r7\t\r\r";
  auto importAs = [&](const char* user, const char* password, const char* upload) {
    Raw raw;
    SignIn(raw, user, password, "127.0.0.2");
    if (HasFatalFailure()) return;
    std::ofstream(server_.file(std::string("Attach/") + upload), std::ios::binary) << text;
    // The import is answered by no reply of its own: the echo after it
    // comes once it is served.
    raw.Send(mpServerImport, [&](m4area* b) {
      Criteria(b, "AutIn", upload);
      ROSendBool(b, 0);
    });
    raw.Send(mpServerIsAlive, nullptr);
    EXPECT_TRUE(raw.Read(30000).got);
    // The session logs off, so that the next may import.
    raw.Send(mpLogOffUser, [](m4area* b) { ROSendLong(b, kLogOffOwnRelease); });
    raw.Send(mpServerIsAlive, nullptr);
    (void)raw.Read(20000);
  };

  ASSERT_NO_FATAL_FAILURE(importAs("CLK", kLimitedPassword, "CLK1"));
  ASSERT_TRUE(Logged(*server, "imported Attach/CLK1: ")) << Log();
  const std::string log = Log();
  EXPECT_NE(log.find("imported Attach/CLK1: 0 records, 3 records not stored"), std::string::npos) << log;
  EXPECT_NE(log.find("may not add records to register UserVc (access level 5)"), std::string::npos) << log;
  EXPECT_NE(log.find("may not add records to register RtVc (access level 2)"), std::string::npos) << log;
  EXPECT_NE(log.find("the old user list is passed over"), std::string::npos) << log;
  EXPECT_NE(log.find("may not change settings block modblock; it is passed over"), std::string::npos) << log;

  ASSERT_NO_FATAL_FAILURE(importAs("ADM", kServiceAdminPassword, "ADM1"));
  ASSERT_TRUE(Logged(*server, "imported Attach/ADM1: ")) << Log();
  EXPECT_NE(Log().find("imported Attach/ADM1: 3 records ("), std::string::npos) << Log();
  EXPECT_EQ(Log().find("passed over", Log().find("importing Attach/ADM1")), std::string::npos) << Log();
  server->Stop(SIGTERM);
}

}  // namespace serviceprocess_test
