// The desktop shell module's table (amac/qt/qtshellmodule.h).
#include "amac/qt/qtshellmodule.h"

#include "amac/qt/qtshell.h"
#include "amac/shellwindows.h"
#include "tarno_buildidentity.h"

extern "C" const TarnoQtModule* tarno_qt_module(void) {
  static const TarnoQtModule table{
      kTarnoQtModuleVersion,
      TARNO_BUILD_IDENTITY,
      QtShellStart,
      QtShellWait,
      ShellWindowsInstall,
      QtShellAlert,
      QtShellSavePanel,
      QtShellSavePanelFolder,
      QtShellOpenPanel,
      QtShellPicturePanel,
      QtShellOpenURL,
      QtShellQuestion,
  };
  return &table;
}
