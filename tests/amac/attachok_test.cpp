// OK in a mail's attachments window as a person gives it, through the real
// binary on a private X display (Xvfb) with the starter application: with
// the file's row selected, Return opens it, handed to the desktop once; a
// desktop that has no program for the file's type makes the program say
// so. With no row to choose (an empty list), Return asks for a file and
// attaches the one chosen, which then opens from its row. The desktop's opener is a
// stand-in on PATH that notes what it was given and answers as xdg-open
// does when no program takes the file (exit 3).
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

// The company and mail 7, with the file attached when attach is "yes".
constexpr char kSeed[] = R"(EXTERNAL UPDATING PROCEDURE StarterCompanyOne();
GLOBAL UPDATING PROCEDURE SeedAttachedMail(STRING attach)
BEGIN
  RECORD MailVc m;
  StarterCompanyOne;
  IF SETCOMPANY(1, false) BEGIN
    RECORDNEW(m);
    m.SerNr = 7;
    m.Header = "Re: Invoice 5";
    IF RECORDINSERT(m, false) BEGIN
      IF attach <> "yes" BEGIN
        LogTextToFile("seed.log", "seeded");
      END ELSE BEGIN
        IF RECORDLINKFILE("Invoice 5.pdf", 0, m, 1) BEGIN
          LogTextToFile("seed.log", "seeded");
        END;
      END;
    END;
  END;
END;
)";

class AttachOk : public testing::Test {
 protected:
  // The mail, its file attached or not, and the program started with the
  // stand-in opener, which exits with code.
  void Start(bool attached, int code) {
    if (!x_.StartForTest("1024x768x24")) return;
    work_ = dir_.file("work");
    CopyStarterApplication(work_);
    WriteFile(work_ + "/Invoice 5.pdf", "%PDF-1.4\n%%EOF\n");
    WriteStarterSeed(work_, "zattached.qsl", kSeed);
    const RunResult seeded = procfix::RunRoutine(work_, "SeedAttachedMail", {attached ? "yes" : "no"});
    ASSERT_EQ(seeded.status, 0) << seeded.err << Log();
    ASSERT_EQ(procfix::LoggedTexts(work_ + "/seed.log"), "seeded\n") << Log();
    const std::string bin = dir_.file("bin");
    ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
    WriteFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + dir_.file("opened.txt") + "'\nexit " +
                                     std::to_string(code) + "\n");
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
  void Keys(const std::string& window, const std::string& keys) {
    x_.Xdo("windowfocus --sync " + window + " key --delay 40 " + keys);
  }
  // The mail's attachments window, reached as a person does: the mails
  // list (F6), the mail, its attachment icon on the tool bar.
  std::string Attachments() {
    const std::string master = Window(": Tarno$");
    if (master.empty()) return "";
    Keys(master, "F6");
    const std::string list = Window("Mails: Browse$");
    if (list.empty()) return "";
    Click(list, 200, 113, 2);
    const std::string mail = Window("Mail: Unchanged$");
    if (mail.empty()) return "";
    Click(mail, 540, 38);
    return Window("Attachments$");
  }
  // Whether the list's first row shows text (dark pixels where the test
  // clicks it), waited for at most a minute.
  bool RowShown(const std::string& window) {
    for (int tries = 0; tries < 1200; tries++) {
      const WindowPixels p = ReadWindowPixels(x_.Name(), window);
      for (int y = 58; y < 73 && y < p.height; y++)
        for (int x = 20; x < 300 && x < p.width; x++) {
          const uint8_t* px = &p.rgb[(size_t(y) * size_t(p.width) + size_t(x)) * 3];
          if (px[0] < 100 && px[1] < 100 && px[2] < 100) return true;
        }
      usleep(50000);
    }
    return false;
  }
  // The lines the opener was given, once there are n (at most a minute).
  std::string Opened(size_t n) {
    const std::string path = dir_.file("opened.txt");
    auto lines = [&] {
      const std::string text = ReadWholeFile(path);
      return size_t(std::count(text.begin(), text.end(), '\n'));
    };
    for (int tries = 0; tries < 1200 && lines() < n; tries++) usleep(50000);
    return ReadWholeFile(path);
  }

  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
};

TEST_F(AttachOk, ReturnOpensTheSelectedFileOnceAndAFileNoProgramOpensIsTold) {
  Start(true, 3);
  if (!tarno_) return;
  const std::string attachments = Attachments();
  ASSERT_FALSE(attachments.empty()) << (tarno_ ? tarno_->Err() : "") << Log();
  Click(attachments, 55, 65);
  Keys(attachments, "Return");
  const std::string url = "file://" + work_ + "/tmp/Invoice%205.pdf\n";
  EXPECT_EQ(Opened(1), url) << Log();
  const std::string alert = Window("^Tarno$");
  ASSERT_FALSE(alert.empty()) << Log();
  EXPECT_NE(Log().find("No program on this computer opens the file Invoice 5.pdf"), std::string::npos) << Log();
  ASSERT_TRUE(x_.Answer(tarno_->Pid(), alert, "^Tarno$")) << Log();
  // Handed over once, not once more after the copy.
  EXPECT_EQ(ReadWholeFile(dir_.file("opened.txt")), url);
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

// An empty list has no row to choose: Return asks for the file.
TEST_F(AttachOk, ReturnWithNoRowSelectedAttachesTheFileChosen) {
  Start(false, 0);
  if (!tarno_) return;
  const std::string terms = dir_.file("terms.txt");
  WriteFile(terms, "the terms\n");
  const std::string attachments = Attachments();
  ASSERT_FALSE(attachments.empty()) << (tarno_ ? tarno_->Err() : "") << Log();
  Keys(attachments, "Return");
  // The open-file dialog: its name field has the focus.
  const std::string dialog = Window("^Open");
  ASSERT_FALSE(dialog.empty()) << Log();
  x_.Xdo("windowfocus --sync " + dialog + " type --delay 20 '" + terms + "'");
  // Return until the dialog is gone: a key that comes before it takes keys
  // is lost, and while it stays over the list its own text reads as the
  // list's row (the test then clicked where no row was yet, and Return
  // asked for a file again).
  ASSERT_TRUE(x_.Answer(tarno_->Pid(), dialog, "^Open")) << Log();
  // The new row, once the list shows it, opens the file chosen.
  EXPECT_TRUE(RowShown(attachments)) << Log();
  Click(attachments, 55, 65);
  Keys(attachments, "Return");
  const std::string opened = Opened(1);
  EXPECT_NE(opened.find("terms.txt"), std::string::npos) << opened << Log();
  EXPECT_EQ(tarno_->Stop(SIGTERM), 0) << tarno_->Err();
}

}  // namespace
