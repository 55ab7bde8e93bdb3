// Mails sent as they are saved, and the user-action log: the actions its
// filter chooses reach the scripts' "SendLogAction"; focus changes are
// logged once per change.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4logaction.h"
#include "accounting/a4openwindow.h"
#include "records/m4dbwrite.h"
#include "accounting/m4appstate.h"
#include "acctfixture.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "testenv.h"

namespace useractions_test {

class UserActions : public AcctTest {};

TEST_F(UserActions, ChosenActionsReachTheScripts) {
  ASSERT_EQ(Run("", "GLOBAL PROCEDURE SendLogAction(INTEGER k, INTEGER a, INTEGER b, STRING c, STRING f) BEGIN\n"
                    "  LogText(0, \"sent \" & k & \" \" & a & \" \" & b & \" \" & c & \" \" & f);\n"
                    "END;\n"),
            "");
  struct Case {
    int kind;
    const char* windowClass;
    const char* line;  // null: not sent
  };
  // Outside the product family: window and quit kinds only for the master
  // window's class; the others by kind.
  for (const Case& c : {Case{7, "", "sent 7 1 2  F"}, Case{32, "AnyClass", "sent 32 1 2 AnyClass F"},
                        Case{9, "", "sent 9 1 2  F"}, Case{1, "MasterWClass", "sent 1 1 2 MasterWClass F"},
                        Case{1, "WelcomeWClass", nullptr}, Case{3, "OtherClass", nullptr}}) {
    LogCapture log;
    LogAction(c.kind, 1, 2, c.windowClass, "F");
    if (c.line) EXPECT_EQ(log.count(c.line), 1) << c.kind << " " << c.windowClass << "\n" << log.text();
    else EXPECT_EQ(log.count("sent "), 0) << c.kind << " " << c.windowClass << "\n" << log.text();
  }
  LogCapture log;
  ApplicationFocusChange(1);  // already active
  ApplicationFocusChange(0);
  ApplicationFocusChange(0);
  ApplicationFocusChange(1);
  EXPECT_EQ(log.count("sent 5 -1 -1"), 1) << log.text();
  EXPECT_EQ(log.count("sent 6 -1 -1"), 1) << log.text();
}

// A mail saved with its send flag newly on goes to the sender; one that
// cannot be queued (no Internet address) is logged with the reason and not
// taken as sent; a flag that was on already sends nothing again.
TEST_F(UserActions, MailsAreSentWhenTheirFlagTurnsOn) {
  FileDesc2* mails = NameToVc(ggp, "MailVc");
  ASSERT_TRUE(mails);
  struct Case {
    int32_t serNr;
    int16_t flag;
    int notSent;
  };
  for (const Case& c : {Case{1, 0, 0}, Case{2, 1, 1}}) {
    LogCapture log;
    record m(mails);
    m.set_long("SerNr", c.serNr);
    m.set_integer("SendFlag", c.flag);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(m4_InsertPost1(mails, m.get_dpr(), &id, &error, -1)) << c.serNr;
    EXPECT_EQ(log.count("mail " + std::to_string(c.serNr) + " not sent"), c.notSent) << log.text();
  }
  // Updates: 0 to 1 sends, 1 to 1 does not.
  for (const auto& [serNr, notSent] : std::vector<std::pair<int32_t, int>>{{1, 1}, {2, 0}}) {
    LogCapture log;
    record before(mails), after(mails);
    before.set_long("SerNr", serNr);
    ASSERT_TRUE(m4_ReadFirstLPMain(mails, before.get_dpr(), 1, kIxExact, nullptr, nullptr));
    after.copy(before);
    after.set_integer("SendFlag", 1);
    int32_t id = -1;
    int16_t error = 0;
    ASSERT_TRUE(Do_UpdatePost4(mails, after.get_dpr(), before.get_dpr(), &id, &error)) << serNr;
    EXPECT_EQ(log.count("mail " + std::to_string(serNr) + " not sent"), notSent) << log.text();
  }
}

class ItemTypeDefaults : public AcctTest {};

// The routine's text comes back through its reference argument, cut to
// 40 characters; without a routine, and for the cash class outside the
// touch-screen look, the text is empty.
TEST_F(ItemTypeDefaults, RoutinesFillTheTextByReference) {
  EXPECT_EQ(RestAccITDefault(), "");
  ASSERT_EQ(Run("",
                "GLOBAL PROCEDURE RestAccITDefault(VAR STRING t) BEGIN t = \"Food\"; END;\n"
                "GLOBAL PROCEDURE RestAccPriceLookupITDefault(VAR STRING t) BEGIN\n"
                "  t = \"0123456789012345678901234567890123456789overflow\"; END;\n"
                "GLOBAL PROCEDURE POSPIVCashITDefault(VAR STRING t) BEGIN t = \"Cash\"; END;\n"),
            "");
  EXPECT_EQ(RestAccITDefault(), "Food");
  EXPECT_EQ(RestAccPriceLookupITDefault(), "0123456789012345678901234567890123456789");
  EXPECT_EQ(POSPIVCashITDefault("NoSuchDClass"), "");
  EXPECT_EQ(IVITDefault("IVDClass"), "");
}

}  // namespace useractions_test
