// The text backup of a client of a server: a real `tarno --server` writes
// it (request 24) and this process, its client, brings the text into the
// file chosen here. Who may have the server write one: a user limited to
// his own records none, a user whose exports are closed none, and one of
// the whole installation only a user with "AdminClient".
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "amain/server/serverfixture.h"
#include "impex/i4clientbackup.h"
#include "impex/i4runs.h"
#include "records/m4record.h"
#include "testenv.h"
#include "wire/c4reportobj.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;
using namespace servertest;

namespace {

const std::string kBackupDataDef = std::string(kRtVcDataDef) +
                                   R"(RecordBegin("UserVc", "-", "uservc");
RecordField("Code", 1, 20, "");
RecordField("NewPassWord", 5, 0, "");
RecordField("AccessGroup", 1, 60, "");
RecordField("limitedAccess", 10, 0, "");
MainKeyBegin("Code", 0);
KeySegment("Code");
EndRecord;
)" + std::string(kUsersAndGroupsDataDef).substr(std::string(kUsersAndGroupsDataDef).find("RecordBegin(\"AccessVc\"")) +
                                   R"(RecordBegin("RcVc", "-", "rcvc");
RecordField("f1", 1, 60, "");
RecordField("repname", 1, 20, "");
RecordField("Media", 10, 0, "");
EndRecord;
)";

constexpr char kPassword[] = "Backup-Pass-7";

class ClientBackup : public ServerProcessTest {
 protected:
  ClientBackup() : ServerProcessTest(kBackupDataDef.c_str()) {}
  // The server streams a short report stream to this client for the run
  // of 24, which a desktop's loop plays; here it goes with the connection,
  // so that the next test starts with an empty queue.
  void TearDown() override {
    DropReportStreamsOfSocket(ClientServerSocket());
    ServerProcessTest::TearDown();
  }
  void DeclareMore() override {
    using namespace dictdecl;
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {RecordField, "AccessGroup", M4Str, 60}, {RecordField, "limitedAccess", M4Int}, {MainKeyBegin, "Code"},
             {KeySegment, "Code"}, {EndRecord}});
    DeclareAccessGroups();
    Declare({{RecordBegin, "RcVc"}, {RecordField, "f1", M4Str, 60}, {RecordField, "repname", M4Str, 20},
             {RecordField, "Media", M4Int}, {EndRecord}});
  }
  static void UserOf(const char* code, const char* group, int16_t limited) {
    record user("UserVc");
    hstring text;
    user.set_string("Code", text.copyc(code));
    user.set_string("AccessGroup", text.copyc(group));
    user.set_long("NewPassWord", CalcPasswordOld(kPassword, code, 0));
    user.set_integer("limitedAccess", limited);
    Insert(user);
  }
  static record Criteria(const char* run) {
    record rc("RcVc");
    hstring text;
    rc.set_string("repname", text.copyc(run));
    rc.set_integer("Media", 2);
    return rc;
  }
  // 24 for the run into the name; true once the server has served it: the
  // echo after it came (a company's backup may also send the session its
  // company's change first), and nothing follows.
  static bool Export(Raw& raw, const char* run, const char* name) {
    raw.Send(mpDoExport, [&](m4area* b) {
      record rc = Criteria(run);
      ROSendPost(b, rc.get_fnr(), rc.get_dpr());
      hstring n;
      ROSendStrm(b, n.copyc(name));
    });
    raw.Send(mpServerIsAlive, nullptr);
    int frames = 0;
    while (raw.Read(frames == 0 ? 10000 : 300).got) frames++;
    return frames > 0;
  }
  std::string Exported(const char* name) const { return server_.file((std::string("Export/") + name).c_str()); }
  static std::vector<std::string> PartFiles(const std::string& folder) {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) found.push_back(name);
    }
    return found;
  }
};

