// Names of the toolbar action codes: what scripts see of a button (the
// audit hook of a point-of-sale button gets the name before the action
// runs).
#pragma once

#include "base/hstring.h"

// The name of the code (1..231); empty for a code without a name,
// including 0, negative codes and codes above 231. A new string each time.
hstring ToolActionToString(int code);

// Action codes the window procedures read by number.
constexpr int kToolRestore = 5;
constexpr int kToolOK = 8;
constexpr int kToolFileRoot = 65;
constexpr int kToolFileDesktop = 66;
constexpr int kToolFileBackupFolder = 67;
constexpr int kToolSaveSelect = 73;
