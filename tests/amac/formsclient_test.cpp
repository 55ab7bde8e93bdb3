// A form opened at a desktop client of a server: the layout window paints
// its objects in their text styles, which the client reads from the server
// while it paints. A wait for that reply that let the window's events in
// painted the window again inside its own painting and stopped the program.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "amain/net/netfixture.h"
#include "procfixture.h"
#include "testenv.h"

namespace formsclient_test {

class FormsAtAClient : public StarterDesktop {
 protected:
  FormsAtAClient() : StarterDesktop("1280x900x24") {}
};

TEST_F(FormsAtAClient, TheInvoicesFormOpensInItsLayoutWindow) {
  if (HasFatalFailure() || IsSkipped()) return;
  TempFolder server_dir;
  const std::string shop = server_dir.path();
  CopyStarterApplication(shop);
  WriteFile(shop + "/password", "Change-Me-1");
  ASSERT_EQ(chmod((shop + "/password").c_str(), 0600), 0);
  const RunResult made = procfix::RunRoutine(shop, "MakeUser", {"admin", "password"}, {"--noemail"});
  ASSERT_EQ(made.status, 0) << made.err << ReadWholeFile(shop + "/tarno.log");
  WriteFile(dir_.file("secrets"), "autopassword=Change-Me-1\n");
  ASSERT_EQ(chmod(dir_.file("secrets").c_str(), 0600), 0);
  int port = nettest::free_port();
  procfix::ListeningProcess server = procfix::StartListening(server_dir, &port, [&](int p) {
    return std::vector<std::string>{"--workdir", shop, "--server", "--noemail", "--port", std::to_string(p),
                                    "--disable-qobcheck", "--allow-legacy-login"};
  });
  ASSERT_TRUE(server.listening) << server.failures;

  tarno_ = std::make_unique<TarnoProcess>(
      work_,
      std::vector<std::string>{"--workdir", work_, "--secrets-file=" + dir_.file("secrets"), "--autoserver",
                               "127.0.0.1", "--autoport", std::to_string(port), "--autouser", "admin"},
      x_.Env(dir_.path()));
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  Click(master, 370, 159);  // Forms, in the second column
  const std::string forms = Window("Forms: Browse$");
  ASSERT_FALSE(forms.empty()) << Log();
  // The starter's form "Invoice", stored at the server as Forms opened.
  x_.Xdo("windowraise " + forms + " windowfocus --sync " + forms + " mousemove --window " + forms +
         " 30 113 click --repeat 2 --delay 80 1");
  const std::string layout = Window("Form: Unchanged$");
  EXPECT_FALSE(layout.empty()) << "no layout window: " << tarno_->Err() << Log();
  EXPECT_TRUE(tarno_->Running()) << "the client stopped painting the form: " << tarno_->Err();
}

}  // namespace formsclient_test
