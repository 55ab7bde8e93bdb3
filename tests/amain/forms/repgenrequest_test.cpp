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

namespace repgen {
namespace {

class RepGenRequest : public RepGenTest {
 public:
  // The body of request 82 for the definition and the inputs.
  std::string Body(RepGenView view, VarPool* inputs) {
    view.media = kMediaNone;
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

}  // namespace
}  // namespace repgen
