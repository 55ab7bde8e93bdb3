#include "platform/osdesktop.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4baseenv.h"
#include "defs/d8errors.h"
#include "records/m4progtype.h"
#include "startup/m4global.h"
#include "winmgr/w4window.h"
#include "platform/osgui.h"
#include "platform/osmainthread.h"
#include "platform/osprocess.h"
#include "platform/ossystem.h"
#if TARNO_HAVE_QT
#include "amac/qt/qtshellmodule.h"
#include "amac/shellqt.h"
#endif

void (*gOSPictureChosen)(int wn, const std::string& path) = nullptr;

namespace {

OSOpenerFn g_opener = nullptr;
bool (*g_starter)(const std::vector<std::string>& argv) = nullptr;

constexpr size_t kMaxURL = 767;

// Starts the program with the arguments, not waited for (its end is
// collected with the other children).
bool start_program(const std::vector<std::string>& args) {
  if (g_starter) return g_starter(args);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  int pid = -1;
  if (OSSpawn(argv[0], argv.data(), nullptr, -1, -1, -1, true, &pid) != 0) return false;
  OSAddChildToList(pid);
  return true;
}

bool open_with_desktop(const std::string& target) {
  if (g_opener) return g_opener(target);
#if TARNO_HAVE_QT
  if (OSGuiActive()) return ShellQtModuleLoaded()->openURL(target);
#endif
  return start_program({"xdg-open", target});
}

void log_line(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

}  // namespace

void OSSetURLOpener(OSOpenerFn opener) { g_opener = opener; }
void OSSetProgramStarter(bool (*starter)(const std::vector<std::string>& argv)) { g_starter = starter; }

bool OpenURLAllowed(const std::string& url) {
  if (url.size() > kMaxURL) return false;
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return false;
  std::string scheme = url.substr(0, colon);
  for (char& c : scheme) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (char c : url) {
    // Control characters never belong in an address.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
  }
  if (scheme == "mailto") return true;
  return (scheme == "http" || scheme == "https") && url.compare(colon, 3, "://") == 0;
}

bool OpenURL(const char* address, int, const char* suffix) {
  std::string url = address ? address : "";
  if (suffix) url += suffix;
  if (url.size() > kMaxURL) {
    log_line("A web link of " + std::to_string(url.size()) + " bytes was not opened (at most 767)");
    return false;
  }
  if (!OpenURLAllowed(url)) {
    log_line("A web link was not opened: only http, https and mailto links open: " + url.substr(0, 200));
    return false;
  }
  return open_with_desktop(url);
}

std::vector<std::string> MailCommand(const char* address, const char* attachment, const char* subject,
                                     const char* body) {
  std::vector<std::string> argv{"xdg-email"};
  if (subject && *subject) argv.insert(argv.end(), {"--subject", subject});
  if (body && *body) argv.insert(argv.end(), {"--body", body});
  if (attachment && *attachment) {
    struct stat st {};
    if (stat(attachment, &st) == 0 && S_ISREG(st.st_mode) && access(attachment, R_OK) == 0) {
      argv.insert(argv.end(), {"--attach", attachment});
    } else {
      log_line(std::string("The mail attachment is not a readable file and was left out: ") + attachment);
    }
  }
  // The address last, after "--" so that it is never read as an option.
  if (address && *address) argv.insert(argv.end(), {"--", address});
  return argv;
}

bool OSSendEmailWithAttachment(const char* address, const char* attachment, const char* subject, const char* body) {
  return start_program(MailCommand(address, attachment, subject, body));
}

std::string FileURL(const std::string& path) {
  static const char hex[] = "0123456789ABCDEF";
  std::string url = "file://";
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '.' || c == '_' || c == '~') {
      url += char(c);
    } else {
      url += '%';
      url += hex[c >> 4];
      url += hex[c & 15];
    }
  }
  return url;
}

std::string OpenFileFailureText(const std::string& path, int status) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (status == kNoOpener) return "No program on this computer opens the file " + name;
  return "The file could not be opened: " + name;
}

namespace {

// Tells the person on the main thread that a file did not open.
void tell_open_failed(void* arg) {
  std::unique_ptr<std::string> text(static_cast<std::string*>(arg));
  log_line(*text);
  ErrorC(text->c_str());
}

void open_failed(const std::string& path, int status) {
  OSPerformOnMainThread(tell_open_failed, new std::string(OpenFileFailureText(path, status)), false);
}

}  // namespace

void OpenFile(const char* path) {
  std::string text = path ? path : "";
  if (!OSValidUtf8(text)) {
    log_line("*** corrupt utf-8 data ***");
    text = "*** corrupt utf-8 data ***";
  }
  struct stat st {};
  if (stat(text.c_str(), &st) != 0) {
    open_failed(text, kOpenerFailed);
    return;
  }
  if (S_ISDIR(st.st_mode)) return;
  if (g_opener || g_starter) {
    if (!(g_opener ? g_opener(text) : g_starter({"xdg-open", FileURL(text)}))) open_failed(text, kNoOpener);
    return;
  }
  // The desktop's opener is given the file's address; its exit tells
  // whether a program took the file (3: none for its type), and a thread
  // of its own waits for it so that nothing here waits.
  const std::string url = FileURL(text);
  std::vector<char*> argv{const_cast<char*>("xdg-open"), const_cast<char*>(url.c_str()), nullptr};
  int pid = -1;
  if (OSSpawn(argv[0], argv.data(), nullptr, -1, -1, -1, true, &pid) != 0) {
    open_failed(text, kNoOpener);
    return;
  }
  std::thread([pid, text] {
    int status = 0;
    if (OSWaitChild(pid, &status) && status != 0) open_failed(text, status);
  }).detach();
}

void OSLaunchApplication(const char* path, const char* argument) {
  if (!path || !*path) return;
  std::vector<std::string> argv{path};
  if (argument) argv.push_back(argument);
  (void)start_program(argv);
}

void QuitNoEventLoop() {
  if (gbasep && gbasep->quitState != 0) {
    if (ggp && ggp->modalWindowRunning) {
      ggp->modalDialogEnded = 1;
    } else if (gbasep->quitState == 1 && !CloseAllWindows(false)) {
      gbasep->quitState = 0;
      return;
    }
  }
  unlink("tarno.pid");
  std::fflush(nullptr);
  _exit(0);
}

void DoImagePicker(int wn, int) {
  std::string path;
#if TARNO_HAVE_QT
  if (OSGuiActive() && ShellQtModuleLoaded()->picturePanel(wn, path, {"png", "jpg", "jpeg", "gif", "bmp", "tif", "tiff"})) {
    if (gOSPictureChosen) gOSPictureChosen(wn, path);
  }
#endif
  (void)wn;
}
