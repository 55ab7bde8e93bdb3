// Report-generator runs started from a window, locally or, in a client of
// a remote server, on the server (request 82). The window commands and the
// server reach these through forms/g4repgenhooks.h.
#pragma once

#include <string>

#include "server/s4services.h"

struct mem_reader;

// Runs the report of window wn: a criteria window ("RepGenRClass")
// or a report window keeping its definition in the window variable
// "RepGenRecord". The definition is checked first ("Report has errors"
// and nothing runs when it fails); the window's variables are the inputs.
// Window 0 does nothing.
void GenerateReport(int wn);

// The server's side of request 82: reads the definition and the inputs
// and runs the report on the serving thread, its output going back as
// report objects. The definition a client sent is checked with its texts
// in the restricted mode, every register its sets, lookups and fields
// name must be readable by the user, and the run evaluates restrictedly.
// With report parallelism 1 or 2 the checked definition runs in a report
// execution area of its own (stepped by the idle pass, or on a script
// thread with the database as at the request); the reply goes at once.
ReceiveResult ReceiveGenerateReport(mem_reader& in, std::string* why);

// Registers how the report queue and the script threads step report-
// generator areas (start-up).
void InstallRepGenAreaSteps();
