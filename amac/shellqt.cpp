#include "amac/shellqt.h"

#include <cstring>
#include <string>

#include "platform/osmodule.h"
#include "amac/qt/qtshellmodule.h"
#include "base/m4log.h"
#include "tarno_buildidentity.h"

// Defined where the shell's files are linked into the program itself (test
// programs, benchmarks); the program proper loads them as a module.
#pragma weak tarno_qt_module

// The build's folder of the module, where a program run from elsewhere in
// the build tree finds it.
#ifndef TARNO_QT_MODULE_DIR
#define TARNO_QT_MODULE_DIR ""
#endif

namespace {

const TarnoQtModule* g_loaded = nullptr;

const TarnoQtModule* load() {
  std::string why;
  auto entry = reinterpret_cast<TarnoQtModuleEntry>(
      OSModuleEntry(kTarnoQtModuleFile, kTarnoQtModuleEntry, TARNO_QT_MODULE_DIR, &why));
  const TarnoQtModule* table = entry ? entry() : nullptr;
  if (entry && (!table || table->version != kTarnoQtModuleVersion || !table->build ||
                std::strcmp(table->build, TARNO_BUILD_IDENTITY) != 0)) {
    why = std::string(kTarnoQtModuleFile) + ": from another build of the program";
    table = nullptr;
  }
  if (!table) {
    const std::string line = "No windows: the desktop shell module did not load (" + why + ")";
    LogCText(line.c_str(), kVerbSilent, nullptr);
  }
  return table;
}

}  // namespace

const TarnoQtModule* ShellQtModuleLoaded() {
  if (tarno_qt_module) return tarno_qt_module();
  return g_loaded;
}

const TarnoQtModule* ShellQtModule() {
  if (tarno_qt_module) return tarno_qt_module();
  static const TarnoQtModule* const table = g_loaded = load();
  return table;
}
