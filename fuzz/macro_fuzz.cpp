// Fuzz target of the macro player: any bytes as "macro.txt", played step
// by step to its end without a desktop (no window is open, the pointer
// shell is empty), and any bytes through the text escapes. Nothing may
// crash, leak, read outside the input or run a step without end.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstdint>
#include <string>

#include "platform/osautomate.h"
#include "devtools/t4devmode.h"
#include "devtools/t4macroplay.h"
#include "fuzz_init.h"

namespace {
std::string g_macro_folder;

// The folder and its one file go when the run ends.
void RemoveMacroFolder() {
  if (g_macro_folder.empty()) return;
  (void)unlink((g_macro_folder + "/macro.txt").c_str());
  (void)rmdir(g_macro_folder.c_str());
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  FuzzRuntimeInit();
  char templ[] = "/tmp/tarno-macro-fuzz-XXXXXX";
  if (mkdtemp(templ)) {
    g_macro_folder = templ;
    std::atexit(RemoveMacroFolder);
  }
  gOSPointerShell.schedule = nullptr;
  gMacroWindowOps = MacroWindowOps{};  // no windows: only the file is read
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 8192 || g_macro_folder.empty()) return 0;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  (void)UnescapeMacroText(EscapeMacroText(bytes));
  (void)UnescapeMacroText(bytes);
  const std::string path = g_macro_folder + "/macro.txt";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return 0;
  const bool written = write(fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
  close(fd);
  if (!written) return 0;
  char here[4096];
  if (!getcwd(here, sizeof here) || chdir(g_macro_folder.c_str()) != 0) return 0;
  if (PlayMacro()) {
    for (size_t i = 0; i < 3 * size + 8 && MacroPlaying(); i++) StepMacro();
  }
  if (chdir(here) != 0) return 0;
  return 0;
}
