// Log lines: their exact form, thresholds, named logs, worker threads and
// the up-time record.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>

#include <cstring>
#include <ctime>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4fatal.h"
#include "base/m4thread.h"
#include "files/f4log.h"
#include "startup/m4global.h"
#include "testenv.h"
#include "platform/osthread.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// Sends the default log to a fresh folder and sets the threshold for the
// test's length.
class LogToFolder {
 public:
  explicit LogToFolder(int verbosity = 3) {
    std::memcpy(savedName_, ggp->defaultLogName, sizeof savedName_);
    savedVerbosity_ = ggp->verbosity;
    std::string path = dir_.file("test.log");
    ggp->defaultLogName[0] = static_cast<unsigned char>(path.size());
    std::memcpy(ggp->defaultLogName + 1, path.data(), path.size());
    ggp->verbosity = verbosity;
  }
  ~LogToFolder() {
    std::memcpy(ggp->defaultLogName, savedName_, sizeof savedName_);
    ggp->verbosity = savedVerbosity_;
  }
  std::vector<std::string> lines() const { return Lines(ReadWholeFile(dir_.file("test.log"))); }
  const TempFolder& dir() const { return dir_; }

 private:
  TempFolder dir_;
  unsigned char savedName_[256];
  int savedVerbosity_;
};

const std::regex kStamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d )");

}  // namespace

TEST(LogLines, MainThreadLineIsStampAndTextOnly) {
  LogToFolder log;
  LogCText("plain text", kVerbSilent, nullptr);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].size(), 20u + 10u) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[0].substr(0, 20), kStamp)) << lines[0];
  EXPECT_EQ(lines[0].substr(20), "plain text");
}

TEST(LogLines, SystemLinesAndNamedFilesCarryTheSystemSign) {
  LogToFolder log;
  const unsigned char text[] = "\x05hello";
  LogTextSystem(0, text, kVerbSilent);
  std::string named = log.dir().file("named.log");
  hstring body;
  body.copyc("to a file");
  LogTextToFile(body, named.c_str());
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].substr(20), "SYSTEM hello");
  std::vector<std::string> other = Lines(ReadWholeFile(named));
  ASSERT_EQ(other.size(), 1u);
  EXPECT_EQ(other[0].substr(20), "SYSTEM to a file");
}

TEST(LogLines, ThresholdDecidesWhatIsWritten) {
  LogToFolder log;  // the default threshold 3
  LogCText("level two", kVerbVerbose, nullptr);
  LogCText("level three", kVerbSilent, nullptr);
  std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(20), "level three");
}

TEST(LogLines, MessageNumberWithoutLanguageTablesIsWrittenAsNumber) {
  ASSERT_EQ(ggp->mainLangStruct, nullptr);
  LogToFolder log;
  hstring text;
  text.copyc("after the number");
  LogText(12, text, kVerbSilent, nullptr);
  // A message with a built-in English text is written as that text.
  LogText(1378, text, kVerbSilent, nullptr);
  EXPECT_EQ(log.lines().at(0).substr(20), "12 after the number");
  EXPECT_EQ(log.lines().at(1).substr(20), "Database problem: after the number");
}

// No text can end its line: control characters are escaped, and a long
// text is cut with a note of what was left out.
TEST(LogLines, ControlCharactersAreEscapedAndLongTextsCut) {
  struct Case {
    std::string text;
    std::string logged;
  };
  const Case cases[] = {
      {"a\r\n2026-01-01 00:00:00 SYSTEM forged", "a\\r\\n2026-01-01 00:00:00 SYSTEM forged"},
      {std::string("tab\there\0nul\x1b[2J\x7f", 17), "tab\\there\\x00nul\\x1B[2J\\x7F"},
      {"caf\xC3\xA9 back\\slash", "caf\xC3\xA9 back\\slash"},
      {std::string(9000, 'y'), std::string(8192, 'y') + " [808 more bytes left out]"},
      {std::string(8191, 'y') + "\xC3\xA9z", std::string(8191, 'y') + " [3 more bytes left out]"},
      // An escape begun below the cap is written whole.
      {std::string(8190, 'y') + "\x01\x02", std::string(8190, 'y') + "\\x01 [1 more bytes left out]"},
  };
  for (const Case& c : cases) {
    LogToFolder log;
    hstring text;
    text.copy_data(c.text.data(), int(c.text.size()));
    LogText(text, kVerbSilent, nullptr);
    std::vector<std::string> lines = log.lines();
    ASSERT_EQ(lines.size(), 1u) << c.logged;
    EXPECT_EQ(lines[0].substr(20), c.logged);
  }
}

