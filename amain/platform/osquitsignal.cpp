#include "platform/osquitsignal.h"

#include <atomic>

namespace {
// Written by the signal handler, read by any thread: a lock-free atomic is
// safe in both places.
std::atomic<int> g_quitSignal{0};
static_assert(std::atomic<int>::is_always_lock_free);
}  // namespace

int OSQuitSignalReceived() { return g_quitSignal.load(); }

void OSNoteQuitSignal(int signal) { g_quitSignal.store(signal); }
