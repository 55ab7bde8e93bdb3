// The start-up sequence: the one entry from the native shell into the
// system's own logic.
//
// CommonMain runs once, on the main thread, when launching has finished,
// with the process's saved command line. It builds the process-wide state,
// reads the command line (with the words of "parameters.txt"), prepares
// the data folder and the QOB folder, runs the start-up stages, opens the
// local database and chooses the run mode. A one-shot mode does its job and
// ends the process from inside CommonMain; a lasting role (single-user
// program, server, client, gateway) has its machinery started and
// CommonMain returns, leaving the event loop with the idle and poll timers
// to drive it.
//
// Every one-shot end after the database was opened closes it first, so the
// next start finds the file closed cleanly.
//
// "--workdir <folder>" names the data folder and is read before the
// command line is parsed (the parameters file is looked for there).
#pragma once

// true after a complete start (the exit status becomes 0: a lasting role
// that quits later has succeeded); when the second initialisation fails,
// whether a folder-write test had run and passed.
bool CommonMain(int argc, char** argv);
// Registers what the higher layers offer the lower ones (the log files'
// sink, when an error trace is shown, ...). The first step of CommonMain,
// and of every test and benchmark set-up; calling it again changes nothing.
void InstallLayerHooks();
