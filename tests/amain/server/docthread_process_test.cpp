// Documents a client asks a real server (a "tarno --server" process on
// 127.0.0.1) to print while the server's module settings switch
// background document printing on: the document runs on a script thread,
// the main thread goes on answering, and the thread's reply brings the
// record as the document left it to the client that asked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "rcvcdef.h"
#include "testenv.h"
#include "wire/c4memreader.h"
#include "wire/c4request.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

const std::string kUsersDataDef =
    "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
    "RecordField(\"Code\", 1, 20, \"\");\n"
    "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
    "MainKeyBegin(\"Code\", 0);\n"
    "KeySegment(\"Code\");\n"
    "EndRecord;\n";

const std::string kDocDataDef = std::string(servertest::kRtVcDataDef) + kUsersDataDef + kRcVcDataDef +
                                "BlockBegin(\"ModuleBlock\", \"-\", \"moduleblock\");\n"
                                "RecordField(\"BackgroundDocPrinting\", 10, 0, \"\");\n"
                                "EndBlock;\n"
                                "SOURCEFILE(\"qsl\", 0);\n";

// DoRtCard marks the record printed and whether it ran on the main
// thread; for record 2 it first waits (a bounded loop) until the file
// "go" appears in the server's folder.
// SetBackgroundDocs switches background document printing on in the
// module settings. PrintRtCard prints record 1's card from a client run
// and writes the result and the comment it got back.
constexpr const char kDocScripts[] = R"(
GLOBAL PROCEDURE DoRtCard(RECORD RcVc rc, RECORD RtVc rt) BEGIN
  LONGINT n;
  IF rt.SerNr = 2 BEGIN
    LogText(0, "RtCard waits for go");
    n = 0;
    WHILE FileExists("go") = false AND n < 2000000000 BEGIN
      n = n + 1;
    END;
  END;
  rt.Comment = "printed " & rt.SerNr & " main " & ThisIsMainThread();
END;
GLOBAL UPDATING PROCEDURE SetBackgroundDocs() BEGIN
  RECORD ModuleBlock mb;
  IF SETCOMPANY(1, false) = false BEGIN LogTextToFile("set.log", "no company 1"); END;
  BLOCKLOAD(mb);
  mb.BackgroundDocPrinting = 1;
  BLOCKSTORE(mb);
END;
GLOBAL PROCEDURE PrintRtCard(STRING logname) BEGIN
  RECORD RtVc rt;
  rt.SerNr = 1;
  LogTextToFile(logname, "result=" & PrintDocument(rt, "RtCard", false) & " comment=" & rt.Comment);
END;
)";

void WriteDocFolder(const TempFolder& folder) {
  mkdir(folder.file("qslcust").c_str(), 0755);
  mkdir(folder.file("qsl").c_str(), 0755);
  std::ofstream(folder.file("qslcust/datadef.qsl"), std::ios::binary) << kDocDataDef;
  std::ofstream(folder.file("qsl/docs.qsl"), std::ios::binary) << kDocScripts;
}

class DocThreads : public servertest::ServerProcessTest {
 protected:
  DocThreads() : ServerProcessTest(kDocDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
  }
};

// Record 2's document waits on the server's script thread while the same
// session's next request is answered; once it may go on, its reply brings
// the record it marked and a true result. A client process's script gets
// record 1 back marked the same way.
TEST_F(DocThreads, ADocumentOnAScriptThreadAnswersItsClientWhenItIsDone) {
  WriteDocFolder(server_);
  RunResult set = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "SetBackgroundDocs"});
  ASSERT_FALSE(set.timedOut);
  ASSERT_EQ(set.status, 0) << set.err << ReadWholeFile(server_.file("tarno.log"));
  auto server = StartServer();

  servertest::Raw a;
  // Another machine than the client process's below.
  a.fd = nettest::connect_from("127.0.0.3", port_);
  ASSERT_GE(a.fd, 0);
  servertest::RegisterFields fields;
  fields.code = "1";
  fields.machineCode = "OTHER";
  ASSERT_EQ(a.Register(fields), 0) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_EQ(a.Login("U"), 0);

  FileDesc2* rc = NameToVc(ggp, "RcVc");
  a.Send(mpPrintDocument, [&](m4area* b) {
    ROSendCStr(b, "RtVc");
    Rec c(rc);
    c.set("repname", "RtCard");
    c.i("Media") = 2;
    ROSendPost(b, rc, c.p());
    Rec r(rt);
    r.l("SerNr") = 2;
    r.set("Name", "second");
    ROSendPost(b, rt, r.p());
    ROSendBool(b, 0);
  });
  ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), "RtCard waits for go", 60000))
      << ReadWholeFile(server_.file("tarno.log"));
  // The request itself is not answered: the next request's answer comes
  // while the document still waits (it cannot end before "go" exists).
  EXPECT_EQ(a.Alive(), 0) << ReadWholeFile(server_.file("tarno.log"));

  std::ofstream(server_.file("go")) << "";
  const servertest::Answer printed = a.Read(60000);
  ASSERT_TRUE(printed.got) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(printed.status, 0);
  mem_reader in;
  in.set(printed.body.data(), int(printed.body.size()), 0);
  Rec back(rt);
  ASSERT_TRUE(in.get_post(rt, back.p(), 1));
  EXPECT_EQ(back.l("SerNr"), 2);
  EXPECT_EQ(back.str("Name"), "second");
  EXPECT_EQ(back.str("Comment"), "printed 2 main 0");
  EXPECT_EQ(in.get_int() & 0xFF, 1);
  EXPECT_TRUE(in.complete());

  TempFolder client;
  WriteDocFolder(client);
  RunResult run = RunTarno(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                           std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                           "--autoqsl", "PrintRtCard", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(procfix::LoggedTexts(client.file("out.log")), "result=1 comment=printed 1 main 0\n")
      << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(server_.file("tarno.log")).find("Failed to queue document"), std::string::npos);
  server->Stop(SIGTERM);
}

}  // namespace
