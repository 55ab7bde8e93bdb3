// The starter application mails an invoice to its customer at a real
// single-user `tarno`: the invoice's PDF goes to an SMTP peer on loopback
// attached whole to a mail addressed to the customer's e-mail address,
// where the application keeps attachments; where it keeps none, no mail
// goes out without the PDF and the file stays in the data folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "amain/mail/mailpeers.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

constexpr char kSeedAndMail[] = R"(EXTERNAL UPDATING FUNCTION BOOLEAN MailInvoice(RECORD IVVc);
EXTERNAL UPDATING PROCEDURE SendAndFetchMail();
GLOBAL UPDATING PROCEDURE MailFirstInvoice(STRING smtp, STRING logname)
BEGIN
  RECORD EmailBlock eb;
  RECORD CUVc cu;
  RECORD IVVc iv;
  ROW IVVc ivr;
  RECORD MailVc m;
  BLOCKLOAD(eb);
  eb.ServerIP = "127.0.0.1:" & smtp;
  eb.UserIP = "office@example.test";
  BLOCKSTORE(eb);
  cu.Code = "C1";
  cu.Name = "Harbour Supplies";
  cu.eMail = "buyer@example.test";
  IF RECORDINSERT(cu, false) = false BEGIN LogTextToFile(logname, "no customer"); END;
  RECORDNEW(iv);
  iv.CustCode = "C1";
  iv.Addr0 = cu.Name;
  ivr.Spec = "Rope, 40 m";
  ivr.Quant = 3;
  ivr.Price = 12.5;
  ivr.Sum = 37.5;
  MATROWPUT(iv, 0, ivr);
  ivr.Spec = "Shackle";
  ivr.Quant = 2;
  ivr.Price = 4;
  ivr.Sum = 8;
  MATROWPUT(iv, 1, ivr);
  iv.Sum4 = 45.5;
  IF RECORDINSERT(iv, false) = false BEGIN LogTextToFile(logname, "no invoice"); END;
  IF MailInvoice(iv) BEGIN
    LogTextToFile(logname, "mailed");
    SendAndFetchMail;
  END ELSE BEGIN
    LogTextToFile(logname, "not mailed");
  END;
  WHILE LOOPMAIN(m, 1, true) BEGIN
    LogTextToFile(logname, "mail " & m.SerNr & " " & m.Header);
  END;
END;
)";

TEST(InvoiceMail, TheInvoicesPdfGoesToTheCustomerAttachedWholeOnlyWhereAttachmentsAreKept) {
  struct Case {
    bool attachments;
    const char* outcome;
  };
  for (const Case& c : {Case{true, "mailed"}, Case{false, "not mailed"}}) {
    SCOPED_TRACE(c.attachments);
    TempFolder dir;
    CopyStarterApplication(dir.path());
    if (!c.attachments) {
      // An application without the registers the starter application
      // keeps its attachments in.
      std::string defs = ReadWholeFile(dir.file("qslcust/datadef.qsl"));
      for (const char* declared : {procfix::kAttachmentsDataDef, procfix::kRecordLinksDataDef}) {
        const size_t at = defs.find(declared);
        ASSERT_NE(at, std::string::npos) << declared;
        defs.erase(at, std::string(declared).size());
      }
      WriteFile(dir.file("qslcust/datadef.qsl"), defs);
    }
    WriteFile(dir.file("qsl/ztest.qsl"), kSeedAndMail);
    mailpeer::SmtpScript script;
    script.auth = "";
    mailpeer::SmtpLog smtpLog;
    mailpeer::Server smtp([&](mailpeer::Stream& s) { mailpeer::serve_smtp(s, script, nullptr, &smtpLog); });

    // The company the first start makes on this computer.
    const RunResult made = procfix::RunRoutine(dir.path(), "VtlSetupNewDatabase");
    ASSERT_FALSE(made.timedOut);
    const RunResult r = procfix::RunRoutine(dir.path(), "MailFirstInvoice", {std::to_string(smtp.port()), "out.log"});
    ASSERT_FALSE(r.timedOut);
    const std::string out = ReadWholeFile(dir.file("out.log"));
    const std::string log = ReadWholeFile(dir.file("tarno.log"));
    EXPECT_NE(out.find(c.outcome), std::string::npos) << out << log;
    EXPECT_EQ(out.find("no customer"), std::string::npos) << out;
    EXPECT_EQ(out.find("no invoice"), std::string::npos) << out;
    if (!c.attachments) {
      // Nothing went out without its PDF, and no mail was left behind.
      EXPECT_TRUE(smtpLog.Messages().empty());
      EXPECT_EQ(out.find("mail "), std::string::npos) << out;
      EXPECT_NE(CommandOutput("pdftotext '" + dir.file("tmp/Invoice 1.pdf") + "' -").find("Shackle"),
                std::string::npos);
      continue;
    }
    ASSERT_EQ(smtpLog.Messages().size(), 1u) << out << log;
    EXPECT_NE(out.find("mail 1 Invoice 1"), std::string::npos) << out;
    bool rcpt = false;
    for (const std::string& command : smtpLog.Commands()) rcpt = rcpt || command == "RCPT TO:<buyer@example.test>";
    EXPECT_TRUE(rcpt);
    const std::string message = smtpLog.Messages()[0];
    EXPECT_NE(message.find("Subject: Invoice 1"), std::string::npos) << message;
    const std::string pdf = dir.file("received.pdf");
    ASSERT_TRUE(mailpeer::save_attachment(message, "Invoice 1.pdf", pdf)) << message << log;
    const std::string text = CommandOutput("pdftotext -layout '" + pdf + "' -");
    for (const char* shown : {"Harbour Supplies", "Rope, 40 m", "37.50", "Shackle", "8.00", "45.50"})
      EXPECT_NE(text.find(shown), std::string::npos) << shown << "\n" << text;
  }
}

}  // namespace
