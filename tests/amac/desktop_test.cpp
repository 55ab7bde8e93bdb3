// Web links, mail hand-over, outside files, the platform's missing
// operations and the small system services, without a display.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "base/hstring.h"
#include "base/m4datetypes.h"
#include "testenv.h"
#include "platform/osdesktop.h"
#include "platform/osdialogs.h"
#include "platform/osmainthread.h"
#include "platform/ossystem.h"

namespace {

std::vector<std::string> g_opened;
bool record_open(const std::string& target) {
  g_opened.push_back(target);
  return true;
}

TEST(OpenURL, OnlyWebAndMailLinksOpenAndLongOnesAreRefusedWhole) {
  OSSetURLOpener(record_open);
  g_opened.clear();
  LogCapture log;
  struct Case {
    const char* address;
    const char* suffix;
    bool opens;
  } cases[] = {
      {"https://example.org/help", "?page=3", true},
      {"HTTP://example.org", nullptr, true},
      {"mailto:someone@example.org", nullptr, true},
      {"file:///etc/passwd", nullptr, false},
      {"javascript:alert(1)", nullptr, false},
      {"/usr/bin/xterm", nullptr, false},
      {"smb://host/share", nullptr, false},
      {"http:example.org", nullptr, false},
      {"https://example.org/\nX", nullptr, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(OpenURL(c.address, 0, c.suffix), c.opens);
  }
  EXPECT_EQ(g_opened, (std::vector<std::string>{"https://example.org/help?page=3", "HTTP://example.org",
                                                "mailto:someone@example.org"}));
  // 767 bytes with the suffix open; one more is refused, never cut.
  g_opened.clear();
  const std::string base = "https://example.org/";
  EXPECT_TRUE(OpenURL(base.c_str(), 0, std::string(767 - base.size(), 'a').c_str()));
  EXPECT_FALSE(OpenURL(base.c_str(), 0, std::string(768 - base.size(), 'a').c_str()));
  ASSERT_EQ(g_opened.size(), 1u);
  EXPECT_EQ(g_opened[0].size(), 767u);
  EXPECT_EQ(log.count("was not opened"), 7);
  OSSetURLOpener(nullptr);
}

TEST(MailHandOver, EachTextIsAnArgumentAndTheAttachmentMustBeAReadableFile) {
  TempFolder dir;
  const std::string file = dir.file("invoice.pdf");
  std::ofstream(file) << "%PDF";
  EXPECT_EQ(MailCommand("a@example.org", file.c_str(), "Invoice \"42\"; rm -rf ~", "Hi $USER"),
            (std::vector<std::string>{"xdg-email", "--subject", "Invoice \"42\"; rm -rf ~", "--body", "Hi $USER",
                                      "--attach", file, "--", "a@example.org"}));
  LogCapture log;
  // A folder and a missing file are left out.
  EXPECT_EQ(MailCommand("--help", dir.path().c_str(), "", ""),
            (std::vector<std::string>{"xdg-email", "--", "--help"}));
  EXPECT_EQ(MailCommand("b@example.org", dir.file("gone").c_str(), "S", ""),
            (std::vector<std::string>{"xdg-email", "--subject", "S", "--", "b@example.org"}));
  EXPECT_EQ(log.count("not a readable file"), 2);
}

TEST(OpenFile, CorruptUtf8IsReplacedAndFoldersAreNotOpened) {
  OSSetURLOpener(record_open);
  g_opened.clear();
  TempFolder dir;
  const std::string file = dir.file("report.txt");
  std::ofstream(file) << "x";
  LogCapture log;
  OpenFile(file.c_str());
  OpenFile(dir.path().c_str());
  OpenFile((dir.path() + "/\xff\xfe.txt").c_str());
  EXPECT_EQ(g_opened, (std::vector<std::string>{file}));
  EXPECT_EQ(log.count("*** corrupt utf-8 data ***"), 1);
  OSSetURLOpener(nullptr);
}

// A file that does not open is told to the person: the desktop's opener
// found no program for its type (exit 3), failed otherwise, or refused it,
// or the file is not there. The opener gets the file's address, blanks and
// "#" escaped; an opener that took the file tells nothing.
TEST(OpenFile, AFileThatDoesNotOpenIsTold) {
  TempFolder dir;
  const std::string file = dir.file("Invoice 5#a.pdf");
  std::ofstream(file) << "%PDF";
  EXPECT_EQ(FileURL(file), "file://" + dir.path() + "/Invoice%205%23a.pdf");
  const char* path = std::getenv("PATH");
  const std::string savedPath = path ? path : "/usr/bin:/bin";
  ASSERT_EQ(setenv("PATH", (dir.path() + ":" + savedPath).c_str(), 1), 0);
  struct Case {
    const char* name;
    int exit;  // of the stand-in opener; -1: the file is missing
    const char* told;
  } cases[] = {{"none for the type", 3, "No program on this computer opens the file Invoice 5#a.pdf"},
               {"opener failed", 4, "The file could not be opened: Invoice 5#a.pdf"},
               {"missing", -1, "The file could not be opened: gone.pdf"},
               {"opened", 0, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string noted = dir.file("noted.txt");
    std::remove(noted.c_str());
    std::ofstream(dir.file("xdg-open")) << "#!/bin/sh\nprintf '%s\\n' \"$1\" > '" << noted << "'\nexit "
                                        << (c.exit < 0 ? 0 : c.exit) << "\n";
    ASSERT_EQ(chmod(dir.file("xdg-open").c_str(), 0755), 0);
    LogCapture log;
    OpenFile(c.exit < 0 ? dir.file("gone.pdf").c_str() : file.c_str());
    if (c.exit >= 0) {
      // The opener ran and was given the address.
      for (int i = 0; i < 600 && ReadWholeFile(noted).empty(); i++) usleep(50000);
      EXPECT_EQ(ReadWholeFile(noted), FileURL(file) + "\n");
    }
    if (!c.told) {
      OSRunMainThreadCalls();
      EXPECT_EQ(log.count("open"), 0);
      continue;
    }
    // The thread waiting for the opener hands the text to the main thread.
    for (int i = 0; i < 600 && log.count(c.told) == 0; i++) {
      if (!OSRunMainThreadCalls()) usleep(50000);
    }
    EXPECT_EQ(log.count(c.told), 1);
  }
  ASSERT_EQ(setenv("PATH", savedPath.c_str(), 1), 0);

  // An opener of the desktop shell that refuses the file is told as well.
  OSSetURLOpener([](const std::string&) { return false; });
  LogCapture log;
  OpenFile(file.c_str());
  OSRunMainThreadCalls();
  EXPECT_EQ(log.count("No program on this computer opens the file Invoice 5#a.pdf"), 1);
  OSSetURLOpener(nullptr);
}

TEST(MissingOperations, AreLoggedAndShownAsSystemErrorsAndAnswerFixedValues) {
  LogCapture log;
  OSRecordSound();
  EXPECT_EQ(OSM4YesNo(nullptr), 1);
  EXPECT_EQ(M4TrackMenu(0, 0, 10, 10, nullptr), -1);
  EXPECT_EQ(DoKeyDowns(), 1);
  // Each text once in the log: the alert does not repeat the line just logged.
  EXPECT_EQ(log.count("Missing Stub: OSRecordSound"), 1);
  EXPECT_EQ(log.count("Missing Stub: OSM4YesNo"), 1);
  EXPECT_EQ(log.count("Missing Stub: M4TrackMenu"), 1);
  EXPECT_EQ(log.count("Missing Stub: DoKeyDowns"), 1);
  EXPECT_EQ(OSSkypeApiReady(), 0);
}

TEST(SystemServices, NamesConversionsAndDates) {
  char name[64] = "";
  OSOperatingSystem(name, sizeof name);
  EXPECT_EQ(std::string(name).rfind("Linux ", 0), 0u);
  EXPECT_EQ(OSVersionNumber(), 0x0A0F00u);

  LogCapture log;
  EXPECT_EQ(getnsstrc("G\xc3\xb6teborg"), "G\xc3\xb6teborg");
  EXPECT_EQ(getnsstrc("bad \xc3("), "*** corrupt utf-8 data ***");
  EXPECT_EQ(getcfstrc("\xed\xa0\x80"), "*** corrupt utf-8 data ***");  // a surrogate
  EXPECT_EQ(log.count("*** corrupt utf-8 data ***"), 2);

  // 300 bytes of two-byte characters: at most 254 bytes, never half a one.
  std::string text;
  for (int i = 0; i < 150; i++) text += "\xc3\xa5";
  unsigned char p[256];
  CFStrToPStr(&text, p);
  EXPECT_EQ(p[0], 254);
  CFStrToPStr(nullptr, p);
  EXPECT_EQ(p[0], 0);

  m4date date{15, 12, 2026, 0};
  M4TimeRec time{13, 45, 30, 0};
  m4date back{};
  M4TimeRec backTime{};
  NSDateToM4Date(M4DateToNSDate(date, &time), &back, &backTime);
  EXPECT_EQ(back.day, 15);
  EXPECT_EQ(back.month, 12);
  EXPECT_EQ(back.year, 2026);
  EXPECT_EQ(backTime.hour, 13);
  EXPECT_EQ(backTime.minute, 45);
  EXPECT_EQ(backTime.second, 30);
  EXPECT_GT(LocalFreeDiskSpace(), 0);
}

}  // namespace
