// A settings block's script check on a real database: a block of rows
// stored by a script is checked by its "<block>Check" routine, which gets
// the rows being stored and the rows stored before.
#include <gtest/gtest.h>

#include <string>

#include "acctfixture.h"
#include "files/f4log.h"
#include "testenv.h"

namespace blockhooks_test {

class BlockHooks : public AcctTest {};

// The check logs both row counts and refuses a store of fewer rows than
// are stored: the first store (none stored) and the second (two stored)
// go through, the third (one row over three) is refused and the three
// stay.
TEST_F(BlockHooks, ARowBlocksCheckSeesTheRowsStoredBefore) {
  LogCapture log;
  ASSERT_EQ(Run("RECORD VARMaskBlock vb; ROW VARMaskBlock vr;\n"
                "vr.FrItem = \"A\"; vr.ToItem = \"B\"; MATROWPUT(vb, 0, vr); MATROWPUT(vb, 1, vr);\n"
                "BLOCKSTORE(vb);\n"
                "MATROWPUT(vb, 2, vr); BLOCKSTORE(vb);\n"
                "MATROWDELETE(vb, 2); MATROWDELETE(vb, 1); BLOCKSTORE(vb);\n"
                "BLOCKLOAD(vb); LogText(0, \"kept \" & MATROWCNT(vb));",
                "GLOBAL FUNCTION LONGINT VARMaskBlockCheck(RECORD VARMaskBlock vb, RECORD VARMaskBlock was, LONGINT a,"
                " LONGINT b) BEGIN\n"
                "  LogText(0, \"check \" & MATROWCNT(vb) & \" over \" & MATROWCNT(was));\n"
                "  VARMaskBlockCheck = 0;\n"
                "  IF MATROWCNT(vb) < MATROWCNT(was) BEGIN VARMaskBlockCheck = -1; END;\n"
                "END;\n"),
            "");
  for (const char* line : {"check 2 over 0", "check 3 over 2", "check 1 over 3", "kept 3"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
}

}  // namespace blockhooks_test
