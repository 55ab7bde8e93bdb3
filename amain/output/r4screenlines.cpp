#include "output/r4screenlines.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <map>

#include "files/f4log.h"
#include "impex/i4textout.h"
#include "links/l4chatreqs.h"

namespace {

std::map<int, std::vector<std::string>> g_lines;  // main thread only

}  // namespace

void StartScreenPrint(int wn) { g_lines[wn].clear(); }

const std::vector<std::string>& ScreenReportLines(int wn) {
  static const std::vector<std::string> none;
  auto it = g_lines.find(wn);
  return it == g_lines.end() ? none : it->second;
}

void ReceiveChat(int32_t conversation, const std::string& text, const std::string& sender) {
  const int wn = FindChatWind(conversation);
  if (wn <= 0) return;
  std::vector<std::string>& lines = g_lines[wn];
  if (lines.size() >= kScreenLinesMax) lines.erase(lines.begin());
  lines.push_back(sender.empty() ? text : sender + ": " + text);
}

std::string ScreenRepPrint(int wn, int medium) {
  if (medium != 2) return std::string();
  const std::vector<std::string>& lines = ScreenReportLines(wn);
  if (CurrentExpFile()) {
    for (const std::string& line : lines) {
      ExpField(line);
      ExpLineEnd();
    }
    return std::string();
  }
  (void)mkdir("tmp", 0755);
  for (int i = 0; i < 65536; i++) {
    const std::string path = "tmp/chat" + std::to_string(i) + ".txt";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    std::string text;
    for (const std::string& line : lines) text += line + "\n";
    size_t done = 0;
    bool ok = true;
    while (done < text.size()) {
      const ssize_t n = write(fd, text.data() + done, text.size() - done);
      if (n <= 0) {
        ok = false;
        break;
      }
      done += size_t(n);
    }
    close(fd);
    if (!ok) {
      unlink(path.c_str());
      break;
    }
    return path;
  }
  LogCText("A screen report could not be written to a file", kVerbSilent, nullptr);
  return std::string();
}

int RepSearch(int wn, const std::string& text) {
  const std::vector<std::string>& lines = ScreenReportLines(wn);
  for (size_t i = 0; i < lines.size(); i++)
    if (lines[i].find(text) != std::string::npos) return int(i);
  return -1;
}
