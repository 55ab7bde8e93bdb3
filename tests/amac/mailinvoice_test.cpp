// The invoice window's "Mail PDF" as a person uses it, through the real
// binary on a private X display (Xvfb) with the starter application, its
// mail server an SMTP peer on loopback: a new invoice is refused until its
// OK stored it; once stored, its PDF goes to the customer's address at
// once, one message, attached and readable, and a notice says so.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "amain/mail/mailpeers.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// The company, the mail settings pointing at the peer, a customer with an
// e-mail address and an item; and a read-back of the invoices and mails.
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedMailing(STRING smtp)
BEGIN
  RECORD EmailBlock eb;
  RECORD CUVc cu;
  RECORD INVc it;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    BLOCKLOAD(eb);
    eb.ServerIP = "127.0.0.1:" & smtp;
    eb.UserIP = "office@example.test";
    BLOCKSTORE(eb);
    RECORDNEW(cu);
    cu.Code = "C1";
    cu.Name = "Harbour Supplies";
    cu.eMail = "buyer@example.test";
    RECORDINSERT(cu, false);
    RECORDNEW(it);
    it.Code = "IT1";
    it.Name = "Mooring rope";
    it.UPrice1 = 12.5;
    RECORDINSERT(it, false);
  END;
END;
GLOBAL PROCEDURE ReadBack()
BEGIN
  RECORD IVVc iv;
  RECORD MailVc m;
  IF SETCOMPANY(1, false) BEGIN
    WHILE LOOPMAIN(iv, 1, true) BEGIN
      LogTextToFile("read.log", "invoice " & iv.SerNr & " " & iv.CustCode & " " & iv.Sum4);
    END;
    WHILE LOOPMAIN(m, 1, true) BEGIN
      LogTextToFile("read.log", "mail " & m.Header);
    END;
  END;
END;
)";

class MailInvoiceButton : public StarterDesktop {
 protected:
  void SetUp() override {
    StarterDesktop::SetUp();
    if (IsSkipped() || HasFailure()) return;
    script_.auth = "";
    smtp_ = std::make_unique<mailpeer::Server>(
        [this](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script_, nullptr, &smtpLog_); });
    WriteSeed("zmailing.qsl", kSeed);
    const RunResult seeded = procfix::RunRoutine(work_, "SeedMailing", {std::to_string(smtp_->port())});
    ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
  }
  // The window's "Mail PDF" button (right of the number, under the
  // toolbar).
  void ClickMail(const std::string& invoice) { Click(invoice, 470, 83); }
  // The messages the peer took, once it took one (at most a minute).
  std::vector<std::string> Received() {
    for (int tries = 0; tries < 1200 && smtpLog_.Messages().empty(); tries++) usleep(50000);
    return smtpLog_.Messages();
  }

  mailpeer::SmtpScript script_;
  mailpeer::SmtpLog smtpLog_;
  std::unique_ptr<mailpeer::Server> smtp_;
};

TEST_F(MailInvoiceButton, ANewInvoiceIsRefusedAndAStoredOneGoesToItsCustomerAsItsPdf) {
  StartWithoutPrinter();
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Keys(master, "shift+F3");
  const std::string invoice = Window("Invoice: New$");
  ASSERT_FALSE(invoice.empty()) << Log();

  // Unstored: the alert says OK stores it first, and nothing goes out.
  ClickMail(invoice);
  const std::string alert = Window("^Tarno$");
  ASSERT_FALSE(alert.empty()) << Log();
  EXPECT_NE(Log().find("The invoice is mailed once it is stored: OK stores it"), std::string::npos) << Log();
  ASSERT_TRUE(x_.Answer(tarno_->Pid(), alert, "^Tarno$")) << Log();
  EXPECT_FALSE(Window("Invoice: New$").empty()) << Log();

  // From the date: the customer, past the name into the first row's item,
  // over its description to the quantity; OK keeps the window, stored.
  Keys(invoice, "Tab");
  Type(invoice, "C1");
  Keys(invoice, "Tab Tab");
  Type(invoice, "IT1");
  Keys(invoice, "Tab Tab");
  Type(invoice, "3");
  Keys(invoice, "Tab shift+Return");
  ASSERT_FALSE(Window("Invoice: Unchanged$").empty()) << Log();

  ClickMail(invoice);
  const std::vector<std::string> received = Received();
  ASSERT_EQ(received.size(), 1u) << Log();
  // The person is told where it went, with the check mark.
  const std::string notice = Window("^Tarno$");
  ASSERT_FALSE(notice.empty()) << Log();
  EXPECT_NE(Log().find("The invoice is on its way to buyer@example.test"), std::string::npos) << Log();
  ASSERT_TRUE(x_.Answer(tarno_->Pid(), notice, "^Tarno$")) << Log();
  const std::string& message = received[0];
  const size_t subject = message.find("Subject: Invoice ");
  ASSERT_NE(subject, std::string::npos) << message;
  const size_t from = subject + 17;
  const std::string number = message.substr(from, message.find("\r\n", from) - from);
  ASSERT_FALSE(number.empty()) << message;
  ASSERT_TRUE(std::all_of(number.begin(), number.end(), ::isdigit)) << number;
  EXPECT_NE(number, "0");
  bool rcpt = false;
  for (const std::string& command : smtpLog_.Commands()) rcpt = rcpt || command == "RCPT TO:<buyer@example.test>";
  EXPECT_TRUE(rcpt);
  const std::string pdf = dir_.file("received.pdf");
  ASSERT_TRUE(mailpeer::save_attachment(message, "Invoice " + number + ".pdf", pdf)) << message;
  static const std::regex blanks(" +");
  const std::string text = std::regex_replace(CommandOutput("pdftotext -layout '" + pdf + "' -"), blanks, " ");
  for (const char* shown : {"Name Harbour Supplies", "IT1 Mooring rope 3.00 12.50 37.50", "Total 37.50"})
    EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;

  // The window stays stored and the run ends with no other message sent;
  // the books hold the one invoice and the one mail of it.
  EXPECT_FALSE(Window("Invoice: Unchanged$").empty()) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
  EXPECT_EQ(smtpLog_.Messages().size(), 1u);
  const RunResult read = procfix::RunRoutine(work_, "ReadBack");
  ASSERT_EQ(read.status, 0) << read.err << Log();
  const std::string books = procfix::LoggedTexts(work_ + "/read.log");
  EXPECT_EQ(books, "invoice " + number + " C1 37.50\nmail Invoice " + number + "\n") << books;
}

}  // namespace
