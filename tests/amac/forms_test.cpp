// The invoice's form as a person edits it on the desktop, with the
// starter application: the master window's Forms lists the invoice's
// form, its layout window's Field tool and a rectangle drawn on the page
// make a field whose inspector takes its name, the field dragged lower and
// OK stores the form; the invoice then prints through it, the new field
// where it was moved to, and shows in the preview window.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <unistd.h>

#include "amac/starterdesktop.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// The company, a customer with an address, two items and an invoice of
// them; and a read-back of the invoice form's field named "CustCode".
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE VtlSetupNewDatabase();
GLOBAL UPDATING PROCEDURE SeedRow(RECORD IVVc iv, STRING code, STRING spec, VAL quant, VAL price)
BEGIN
  ROW IVVc ivr;
  RECORD INVc it;
  RECORDNEW(it);
  it.Code = code;
  RECORDINSERT(it, false);
  ivr.ArtCode = code;
  ivr.Spec = spec;
  ivr.Quant = quant;
  ivr.Price = price;
  ivr.Sum = quant * price;
  MATROWPUT(iv, MATROWCNT(iv), ivr);
END;
GLOBAL UPDATING PROCEDURE SeedInvoice()
BEGIN
  RECORD CUVc cu;
  RECORD IVVc iv;
  VtlSetupNewDatabase;
  RECORDNEW(cu);
  cu.Code = "HS1";
  cu.Name = "Harbour Supplies";
  cu.InvAddr0 = "12 Quay Street";
  RECORDINSERT(cu, false);
  RECORDNEW(iv);
  iv.SerNr = 1;
  iv.InvDate = CURRENTDATE;
  iv.CustCode = "HS1";
  iv.Addr0 = "Harbour Supplies";
  SeedRow(iv, "BOLT", "Steel bolt", 3, 2.5);
  SeedRow(iv, "NUT", "Brass nut", 4, 1.25);
  iv.Sum4 = 12.5;
  IF RECORDINSERT(iv, false) = false BEGIN LogText(0, "invoice not stored"); END;
END;
GLOBAL PROCEDURE ReadForm()
BEGIN
  RECORD DocVc f;
  ROW DocVc fr;
  INTEGER i;
  IF SETCOMPANY(1, false) BEGIN
    f.Code = "Invoice";
    IF READFIRSTMAIN(f, 1, true) BEGIN
      FOR (i = 0; i < MATROWCNT(f); i = i + 1) BEGIN
        MATROWGET(f, i, fr);
        IF fr.unitText = "CustCode" BEGIN
          LogTextToFile("read.log", "field " & fr.unitType & " at " & fr.unitH1 & " " & fr.unitV1);
        END;
      END;
      LogTextToFile("read.log", "copies " & f.Copies & " " & f.extext0 & " first " & f.FirstRows);
    END;
  END;
END;
)";

class FormsDesktop : public StarterDesktop {
 protected:
  FormsDesktop() : StarterDesktop("1280x900x24") {}
  void SetUp() override {
    StarterDesktop::SetUp();
    if (IsSkipped() || HasFailure()) return;
    std::ofstream(work_ + "/qsl/zforms.qsl") << kSeed;
    const RunResult seeded = procfix::RunRoutine(work_, "SeedInvoice");
    ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  }
  // Item `item` (from 1) of the window's Operations pull-down, the first
  // control of its top strip: the open menu is a window of its own that
  // comes with the click, its blank face on top, the items 22 apart below.
  void Operations(const std::string& window, int item) {
    const auto shown = [&] {
      return x_.Xdo("search --all --onlyvisible --pid " + std::to_string(tarno_->Pid()) + " --class '.'");
    };
    const std::string before = shown();
    Click(window, 70, 36);
    std::string menu;
    for (int tries = 0; tries < 200 && menu.empty(); tries++) {
      std::istringstream now(shown());
      for (std::string id; std::getline(now, id);)
        if (!id.empty() && before.find(id + "\n") == std::string::npos) menu = id;
      if (menu.empty()) usleep(50000);
    }
    ASSERT_FALSE(menu.empty()) << "the Operations menu did not open";
    Click(menu, 40, 11 + 22 * item);
  }
  // A press at (x1, y1) of the window dragged to (x2, y2).
  void Drag(const std::string& window, int x1, int y1, int x2, int y2) {
    const std::string w = " --window " + window + " ";
    x_.Xdo("windowraise " + window + " windowfocus --sync " + window + " mousemove" + w + std::to_string(x1) + " " +
           std::to_string(y1) + " mousedown 1 mousemove" + w + std::to_string((x1 + x2) / 2) + " " +
           std::to_string((y1 + y2) / 2) + " mousemove" + w + std::to_string(x2) + " " + std::to_string(y2) +
           " mouseup 1");
  }
};

