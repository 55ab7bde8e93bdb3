// The linked records of an invoice as a person sees them, through the real
// binary on a private X display (Xvfb) with the starter application: the
// invoice links to its customer, so its window's linked-records icon (two
// chain links) shows in its tint; the icon opens the linked-records window,
// whose row opens the customer; Edit > Clear there removes the link, the
// icon loses its tint and the link is gone from the database. The row
// shows the program's drawing of a record, not a missing picture's number.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "amac/starterdesktop.h"
#include "amac/xvfbdisplay.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedLinkedInvoice()
BEGIN
  RECORD CUVc cu;
  RECORD IVVc iv;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(cu);
    cu.Code = "C1";
    cu.Name = "Acme";
    RECORDNEW(iv);
    iv.SerNr = 5;
    iv.CustCode = "C1";
    iv.Addr0 = "Acme";
    IF RECORDINSERT(cu, false) AND RECORDINSERT(iv, false) BEGIN
      CreateRecordLink(iv, 1, cu, 1);
      LogTextToFile("seed.log", "seeded");
    END;
  END;
END;

GLOBAL UPDATING PROCEDURE SeedUnlinked()
BEGIN
  RECORD CUVc cu;
  RECORD IVVc iv;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(cu);
    cu.Code = "C1";
    cu.Name = "Acme";
    RECORDNEW(iv);
    iv.SerNr = 5;
    iv.CustCode = "C1";
    iv.Addr0 = "Acme";
    IF RECORDINSERT(cu, false) AND RECORDINSERT(iv, false) BEGIN
      LogTextToFile("seed.log", "seeded");
    END;
  END;
END;

GLOBAL PROCEDURE CountLinks()
BEGIN
  RECORD RLinkVc l;
  INTEGER n;
  IF SETCOMPANY(1, false) BEGIN
    WHILE LOOPMAIN(l, 1, true) BEGIN
      n = n + 1;
    END;
  END;
  LogTextToFile("links.log", "links " & n);
END;
)";

class RecordLinks : public StarterDesktop {};

// The pixels of the tint (a dark blue) in the band of the window's tool bar
// from x0 to x1.
int TintedPixels(const WindowPixels& p, int x0, int x1) {
  int n = 0;
  for (int y = 25; y < 58 && y < p.height; y++)
    for (int x = x0; x < x1 && x < p.width; x++) {
      const uint8_t* c = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
      n += c[2] > 90 && c[0] < 70 && c[1] < 70;
    }
  return n;
}

// The first row of a list below the menu bar (y 24 to 40, x 0 to 200):
// pixels of the placeholder's red, and dark pixels (its picture and text).
int RedInRow(const WindowPixels& p) {
  int n = 0;
  for (int y = 24; y < 40 && y < p.height; y++)
    for (int x = 0; x < 200 && x < p.width; x++) {
      const uint8_t* c = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
      n += c[0] > 150 && c[0] >= c[1] + 60 && c[0] >= c[2] + 60;
    }
  return n;
}
int DarkInRow(const WindowPixels& p) {
  int n = 0;
  for (int y = 24; y < 40 && y < p.height; y++)
    for (int x = 0; x < 200 && x < p.width; x++) {
      const uint8_t* c = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
      n += c[0] < 80 && c[1] < 80 && c[2] < 80;
    }
  return n;
}

TEST_F(RecordLinks, TheLinkedRecordsIconShowsOpensAndRemovesTheInvoicesLink) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  WriteSeed("zlinked.qsl", kSeed);
  const RunResult seeded = procfix::RunRoutine(work_, "SeedLinkedInvoice");
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "seeded\n") << Log();
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F3");
  const std::string list = Window("Invoices: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  x_.Xdo("windowraise " + list + " mousemove --window " + list + " 100 73 click --repeat 2 --delay 80 1");
  const std::string invoice = Window("Invoice: Unchanged$");
  ASSERT_FALSE(invoice.empty()) << Log();

  // The tool bar's right end: workflow, linked records, attachments.
  WindowPixels shown = ReadWindowPixels(x_.Name(), invoice);
  for (int looks = 0; looks < 600 && TintedPixels(shown, shown.width - 70, shown.width - 40) == 0; looks++)
    shown = ReadWindowPixels(x_.Name(), invoice);
  ASSERT_GT(shown.width, 100);
  EXPECT_GT(TintedPixels(shown, shown.width - 70, shown.width - 40), 10) << "the linked-records icon in its tint";
  EXPECT_EQ(TintedPixels(shown, shown.width - 36, shown.width), 0) << "no attachments: the clip is plain";

  Click(invoice, shown.width - 53, 41);
  const std::string links = Window("Linked records$");
  ASSERT_FALSE(links.empty()) << Log();
  // The customer's row shows the record's picture, never the red number
  // of a missing one.
  WindowPixels rows = ReadWindowPixels(x_.Name(), links);
  for (int looks = 0; looks < 600 && DarkInRow(rows) == 0; looks++) rows = ReadWindowPixels(x_.Name(), links);
  EXPECT_GT(DarkInRow(rows), 0) << "the row was not painted";
  EXPECT_EQ(RedInRow(rows), 0) << "a placeholder in the customer's row";
  x_.Xdo("windowraise " + links + " mousemove --window " + links + " 80 31 click --repeat 2 --delay 80 1");
  EXPECT_FALSE(Window("Customer: Unchanged$").empty()) << "the row opens the customer\n" << Log();

  // The row chosen, Edit > Clear removes the link.
  Click(links, 80, 31);
  Click(links, 138, 8);
  Click(links, 166, 119);
  x_.Xdo("windowraise " + invoice);
  shown = ReadWindowPixels(x_.Name(), invoice);
  for (int looks = 0; looks < 600 && TintedPixels(shown, shown.width - 70, shown.width - 40) > 0; looks++)
    shown = ReadWindowPixels(x_.Name(), invoice);
  EXPECT_EQ(TintedPixels(shown, shown.width - 70, shown.width - 40), 0) << "the icon no longer tells a link";
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  const RunResult counted = procfix::RunRoutine(work_, "CountLinks");
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(procfix::LoggedTexts(work_ + "/links.log"), "links 0\n");
}

