// The start-up sequence of the program.
#pragma once

// Runs the start-up sequence with the program's command line; returns the
// exit status for the native layer.
int CommonMain(int argc, char** argv);
