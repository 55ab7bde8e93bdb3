// A test of the starter application on the desktop: the real binary on a
// private X display (Xvfb) and a copy of the starter application in the
// test's folder, with the steps a person takes: start the program (with or
// without a print server), find one of its windows, type and press keys
// into it, click in it, and read the PDF the last print made.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "amac/xvfbdisplay.h"
#include "testenv.h"

// Writes a seed script into the scripts of a copy of the starter
// application at work, beside the routine the seeds call first,
// StarterCompanyOne, which makes company 1 ("My company") when the folder
// has no company yet (a seed declares it EXTERNAL UPDATING PROCEDURE).
inline void WriteStarterSeed(const std::string& work, const std::string& file, const std::string& text) {
  WriteFile(work + "/qsl/zcompanyone.qsl", R"(GLOBAL UPDATING PROCEDURE StarterCompanyOne()
BEGIN
  RECORD CompaniesBlock cb;
  ROW CompaniesBlock cr;
  BLOCKLOAD(cb);
  IF MATROWCNT(cb) = 0 BEGIN
    cr.CompCode = "1";
    cr.CompName = "My company";
    cr.ShortName = "1";
    MATROWPUT(cb, 0, cr);
    BLOCKSTORE(cb);
  END;
END;
)");
  WriteFile(work + "/qsl/" + file, text);
}

class StarterDesktop : public testing::Test {
 protected:
  explicit StarterDesktop(const char* screen = "1024x768x24") : screen_(screen) {}
  void SetUp() override {
    if (!x_.StartForTest(screen_)) return;
    work_ = dir_.file("work");
    CopyStarterApplication(work_);
  }
  std::string Log() const { return ReadWholeFile(work_ + "/tarno.log"); }
  // A seed script in the folder's scripts (WriteStarterSeed).
  void WriteSeed(const std::string& file, const std::string& text) const { WriteStarterSeed(work_, file, text); }
  // Starts the program on the folder.
  TarnoProcess* Start() {
    tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, x_.Env(dir_.path()));
    return tarno_.get();
  }
  // Starts the program on the folder with no print server, so that the
  // system lists no printer and a print goes to a PDF in "prints/".
  TarnoProcess* StartWithoutPrinter() {
    std::vector<std::string> env = x_.Env(dir_.path());
    env.push_back("CUPS_SERVER=" + dir_.file("no-cups"));
    tarno_ = std::make_unique<TarnoProcess>(work_, std::vector<std::string>{"--workdir", work_}, env);
    return tarno_.get();
  }
  // The window of the program whose name matches, "" when none came (a
  // start on a loaded machine may take a minute).
  std::string Window(const std::string& pattern) { return x_.Window(tarno_->Pid(), pattern, 90); }
  // Keys typed into the window (focused first).
  void Keys(const std::string& window, const std::string& keys) {
    x_.Xdo("windowfocus --sync " + window + " key --delay 40 " + keys);
  }
  // Text typed into the window (focused first).
  void Type(const std::string& window, const std::string& text) {
    x_.Xdo("windowfocus --sync " + window + " type --delay 40 '" + text + "'");
  }
  // A click at x, y of the window (raised and focused first).
  void Click(const std::string& window, int x, int y) {
    x_.Xdo("windowraise " + window + " windowfocus --sync " + window + " mousemove --window " + window + " " +
           std::to_string(x) + " " + std::to_string(y) + " click 1");
  }
  // The text of the PDF the last print made (pdftotext's layout, blanks
  // run together), once the log names it; "" when none came.
  std::string PrintedText() {
    if (!tarno_->WaitForText(work_ + "/tarno.log", "the pages went to prints/", 60000)) return std::string();
    const std::string log = Log();
    const size_t from = log.find("prints/", log.rfind("the pages went to "));
    const std::string file = work_ + "/" + log.substr(from, log.find_first_of("\r\n", from) - from);
    static const std::regex blanks(" +");
    return std::regex_replace(CommandOutput("pdftotext -layout '" + file + "' -"), blanks, " ");
  }

  const char* screen_;
  XvfbDisplay x_;
  TempFolder dir_;
  std::string work_;
  std::unique_ptr<TarnoProcess> tarno_;
};
