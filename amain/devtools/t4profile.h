// The profiling log "profile.log" in the working folder: while the log
// settings switch profiling on, the idle task "PROFILELOG" appends one
// line a minute with the clients, the process's processor share, the
// records served, the requests and their delays in seven classes and the
// synchronisation records received (net/s4profilecount.h counts them).
#pragma once

#include <cstdint>
#include <string>

#include "net/s4profilecount.h"

constexpr const char kProfileLogHeader[] =
    "clients\tcpu\trecords\tmessages\tavg. delay\t<0.1\t0.1 - 0.2\t0.2 - 0.4\t0.4 - 0.8\t0.8 - 1.6\t1.6 - "
    "3.2\t>3.2\tsyncrcv\r\n";

// One line of the log (ended by CR LF); cpu is "N%" or "-".
std::string ProfileLogLine(const ProfileInterval& interval, int clients, const std::string& cpu);
// Appends the interval's line to "profile.log" (created with its header
// when missing) and starts a new interval. A log that cannot be opened or
// created is logged and the counters stay for the next minute.
void M4Profile();
// The process's processor share since the previous call ("N%"), from the
// process's processor time and a monotonic clock, both in milliseconds
// (replaceable; null puts back the real ones).
std::string ProfileCpuShare();
void SetProfileClocks(int64_t (*wallMs)(), int64_t (*cpuMs)());
