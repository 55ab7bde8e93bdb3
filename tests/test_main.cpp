// The test programs start the runtime the way the program does before any
// test runs: clocks, the allocator's context 0 and the global record.
//
// Each test program works in a folder of its own under the temporary
// folder, its current folder for the run: whatever it writes by relative
// name (the default log "tarno.log") lands there, never in the build
// folder. Death-test children run inside their parent's folder (named in
// the environment), so the folders they make but cannot remove when they
// die go with it when the parent ends.
#include <gtest/gtest.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/osgui.h"
#include "testenv.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  // No test opens windows on a display the developer may have: the
  // desktop-shell tests choose Qt's offscreen platform themselves.
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  unsetenv("QT_QPA_PLATFORM");
  std::string own;
  if (!std::getenv(kTestRunFolderVariable)) {
    TempFolder::MakeRunFolder(own);
    setenv(kTestRunFolderVariable, own.c_str(), 1);
  }
  if (chdir(std::getenv(kTestRunFolderVariable)) != 0) return 2;
  TarnoTestRuntimeInit();
  int status = RUN_ALL_TESTS();
  if (!own.empty()) {
    (void)!chdir("/");
    std::error_code ignored;
    std::filesystem::remove_all(own, ignored);
  }
  // A program whose toolkit started ends as the program itself does,
  // without destroying its static objects: the toolkit's threads (the web
  // engine's above all) still run then and would use what is destroyed
  // under them. The sanitizer build's leak check, which runs at a normal
  // exit, runs here first.
  if (OSGuiActive()) {
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
    std::fflush(nullptr);
    _exit(status);
  }
  return status;
}
