// A private X display for tests of the real program: Xvfb on a display
// number of its own, the environment a program started on it gets,
// and xdotool run against it. Tests skip where Xvfb or xdotool is not
// installed, and fail in CI (CI set), which lists both among the packages
// it installs: a desktop test never passes there without running.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "testenv.h"

#if TARNO_TEST_XCB
#include <xcb/xcb.h>
#endif

extern char** environ;

class XvfbDisplay {
 public:
  // Waits for a window shorter than this are probes (see Window).
  static constexpr int kProbeSeconds = 10;

  // Whether the tools are there.
  static bool Available() { return access("/usr/bin/Xvfb", X_OK) == 0 && access("/usr/bin/xdotool", X_OK) == 0; }

  // Starts the display of a test (as Start does): false, with the test
  // skipped, where Xvfb or xdotool is not installed, failed in CI (which
  // installs both: a desktop test never passes there without running);
  // false, with the test failed, when Xvfb gave no display.
  bool StartForTest(const std::string& screen = "800x600x24") {
    if (!Available()) {
      if (std::getenv("CI")) [] { FAIL() << "Xvfb or xdotool is not installed (scripts/packages.txt lists them)"; }();
      else [] { GTEST_SKIP() << "Xvfb or xdotool not installed"; }();
      return false;
    }
    if (Start(screen)) return true;
    [] { FAIL() << "Xvfb gave no display"; }();
    return false;
  }

  // Starts Xvfb (800x600 unless told otherwise); false when it gave no
  // display. The display number is drawn at random from a wide range, not
  // the lowest free one Xvfb would pick: a number another test program's
  // display has just given up is then hardly ever taken again at once (an
  // ending Xvfb frees its number before it removes its socket file, and
  // would remove the socket of a display that took the number meanwhile).
  bool Start(const std::string& screen = "800x600x24") {
    const StartStopLock lock;
    std::random_device random;
    std::uniform_int_distribution<int> pick(100, 29999);
    for (int attempt = 0; attempt < 20; attempt++) {
      const std::string number = StartOn(std::to_string(pick(random)), screen);
      if (!number.empty()) {
        display_ = ":" + number;
        return true;
      }
    }
    return false;
  }
  ~XvfbDisplay() {
    if (pid_ > 0) {
      const StartStopLock lock;
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }

  const std::string& Name() const { return display_; }

  // The environment of a program on this display; the sanitizer build's
  // leak check leaves out the toolkit's libraries, which keep caches for
  // the life of the program (the suppressions go into the folder given),
  // and its delete check leaves out the web engine, whose page frees
  // objects of its own with a size other than their allocation's as the
  // page closes (the test programs of the desktop's views turn the check
  // off the same way).
  std::vector<std::string> Env(const std::string& folder) const {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return {"DISPLAY=" + display_, "QT_QPA_PLATFORM=xcb", ToolkitLeakSuppressions(folder),
            std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") +
                "new_delete_type_mismatch=0"};
  }

  // xdotool with the arguments on this display; its standard output, or
  // "" when it failed. Bounded: "--sync" waits for an event that never
  // comes when its window closes meanwhile (a window giving way to the
  // next), and a test must end with its failure, not hang.
  std::string Xdo(const std::string& args) const {
    bool ok = false;
    std::string out = CommandOutput("DISPLAY=" + display_ + " timeout 60 xdotool " + args, &ok);
    return ok ? out : std::string();
  }
  // The text on the display's clipboard as another program pastes it
  // (xclip), "" when none or xclip failed.
  std::string Clipboard() const {
    bool ok = false;
    std::string out = CommandOutput("DISPLAY=" + display_ + " timeout 10 xclip -o -selection clipboard 2>/dev/null", &ok);
    return ok ? out : std::string();
  }
  // The first visible window of the process whose name matches the
  // pattern (xdotool waits for it, at most seconds); its id or "".
  std::string Window(pid_t pid, const std::string& pattern, int seconds = 120) const {
    // xdotool's own --sync wait ends with an X error when a window it is
    // looking at closes under it (a first window giving way to the next):
    // each search is asked again until one answers with a window. The
    // bound is on the time passed, searches included (one search can take
    // seconds on a loaded machine).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      std::string id = Xdo("search --all --onlyvisible --pid " + std::to_string(pid) + " --name '" + pattern + "'");
      if (!id.empty()) {
        if (id.find('\n') != std::string::npos) id.resize(id.find('\n'));
        return id;
      }
      usleep(50000);
    } while (std::chrono::steady_clock::now() < end);
    // A short wait is a probe (a loop asking again, or a window that must
    // not come): its empty answer is expected, and the stacks below take
    // seconds of gdb on a loaded machine each time it is asked.
    if (seconds < kProbeSeconds) return std::string();
    // What a failing test needs to tell a window that never showed from a
    // display that went away.
    const std::string state = ProcessState(pid);
    std::cerr << "no window of process " << pid << " on " << display_ << ": Xvfb "
              << (pid_ > 0 && kill(pid_, 0) == 0 ? "runs" : "is gone") << ", its socket "
              << (access(("/tmp/.X11-unix/X" + display_.substr(1)).c_str(), F_OK) == 0 ? "exists" : "is gone")
              << ", the process " << state << "; windows of the display: " << Xdo("search --all --name '.*'")
              << std::endl;
    // Where the program's threads are, when it runs but shows nothing (a
    // start-up that waits on something): their stacks, where gdb is there.
    if (state == "runs" && access("/usr/bin/gdb", X_OK) == 0) {
      bool ok = false;
      std::cerr << CommandOutput("timeout 120 gdb -batch -nx -p " + std::to_string(pid) +
                                     " -ex 'thread apply all bt 40' 2>&1 | grep -E '^(Thread|#)'",
                                 &ok)
                << std::endl;
    }
    return std::string();
  }

