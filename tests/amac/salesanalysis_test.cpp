// The master window's "Sales analysis" as a person uses it, through the
// real binary on a private X display (Xvfb) with the starter application:
// invoices of two customers stored beforehand by a script; the button
// opens the chart of this year's sales; "Customer" shows one column a
// customer, as high as the customer's sales; an item typed into the
// window's item field leaves only that item's sales. The columns are read
// off the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "testenv.h"

namespace {

// The company, two customers, two items and three invoices of this year:
// C1 buys 3 IT1 at 10 and 10 IT2 at 2.50 (55.00), C2 4 IT2 at 2.50
// (10.00). Each invoice has a line of text too, which sells nothing.
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedInvoice(LONGINT nr, STRING cust, STRING item, VAL q, VAL p)
BEGIN
  RECORD IVVc iv;
  ROW IVVc ivr;
  ROW IVVc txt;
  RECORDNEW(iv);
  iv.SerNr = nr;
  iv.InvDate = CURRENTDATE;
  iv.CustCode = cust;
  ivr.ArtCode = item;
  ivr.Quant = q;
  ivr.Price = p;
  MATROWPUT(iv, 0, ivr);
  txt.Spec = "Thank you";
  MATROWPUT(iv, 1, txt);
  RECORDINSERT(iv, false);
END;
GLOBAL UPDATING PROCEDURE SeedSales()
BEGIN
  RECORD CUVc cu;
  RECORD INVc it;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(cu); cu.Code = "C1"; cu.Name = "Acme Ltd"; RECORDINSERT(cu, false);
    RECORDNEW(cu); cu.Code = "C2"; cu.Name = "Bolt Ltd"; RECORDINSERT(cu, false);
    RECORDNEW(it); it.Code = "IT1"; it.Name = "Widget"; it.UPrice1 = 10; RECORDINSERT(it, false);
    RECORDNEW(it); it.Code = "IT2"; it.Name = "Gadget"; it.UPrice1 = 2.5; RECORDINSERT(it, false);
    SeedInvoice(1, "C1", "IT1", 3, 10);
    SeedInvoice(2, "C2", "IT2", 4, 2.5);
    SeedInvoice(3, "C1", "IT2", 10, 2.5);
  END;
END;
)";

class SalesAnalysis : public StarterDesktop {
 protected:
  SalesAnalysis() : StarterDesktop("1280x900x24") {}
  // The heights of the chart's columns in the window, lowest first: runs
  // of screen columns holding the chart's clear colour, each as high as
  // its highest screen column. Only the part below the window's fields
  // (a selected field's text is of a clear colour too).
  std::vector<int> Columns(const std::string& window) const {
    const WindowPixels shown = ReadWindowPixels(x_.Name(), window);
    std::vector<int> heights;
    int run = 0;
    for (int x = 0; x <= shown.width; x++) {
      int n = 0;
      for (int y = 180; x < shown.width && y < shown.height; y++) {
        const uint8_t* p = &shown.rgb[(size_t(y) * size_t(shown.width) + size_t(x)) * 3];
        const int hi = std::max({p[0], p[1], p[2]}), lo = std::min({p[0], p[1], p[2]});
        if (hi > 60 && hi - lo > 80) n++;
      }
      if (n > 0) {
        run = std::max(run, n);
      } else if (run > 0) {
        heights.push_back(run);
        run = 0;
      }
    }
    std::sort(heights.begin(), heights.end());
    return heights;
  }
  // A chart page loads in the web view in its own time (the first one
  // starts the web engine): the screen is read again until it shows the
  // chart, at most for a minute and a half.
  std::vector<int> ColumnsOnceShown(const std::string& window, size_t count, double part) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::vector<int> h;
    do {
      h = Columns(window);
      if (h.size() == count && (count < 2 || std::abs(double(h[0]) / h[1] - part) < 0.05)) return h;
    } while (std::chrono::steady_clock::now() < end);
    return h;
  }
};

TEST_F(SalesAnalysis, TheChartShowsTheInvoicesSalesByMonthCustomerAndItem) {
  if (work_.empty()) return;
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  WriteSeed("zsales.qsl", kSeed);
  const RunResult seeded = RunTarno(work_, {"--workdir", work_, "--autoqsl", "SeedSales"});
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  // "Sales analysis": the second column's third button.
  Click(master, 370, 196);
  const std::string chart = Window("Sales analysis$");
  ASSERT_FALSE(chart.empty()) << Log();
  // This year by month: one column, this month's 65.00.
  EXPECT_EQ(ColumnsOnceShown(chart, 1, 0).size(), 1u) << Log();
  // By customer: C2's 10.00 beside C1's 55.00.
  Click(chart, 346, 109);
  std::vector<int> h = ColumnsOnceShown(chart, 2, 10.0 / 55);
  ASSERT_EQ(h.size(), 2u) << Log();
  EXPECT_NEAR(double(h[0]) / h[1], 10.0 / 55, 0.05);
  // Only IT2: C2's 10.00 beside C1's 25.00.
  Click(chart, 150, 128);
  Type(chart, "IT2");
  Keys(chart, "Tab");
  h = ColumnsOnceShown(chart, 2, 10.0 / 25);
  ASSERT_EQ(h.size(), 2u) << Log();
  EXPECT_NEAR(double(h[0]) / h[1], 10.0 / 25, 0.05);
}

}  // namespace
