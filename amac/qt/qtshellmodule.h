// The desktop shell's module: the Qt side of the shell (every file of
// amac/qt/ but the web engine's) is built into tarno_qt.so beside the
// executable, which the program loads when it opens its first window on a
// display. A run without a display (a server, a gateway, a one-shot
// routine, every tool) then never maps Qt and the libraries below it.
//
// The program reaches the module through this table only; the module calls
// the core directly (the executable exports what the module's files use).
// Test programs and benchmarks link the same files into themselves: their
// table is the linked one, and nothing is loaded.
#pragma once

#include <poll.h>

#include <string>
#include <vector>

#include "amac/qt/qtshell.h"

// Raised whenever the table changes.
constexpr int kTarnoQtModuleVersion = 2;

struct TarnoQtModule {
  int version;  // kTarnoQtModuleVersion of the module's build
  // The identity of the build folder the module was built in; the program
  // takes only the module of its own.
  const char* build;
  bool (*start)();
  int (*wait)(pollfd* fds, unsigned long count, int timeoutMs);
  void (*installWindows)();
  void (*alert)(QtAlertKind kind, const std::string& text, long autoDismissMs);
  bool (*savePanel)(std::string& name, const std::string& extension);
  std::string (*savePanelFolder)();
  bool (*openPanel)(std::string& path, const std::vector<std::string>& types, bool dirs, const std::string& title,
                    const std::string& prompt);
  bool (*picturePanel)(int wn, std::string& path, const std::vector<std::string>& types);
  bool (*openURL)(const std::string& target);
  int (*question)(const std::string& text, bool withCancel);
};

// The module's entry point: its table (never null).
extern "C" const TarnoQtModule* tarno_qt_module(void);
using TarnoQtModuleEntry = const TarnoQtModule* (*)();
constexpr char kTarnoQtModuleEntry[] = "tarno_qt_module";
constexpr char kTarnoQtModuleFile[] = "tarno_qt.so";
