#include "amac/osquitsignal.h"

#include <csignal>

namespace {
volatile sig_atomic_t g_quitSignal = 0;
}  // namespace

int OSQuitSignalReceived() { return g_quitSignal; }

void OSNoteQuitSignal(int signal) { g_quitSignal = signal; }