// Two record windows side by side on a larger screen, for dragging from
// one onto the other.
class LinkByDragging : public StarterDesktop {
 protected:
  LinkByDragging() : StarterDesktop("1280x900x24") {}
  // Moves the window (no window manager runs: the move is the program's
  // own) and waits until the display has it there.
  bool MoveTo(const std::string& window, int x, int y) {
    x_.Xdo("windowmove " + window + " " + std::to_string(x) + " " + std::to_string(y));
    const std::string at = "Position: " + std::to_string(x) + "," + std::to_string(y) + " ";
    for (int looks = 0; looks < 600; looks++)
      if (x_.Xdo("getwindowgeometry " + window).find(at) != std::string::npos) return true;
    return false;
  }
};

// The invoice's paper clip dragged onto a field of the customer's window,
// as a person does it with the mouse: the customer now links to the
// invoice, its linked-records icon shows its tint and its linked-records
// window lists a row; the invoice's own icon stays plain, as the link goes
// one way, from the window dropped on.
TEST_F(LinkByDragging, TheInvoicesClipDroppedOnTheCustomerLinksThem) {
#if !TARNO_TEST_XCB
  GTEST_SKIP() << "built without xcb: the display's pixels cannot be read";
#endif
  WriteSeed("zlinked.qsl", kSeed);
  const RunResult seeded = procfix::RunRoutine(work_, "SeedUnlinked");
  ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "seeded\n") << Log();
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "F3");
  const std::string list = Window("Invoices: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  x_.Xdo("windowraise " + list + " mousemove --window " + list + " 100 73 click --repeat 2 --delay 80 1");
  const std::string invoice = Window("Invoice: Unchanged$");
  ASSERT_FALSE(invoice.empty()) << Log();
  Keys(master, "F1");
  const std::string customers = Window("Customers:");
  ASSERT_FALSE(customers.empty()) << Log();
  Keys(customers, "Down Return");
  const std::string customer = Window("Customer: Unchanged$");
  ASSERT_FALSE(customer.empty()) << Log();

  ASSERT_TRUE(MoveTo(invoice, 0, 420));
  ASSERT_TRUE(MoveTo(customer, 700, 60));
  WindowPixels shown = ReadWindowPixels(x_.Name(), customer);
  ASSERT_GT(shown.width, 100);
  ASSERT_EQ(TintedPixels(shown, shown.width - 70, shown.width - 40), 0) << "no link yet";
  const WindowPixels inv = ReadWindowPixels(x_.Name(), invoice);
  ASSERT_GT(inv.width, 100);
  // The clip sits at the tool bar's right end; the drop lands on the
  // customer's E-mail field, which takes no text from it: the window links.
  // The moves are paced like a hand's.
  const std::string from = std::to_string(inv.width - 18) + " " + std::to_string(420 + 41);
  const std::string to = std::to_string(700 + 200) + " " + std::to_string(60 + 238);
  x_.Xdo("windowraise " + invoice + " mousemove " + from + " mousedown 1 mousemove_relative 6 -6 sleep 0.2 "
         "mousemove_relative 20 -20 sleep 0.2 mousemove 700 400 sleep 0.2 mousemove " + to +
         " sleep 0.2 mousemove_relative 5 0 sleep 0.2 mouseup 1");

  shown = ReadWindowPixels(x_.Name(), customer);
  for (int looks = 0; looks < 600 && TintedPixels(shown, shown.width - 70, shown.width - 40) == 0; looks++)
    shown = ReadWindowPixels(x_.Name(), customer);
  EXPECT_GT(TintedPixels(shown, shown.width - 70, shown.width - 40), 10) << "the customer tells its link\n" << Log();
  EXPECT_EQ(TintedPixels(shown, shown.width - 36, shown.width), 0) << "an invoice is no attachment";
  EXPECT_FALSE(Window("Customer: Unchanged$").empty()) << "the field took nothing from the drag";
  const WindowPixels own = ReadWindowPixels(x_.Name(), invoice);
  EXPECT_EQ(TintedPixels(own, own.width - 70, own.width - 40), 0) << "the invoice links to nothing";

  Click(customer, shown.width - 53, 41);
  const std::string links = Window("Linked records$");
  ASSERT_FALSE(links.empty()) << Log();
  WindowPixels rows = ReadWindowPixels(x_.Name(), links);
  for (int looks = 0; looks < 600 && DarkInRow(rows) == 0; looks++) rows = ReadWindowPixels(x_.Name(), links);
  EXPECT_GT(DarkInRow(rows), 0) << "the invoice's row";
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  const RunResult counted = procfix::RunRoutine(work_, "CountLinks");
  ASSERT_EQ(counted.status, 0) << counted.err;
  EXPECT_EQ(procfix::LoggedTexts(work_ + "/links.log"), "links 1\n");
}

}  // namespace
