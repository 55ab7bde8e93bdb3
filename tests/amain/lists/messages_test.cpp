// Numbered messages and field errors: the shown text, the collection while
// a request is served, the modes that log or drop field errors, and the
// focus a failed save returns to.
#include <gtest/gtest.h>

#include <string>

#include "amain/controls/ctlfixture.h"
#include "base/m4baseenv.h"
#include "defs/d8lang.h"
#include "defs/d8regtables.h"
#include "defs/d8errors.h"
#include "lists/u4fielderr.h"
#include "lists/u4regnames.h"
#include "defs/d8usererr.h"
#include "records/m4hooks.h"
#include "records/m4setvalues.h"

namespace {

TEST(Messages, TheShownTextIsTheMessagesAndTheCallers) {
  EXPECT_EQ(UserErrorText(0, "plain"), "plain");
  EXPECT_EQ(UserErrorText(987654, nullptr), "Internal error 987654 ");
  EXPECT_EQ(UserErrorText(987654, "x"), "Internal error 987654 x");
  // Cut to 255 bytes before a split character: "Internal error 987654 " is
  // 22 bytes, then 232 'a' and a two-byte character at bytes 254 and 255.
  const std::string text = std::string(232, 'a') + "\xC3\xA9" + std::string(60, 'b');
  const std::string shown = UserErrorText(987654, text.c_str());
  EXPECT_EQ(shown.size(), 254u);
  EXPECT_EQ(shown.back(), 'a');
  testing::internal::CaptureStderr();
  Error1(0, "shown alone");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("shown alone"), std::string::npos);
}

// A message the language has no text for shows the program's English text
// where it has one, else "Internal error" and its number. The starter
// application's English file has a text for each of the program's.
TEST(Messages, TextsTheLanguageLacksComeInEnglish) {
  EXPECT_EQ(UserErrorText(1547, ": IVVc"), "A record with this key exists already: IVVc");
  EXPECT_EQ(UserErrorText(1593, "31.02.2026"), "There is no such date in your date order: 31.02.2026");
  EXPECT_EQ(UserErrorText(987654, nullptr), "Internal error 987654 ");
  const std::string eng = ReadWholeFile(TARNO_SOURCE_DIR "/qsl/app/lang/eng.qsl");
  ASSERT_FALSE(eng.empty());
  int texts = 0;
  for (int n = 1; n < 100000; n++) {
    if (!BuiltInUIText(n)) continue;
    texts++;
    EXPECT_NE(eng.find("SString(" + std::to_string(n) + ", \""), std::string::npos) << n << " " << BuiltInUIText(n);
  }
  EXPECT_GT(texts, 20);
}

TEST(Messages, DocumentPrintingDropsMessage1546) {
  ErrorModes().documentPrinting = true;
  testing::internal::CaptureStderr();
  Error1(1546, "while printing");
  Error1(1547, "other");
  const std::string err = testing::internal::GetCapturedStderr();
  ErrorModes().documentPrinting = false;
  EXPECT_EQ(err.find("while printing"), std::string::npos);
  EXPECT_NE(err.find("other"), std::string::npos);
}

// A request's messages are collected, not shown: the first is its error,
// the last 64 are kept in order, older ones dropped with a log line.
TEST(Messages, ARequestKeepsItsLast64Messages) {
  LogCapture log;
  UserErrorCollection request;
  testing::internal::CaptureStderr();
  for (int i = 1; i <= 65; i++) Error1(1000 + i, ("text " + std::to_string(i)).c_str());
  ErrorC("no number");
  const std::string err = testing::internal::GetCapturedStderr();  // the log lines only
  EXPECT_EQ(err.find("Internal error"), std::string::npos) << err;
  EXPECT_EQ(err.find("no number"), std::string::npos) << err;
  const CollectedUserError& c = request.collected();
  EXPECT_EQ(c.number, 1001);
  EXPECT_EQ(c.text, "text 1");
  ASSERT_EQ(c.messages.size(), kMaxCollectedMessages);
  EXPECT_EQ(c.messages.front().number, 1003);
  EXPECT_EQ(c.messages.back().number, 0);
  EXPECT_EQ(c.messages.back().text, "no number");
  EXPECT_EQ(c.dropped, 2);
  EXPECT_EQ(log.count("Collected message dropped"), 2) << log.text();
  EXPECT_EQ(log.count("1001 text 1"), 1);
}

