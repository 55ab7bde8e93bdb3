// Run modes and log switches that every layer asks: whether the calling
// thread serves a remote client's request, the tuning log and the ten
// system log switches. The client and server layers set them; the layers
// below only read them.
#pragma once

#include <atomic>
#include <cstdint>

// Whether the calling thread serves a request of a remote client.
bool ServingClient();
// Marks the calling thread as serving a client's request (the server's
// request handling sets it for the request's duration).
void SetServingClient(bool serving);

// Whether nobody is there to answer an alert: a server, an automatic
// script run (--autoqsl), a gateway, a watchdog, a benchmark, or a
// one-shot tool, backup, export or maintenance run (the space, index and
// journal tools). An alert of such a run is logged and never waits.
bool UnattendedRun();

// The tuning-log switch of the log settings (SetLogs): slow script calls
// are logged to "tuning.log" while it is on. Read inline: every native
// call into a script asks it.
namespace run_modes_detail {
extern std::atomic<bool> g_tuning_log;
}
inline bool TuningLogOn() { return run_modes_detail::g_tuning_log.load(std::memory_order_relaxed); }
void SetTuningLog(bool on);

// The ten system log switches of "SysLogBlock", in their stored order:
// 1 profiling, 2 script routine timing, 3 request times, 4 tuning log,
// 5 client message trace, 6 reserved, 7 database actions during a hold,
// 8 HTTP messages, 9 mail debugging, 10 sent mail kept as files.
constexpr int kLogSwitchCount = 10;
// Applies them: the low byte of each becomes its switch, except that the
// client message trace is taken only while it is off (the command line
// may have set it) and mail debugging is only ever switched on.
void SetLogs(const int16_t switches[kLogSwitchCount]);
// Called after every SetLogs (the start-up layer lists or removes the
// profiling log's idle task); null: nothing.
void SetLogsChangedHook(void (*hook)());
// Switch n (1..10); false outside.
bool LogSwitchOn(int n);
