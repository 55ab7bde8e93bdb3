// Request 82 on the server's side: the definition and the inputs as a
// client writes them, read back and run on the serving thread; the texts
// of a definition a client sent evaluate in the restricted mode, so a
// code row that writes to the log is refused before anything runs.
#include "base/m4area.h"
#include "compiler/q4eval.h"
#include "forms/g4repgenreq.h"
#include "repgenfixture.h"
#include "wire/c4memreader.h"
#include "wire/c4pools.h"
#include "wire/c4writers.h"
#include "vm/m4repqueue.h"
#include "records/m4dbread.h"
#include "startup/m4global.h"
#include "accounting/a4runs.h"
#include "output/r4expfiles.h"
#include "records/m4dbwrite.h"
#include "testenv.h"

#include <chrono>
#include <mutex>
#include <thread>

namespace repgen {
namespace {

class RepGenRequest : public RepGenTest {
 public:
  // The body of request 82 for the definition and the inputs.
  std::string Body(RepGenView view, VarPool* inputs, short media = kMediaNone) {
    view.media = media;
    dbfixture::Rec image(defs);
    StoreRepGenView(defs, image.p(), view);
    m4area* body = NewM4Area();
    ROSendPost(body, defs, image.p());
    ROSendVarpool(body, inputs);
    hstring h;
    M4AreaToHStr(body, h);
    FreeM4Area(body);
    return std::string(h.data() ? h.data() : "", size_t(h.length()));
  }
  ReceiveResult Receive(const std::string& bytes, std::string* why) {
    mem_reader in;
    in.set(bytes.data(), int32_t(bytes.size()), 0);
    DisposeThreadScrTxtH();
    return ReceiveGenerateReport(in, why);
  }
  std::string Text() {
    handle_dummy_struct* h = GetThreadScrTxtH();
    return h ? std::string(reinterpret_cast<const char*>(h), size_t(HandleSize(h))) : "";
  }
};

// The same definition and inputs give the same rows as the local run.
TEST_F(RepGenRequest, ADefinitionSentRunsAsLocally) {
  FillItems(5);
  RepGenView v;
  v.noHeader = 1;
  RepGenRowType input = Plain(kRgInput, -1, "Least");
  input.cond2 = "least";
  input.kind = STYP_LONGINT;
  input.key = "0";
  v.rows = {input, Set(1, 1, "ItemVc", "It"), Plain(kRgPrintIf, 1, "It.Qty >= least"), Section(1, kRgRecord),
            Line(1, kRgRecord), Out(kRgField, 1, kRgRecord, 0, "Name"), Formula(1, kRgRecord, 100, "left(It.Name, 1)", 0)};
  VarPool* inputs = NewVarPool();
  TransVar* given = AddVpVar(inputs, hstring().copyc("least"), STYP_LONGINT, hstring());
  given->cell.lval = 30;
  const std::string local = Run(v, inputs);
  EXPECT_EQ(local, "Item 3\tI\t\rItem 4\tI\t\rItem 5\tI\t\r");
  std::string why;
  EXPECT_EQ(Receive(Body(v, inputs), &why), ReceiveResult::kRun) << why;
  EXPECT_EQ(Text(), local);
  FreeVarPool(&inputs);
}

// Texts that write or call what a report may not are refused, with the
// reason; nothing of the report runs.
TEST_F(RepGenRequest, RestrictedTextsAreRefused) {
  FillItems(2);
  struct Case {
    const char* what;
    RepGenRowType row;
  } cases[] = {
      {"code row writing the log", Plain(kRgCode, -1, "LogText(0,\"pwn\")")},
      {"statements", Plain(kRgCode, -1, "LogText(0,\"a\"); LogText(0,\"b\")")},
      {"formula calling an updating built-in", Formula(-1, kRgReportEnd, 0, "RecordStore(It, false)", 0)},
      {"print condition", Plain(kRgPrintIf, 1, "LogText(0,\"pwn\") = 0")},
  };
  for (const Case& c : cases) {
    RepGenView v;
    v.rows = {Set(1, 1, "ItemVc", "It"), c.row, Section(-1, kRgReportStart), Line(-1, kRgReportStart),
              Out(kRgText, -1, kRgReportStart, 0, "ran")};
    std::string why;
    EXPECT_EQ(Receive(Body(v, nullptr), &why), ReceiveResult::kRefused) << c.what;
    EXPECT_FALSE(why.empty()) << c.what;
    EXPECT_EQ(Text().find("ran"), std::string::npos) << c.what;
  }
  // The restricted compiler's own word.
  char error[256] = {0};
  EXPECT_FALSE(test_eval_restricted("LogText(0,\"pwn\");", STYP_UNK, exec, error));
  EXPECT_NE(std::string(error + 1, size_t(static_cast<unsigned char>(error[0]))).find(kRestrictedRefusal),
            std::string::npos);
  EXPECT_TRUE(test_eval_restricted("left(\"abc\", 2) & \"x\"", STYP_STR, exec, error));
  // A damaged body does not read.
  std::string why;
  EXPECT_EQ(Receive(std::string("\x00\x00\x01", 3), &why), ReceiveResult::kUnreadable);
}

// The report objects a run on a script thread writes to its file medium.
std::mutex g_threadObjectsMutex;
std::string g_threadObjects;
void KeepThreadObjects(handle_dummy_struct* objects, unsigned char) {
  std::lock_guard<std::mutex> lock(g_threadObjectsMutex);
  if (objects) g_threadObjects.append(reinterpret_cast<char*>(objects), size_t(HandleSize(objects)));
  m4free(objects);
}

// With parallelism 1 the request only starts the run; the idle pass steps
// it to the same rows as the local run. With 2 it runs on a script thread
// on the database as at the request: a name changed after the request
// does not reach it.
TEST_F(RepGenRequest, AreaRunsStepInTheIdlePassOrOnAThread) {
  FillItems(5);
  RepGenView v;
  v.noHeader = 1;
  v.rows = {Set(1, 1, "ItemVc", "It"), Section(1, kRgRecord), Line(1, kRgRecord), Out(kRgField, 1, kRgRecord, 0, "Name"),
            Formula(1, kRgRecord, 100, "It.Qty * 2", 1)};
  const std::string local = Run(v);
  ASSERT_EQ(local.substr(0, 10), "Item 1\t20.");
  const auto saved = ggp->sw.reportParallelism;

  ggp->sw.reportParallelism = 1;
  std::string why;
  ASSERT_EQ(Receive(Body(v, nullptr), &why), ReceiveResult::kRun) << why;
  EXPECT_EQ(Text(), "");
  int steps = 0;
  while (FindNextEA(nullptr) >= 0 && steps < 1000) {
    IdleExecQsl();
    steps++;
  }
  EXPECT_GT(steps, 5);
  EXPECT_EQ(Text(), local);

  ggp->sw.reportParallelism = 2;
  g_threadObjects.clear();
  ROFileSink before = SetROFileSink(KeepThreadObjects);
  ASSERT_EQ(Receive(Body(v, nullptr, kMediaReportObjFile), &why), ReceiveResult::kRun) << why;
  {
    dbfixture::Rec r(items);
    r.l("SerNr") = 1;
    ASSERT_TRUE(m4_ReadFirstLPMain(items, r.p(), 1, kIxExact, nullptr, nullptr));
    dbfixture::Rec old(items);
    CopyPost(items, r.p(), old.p());
    r.set("Name", "Renamed");
    ASSERT_TRUE(m4_SavePost(items, old.p(), r.p(), true));
  }
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!ReportEntries().empty() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_TRUE(ReportEntries().empty());
  SetROFileSink(before);
  ggp->sw.reportParallelism = saved;
  std::lock_guard<std::mutex> lock(g_threadObjectsMutex);
  for (const char* want : {"Item 1", "Item 5", "100"})
    EXPECT_NE(g_threadObjects.find(want), std::string::npos) << want;
  EXPECT_EQ(g_threadObjects.find("Renamed"), std::string::npos);
}

}  // namespace
}  // namespace repgen

