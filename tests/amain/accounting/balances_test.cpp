// Balance postings on a real database through ADDBALANCE: items split into
// item and variety by the scripts' item look-up, and account-object
// balances read or created by GetObjBal.
#include <gtest/gtest.h>

#include <string>

#include "accounting/a4balance.h"
#include "acctfixture.h"
#include "files/f4log.h"
#include "records/m4dbread.h"
#include "testenv.h"

namespace balances_test {

const char* const kMkDate =
    "FUNCTION DATE MkDate(LONGINT y, LONGINT m, LONGINT d) BEGIN AREA a;\n"
    "  ZMSADDINT(a, d); ZMSADDINT(a, m); ZMSADDINT(a, y); MkDate = ZMSGETDATE(a, 0); END;\n";

class Balances : public AcctTest {};

// The item look-up finds item ABC for the code ABCRED: the balance goes
// to the item ABC with the variety RED; without the routine the code is
// the item's own.
TEST_F(Balances, ItemsSplitIntoItemAndVariety) {
  LogCapture log;
  ASSERT_EQ(Run("RECORD INVc it; RECORD STVc st;\n"
                "it.Code = \"ABCRED\";\n"
                "ADDBALANCE(it, MkDate(2026, 3, 1), \"quant\", 5, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
                "st.ArtCode = \"ABC\"; st.BranchID = \";;;\"; st.Class = \";;;\"; st.Variety = \"RED\";\n"
                "IF READFIRSTMAIN(st, 4, true) AND GETBALANCE(st, \"quant\", MkDate(2026, 4, 1)) = 5 BEGIN\n"
                "  LogText(0, \"variety record\");\n"
                "END;\n"
                "st.ArtCode = \"ABCRED\"; st.Variety = \"\"; IF READFIRSTMAIN(st, 4, true) = false BEGIN\n"
                "  LogText(0, \"no whole-code record\");\n"
                "END;",
                std::string(kMkDate) +
                    "GLOBAL FUNCTION BOOLEAN ReadFirstItem(STRING code, RECORD INVc it, BOOLEAN f1, BOOLEAN f2) BEGIN\n"
                    "  ReadFirstItem = false;\n"
                    "  IF len(code) > 3 BEGIN it.Code = left(code, 3); ReadFirstItem = true; END;\n"
                    "END;\n"),
            "");
  EXPECT_EQ(log.count("variety record"), 1) << log.text();
  EXPECT_EQ(log.count("no whole-code record"), 1) << log.text();
}

// An item kept per variety (ABC has a variety mask): postings to ABC.RED
// and ABC.BLUE go to ABC's records of the varieties .RED and .BLUE. The
// turnover of the code ABC.RED, asked with an item or an item balance
// record, is that variety's own; of ABC, all of its varieties'.
TEST_F(Balances, TheTurnoverOfAVarietyIsItsOwn) {
  LogCapture log;
  ASSERT_EQ(Run("RECORD INVc it; RECORD STVc st; DATE d1; DATE d2;\n"
                "it.Code = \"ABC\"; it.VARMask = \"COLOUR\"; RECORDINSERT(it, false);\n"
                "d1 = MkDate(2026, 3, 1); d2 = MkDate(2026, 3, 31);\n"
                "it.Code = \"ABC.RED\";\n"
                "ADDBALANCE(it, MkDate(2026, 3, 5), \"quant\", 5, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
                "it.Code = \"ABC.BLUE\";\n"
                "ADDBALANCE(it, MkDate(2026, 3, 5), \"quant\", 3, \"\", 0, \"\", 0, \"\", 0, \"\", 0, \"\", 0);\n"
                "it.Code = \"ABC.RED\"; LogText(0, \"item red \" & GETTURNOVER(it, \"quant\", d1, d2));\n"
                "it.Code = \"ABC\"; LogText(0, \"item all \" & GETTURNOVER(it, \"quant\", d1, d2));\n"
                "st.ArtCode = \"ABC.BLUE\"; st.BranchID = \";;;\"; st.Class = \";;;\";\n"
                "LogText(0, \"record blue \" & GETTURNOVER(st, \"quant\", d1, d2));\n"
                "st.ArtCode = \"ABC\"; LogText(0, \"record all \" & GETTURNOVER(st, \"quant\", d1, d2));",
                std::string(kMkDate) +
                    "GLOBAL FUNCTION BOOLEAN ReadFirstItem(STRING code, RECORD INVc it, BOOLEAN f1, BOOLEAN f2) BEGIN\n"
                    "  it.Code = left(code, 3);\n"
                    "  ReadFirstItem = READFIRSTMAIN(it, 1, true);\n"
                    "END;\n"),
            "");
  for (const char* line : {"item red 5.00", "item all 8.00", "record blue 3.00", "record all 8.00"})
    EXPECT_EQ(log.count(line), 1) << line << "\n" << log.text();
}

TEST_F(Balances, ObjectBalancesAreReadOrCreated) {
  FileDesc2* reg = NameToVc(ggp, "ObjBalVc");
  ASSERT_TRUE(reg);
  hstring account, object;
  account.copy_data("1910", 4);
  object.copy_data("P1", 2);
  record image(reg);
  EXPECT_FALSE(GetObjBal(account, object, image.get_dpr()));
  hstring text;
  image.get_string("AccNumber", text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "1910");
  image.get_string("Object", text);
  EXPECT_EQ(std::string(text.data(), size_t(text.length())), "P1");
  // A posting creates the record with a matrix from the posted month; a
  // second one updates it.
  BalancePair pairs[6];
  pairs[0].name = "transdebit";
  SetM4IntVal(&pairs[0].amount, 11);
  QSLAddBalance(reg, image.get_dpr(), D(2026, 3, 1), pairs);
  QSLAddBalance(reg, image.get_dpr(), D(2026, 5, 1), pairs);
  record found(reg);
  ASSERT_TRUE(GetObjBal(account, object, found.get_dpr()));
  const m4val total = FindBalance(reg, found.get_dpr(), "transdebit", D(2026, 6, 1));
  EXPECT_EQ(ValToLong(&total), 22);
  const m4val march = FindBalance(reg, found.get_dpr(), "transdebit", D(2026, 3, 31));
  EXPECT_EQ(ValToLong(&march), 11);
}

}  // namespace balances_test
