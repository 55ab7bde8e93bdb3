// Documents a client asks a real server (a "tarno --server" process on
// 127.0.0.1) to print while the server's module settings switch
// background document printing on: the document runs on a script thread,
// the main thread goes on answering, and the thread's reply brings the
// record as the document left it to the client that asked.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "amain/forms/formfolder.h"
#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "rcvcdef.h"
#include "testenv.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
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

// A raw client of company 1 from the address, registered as the machine
// with the client type, logged in as "U".
void RegisterAndLogIn(servertest::Raw& raw, int port, const char* from, const char* machine, int32_t clientType,
            const TempFolder& server) {
  raw.fd = nettest::connect_from(from, port);
  ASSERT_GE(raw.fd, 0);
  servertest::RegisterFields fields;
  fields.code = "1";
  fields.machineCode = machine;
  fields.clientType = clientType;
  ASSERT_EQ(raw.Register(fields), 0) << ReadWholeFile(server.file("tarno.log"));
  ASSERT_EQ(raw.Login("U"), 0) << ReadWholeFile(server.file("tarno.log"));
}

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
  ASSERT_NO_FATAL_FAILURE(RegisterAndLogIn(a, port_, "127.0.0.3", "OTHER", kClientType, server_));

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
  RunResult run = RunClient(client.path(), {"--workdir", client.path(), "--autoserver", "127.0.0.1", "--autoport",
                                            std::to_string(port_), "--autouser", "U", "--autocompany", "1",
                                            "--autoqsl", "PrintRtCard", "--qslparameters", "1", "out.log"});
  ASSERT_FALSE(run.timedOut);
  ASSERT_EQ(run.status, 0) << run.err << ReadWholeFile(client.file("tarno.log"));
  EXPECT_EQ(procfix::LoggedTexts(client.file("out.log")), "result=1 comment=printed 1 main 0\n")
      << ReadWholeFile(client.file("tarno.log")) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(ReadWholeFile(server_.file("tarno.log")).find("Failed to queue document"), std::string::npos);
  server->Stop(SIGTERM);
}

// A server with the invoice form of the forms' tests, printing on its
// main thread or (with the parameter) in the background, and a web
// client of its own registered on loopback.
const std::string kFormServerDef = std::string(servertest::kRtVcDataDef) + formfolder::kFormDefs;

class WebDocuments : public servertest::ServerProcessTest, public testing::WithParamInterface<bool> {
 protected:
  WebDocuments() : ServerProcessTest(kFormServerDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {RecordField, "MultiPageJob", M4Int}, {MainKeyBegin, "repname"}, {KeySegment, "repname"},
             {EndRecord}});
    Declare({{RecordBegin, "IVVc"}, {RecordField, "SerNr", M4Long}, {RecordField, "Customer", M4Str, 40},
             {RecordField, "Lines", M4Long}, {MainKeyBegin, "SerNr"}, {KeySegment, "SerNr"}, {EndRecord}});
  }
  std::string ServerLog() const { return ReadWholeFile(server_.file("tarno.log")); }
};

// A web client's document preview: the server prints the PDF, sends it to
// the web client as a file to show, and only then answers the request,
// on the main thread or, with background printing, on a script thread.
TEST_P(WebDocuments, AWebClientsPreviewReachesItBeforeTheReply) {
  ASSERT_EQ(mkdir(server_.file("qsl").c_str(), 0755), 0);
  WriteFile(server_.file("qsl/invoice.qsl"), formfolder::FormScripts());
  // The form is stored by a first print in the server's folder.
  RunResult r = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "PrintInvoice",
                                          "--qslparameters", "3", "local.pdf", "3", "Invoice"});
  ASSERT_FALSE(r.timedOut);
  ASSERT_EQ(r.status, 0) << r.err << ServerLog();
  if (GetParam()) {
    r = RunTarno(server_.path(), {"--workdir", server_.path(), "--autoqsl", "SetBackgroundDocs"});
    ASSERT_EQ(r.status, 0) << r.err << ServerLog();
  }
  auto server = StartServer();
  servertest::Raw web;
  ASSERT_NO_FATAL_FAILURE(RegisterAndLogIn(web, port_, "127.0.0.1", "WEB", 9, server_));
  web.Send(mpPrintDocument, [&](m4area* b) {
    ROSendCStr(b, "IVVc");
    FileDesc2* rc = NameToVc(ggp, "RcVc");
    Rec c(rc);
    c.set("repname", "Invoice");
    c.i("Media") = 1;
    ROSendPost(b, rc, c.p());
    FileDesc2* ivvc = NameToVc(ggp, "IVVc");
    Rec iv(ivvc);
    iv.l("SerNr") = 7;
    iv.set("Customer", "Web Ltd");
    iv.l("Lines") = 3;
    ROSendPost(b, ivvc, iv.p());
    ROSendBool(b, 1);
  });
  std::string pdf, seen;
  bool replied = false;
  for (int frames = 0; frames < 50 && !replied; frames++) {
    const std::string frame = web.NextFrame(60000);
    ASSERT_FALSE(frame.empty()) << "frames: " << seen << "\n" << ServerLog();
    ServerFrameHead head;
    ASSERT_TRUE(ReadServerFrameHead(frame.data(), int(frame.size()), &head));
    seen += std::to_string(head.type) + " ";
    if (head.type == smDisplayFile) {
      pdf = frame.substr(size_t(head.bodyOffset));
    } else if (head.type == smNewReply) {
      EXPECT_FALSE(pdf.empty()) << "the reply came before the preview\n" << ServerLog();
      replied = true;
    }
  }
  ASSERT_TRUE(replied) << ServerLog();
  const size_t at = pdf.find("%PDF-");
  ASSERT_NE(at, std::string::npos) << ServerLog();
  WriteFile(server_.file("web.pdf"), pdf.substr(at));
  const std::string text = CommandOutput("pdftotext -layout " + server_.file("web.pdf") + " - 2>&1");
  EXPECT_NE(text.find("Web Ltd"), std::string::npos) << text << ServerLog();
  const std::string log = ServerLog();
  EXPECT_NE(log.find(std::string("invoice printed on the main thread ") + (GetParam() ? "0" : "1")),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("Failed to queue document"), std::string::npos) << log;
  // The server keeps no copy of a preview it sent.
  struct stat st;
  EXPECT_NE(stat(server_.file("tmp/preview-1.pdf").c_str(), &st), 0);
  server->Stop(SIGTERM);
}

INSTANTIATE_TEST_SUITE_P(BackgroundPrinting, WebDocuments, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "OnAScriptThread" : "OnTheMainThread");
                         });

}  // namespace