// The stamp is the local date and time of the call, in the zone in force.
TEST(LogLines, StampIsTheLocalTimeOfTheLine) {
  const char* saved = getenv("TZ");
  const std::string old = saved ? saved : "";
  for (const char* zone : {"UTC0", "NST+3:30", "EET-2"}) {
    setenv("TZ", zone, 1);
    tzset();
    auto text_of = [](time_t t) {
      struct tm local;
      localtime_r(&t, &local);
      char text[32];
      strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S ", &local);
      return std::string(text);
    };
    // Read on the clock the stamp reads: time() follows a coarser clock
    // that can still show the second before when the stamp shows the next.
    auto now = [] {
      struct timespec t;
      clock_gettime(CLOCK_REALTIME, &t);
      return time_t(t.tv_sec);
    };
    const time_t before = now();
    hstring stamp;
    LogTimeStamp(stamp);
    const time_t after = now();
    const std::string got(stamp.data(), size_t(stamp.length()));
    EXPECT_TRUE(got == text_of(before) || got == text_of(after)) << zone << ": " << got;
  }
  if (saved) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(LogLines, CTextIsCutTo254Bytes) {
  LogToFolder log;
  std::string text(300, 'x');
  LogCText(text.c_str(), kVerbSilent, nullptr);
  EXPECT_EQ(log.lines().at(0).substr(20), std::string(254, 'x'));
}

TEST(LogLines, DetailedThresholdAddsTheCompanyButNotToNamedFiles) {
  LogToFolder log(0);
  LogCText("detailed", kVerbDebugDetailed, nullptr);
  std::string named = log.dir().file("named.log");
  hstring body;
  body.copyc("named");
  LogTextToFile(body, named.c_str());
  std::string line = log.lines().at(0).substr(20);
  EXPECT_TRUE(std::regex_match(line, std::regex(R"(\(-?\d+\) detailed)"))) << line;
  EXPECT_EQ(Lines(ReadWholeFile(named)).at(0).substr(20), "SYSTEM named");
}

TEST(LogLines, WorkerThreadLineCarriesTheThreadMarkAlone) {
  LogToFolder log;
  static int seen_id;
  static std::atomic<bool> done{false};
  done = false;
  ASSERT_EQ(m4thread_create(
                [](void*) -> int {
                  seen_id = GetThreadID();
                  LogCText("from a worker", kVerbSilent, nullptr);
                  done = true;
                  return 0;
                },
                nullptr, "logtest"),
            0);
  for (int i = 0; i < 500 && !done; i++) usleep(2000);
  ASSERT_TRUE(done);
  EXPECT_EQ(log.lines().at(0).substr(20), "/THREAD(" + std::to_string(seen_id) + ") from a worker");
}

TEST(LogLines, UnopenableLogFileCostsOnlyTheFileCopy) {
  LogToFolder log;
  // A folder in place of the log file: it exists but cannot be opened for
  // writing, so the call gives up after its waits.
  std::string path = log.dir().file("test.log");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  LogCText("lost", kVerbSilent, nullptr);
  EXPECT_TRUE(log.lines().empty());
}

TEST(LogLines, CappedFileIsWrittenFromItsStart) {
  LogToFolder log;
  std::string path = log.dir().file("test.log");
  {
    std::ofstream out(path, std::ios::binary);
    out << "old start";
  }
  ASSERT_EQ(truncate(path.c_str(), 100000001), 0);
  LogCText("over the start", kVerbSilent, nullptr);
  std::ifstream in(path, std::ios::binary);
  std::string head(40, 0);
  in.read(head.data(), 40);
  EXPECT_NE(head.find("over the start\r\n"), std::string::npos);
  EXPECT_EQ(std::filesystem::file_size(path), 100000001u);
}

TEST(LogLines, ProgramLogThroughTheBinary) {
  // The banner from the real program: no sign on the main thread; with
  // --log-milliseconds the stamp is 24 characters.
  const std::string banner =
      "Korvelheim 8.5 (32) for Linux (x86-64), (64-bit pointers, 64-bit db access) starting";
  struct Case {
    std::vector<std::string> args;
    size_t stamp;
  };
  for (const Case& c : {Case{{}, 20}, Case{{"--log-milliseconds"}, 24}}) {
    TempFolder dir;
    RunResult run = RunTarnoUntilStarted(dir.path(), c.args);
    EXPECT_EQ(run.status, 0) << run.err;
    std::vector<std::string> lines = Lines(ReadWholeFile(dir.file("tarno.log")));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines[0].substr(c.stamp), banner);
    if (c.stamp == 24) {
      EXPECT_TRUE(std::regex_match(lines[0].substr(0, 24), std::regex(R"(.{19}\.\d{3} )")));
    }
  }
}

TEST(LogUptime, EachRunLeavesItsStartAndLastStamp) {
  TempFolder dir;
  char saved[4096];
  ASSERT_NE(getcwd(saved, sizeof saved), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);
  // Three runs: start, a periodic stamp, and the next start closes the line.
  LogUptime(true);
  LogUptime(false);
  LogUptime(true);
  LogUptime(false);
  LogUptime(true);
  ASSERT_EQ(chdir(saved), 0);
  std::string text = ReadWholeFile(dir.file("uptime.log"));
  // Lines end with "\r"; the last one holds only its start stamp.
  std::regex full(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \r)");
  ASSERT_EQ(text.size(), 41u * 2 + 20u) << text;
  EXPECT_TRUE(std::regex_match(text.substr(0, 41), full));
  EXPECT_TRUE(std::regex_match(text.substr(41, 41), full));
  EXPECT_TRUE(std::regex_match(text.substr(82), kStamp));
}

// A diagnostic given again at once is written once; the count of its
// repeats comes before the next line. The same diagnostic after another
// line is written again; repeated ordinary lines are all written.
TEST(LogLines, ADiagnosticRepeatedAtOnceIsWrittenOnceWithItsCount) {
  LogToFolder log;
  LogCText("first line", kVerbSilent, nullptr);
  for (int i = 0; i < 500; i++) M4TraceLine("past the end row 1", false);
  LogCText("another line", kVerbSilent, nullptr);
  M4TraceLine("past the end row 1", false);
  M4TraceLine("past the end row 1", false);
  M4TraceLine("past the end row 2", false);
  LogCText("plain", kVerbSilent, nullptr);
  LogCText("plain", kVerbSilent, nullptr);
  std::vector<std::string> texts;
  for (const std::string& line : log.lines()) texts.push_back(line.substr(20));
  EXPECT_EQ(texts, (std::vector<std::string>{"first line", "past the end row 1",
                                             "(the line before came 499 more times)", "another line",
                                             "past the end row 1", "(the line before came 1 more time)",
                                             "past the end row 2", "plain", "plain"}));
}
