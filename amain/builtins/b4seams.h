// The built-ins' own init: the interpreter's table of built-ins, and the
// hooks through which members reach the subsystems below this layer
// (windows, commands, record lists, links and reports, mail, web pages).
// Run once by the start-up sequence (and the test, fuzz and benchmark
// set-ups) through InstallLayerSeams, before any script runs.
#pragma once

void InitBuiltinsSeams();