TEST(FieldErrors, ModesShowCollectLogOrDrop) {
  ThreadFieldError() = FieldErrorLocation{};
  {  // collected while a request is served
    UserErrorCollection request;
    EXPECT_EQ(SetEFErr(77, "field", 3), -1);
    EXPECT_EQ(request.collected().number, 77);
    EXPECT_EQ(ThreadFieldError().field, 3);
  }
  {  // a sync batch logs, and only the row error records its place
    LogCapture log;
    ThreadFieldError() = FieldErrorLocation{};
    ErrorModes().syncRunning = true;
    testing::internal::CaptureStderr();
    SetEFErr(78, "synced", 4);
    EXPECT_EQ(ThreadFieldError().field, -1);
    SetREFErr(79, "row", 5, 2, 1);
    const std::string err = testing::internal::GetCapturedStderr();  // the log lines only
    EXPECT_EQ(err.find("Internal error"), std::string::npos) << err;
    ErrorModes().syncRunning = false;
    EXPECT_EQ(log.count("synced"), 1) << log.text();
    EXPECT_EQ(ThreadFieldError().field, 5);
    EXPECT_EQ(ThreadFieldError().row, 2);
    EXPECT_EQ(ThreadFieldError().rowField, 1);
  }
  {  // an import drops them
    ThreadFieldError() = FieldErrorLocation{};
    gbasep->importRunning = 1;
    UserErrorCollection request;
    SetEFErr(80, "dropped", 6);
    SetREFErr(81, "dropped", 6, 1, 1);
    gbasep->importRunning = 0;
    EXPECT_EQ(request.collected().number, -1);
    EXPECT_EQ(ThreadFieldError().field, -1);
  }
}

class FieldGoto : public CtlTest {
 protected:
  void SetUp() override {
    CtlTest::SetUp();
    LoadUnits();
    w = Open("IVDClass");
    ASSERT_GT(w, 0);
    SetRs(w, kRsNew);
  }
  static void Name(unsigned char* p, const char* text) {
    p[0] = uint8_t(std::strlen(text));
    std::memcpy(p + 1, text, p[0]);
  }
  int w = 0;
};

// A failed save: the numbered message, and the focus on the failing field.
TEST_F(FieldGoto, TheFocusGoesToTheFailingField) {
  unsigned char name[256];
  Name(name, "Addr0");
  WindowFieldGoto(w, iv, nullptr, -1, name, true);
  EXPECT_EQ(EFGetFo(w, WindowFn(w)), F4GetOff(iv, "Addr0"));
  EXPECT_TRUE(EFIsOpen(w));
  Name(name, "Spec");
  WindowFieldGoto(w, iv, nullptr, 2, name, true);
  EXPECT_EQ(WindowFn(w), Cell(w, 2, 2));
  EXPECT_EQ(MatRwcnt(w), 3);
  Name(name, "NoSuchRowField");
  WindowFieldGoto(w, iv, nullptr, 1, name, true);
  EXPECT_EQ(WindowFn(w), Cell(w, 2, 2)) << "an unknown row field moves nothing";
  Name(name, "Spec");
  for (int row : {50, 30000}) {  // at or past the matrix's 50 rows
    WindowFieldGoto(w, iv, nullptr, row, name, true);
    EXPECT_EQ(WindowFn(w), Cell(w, 2, 2)) << row;
    EXPECT_EQ(MatRwcnt(w), 3) << row;
  }
  // The recorded location of a check's field error.
  testing::internal::CaptureStderr();
  SetEFErr(1058, " (customer)", F4FieldNumber(iv, hstring().copyc("CustCode"), 1));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Internal error 1058  (customer)"), std::string::npos);
  const FieldErrorLocation at = ThreadFieldError();
  EFFnGoto(w, at.field, at.row, at.rowField);
  EXPECT_EQ(EFGetFo(w, WindowFn(w)), F4GetOff(iv, "CustCode"));
}

TEST_F(FieldGoto, SettingsBlocksShowTheirWindowsTitles) {
  using namespace dictdecl;
  Declare({{BlockBegin, "PrintBlock"}, {RecordField, "Copies", M4Int}, {EndBlock}});
  RegSettingWS("Printing", "", "PrintTClass", "SY");
  EXPECT_EQ(FindNameFromBln("PrintBlock"), "Printing");
  EXPECT_EQ(FindNameFromBln("NoneBlock"), "");
  EXPECT_EQ(FindBlnFromName2("Printing"), "PrintBlock");
  int pos = -1;
  for (int i = 0; i < BlockCount(); i++)
    if (std::string(GetBlpFromIntNr(i)->cname) == "PrintBlock") pos = i;
  ASSERT_GE(pos, 0);
  hstring text, code;
  GetStrSetFromNr(-6, pos, text, code);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "Printing");
  EXPECT_EQ(std::string(code.data(), size_t(code.length())), "PrintBlock");
  std::string base, kind;
  SplitWindowName("CUDClass", &base, &kind);
  EXPECT_EQ(base + "|" + kind, "CU|DClass");
  SplitWindowName("ConferencedClass", &base, &kind);
  EXPECT_EQ(base + "|" + kind, "Conferenced|Class");
  SplitWindowName("Plain", &base, &kind);
  EXPECT_EQ(base + "|" + kind, "Plain|");
}

}  // namespace