  // What became of a process the test started: "runs", "is gone", or, for
  // one that ended and is not yet waited for (a signal still reaches it),
  // how it ended, looked at without taking its status away from the test.
  static std::string ProcessState(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid) {
      if (info.si_code == CLD_EXITED) return "ended with status " + std::to_string(info.si_status);
      return "was ended by signal " + std::to_string(info.si_status) + (info.si_code == CLD_DUMPED ? " (core)" : "");
    }
    return kill(pid, 0) == 0 ? "runs" : "is gone";
  }

  // Answers the alert (its OK is the default button) with Return, again
  // while it stays: a key that comes before the alert takes keys is lost.
  // True once it is gone (at most seconds).
  bool Answer(pid_t pid, const std::string& window, const std::string& pattern, int seconds = 30) const {
    for (int tries = 0; tries < seconds; tries++) {
      Xdo("windowfocus --sync " + window + " key Return");
      if (WaitGone(pid, pattern, 1)) return true;
    }
    return false;
  }
  // Waits (at most seconds) until no visible window of the process has a
  // name matching the pattern; true when none is left.
  // Only a search that ran to its end and found none says so: xdotool
  // also ends with no output (and status 1) when an X error breaks its
  // search off (a window of the display closed under it, and Xlib's
  // default handler ends the program); such a search is asked again.
  bool WaitGone(pid_t pid, const std::string& pattern, int seconds = 120) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    do {
      if (SearchFindsNone(pid, pattern)) return true;
      usleep(50000);
    } while (std::chrono::steady_clock::now() < end);
    return false;
  }
  // One search for visible windows of the process whose name matches the
  // pattern: true only when it ended normally having found none (status
  // 1 with nothing written, on either stream).
  bool SearchFindsNone(pid_t pid, const std::string& pattern) const {
    std::string ids;
    return Search(pid, pattern, &ids) && ids.empty();
  }
  // One search as above; true when it ran to its end (status 0 with the
  // ids, one a line, or status 1 with nothing), and *ids its output.
  bool Search(pid_t pid, const std::string& pattern, std::string* ids) const {
    bool ok = false;
    const std::string search = "DISPLAY=" + display_ + " timeout 60 xdotool search --all --onlyvisible --pid " +
                               std::to_string(pid) + " --name '" + pattern + "'";
    std::string out = CommandOutput(search + " 2>&1; echo \" $?\"", &ok);
    const size_t status = out.rfind(' ');
    if (!ok || status == std::string::npos) return false;
    const std::string code = out.substr(status);
    out.resize(status);
    ids->clear();
    if (code == " 1\n") return out.empty();
    if (code != " 0\n") return false;
    // Anything but window ids (an error text) means the search broke off.
    if (out.find_first_not_of("0123456789\n") != std::string::npos) return false;
    *ids = out;
    return true;
  }

 private:
  // Xvfb on display number (it fails when the number is taken); the
  // number it writes once it listens, or "".
  std::string StartOn(const std::string& number, const std::string& screen) {
    int fds[2];
    if (pipe(fds) != 0) return std::string();
    const std::string fd = std::to_string(fds[1]);
    // Without -noreset the server resets whenever its last client leaves
    // (an xdotool search that ends before the program has connected), and
    // a connection made during the reset is closed: the program's toolkit
    // then cannot connect and stops.
    std::vector<std::string> args{"Xvfb", ":" + number, "-displayfd", fd, "-noreset", "-nolisten", "tcp",
                                  "-screen", "0", screen};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The display ends with the test program however the program ends
    // (a desktop test program ends without destroying its objects, and one
    // may crash): the kernel signals it when its parent is gone. A test
    // program starts its displays on its main thread, which lives as long
    // as the program.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) {
      (void)prctl(PR_SET_PDEATHSIG, SIGTERM);
      if (getppid() != parent) _exit(127);
      const int null = open("/dev/null", O_WRONLY);
      if (null >= 0) (void)dup2(null, 2);
      execve("/usr/bin/Xvfb", argv.data(), environ);
      _exit(127);
    }
    const int spawned = pid > 0 ? 0 : -1;
    close(fds[1]);
    std::string written;
    if (spawned == 0) {
      char c;
      while (read(fds[0], &c, 1) == 1 && c != '\n') written += c;
    }
    close(fds[0]);
    if (spawned != 0) return std::string();
    if (written.empty()) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
      return std::string();
    }
    pid_ = pid;
    return written;
  }

  // Held, across all test programs, while an Xvfb starts and while one
  // ends. An ending Xvfb gives up its display number (its lock file) before
  // it removes its socket file; a display starting in between takes the
  // number, and the ending one then removes the new one's socket, so its
  // programs cannot connect. Starts and ends taken one at a time never
  // overlap that way.
  class StartStopLock {
   public:
    StartStopLock() : fd_(open("/tmp/tarno-tests-xvfb.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
      if (fd_ >= 0) (void)flock(fd_, LOCK_EX);
    }
    ~StartStopLock() {
      if (fd_ >= 0) close(fd_);
    }
    StartStopLock(const StartStopLock&) = delete;
    StartStopLock& operator=(const StartStopLock&) = delete;

   private:
    int fd_;
  };

  pid_t pid_ = -1;
  std::string display_;
};