namespace repgen {
namespace {

// "RepGenDefEn": the definitions the criteria list by record number, in
// text-backup form after the register's tag; negative and unknown numbers
// are passed over; the export mode is put back.
TEST_F(RepGenTest, DefinitionsExportByRecordNumber) {
  int32_t ids[2] = {-1, -1};
  for (int i = 0; i < 2; i++) {
    RepGenView v;
    v.code = i == 0 ? "FIRSTDEF" : "SECONDDEF";
    v.rows = {Set(1, 1, "ItemVc", "It")};
    dbfixture::Rec image(defs);
    StoreRepGenView(defs, image.p(), v);
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(defs, image.p(), &ids[i], &error, -1));
  }
  const CRunProc proc = CExportAddr("RepGenDefEn");
  ASSERT_NE(proc, nullptr);
  TempFolder dir;
  record criteria("RcVc");
  hstring text;
  criteria.set_string("f1", text.copyc((std::to_string(ids[1]) + ", -3 x 99999," + std::to_string(ids[0])).c_str()));
  SetThreadSystemExport(0);
  CreateQSLFile(dir.file("defs.txt"));
  proc(criteria);
  CloseQSLFile();
  EXPECT_FALSE(GetThreadSystemExport());
  const std::string out = ReadWholeFile(dir.file("defs.txt"));
  const size_t second = out.find("SECONDDEF"), first = out.find("FIRSTDEF");
  ASSERT_NE(second, std::string::npos) << out;
  ASSERT_NE(first, std::string::npos) << out;
  EXPECT_LT(second, first);
  EXPECT_LT(out.find("RepGenVc"), second) << out;
}

}  // namespace
}  // namespace repgen
