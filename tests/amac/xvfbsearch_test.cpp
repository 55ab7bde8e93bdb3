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
