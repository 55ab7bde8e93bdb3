// The window manager's seams: the script built-ins whose bodies live here
// (rows that scripts add to list controls, web views by control name, a
// window's HTML bottom bar), installed into the built-in dispatcher at
// start-up.
#pragma once

void InitWinmgrSeams();