// The pixels of an X window as the display shows them, read through xcb:
// red, green and blue per pixel, row by row; empty when the display gives
// none or in a format other than 32 bits a pixel.
struct WindowPixels {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
// The dark pixels (the three channels under 300 together) of the rows from
// top to bottom: the text drawn there.
inline int DarkPixels(const WindowPixels& p, int top, int bottom) {
  int n = 0;
  for (int y = top; y < bottom && y < p.height; y++)
    for (int x = 0; x < p.width; x++) {
      const size_t at = (size_t(y) * size_t(p.width) + size_t(x)) * 3;
      if (p.rgb[at] + p.rgb[at + 1] + p.rgb[at + 2] < 300) n++;
    }
  return n;
}
inline WindowPixels ReadWindowPixels(const std::string& display, const std::string& window) {
  WindowPixels out;
#if TARNO_TEST_XCB
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return out;
  }
  const auto id = xcb_window_t(std::stoul(window));
  if (xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(c, xcb_get_geometry(c, id), nullptr)) {
    const int w = g->width, h = g->height;
    free(g);
    xcb_get_image_reply_t* image =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, uint16_t(w), uint16_t(h), ~0u),
                            nullptr);
    if (image) {
      const uint8_t* data = xcb_get_image_data(image);
      const int length = xcb_get_image_data_length(image);
      if (w > 0 && h > 0 && length == w * h * 4) {
        out.width = w;
        out.height = h;
        out.rgb.reserve(size_t(w) * size_t(h) * 3);
        // Blue, green, red, unused: a little-endian 24-bit display.
        for (int i = 0; i < w * h; i++) {
          out.rgb.push_back(data[i * 4 + 2]);
          out.rgb.push_back(data[i * 4 + 1]);
          out.rgb.push_back(data[i * 4]);
        }
      }
      free(image);
    }
  }
  xcb_disconnect(c);
#else
  (void)display;
  (void)window;
#endif
  return out;
}