// Refused runs of a user who may fetch from the export folder leave no
// backup of the name there, not even an older one a later fetch could take
// for theirs; a user who may not fetch from it removes nothing there. Each
// refusal is logged. The administrator's is there, whole.
TEST_F(ClientBackup, AWholeBackupIsWrittenOnlyForAnAdministratorWithoutLimits) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  ASSERT_NO_FATAL_FAILURE(Group("ADMIN", {{9, "AdminClient", 1}}));
  ASSERT_NO_FATAL_FAILURE(Group("NOEXPORT", {{9, "AdminClient", 1}, {6, "", 5}}));
  ASSERT_NO_FATAL_FAILURE(Group("CLERK", {{4, "SalesRn", 5}}));
  ASSERT_NO_FATAL_FAILURE(UserOf("ADM", "ADMIN", 0));
  ASSERT_NO_FATAL_FAILURE(UserOf("LIM", "ADMIN", 1));
  ASSERT_NO_FATAL_FAILURE(UserOf("NOX", "NOEXPORT", 0));
  ASSERT_NO_FATAL_FAILURE(UserOf("CLK", "CLERK", 0));
  ASSERT_EQ(mkdir(server_.file("Export").c_str(), 0755), 0);

  struct Case {
    const char* user;
    const char* source;
    const char* run;
    const char* logged;  // the refusal's line; none for a backup written
    bool mayFetch;       // the right AdminClient: an older file goes
  };
  const Case cases[] = {
      {"LIM", "127.0.0.2", "DatabaseTBEn", "the text backup DatabaseTBEn for a user of limited access", true},
      {"LIM", "127.0.0.3", "CompanyTBEn", "the text backup CompanyTBEn for a user of limited access", true},
      {"NOX", "127.0.0.4", "DatabaseTBEn", "no access to DatabaseTBEn", true},
      {"CLK", "127.0.0.5", "DatabaseTBEn",
       "the text backup DatabaseTBEn of the whole installation without the right AdminClient", false},
      {"CLK", "127.0.0.6", "CompanyTBEn", nullptr, false},
      {"ADM", "127.0.0.7", "DatabaseTBEn", nullptr, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.run);
    std::ofstream(Exported("b.txt")) << "en=2\r\ntb\r\nan older backup\r\n";
    Raw raw;
    ASSERT_NO_FATAL_FAILURE(SignIn(raw, c.user, kPassword, c.source));
    ASSERT_TRUE(Export(raw, c.run, "b.txt")) << Log();
    if (c.logged) {
      EXPECT_TRUE(server->WaitForText(server_.file("tarno.log"), std::string("mpDoExport (24) refused: ") + c.logged,
                                      5000))
          << Log();
      if (c.mayFetch)
        EXPECT_FALSE(std::filesystem::exists(Exported("b.txt")));
      else
        EXPECT_NE(ReadWholeFile(Exported("b.txt")).find("an older backup"), std::string::npos);
    } else {
      EXPECT_TRUE(IsFullBackupFile(Exported("b.txt"))) << Log();
      EXPECT_EQ(ReadWholeFile(Exported("b.txt")).find("an older backup"), std::string::npos);
    }
  }
  server->Stop(SIGTERM);
}

// This process as the client: the backup lands in the file chosen here,
// for its owner only, with no hidden file left beside it; a chosen folder
// that cannot be written is told and nothing is asked of the server; a
// disk that fills half-way through leaves the file of that name as it was.
TEST_F(ClientBackup, TheBackupLandsInTheChosenFileWholeOrNotAtAll) {
  auto server = StartServer({"--allow-legacy-login"});
  ASSERT_TRUE(ConnectToServer("127.0.0.1", port_, 5));
  for (int n = 1; n <= 200; n++) {
    record r("RtVc");
    r.set_long("SerNr", n);
    hstring name;
    r.set_string("Name", name.copyc(("Record number " + std::to_string(n) + " of the backup").c_str()));
    ASSERT_NO_FATAL_FAILURE(Insert(r));
  }
  TempFolder local;
  LogCapture log;
  record spec = Criteria("DatabaseTBEn");
  const std::string chosen = local.file("my backup.txt");
  ASSERT_TRUE(RunClientTextBackup(spec, chosen)) << log.text() << Log();
  EXPECT_TRUE(IsFullBackupFile(chosen));
  EXPECT_EQ(ReadWholeFile(chosen), ReadWholeFile(Exported("my_backup.txt")));
  struct stat st;
  ASSERT_EQ(stat(chosen.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(PartFiles(local.path()), std::vector<std::string>{});
  EXPECT_EQ(log.count("The backup is written to " + chosen), 1) << log.text();

  const std::string unwritable = local.file("none/at.txt");
  EXPECT_FALSE(RunClientTextBackup(spec, unwritable));
  EXPECT_EQ(log.count("No backup was written: " + unwritable + ": No such file or directory"), 1) << log.text();
  EXPECT_FALSE(std::filesystem::exists(Exported("at.txt")));

  const std::string kept = local.file("kept.txt");
  std::ofstream(kept) << "the backup of yesterday";
  {
    FileSizeLimit full(4096);
    ASSERT_TRUE(full.ok());
    EXPECT_FALSE(RunClientTextBackup(spec, kept));
  }
  ASSERT_GT(std::filesystem::file_size(Exported("kept.txt")), 4096u);
  EXPECT_EQ(log.count("No backup was written: the file could not be written: File too large"), 1) << log.text();
  EXPECT_EQ(ReadWholeFile(kept), "the backup of yesterday");
  EXPECT_EQ(PartFiles(local.path()), std::vector<std::string>{});
  server->Stop(SIGTERM);
}

}  // namespace
