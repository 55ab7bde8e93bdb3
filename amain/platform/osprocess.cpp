#include "platform/osprocess.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/osfiles.h"

#include "base/hstring.h"
#include "base/m4log.h"
#include "base/m4baseenv.h"

extern char** environ;

namespace {

bool ends_with_app(const char* program) {
  size_t n = std::strlen(program);
  return n >= 3 && std::strcmp(program + n - 3, "app") == 0;
}

// Spawn attributes and actions, released with the value.
class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawnattr_init(&attr_);
    posix_spawn_file_actions_init(&actions_);
    // The child starts with every signal at its default and none blocked,
    // whatever this process ignores or blocks.
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions_);
    posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  posix_spawnattr_t attr_;
  posix_spawn_file_actions_t actions_;
};

}  // namespace

int OSSpawn(const char* path, char* const argv[], const char* folder, int fdIn, int fdOut, int fdErr, bool searchPath,
            int* pid, char* const envp[]) {
  SpawnSetup setup;
  if (folder && *folder) posix_spawn_file_actions_addchdir_np(&setup.actions_, folder);
  const int fds[3] = {fdIn, fdOut, fdErr};
  for (int target = 0; target < 3; ++target) {
    if (fds[target] >= 0) posix_spawn_file_actions_adddup2(&setup.actions_, fds[target], target);
  }
  // Descriptors of this process that lack close-on-exec must not leak
  // into the child.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  pid_t child = -1;
  int err = searchPath && !std::strchr(path, '/')
                ? posix_spawnp(&child, path, &setup.actions_, &setup.attr_, argv, envp ? envp : environ)
                : posix_spawn(&child, path, &setup.actions_, &setup.attr_, argv, envp ? envp : environ);
  if (err == 0 && pid) *pid = child;
  return err;
}

bool OSWaitChild(int pid, int* status) {
  if (pid <= 0) return false;
  int raw = 0;
  pid_t got;
  do {
    got = waitpid(pid, &raw, 0);
  } while (got < 0 && errno == EINTR);
  if (got != pid) return false;
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return true;
}

void OSAddChildToList(int pid) {
  if (!gbasep || !gbasep->childPids || pid <= 0) return;
  pthread_mutex_lock(&gbasep->childListMutex);
  gbasep->childPids->push_back(pid);
  pthread_mutex_unlock(&gbasep->childListMutex);
}

bool DoRunProgram3(const char* program, char* const argv[], const hstring& folder, int flags, int* pid, int fdIn,
                   int fdOut, int fdErr, bool flag, kRunProgramError* error) {
  std::string dir(folder.data() ? folder.data() : "", size_t(folder.length()));
  int child = -1;
  if (!argv[0] || !argv[1]) {
    // An application by name: as given, then in the program's folder.
    int err = OSSpawn(program, argv, dir.c_str(), fdIn, fdOut, fdErr, true, &child);
    if (err != 0 && !std::strchr(program, '/')) {
      char appDir[256];
      GetCurAppDir(appDir);
      std::string inAppDir = std::string(appDir) + "/" + program;
      err = OSSpawn(inAppDir.c_str(), argv, dir.c_str(), fdIn, fdOut, fdErr, false, &child);
    }
    if (error) *error = err == 0 ? kRunProgramOk : kRunProgramFailed;
    if (err != 0) return false;
    if (pid) *pid = child;
    OSAddChildToList(child);
    return true;
  }

  int err = OSSpawn(program, argv, dir.c_str(), fdIn, fdOut, fdErr, false, &child);
  if (err != 0) {
    char line[512];
    std::snprintf(line, sizeof line, "DoRunProgram(%s) failed, error %d: %s", program, err, std::strerror(err));
    LogCText(line, kVerbDebug, nullptr);
    return false;
  }
  if (pid) *pid = child;
  if ((flags & kExtProcNoWait) || ends_with_app(program)) {
    OSAddChildToList(child);
    return true;
  }
  return OSWaitChild(child, nullptr);
}