TEST_F(FormsDesktop, AFieldDrawnOnTheInvoicesFormPrintsWhereItWasMoved) {
  StartWithoutPrinter();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  // "Forms", the second column's second button.
  Click(master, 370, 159);
  const std::string list = Window("Forms: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Down Return");
  const std::string layout = Window("Form: Unchanged$");
  ASSERT_FALSE(layout.empty()) << Log();

  // The Field tool of the top strip, then a rectangle on the page under
  // the invoice's date: the field's inspector opens on it.
  Click(layout, 230, 75);
  Drag(layout, 40, 214, 300, 230);
  const std::string inspector = Window("Field$");
  ASSERT_FALSE(inspector.empty()) << Log();
  Type(inspector, "CustCode");
  Click(inspector, 255, 238);
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Field$")) << Log();
  ASSERT_FALSE(Window("Form: Changed$").empty()) << Log();

  // Dragged 10 right and 20 down; OK stores the form.
  Drag(layout, 110, 223, 120, 243);
  Keys(layout, "shift+Return");
  ASSERT_FALSE(Window("Form: Unchanged$").empty()) << Log();

  // The invoice's print tool prints through the form; its preview tool
  // shows it in the preview window.
  Keys(master, "F3");
  const std::string invoices = Window("Invoices:");
  ASSERT_FALSE(invoices.empty()) << Log();
  Keys(invoices, "Down Return");
  const std::string invoice = Window("Invoice: Unchanged$");
  ASSERT_FALSE(invoice.empty()) << Log();
  Click(invoice, 78, 37);
  const std::string text = PrintedText();
  ASSERT_FALSE(text.empty()) << Log();
  for (const char* shown : {"Invoice", "No. 1 Harbour Supplies", "12 Quay Street", "HS1",
                            "BOLT Steel bolt 3.00 2.50 7.50", "NUT Brass nut 4.00 1.25 5.00", "Total 12.50"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  Click(invoice, 107, 37);
  EXPECT_FALSE(Window("Preview$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  const RunResult read = procfix::RunRoutine(work_, "ReadForm");
  ASSERT_EQ(read.status, 0) << read.err << Log();
  EXPECT_NE(ReadWholeFile(work_ + "/read.log").find("field 4 at 50.00 141.00"), std::string::npos)
      << ReadWholeFile(work_ + "/read.log");
}

// The forms list's Text styles button stands clear of the list: down the
// button's middle, below the window's bars, its top and its bottom edge
// both show before the list's header begins (a header over the button
// hides the bottom edge).
TEST_F(FormsDesktop, TheFormsListsButtonStandsAboveTheListsHeader) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 370, 159);
  const std::string list = Window("Forms: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  int edges = 0, header = -1;
  for (int tries = 0; tries < 200 && header < 0; tries++) {
    const WindowPixels p = ReadWindowPixels(x_.Name(), list);
    ASSERT_GT(p.height, 0) << "the display gave no pixels";
    auto is = [&](int y, int r, int g, int b) {
      const size_t i = (size_t(y) * size_t(p.width) + 80) * 3;
      return std::abs(p.rgb[i] - r) <= 2 && std::abs(p.rgb[i + 1] - g) <= 2 && std::abs(p.rgb[i + 2] - b) <= 2;
    };
    edges = 0;
    for (int y = 46; y < p.height && header < 0; y++) {
      if (is(y, 219, 245, 255)) header = y;
      else if (is(y, 171, 171, 171)) edges++;
    }
    if (header < 0) usleep(50000);
  }
  ASSERT_GE(header, 0) << "the list shows no header";
  EXPECT_EQ(edges, 2) << "the header begins at " << header;
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// The layout window's Operations reach the form's own settings: Copies
// opens its inspector (the menu's third item; the window's definition
// starts with New and Duplicate, which the menu leaves out), the text
// printer's and the rows a page's open and close with OK, and the form
// stores what the copies' inspector took.
TEST_F(FormsDesktop, TheLayoutsOperationsOpenTheFormsSettings) {
  Start();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 370, 159);
  const std::string list = Window("Forms: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  Keys(list, "Down Return");
  const std::string layout = Window("Form: Unchanged$");
  ASSERT_FALSE(layout.empty()) << Log();

  Operations(layout, 3);
  const std::string copies = Window("Copies$");
  ASSERT_FALSE(copies.empty()) << Log();
  // The focus is on the number of copies; the second copy's text below.
  Keys(copies, "ctrl+a");
  Type(copies, "2");
  Keys(copies, "Tab");
  Type(copies, "Copy");
  Click(copies, 255, 212);
  ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), "Copies$")) << Log();
  ASSERT_FALSE(Window("Form: Changed$").empty()) << Log();

  const struct {
    int item;
    const char* title;
    int okY;
  } kInspectors[] = {{1, "Form settings$", 212}, {2, "Text printer$", 237}, {4, "Rows by page$", 162}};
  for (const auto& c : kInspectors) {
    Operations(layout, c.item);
    const std::string inspector = Window(c.title);
    ASSERT_FALSE(inspector.empty()) << c.title << Log();
    Click(inspector, 255, c.okY);
    ASSERT_TRUE(x_.WaitGone(tarno_->Pid(), c.title)) << c.title << Log();
  }
  Keys(layout, "shift+Return");
  ASSERT_FALSE(Window("Form: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();

  const RunResult read = procfix::RunRoutine(work_, "ReadForm");
  ASSERT_EQ(read.status, 0) << read.err << Log();
  EXPECT_NE(ReadWholeFile(work_ + "/read.log").find("copies 2 Copy first 0"), std::string::npos)
      << ReadWholeFile(work_ + "/read.log");
}

}  // namespace
