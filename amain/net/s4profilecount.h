// The counters of the profiling log ("profile.log", written once a minute
// by the developer tools while profiling is on): request delays in seven
// classes, the records served, the synchronisation records received and
// the socket traffic of the interval. Bumped from any thread (network
// threads count traffic), so every counter is atomic and 64-bit.
#pragma once

#include <cstdint>

// The bounds of the first six delay classes in milliseconds; the seventh
// takes the rest.
constexpr int32_t kProfileClassBounds[6] = {100, 200, 400, 800, 1600, 3200};

// Counts one request of ms milliseconds.
void ProfileRTT(int32_t ms);
// One request served by the server's dispatcher; one synchronisation
// record received.
void CountProfileRecord();
void CountProfileSyncRecord();

struct ProfileInterval {
  int64_t delaySum = 0, messages = 0;
  int64_t classes[7] = {};
  int64_t records = 0, syncReceived = 0;
  // Bytes received, reads, bytes sent, sends.
  int64_t traffic[4] = {};
};
// The counters of the interval, which starts anew (all set to zero).
ProfileInterval TakeProfileInterval();
