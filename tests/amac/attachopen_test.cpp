// A mail's attached file opened as a person does it, through the real
// binary on a private X display (Xvfb) with the starter application: the
// mail window's attachment icon opens the mail's attachments window, which
// lists the file; a double click on its row copies the file into "tmp/"
// whole and hands the desktop the file (a stand-in opener on PATH
// notes what it was given). The file's name has a blank, as an invoice's
// PDF has ("Invoice 5.pdf").
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "amac/starterdesktop.h"
#include "amac/xvfbdisplay.h"
#include "procfixture.h"
#include "testenv.h"

namespace {

// The company and mail 7 with the file attached.
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedAttachedMail()
BEGIN
  RECORD MailVc m;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(m);
    m.SerNr = 7;
    m.Header = "Re: Invoice 5";
    IF RECORDINSERT(m, false) BEGIN
      IF RECORDLINKFILE("Invoice 5.pdf", 0, m, 1) BEGIN
        LogTextToFile("seed.log", "seeded");
      END;
    END;
  END;
END;
)";

// Bytes of every value, so that a copy cut short or translated shows.
std::string FileBytes() {
  std::string bytes = "%PDF-1.4\n";
  for (int i = 0; i < 20000; i++) bytes += char(i % 256);
  return bytes + "\n%%EOF\n";
}

class AttachOpen : public testing::Test {
 protected:
  void SetUp() override {
    if (!x_.StartForTest("1024x768x24")) return;
    work_ = dir_.file("work");
    CopyStarterApplication(work_);
    WriteFile(work_ + "/Invoice 5.pdf", FileBytes());
    WriteStarterSeed(work_, "zattached.qsl", kSeed);
    const RunResult seeded = procfix::RunRoutine(work_, "SeedAttachedMail");
    ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
    ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "seeded\n") << Log();
    // The desktop's opener: notes the argument it was given.
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir_.file("opened.txt") + "'\n");
    ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
    std::vector<std::string> env = x_.Env(dir_.path());
    const char* path = std::getenv("PATH");
    env.push_back("PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin"));
    tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, env);
  }
  std::string Log() const { return ReadWholeFile(work_ + "/tarno.log"); }
  std::string Window(const std::string& pattern) { return x_.Window(tarno_->Pid(), pattern, 90); }
  void Click(const std::string& window, int x, int y, int clicks = 1) {
    x_.Xdo("windowraise " + window + " mousemove --window " + window + " " + std::to_string(x) + " " +
           std::to_string(y) + " click --repeat " + std::to_string(clicks) + " --delay 80 1");
  }
  // What the opener was given, once it was run (at most a minute).
  std::string Opened() {
    const std::string path = dir_.file("opened.txt");
    for (int tries = 0; tries < 1200 && ReadWholeFile(path).empty(); tries++) usleep(50000);
    return ReadWholeFile(path);
  }

  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
};

TEST_F(AttachOpen, TheMailsIconListsItsFileAndADoubleClickOpensItWhole) {
  const std::string master = Window(": Tarno$");
  ASSERT_FALSE(master.empty()) << tarno_->Err() << Log();
  x_.Xdo("windowfocus --sync " + master + " key F6");
  const std::string list = Window("Mails: Browse$");
  ASSERT_FALSE(list.empty()) << Log();
  Click(list, 200, 113, 2);
  const std::string mail = Window("Mail: Unchanged$");
  ASSERT_FALSE(mail.empty()) << Log();

  // The attachment icon: the paper clip at the right end of the tool bar.
  Click(mail, 540, 38);
  const std::string attachments = Window("Attachments$");
  ASSERT_FALSE(attachments.empty()) << Log();

  Click(attachments, 55, 65, 2);
  const std::string local = work_ + "/tmp/Invoice 5.pdf";
  // The desktop is given the file as an address of a local file.
  EXPECT_EQ(Opened(), "file://" + work_ + "/tmp/Invoice%205.pdf\n") << Log();
  EXPECT_EQ(ReadWholeFile(local), FileBytes());
  EXPECT_NE(Log().find("Downloaded file ready: tmp/Invoice 5.pdf"), std::string::npos) << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

}  // namespace
