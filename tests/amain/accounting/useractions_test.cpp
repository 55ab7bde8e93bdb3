// The user-action log: the actions its filter chooses reach the scripts'
// "SendLogAction"; focus changes are logged once per change.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4openwindow.h"
#include "accounting/m4appstate.h"
#include "acctfixture.h"
#include "files/f4log.h"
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

}  // namespace useractions_test
