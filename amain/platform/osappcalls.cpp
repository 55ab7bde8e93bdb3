#include "platform/osappcalls.h"

namespace {
// Set on the main thread before the core starts; only read afterwards.
OSAppCalls g_calls;
}  // namespace

void OSSetAppCalls(const OSAppCalls& calls) {
  if (calls.initPollTimer) g_calls.initPollTimer = calls.initPollTimer;
  if (calls.quit) g_calls.quit = calls.quit;
  if (calls.restart) g_calls.restart = calls.restart;
}

void OSAppInitPollTimer() {
  if (g_calls.initPollTimer) g_calls.initPollTimer();
}

void OSAppQuit() {
  if (g_calls.quit) g_calls.quit();
}

void OSAppRestart() {
  if (g_calls.restart) g_calls.restart();
}
