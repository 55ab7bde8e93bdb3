#include "web/h4slave.h"

#include <climits>

#include "platform/osfiles.h"
#include "base/hstring.h"
#include "web/h4webenv.h"

bool FindSlaveExePath(hstring& exe, hstring& folder) {
  if (!gwebp->slaveExecutable.empty()) {
    exe = gwebp->slaveExecutable;
  } else {
    char path[PATH_MAX];
    if (!OSExecutablePath(path)) return false;
    exe.copyc(path);
  }
  int slash = exe.scan_for_char_reverse('/');
  folder = slash < 0 ? hstring().copyc("./") : exe.left(slash + 1);
  return true;
}
