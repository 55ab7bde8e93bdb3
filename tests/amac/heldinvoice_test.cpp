// Two desktop clients of one server on loopback, through the real binary
// on a private X display (Xvfb) with the starter application: while the
// first changes a row of an invoice, the second types into the same row
// of the same invoice, is asked whether to unlock the record the first
// holds and answers No: it keeps running with the invoice unchanged. The
// question took the focus from the row's cell, the table closed the cell
// and its deletion ran while the key was still being handled, which
// stopped the second client.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace heldinvoice_test {

// Company 1 with a customer, an item and invoice 1 of one row.
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedHeldInvoice()
BEGIN
  RECORD CUVc cu;
  RECORD INVc it;
  RECORD IVVc iv;
  ROW IVVc ivr;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(cu);
    cu.Code = "C1";
    cu.Name = "Harbour Supplies";
    RECORDINSERT(cu, false);
    RECORDNEW(it);
    it.Code = "IT1";
    it.Name = "Mooring rope";
    it.UPrice1 = 12.5;
    RECORDINSERT(it, false);
    RECORDNEW(iv);
    iv.SerNr = 1;
    iv.InvDate = CURRENTDATE;
    iv.CustCode = "C1";
    iv.Addr0 = "Harbour Supplies";
    ivr.ArtCode = "IT1";
    ivr.Spec = "Mooring rope";
    ivr.Quant = 4;
    ivr.Price = 12.5;
    MATROWPUT(iv, 0, ivr);
    RECORDINSERT(iv, false);
    LogTextToFile("seed.log", "seeded");
  END;
END;
GLOBAL PROCEDURE ReadHeldInvoice()
BEGIN
  RECORD IVVc iv;
  ROW IVVc ivr;
  IF SETCOMPANY(1, false) BEGIN
    iv.SerNr = 1;
    IF READFIRSTMAIN(iv, 1, true) BEGIN
      MATROWGET(iv, 0, ivr);
      LogTextToFile("read.log", "quantity " & ivr.Quant & " total " & iv.Sum4);
    END;
  END;
END;
)";

class HeldInvoice : public StarterDesktop {
 protected:
  HeldInvoice() : StarterDesktop("1280x900x24") {}
  // A client of the server in a data folder of its own, logged in as the
  // user.
  std::unique_ptr<TarnoProcess> Client(const std::string& folder, const std::string& user, int port) {
    CopyStarterApplication(folder);
    return std::make_unique<TarnoProcess>(
        folder,
        std::vector<std::string>{"--workdir", folder, "--secrets-file=" + dir_.file("secrets"), "--autoserver",
                                 "127.0.0.1", "--autoport", std::to_string(port), "--autouser", user},
        x_.Env(dir_.path()));
  }
  // The client's invoice 1, opened from its invoices list; "" when it did
  // not come.
  std::string OpenInvoice(const TarnoProcess& client) {
    const std::string master = x_.Window(client.Pid(), ": Tarno$", 90);
    if (master.empty()) return "";
    Keys(master, "F3");
    const std::string list = x_.Window(client.Pid(), "Invoices: ", 90);
    if (list.empty()) return "";
    x_.Xdo("windowraise " + list + " mousemove --window " + list + " 100 73 click --repeat 2 --delay 80 1");
    return x_.Window(client.Pid(), "Invoice: Unchanged$", 90);
  }
  // A click into the first row's quantity, a new quantity typed over it.
  void TypeQuantity(const std::string& invoice, const std::string& quantity) {
    Click(invoice, 375, 201);
    Keys(invoice, "ctrl+a");
    Type(invoice, quantity);
  }
};

TEST_F(HeldInvoice, TheSecondClientAskedAboutTheFirstOnesLockKeepsRunning) {
  if (HasFatalFailure() || IsSkipped()) return;
  TempFolder server_dir;
  const std::string shop = server_dir.path();
  CopyStarterApplication(shop);
  WriteStarterSeed(shop, "zheld.qsl", kSeed);
  const RunResult seeded = procfix::RunRoutine(shop, "SeedHeldInvoice", {}, {"--noemail"});
  ASSERT_EQ(seeded.status, 0) << seeded.err << ReadWholeFile(shop + "/tarno.log");
  WriteFile(shop + "/password", "Change-Me-1");
  ASSERT_EQ(chmod((shop + "/password").c_str(), 0600), 0);
  for (const char* user : {"admin", "clerk"}) {
    const RunResult made = procfix::RunRoutine(shop, "MakeUser", {user, "password"}, {"--noemail"});
    ASSERT_EQ(made.status, 0) << made.err << ReadWholeFile(shop + "/tarno.log");
  }
  WriteFile(dir_.file("secrets"), "autopassword=Change-Me-1\n");
  ASSERT_EQ(chmod(dir_.file("secrets").c_str(), 0600), 0);
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(server_dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", shop, "--server", "--noemail", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_TRUE(server.listening) << server.failures;

  // The first client changes the quantity: the invoice is its, locked.
  std::unique_ptr<TarnoProcess> first = Client(dir_.file("first"), "admin", port);
  const std::string held = OpenInvoice(*first);
  ASSERT_FALSE(held.empty()) << first->Err() << ReadWholeFile(dir_.file("first") + "/tarno.log");
  TypeQuantity(held, "5");
  ASSERT_FALSE(x_.Window(first->Pid(), "Invoice: Changed$", 90).empty())
      << ReadWholeFile(dir_.file("first") + "/tarno.log");

  // The second types into the same cell and is asked; No keeps the
  // first one's lock and the invoice as stored.
  std::unique_ptr<TarnoProcess> second = Client(dir_.file("second"), "clerk", port);
  const std::string shown = OpenInvoice(*second);
  ASSERT_FALSE(shown.empty()) << second->Err() << ReadWholeFile(dir_.file("second") + "/tarno.log");
  TypeQuantity(shown, "9");
  const std::string question = x_.Window(second->Pid(), "^Tarno$", 90);
  ASSERT_FALSE(question.empty()) << ReadWholeFile(dir_.file("second") + "/tarno.log");
  EXPECT_TRUE(second->WaitForText(dir_.file("second") + "/tarno.log", "The record is locked by admin", 60000));
  x_.Xdo("windowfocus --sync " + question + " key n");
  ASSERT_TRUE(x_.WaitGone(second->Pid(), "^Tarno$", 60)) << ReadWholeFile(dir_.file("second") + "/tarno.log");
  EXPECT_FALSE(x_.Window(second->Pid(), "Invoice: Unchanged$", 30).empty()) << second->Err();
  EXPECT_TRUE(second->Running()) << "the second client stopped: " << second->Err();
  EXPECT_TRUE(first->Running()) << first->Err();

  // The first client's OK stores its quantity.
  Keys(held, "Tab shift+Return");
  EXPECT_FALSE(x_.Window(first->Pid(), "Invoice: Unchanged$", 90).empty())
      << ReadWholeFile(dir_.file("first") + "/tarno.log");
  EXPECT_EQ(first->Stop(SIGTERM), 0) << first->Err();
  EXPECT_EQ(second->Stop(SIGTERM), 0) << second->Err();
  EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Err();
  const RunResult read = procfix::RunRoutine(shop, "ReadHeldInvoice", {}, {"--noemail"});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(procfix::LoggedTexts(shop + "/read.log"), "quantity 5.00 total 62.50\n");
}

}  // namespace heldinvoice_test
