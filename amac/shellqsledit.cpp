#include "platform/osqsledit.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/m4log.h"
#include "controls/w4fields.h"
#include "defs/d8strings.h"
#include "startup/m4hooks.h"
#include "winmgr/w4rerun.h"
#include "winmgr/w4window.h"

OSQslEditorShell gOSQslEditorShell;

namespace {

void qsledit_log(const std::string& line) { LogCText(line.c_str(), kVerbSilent, nullptr); }

std::string qsledit_real(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

}  // namespace

bool QslSourcePathAllowed(const std::string& path) {
  if (path.empty() || path.back() == '/') return false;
  const std::string root = qsledit_real("qsl");
  if (root.empty()) return false;
  const size_t slash = path.rfind('/');
  const std::string folder = qsledit_real(slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash));
  if (folder.empty() || (folder != root && folder.compare(0, root.size() + 1, root + "/") != 0)) return false;
  const std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
  if (name.empty() || name == "." || name == "..") return false;
  struct stat st {};
  // An existing file must be a plain file, not a link leading elsewhere.
  if (lstat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return false;
  return true;
}

bool WriteQslSource(const std::string& path, const std::string& text) {
  std::string temp = path + ".XXXXXX";
  const int fd = mkstemp(temp.data());
  if (fd < 0) return false;
  struct stat st {};
  const mode_t mode = stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0644;
  bool ok = fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else done += size_t(n);
  }
  ok = ok && fsync(fd) == 0;
  ok = close(fd) == 0 && ok;
  if (ok && rename(temp.c_str(), path.c_str()) == 0) return true;
  unlink(temp.c_str());
  return false;
}

void OSSaveQSLEditor(int wn) {
  const WindDesc* d = WindowDesc(wn);
  std::string text;
  if (!d || !gOSQslEditorShell.text || !gOSQslEditorShell.text(wn, &text)) return;
  const std::string path(d->subset.data() ? d->subset.data() : "", size_t(d->subset.length()));
  if (!QslSourcePathAllowed(path))
    qsledit_log("Script editor: " + path + " is not saved (only sources inside the data folder's qsl/ are written)");
  else if (!WriteQslSource(path, text))
    qsledit_log("Script editor: " + path + " could not be written: " + std::strerror(errno));
  SetRs(wn, 0);
  // Refused in a client of a server (the user is told); the rest still runs.
  (void)CompileFiles(nullptr, 0, 1);
  if (gOSQslEditorShell.reload && WindowOpen(wn)) gOSQslEditorShell.reload(wn);
  ReloadUserInterface();
  for (int other = 1; other <= 100; other++)
    if (other != wn && WindowOpen(other)) ReRunWindowDef(other);
}
