// Clicks on self-drawn check boxes and radio buttons of a record window:
// the value toggled or chosen, and the clicks that change nothing.
#include <gtest/gtest.h>

#include "ctlfixture.h"
#include "controls/w4ctlrect.h"

namespace {

constexpr const char kChecks[] =
    "WINDOW CheckDClass BEGIN WINDOWBEGIN(\"Checks\", CheckDClass, 3, \"\"); SETWRECT(20, 40, 420, 300); "
    "USEVIEW(IVVc); CheckBox(20, 20, 0, \"Paid\", Status); "
    "RADIOBUTTON(20, 50, 2, 0, \"Two\", Status); EndWindow; END;\n";

class CheckClick : public CtlTest {
 protected:
  int Status(int w) {
    const std::string s = FieldText(w, "Status");
    return s.empty() ? 0 : std::stoi(s);
  }
};

TEST_F(CheckClick, ACheckBoxTogglesItsFieldInAChangedRecord) {
  LoadUnits(kChecks);
  const int w = Open("CheckDClass");
  ASSERT_GT(w, 0);
  SetRs(w, 2);
  EXPECT_FALSE(HitM4Check(w, 0));
  EXPECT_EQ(Status(w), 1);
  EXPECT_FALSE(HitM4Check(w, 0));
  EXPECT_EQ(Status(w), 0);
  // The radio button takes its own value; choosing it again changes
  // nothing.
  EXPECT_FALSE(HitM4Radio(w, 1));
  EXPECT_EQ(Status(w), 2);
  EXPECT_TRUE(HitM4Radio(w, 1));
  EXPECT_EQ(Status(w), 2);
  // A control number without a descriptor is no click.
  EXPECT_TRUE(HitM4Check(w, 40));
}

TEST_F(CheckClick, AnUnchangedRecordThatCannotBeUpdatedKeepsItsValue) {
  LoadUnits(kChecks);
  const int w = Open("CheckDClass");
  ASSERT_GT(w, 0);
  SetRs(w, 0);
  EXPECT_TRUE(HitM4Check(w, 0));
  EXPECT_EQ(Status(w), 0);
  EXPECT_EQ(WindowState(w), 0);
}

}  // namespace
