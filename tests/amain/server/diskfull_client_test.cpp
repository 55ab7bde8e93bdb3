// A server whose disk fills while a client stores records, through the
// tarno binary on loopback: the disk is the file-size limit the server
// starts under (SIGXFSZ ignored, so that writes past it fail as on a full
// disk). The client's routine stores in one transaction at the server;
// once the full disk has given it up, the client's next store fails (the
// connection closes unanswered) instead of being answered as stored into
// a transaction that no longer is, and the server goes on with its
// database as the last commit left it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/d4check.h"
#include "procfixture.h"
#include "testenv.h"

namespace diskfull_client_test {

const char kDataDef[] = R"(RecordBegin("NoteVc", "-", "notevc");
RecordField("SerNr", 5, 0, "");
RecordField("Text", 1, 60, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
SOURCEFILE("qsl", 0);
)";

// The client stores notes 1, 2, ... and says which it was told are
// stored, until a store fails; Count says how many notes the
// database holds and whether they run from 1 without a gap.
const char kScripts[] = R"(GLOBAL UPDATING PROCEDURE Post()
BEGIN
  RECORD NoteVc note;
  LONGINT n;
  BOOLEAN going;
  n = 1;
  going = true;
  WHILE going AND n < 20000 BEGIN
    RECORDNEW(note);
    note.SerNr = n;
    note.Text = "note " & n & " of the notes a client stores";
    IF RECORDINSERT(note, false) BEGIN
      LogTextToFile("stored.log", "stored " & n);
      n = n + 1;
    END ELSE BEGIN
      going = false;
    END;
  END;
  LogTextToFile("stored.log", "ended at " & n);
END;

GLOBAL PROCEDURE Count()
BEGIN
  RECORD NoteVc note;
  LONGINT notes;
  BOOLEAN whole;
  whole = true;
  notes = 0;
  WHILE LOOPMAIN(note, 1, true) BEGIN
    notes = notes + 1;
    IF note.SerNr <> notes BEGIN whole = false; END;
  END;
  IF whole BEGIN LogTextToFile("count.log", "notes " & notes); END;
  IF whole = false BEGIN LogTextToFile("count.log", "broken"); END;
END;
)";

TEST(DiskFullClient, AStoreIntoATransactionTheFullDiskGaveUpFails) {
  TempFolder server, client;
  ASSERT_TRUE(procfix::MakeScriptFolder(server, kDataDef, {{"qsl/notes.qsl", kScripts}}));
  ASSERT_TRUE(procfix::MakeScriptFolder(client, kDataDef, {{"qsl/notes.qsl", kScripts}}));
  ASSERT_EQ(procfix::RunRoutine(server.path(), "Count").status, 0) << ReadWholeFile(server.file("tarno.log"));
  struct stat db{};
  ASSERT_EQ(stat(server.file("TARNO.QDB").c_str(), &db), 0);
  int port = nettest::free_port();
  procfix::ListeningProcess run = [&] {
    const FileSizeLimit limit(db.st_size + (256 << 10));
    EXPECT_TRUE(limit.ok());
    return procfix::StartListening(server, &port, [&](int p) {
      return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                      "--disable-qobcheck"};
    });
  }();
  ASSERT_TRUE(run.listening) << run.failures;
  {
    TarnoProcess poster(client.path(),
                        {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport", std::to_string(port),
                         "--autouser", "admin", "--autocompany", "1", "--autoqsl", "Post"},
                        {"TARNO_AUTOPASSWORD=unchecked"});
    ASSERT_TRUE(poster.WaitForText(client.file("stored.log"), "ended at", 240000))
        << ReadWholeFile(client.file("tarno.log"));
    EXPECT_NE(poster.Wait(60000), -2);
  }
  EXPECT_EQ(run->Stop(SIGTERM), 0);
  const std::string serverLog = ReadWholeFile(server.file("tarno.log"));
  EXPECT_NE(serverLog.find("The disk is full: "), std::string::npos) << serverLog;
  EXPECT_EQ(serverLog.find("CRASING"), std::string::npos) << serverLog;
  const std::string said = procfix::LoggedTexts(client.file("stored.log"));
  long ended = 0;
  const size_t at = said.find("ended at ");
  ASSERT_NE(at, std::string::npos) << said;
  ASSERT_EQ(std::sscanf(said.c_str() + at, "ended at %ld", &ended), 1) << said;
  ASSERT_LT(ended, 20000) << "no store failed";
  const D4CheckResult check = D4CheckDatabase(server.file("TARNO.QDB").c_str());
  EXPECT_TRUE(check.opened && check.errors.empty()) << (check.errors.empty() ? "" : check.errors.front());
  ASSERT_EQ(procfix::RunRoutine(server.path(), "Count").status, 0) << ReadWholeFile(server.file("tarno.log"));
  const std::string counted = procfix::LoggedTexts(server.file("count.log"));
  long notes = -1;
  ASSERT_EQ(std::sscanf(counted.c_str(), "notes %ld", &notes), 1) << counted;
  // The given-up transaction left nothing: what the database holds is a
  // whole run of notes, none past those the client was told of.
  EXPECT_LE(notes, ended - 1);
}

}  // namespace diskfull_client_test
