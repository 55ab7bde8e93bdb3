// The local system-list requests.
#include <gtest/gtest.h>

#include "accounting/m4appstate.h"
#include "startup/m4global.h"
#include "startup/m4syslist.h"

TEST(SysList, RequestsRecordSubjectDateAndKind) {
  ggp->sysListDate.year = 2020;
  Do_DispTSerS(12);  // no record window above it
  EXPECT_EQ(ggp->sysListSubject, 12);
  EXPECT_EQ(ggp->sysListDate.year, 0);
  EXPECT_EQ(LastSysListRequest().kind, 0);
  EXPECT_TRUE(LastSysListRequest().viewName.empty());
  Do_DispBlock(40, 3);
  EXPECT_EQ(ggp->sysListSubject, 40);
  EXPECT_EQ(LastSysListRequest().kind, 3);
}
