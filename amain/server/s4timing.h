// Request timing profiles, kept while the "ELogTime" switch is on.
//
// Every request and reply carries a timing record (five counters and a
// name). On the server counter 1 is the whole time at the server, 2 the
// time in the server, 3 the round trip as the client measured it, 4 the
// request type (0: not profiled), 5 written as it comes. A profiled record
// adds to its label's bucket (transactions, time in server, server wait,
// network time), becomes a slow-request record when it took 1000 ms or
// more in the server, and appends one line to "timings.log":
//   label TAB request name TAB timing name TAB counter 5 TAB date time
//   TAB counter 2 TAB counter 1 TAB counter 3
// cut to 255 characters. A record with a counter above 60000 is logged
// but left out of the buckets. At most kMaxSlowRequests slow records are
// kept until they are drained; later ones are dropped.
//
// Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/m4thread.h"
#include "values/m4date.h"
#include "base/m4slot.h"
#include "wire/c4events.h"

constexpr int kMaxSlowRequests = 10000;

// The label of a request served for the slot: the user's sign; "[login]"
// for a slot in its login without one; "unknown" for another slot without
// one; "no-slot" for a blank slot.
std::string TimingLabelOfSlot(m4_slot_id slot);

void ProfileNormalTimingData(TimingData* timing, m4_slot_id slot);
// Completes a profile line (timing name, counter 5, date and time,
// counters 2, 1 and 3, tab-separated; cut to 255 characters) and appends
// it to "timings.log".
void DoProfileTimingData(const TimingData* timing, std::string line);
// Writes the lines of "timings.log" still gathered (they go out on their
// own within a second, and at exit).
void FlushTimingLog();
void ProfileOtherTimingData(TimingData* timing, const char* label);
// Clears the record and starts counters 1 and 2 now.
void BeginProfileOtherTimingData(TimingData* timing);
// Ends it: profiled under the label when it took more than 50 ms.
void EndProfileOtherTimingData(TimingData* timing, const char* label);
void CombineTimingData(const TimingData* timing, const std::string& label);

struct TimingBucket {
  std::string label;
  uint32_t transactions = 0, timeInServer = 0, serverWait = 0, networkTime = 0;
};
struct SlowRequest {
  std::string user, comment;
  int32_t type = 0, timeAtServer = 0;
  std::string date, time;
  m4date day{};
  M4TimeRec at{};
};
// What has been gathered since the last drain (the buckets by label), and
// emptied.
std::vector<TimingBucket> DrainTimingBuckets();
std::vector<SlowRequest> DrainSlowRequests();
// Stores what has been gathered in the database and empties it: each slow
// request as a record of "SlowFunctionsVc" (only when no record has its
// key yet), each bucket as a record of "TimingDataVc" (length 600000 ms),
// then flushes. A register that is not declared is skipped (its data is
// dropped). Returns the records written.
int StoreTimingProfiles();
// Every 600000 ms while profiles are on: StoreTimingProfiles. The idle
// tick calls it with the milliseconds since start.
void StoreTimingProfilesWhenDue(int64_t nowMs);
// Seam for tests: the "ELogTime" switch (the start-up switch by default).
void SetTimingProfilesOn(int on);  // -1: follow the switch
