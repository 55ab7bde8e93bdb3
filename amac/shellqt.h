// The desktop shell's Qt side as the platform layer reaches it: the table
// of the module tarno_qt.so (amac/qt/qtshellmodule.h), or of the same
// files linked into a test program or benchmark.
#pragma once

struct TarnoQtModule;

// The table, the module loaded at the first call (logged when it does
// not load); null without it.
const TarnoQtModule* ShellQtModule();
// The table when it is linked in or already loaded; null otherwise (never
// loads: for the calls that mean nothing before the shell has started).
const TarnoQtModule* ShellQtModuleLoaded();
