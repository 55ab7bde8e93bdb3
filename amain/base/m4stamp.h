// Time-out stamps on the 64-bit monotonic millisecond clock OSNowMs(); a
// stamp never set is kNoStamp, a value the clock never reads.
#pragma once

#include <cstdint>

constexpr int64_t kNoStamp = INT64_MIN;
// stamp kNoStamp: set to now, false. Otherwise true (and the stamp renewed)
// when more than ms milliseconds have passed since the stamp.
bool check_timeout(int64_t& stamp, int64_t ms);
// Whether more than ms milliseconds have passed since the stamp; false for
// kNoStamp. The stamp is not changed.
bool is_timed_out(int64_t stamp, int64_t ms);
