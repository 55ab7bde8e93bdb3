// New-mail notices between processes: a client logged in to a server
// receives the notice for a mail that another client delivers to its
// mailbox; the sender's own session is not told.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "amain/net/netfixture.h"
#include "amain/server/serverfixture.h"
#include "testenv.h"

namespace {

constexpr char kNoticeDefs[] = R"(RecordBegin("ConfVc", "-", "confvc");
RecordField("SerNr", 5, 0, "");
RecordField("AddrName", 1, 60, "");
RecordField("AddrCode", 1, 20, "");
RecordField("UserType", 10, 0, "");
RecordField("Closed", 10, 0, "");
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
KeyBegin("AddrCode");
KeySegment("AddrCode");
KeyBegin("AddrName");
KeySegment("AddrName");
EndRecord;
RecordBegin("MailVc", "-", "mailvc");
RecordField("SerNr", 5, 0, "");
RecordField("Header", 1, 200, "");
RecordField("SendFlag", 10, 0, "");
RecordField("Priority", 10, 0, "");
RecordField("Math", 31, 0, "");
ArrayBegin("MailVc", "Rows", 1);
ArrayField("RowTyp", 10, 0, "");
ArrayField("AddrCode", 1, 60, "");
EndArray;
MainKeyBegin("SerNr", 0);
KeySegment("SerNr");
EndRecord;
SOURCEFILE("qsl", 0);
)";

constexpr char kNoticeScript[] = R"(GLOBAL UPDATING PROCEDURE SeedBoxes() BEGIN
  RECORD ConfVc c;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("seed.log", "no company"); END;
  RECORDNEW(c); c.SerNr = 3; c.AddrName = "Anna"; c.AddrCode = "A";
  IF RECORDINSERT(c, false) = false BEGIN LogTextToFile("seed.log", "no box A"); END;
  RECORDNEW(c); c.SerNr = 4; c.AddrName = "Bert"; c.AddrCode = "B";
  IF RECORDINSERT(c, false) = false BEGIN LogTextToFile("seed.log", "no box B"); END;
  LogTextToFile("seed.log", "seeded");
END;
GLOBAL PROCEDURE WaitForMail(STRING seconds) BEGIN
  LogTextToFile("wait.log", "waiting");
  SLEEP(StringToInt(seconds));
END;
GLOBAL UPDATING PROCEDURE DeliverMail() BEGIN
  RECORD MailVc m;
  ROW MailVc mr;
  RECORDNEW(m);
  m.SerNr = 1;
  m.Header = "Lunch";
  m.SendFlag = 1;
  mr.RowTyp = 1; mr.AddrCode = "Bert"; MATROWPUT(m, 0, mr);
  mr.RowTyp = 0; mr.AddrCode = "Anna"; MATROWPUT(m, 1, mr);
  IF RECORDINSERT(m, false) BEGIN LogTextToFile("deliver.log", "delivered"); END;
END;
)";

void Prepare(const TempFolder& dir) {
  ASSERT_EQ(mkdir(dir.file("qsl").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.file("qslcust").c_str(), 0755), 0);
  std::ofstream(dir.file("qslcust/datadef.qsl"), std::ios::binary) << kNoticeDefs;
  std::ofstream(dir.file("qsl/notice.qsl"), std::ios::binary) << kNoticeScript;
}

TEST(MailNotice, ALoggedInClientIsToldOfMailDeliveredToItsMailbox) {
  TempFolder server, anna, bert;
  for (const TempFolder* d : {&server, &anna, &bert}) ASSERT_NO_FATAL_FAILURE(Prepare(*d));
  RunResult seeded = RunTarno(server.path(), {"--workdir", server.path(), "--noemail", "--autoqsl", "SeedBoxes"});
  ASSERT_FALSE(seeded.timedOut);
  ASSERT_NE(ReadWholeFile(server.file("seed.log")).find("seeded"), std::string::npos)
      << ReadWholeFile(server.file("seed.log")) << ReadWholeFile(server.file("tarno.log"));
  int port = nettest::free_port();
  auto started = servertest::StartListeningServer(server, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", server.path(), "--server", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--noemail"};
  });
  ASSERT_FALSE(HasFailure());
  // Anna's client stays logged in until the test stops it (at most 5
  // minutes): the other client's start may take long on a loaded machine.
  TarnoProcess waiting(anna.path(), {"--workdir", anna.path(), "--connecttoserver", "127.0.0.1", std::to_string(port),
                                     "--autouser", "A", "--autocompany", "1", "--autoqsl", "WaitForMail",
                                     "--qslparameters", "1", "300"});
  ASSERT_TRUE(waiting.WaitForText(anna.file("wait.log"), "waiting", 30000)) << ReadWholeFile(anna.file("tarno.log"));
  RunResult delivered = RunTarno(bert.path(), {"--workdir", bert.path(), "--connecttoserver", "127.0.0.1",
                                               std::to_string(port), "--autouser", "B", "--autocompany", "1",
                                               "--autoqsl", "DeliverMail"});
  ASSERT_FALSE(delivered.timedOut);
  const std::string all = "--- anna\n" + ReadWholeFile(anna.file("tarno.log")) + "--- bert\n" +
                          ReadWholeFile(bert.file("tarno.log")) + "--- server\n" +
                          ReadWholeFile(server.file("tarno.log"));
  ASSERT_NE(ReadWholeFile(bert.file("deliver.log")).find("delivered"), std::string::npos) << all;
  EXPECT_TRUE(waiting.WaitForText(anna.file("tarno.log"), "New mail has arrived", 15000))
      << all << ReadWholeFile(anna.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(bert.file("tarno.log")).find("New mail has arrived"), std::string::npos);
  waiting.Stop(SIGTERM);
  started->Stop(SIGTERM);
}

}  // namespace
