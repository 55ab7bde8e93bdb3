// The progress of a long writing run a client asks of a real server (a
// "tarno --server" process on 127.0.0.1): the run's progress reaches the
// client while the run still goes on, though the answer of a request that
// writes is held until the request ends.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <string>

#include "amain/net/netfixture.h"
#include "amain/records/dbfixture.h"
#include "amain/server/serverfixture.h"
#include "rcvcdef.h"
#include "testenv.h"
#include "wire/c4kinds.h"
#include "wire/c4memreader.h"
#include "wire/c4reqheader.h"
#include "wire/c4writers.h"

using namespace dbfixture;

namespace {

const std::string kProgressDataDef = std::string(servertest::kRtVcDataDef) +
                                     "RecordBegin(\"UserVc\", \"-\", \"uservc\");\n"
                                     "RecordField(\"Code\", 1, 20, \"\");\n"
                                     "RecordField(\"NewPassWord\", 5, 0, \"\");\n"
                                     "MainKeyBegin(\"Code\", 0);\n"
                                     "KeySegment(\"Code\");\n"
                                     "EndRecord;\n" +
                                     kRcVcDataDef +
                                     "MAINTENANCE(\"Progress\", \"0\", \"ProgressMn\", \"\");\n"
                                     "SOURCEFILE(\"qsl\", 0);\n";

// The run (registered: a client may ask only for those) stores a record, tells its two steps' progress and then waits
// (a bounded loop) until the file "go" appears in the server's folder.
constexpr const char kProgressScripts[] = R"(
GLOBAL UPDATING PROCEDURE ProgressMn(RECORD RcVc rc) BEGIN
  RECORD RtVc rt;
  LONGINT n;
  RECORDNEW(rt);
  rt.SerNr = 7;
  rt.Name = "written";
  IF RECORDINSERT(rt, false) = false BEGIN LogText(0, "ProgressMn stored nothing"); END;
  SetProgressMessage(40286, 40287);
  UpdateProgressWindow(3, 10, 40286, 0);
  LogText(0, "ProgressMn waits for go");
  n = 0;
  WHILE FileExists("go") = false AND n < 2000000000 BEGIN
    n = n + 1;
  END;
END;
)";

class ProgressAtClient : public servertest::ServerProcessTest {
 protected:
  ProgressAtClient() : ServerProcessTest(kProgressDataDef.c_str()) {}
  void DeclareMore() override {
    Declare({{RecordBegin, "UserVc"}, {RecordField, "Code", M4Str, 20}, {RecordField, "NewPassWord", M4Long},
             {MainKeyBegin, "Code"}, {KeySegment, "Code"}, {EndRecord}});
    Declare({{RecordBegin, "RcVc"}, {RecordField, "repname", M4Str, 20}, {RecordField, "Media", M4Int},
             {MainKeyBegin, "repname"}, {KeySegment, "repname"}, {EndRecord}});
  }
};

// A progress frame's position, total, activity and text number, joined
// by blanks; its type when it is another frame.
std::string Progress(const std::string& frame) {
  ServerFrameHead head;
  if (!ReadServerFrameHead(frame.data(), int(frame.size()), &head)) return "no frame";
  if (head.type != smUpdateProgress) return "type " + std::to_string(head.type);
  mem_reader in;
  in.set(frame.data(), int(frame.size()), head.bodyOffset);
  hstring text;
  in.get_string(text);
  std::string out;
  for (int i = 0; i < 4; i++) out += (i ? " " : "") + std::to_string(in.get_long());
  return in.complete() && text.length() == 0 ? out : "malformed " + out;
}

// Both steps' progress arrives while the run waits, its output and its
// answer once the run has ended.
TEST_F(ProgressAtClient, AWritingRunsProgressArrivesBeforeItEnds) {
  mkdir(server_.file("qsl").c_str(), 0755);
  std::ofstream(server_.file("qsl/progress.qsl"), std::ios::binary) << kProgressScripts;
  auto server = StartServer();

  servertest::Raw a;
  a.fd = nettest::connect_from("127.0.0.2", port_);
  ASSERT_GE(a.fd, 0);
  servertest::RegisterFields fields;
  fields.code = "1";
  ASSERT_EQ(a.Register(fields), 0) << ReadWholeFile(server_.file("tarno.log"));
  ASSERT_EQ(a.Login("U"), 0) << ReadWholeFile(server_.file("tarno.log"));

  FileDesc2* rc = NameToVc(ggp, "RcVc");
  a.Send(mpMaint, [&](m4area* b) {
    Rec c(rc);
    c.set("repname", "ProgressMn");
    ROSendPost(b, rc, c.p());
  });
  ASSERT_TRUE(server->WaitForText(server_.file("tarno.log"), "ProgressMn waits for go", 60000))
      << ReadWholeFile(server_.file("tarno.log"));
  // The run cannot end before "go" exists: what comes now comes during it.
  EXPECT_EQ(Progress(a.NextFrame()), "-1 -1 -1 40287") << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(Progress(a.NextFrame()), "3 10 -1 40286");

  std::ofstream(server_.file("go")) << "";
  // The run's output (the end of its report objects), then its answer.
  servertest::Answer done = a.Read(60000);
  for (int more = 0; done.got && (done.type == smRepObj || done.type == smRepObjLast) && more < 8; more++)
    done = a.Read(60000);
  ASSERT_TRUE(done.got) << ReadWholeFile(server_.file("tarno.log"));
  EXPECT_EQ(done.status, 0) << "type " << done.type << " error " << done.error << " " << done.errorText;
  EXPECT_EQ(ReadWholeFile(server_.file("tarno.log")).find("ProgressMn stored nothing"), std::string::npos);
  server->Stop(SIGTERM);
}

}  // namespace
