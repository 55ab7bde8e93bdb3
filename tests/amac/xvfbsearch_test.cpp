// The display helper's wait for a window to go: a search that xdotool
// broke off is no answer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "testenv.h"
#include "xvfbdisplay.h"

namespace {

// PATH starts with the folder while the value lives.
class PathFirst {
 public:
  explicit PathFirst(const std::string& folder) : saved_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    setenv("PATH", (folder + ":" + saved_).c_str(), 1);
  }
  ~PathFirst() { setenv("PATH", saved_.c_str(), 1); }
  PathFirst(const PathFirst&) = delete;
  PathFirst& operator=(const PathFirst&) = delete;

 private:
  std::string saved_;
};

// An xdotool whose first searches end as a real one does when a window
// closes under it (Xlib's default handler reports the X error and ends
// the program with status 1, nothing on standard output); the searches
// after those find no window. Each search is counted in "searches".
void WriteBrokenSearchTool(const TempFolder& dir, int broken) {
  const std::string tool = dir.file("xdotool");
  std::ofstream(tool) << "#!/bin/sh\n"
                      << "n=$(cat '" << dir.file("searches") << "' 2>/dev/null || echo 0)\n"
                      << "n=$((n + 1))\necho $n > '" << dir.file("searches") << "'\n"
                      << "if [ $n -le " << broken << " ]; then\n"
                      << "  echo 'X Error of failed request:  BadWindow (invalid Window parameter)' >&2\n"
                      << "fi\nexit 1\n";
  chmod(tool.c_str(), 0755);
}

int Searches(const TempFolder& dir) { return std::atoi(ReadWholeFile(dir.file("searches")).c_str()); }

}  // namespace

// A window of the program still shows while another window of the display
// closes during the search: the broken searches are asked again, and only
// the one that ran to its end tells the window is gone.
TEST(XvfbSearch, ASearchBrokenByAnXErrorDoesNotTellTheWindowIsGone) {
  TempFolder dir;
  WriteBrokenSearchTool(dir, 3);
  const PathFirst path(dir.path());
  const XvfbDisplay display;
  EXPECT_TRUE(display.WaitGone(getpid(), "Invoice: New"));
  EXPECT_EQ(Searches(dir), 4);
}

// What one search tells, from what xdotool wrote and its status: only a
// search that ran to its end answers, with the ids it found.
TEST(XvfbSearch, OnlyASearchThatRanToItsEndAnswers) {
  struct Case {
    const char* script;  // the body of the fake xdotool
    bool answered;
    const char* ids;
  };
  const Case cases[] = {
      {"echo 2097200; echo 2097185; exit 0", true, "2097200\n2097185\n"},
      {"exit 1", true, ""},
      {"echo 'X Error of failed request:  BadWindow' >&2; exit 1", false, ""},
      {"echo 2097200; echo 'X Error of failed request:  BadWindow' >&2; exit 1", false, ""},
      {"echo 'Defaulting to search window name' >&2; echo 2097200; exit 0", false, ""},
      {"exit 124", false, ""},
  };
  for (const Case& c : cases) {
    TempFolder dir;
    const std::string tool = dir.file("xdotool");
    std::ofstream(tool) << "#!/bin/sh\n" << c.script << "\n";
    chmod(tool.c_str(), 0755);
    const PathFirst path(dir.path());
    const XvfbDisplay display;
    std::string ids = "left over";
    EXPECT_EQ(display.Search(getpid(), "Invoice: New", &ids), c.answered) << c.script;
    if (c.answered) {
      EXPECT_EQ(ids, c.ids) << c.script;
    }
  }
}
