#include "server/s4timing.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <string_view>

#include "base/hstring.h"
#include "base/m4baseenv.h"
#include "base/m4time.h"
#include "base/wordbytes.h"
#include "defs/d8defsenv.h"
#include "defs/d8lookup.h"
#include "engine/d4types.h"
#include "platform/osfiles.h"
#include "records/m4blocks.h"
#include "records/m4dbwrite.h"
#include "records/m4localdb.h"
#include "records/m4record.h"
#include "files/f4file.h"
#include "files/f4path.h"
#include "server/s4runstat.h"
#include "users/m4session.h"
#include "users/m4sessions.h"
#include "wire/c4kinds.h"
#include "net/s4profilecount.h"

namespace {

constexpr int32_t kSlowMs = 1000;
constexpr int32_t kOutOfBucketMs = 60000;
constexpr int32_t kOtherMinimumMs = 50;
constexpr size_t kLineMax = 255;

int g_forced = -1;
std::map<std::string, TimingBucket> g_buckets;
TimingBucket* g_lastBucket = nullptr;  // in g_buckets: the one used last
std::vector<SlowRequest> g_slow;  // oldest first; drained newest first

bool ProfilesOn() {
  if (g_forced >= 0) return g_forced != 0;
  return gbasep && gbasep->sw.logTime;
}

int32_t NowMs() { return int32_t(MillisecondsSinceStart()); }

M4TimeRec CurrentTime() {
  short h = 0, m = 0, sec = 0, ms = 0;
  GetCurTime(&h, &m, &sec, &ms);
  return M4TimeRec{int8_t(h), int8_t(m), int8_t(sec), int8_t(ms / 10)};
}

constexpr int64_t kStoreEveryMs = 600000;
int64_t g_lastStore = -1;

// A number field of either width; a missing field is skipped.
void SetNumber(record& r, FileDesc2* reg, const char* name, int64_t value) {
  const FieldDesc* f = FieldNameDescC(reg, name);
  if (!f) return;
  if (BaseType(f->type) == M4Int) r.set_integer(name, int16_t(value));
  else if (BaseType(f->type) == M4Long) r.set_long(name, int32_t(value));
}

void SetText(record& r, FileDesc2* reg, const char* name, const std::string& text) {
  if (!FieldNameDescC(reg, name)) return;
  hstring h;
  h.copyc(text.substr(0, 255).c_str());
  r.set_string(name, h);
}

// The date and time texts of this second, and both as "date time" with
// its length; returns the second.
std::time_t DateAndTimeText(const char** date, const char** time, const char** both = nullptr,
                            size_t* bothLength = nullptr) {
  // Made once a second: every profiled request asks for them.
  static std::time_t madeFor = -1;
  static char d[16], t[16], dt[40];
  static size_t dtLength = 0;
  const std::time_t now = std::time(nullptr);
  if (now != madeFor) {
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(d, sizeof d, "%Y-%m-%d", &local);
    std::strftime(t, sizeof t, "%H:%M:%S", &local);
    dtLength = size_t(std::snprintf(dt, sizeof dt, "%s %s", d, t));
    madeFor = now;
  }
  *date = d;
  *time = t;
  if (both) *both = dt;
  if (bothLength) *bothLength = dtLength;
  return now;
}

void DateAndTime(std::string* date, std::string* time) {
  const char *d = nullptr, *t = nullptr;
  (void)DateAndTimeText(&d, &t);
  *date = d;
  *time = t;
}

// The lines of "timings.log" not yet written: a busy server profiles
// thousands of requests a second, and an open, append and close of the
// log for each one costs more than the request. The lines go out together
// within the second after the one of the first of them (the idle tick
// looks; the seconds are those of the lines' own time, read anyway),
// when 256 KiB have gathered (a server at full load fills that about ten
// times a second; at 64 KiB the writes' own cost came to a sixth of each
// line's profiling), and when the process ends. The log is opened for each
// write, so a rotation (a rename) is followed at once. The lines are held
// under a mutex: the exit may come on another thread.
constexpr size_t kLogFlushBytes = 256 * 1024;
std::mutex g_logMutex;
std::string g_logLines;
std::time_t g_logSince = 0;  // the second of the first gathered line

// REQUIRES: g_logMutex held.
void WriteTimingLogLines() {
  if (g_logLines.empty()) return;
  unsigned char path[256];
  CToLocalP("timings.log", path);
  int file = -1;
  if (F4OpenLocal(path, &file, F4FILE_READ | F4FILE_WRITE) == 0 || F4Create(path, &file, 0, 0, 0) == 0) {
    F4SetPos(file, uint64_t(F4GetEof(file)));
    (void)F4Write(file, g_logLines.data(), int(g_logLines.size()));
    F4Close(file);
  }
  // Lines the log could not take are dropped, as a single line would be.
  g_logLines.clear();
}

std::string NameOf(const TimingData* timing) {
  const size_t n = strnlen(timing->name, sizeof timing->name);
  return std::string(timing->name, n);
}

void Slow(const TimingData* timing, const std::string& label) {
  if (int(g_slow.size()) >= kMaxSlowRequests) return;
  SlowRequest r;
  r.user = label;
  r.comment = NameOf(timing);
  r.type = timing->counter[3];
  r.timeAtServer = timing->counter[0];
  DateAndTime(&r.date, &r.time);
  GetCurDate(&r.day);
  r.at = CurrentTime();
  g_slow.push_back(std::move(r));
}

// Appends one profile line to the gathered lines: the label, a tab, the
// request name and a tab, then the rest of the line; written to
// "timings.log" when due. The line is made in place, cut to kLineMax as
// its pieces go in, and joins the gathered lines in one piece: a busy
// server makes two lines per request.
void AppendProfileLine(const TimingData* timing, std::string_view label, std::string_view request) {
  ProfileRTT(timing->counter[0]);
  static const bool flushAtExit = [] { OSAtExit(FlushTimingLog); return true; }();
  (void)flushAtExit;
  char line[kLineMax + 1];
  size_t length = 0;
  // The pieces are short: copied by word moves, not library calls.
  auto put = [&](const char* text, size_t n) {
    n = std::min(n, kLineMax - length);
    wordbytes::copy_short(line + length, text, n);
    length += n;
  };
  // A tab and the number: at most 12 characters, written in place where
  // they fit.
  auto number = [&](int32_t value) {
    if (kLineMax - length >= 12) {
      line[length] = '\t';
      length = size_t(std::to_chars(line + length + 1, line + length + 12, value).ptr - line);
      return;
    }
    char digits[12];
    digits[0] = '\t';
    const auto end = std::to_chars(digits + 1, digits + sizeof digits, value).ptr;
    const size_t n = std::min(size_t(end - digits), kLineMax - length);
    std::memcpy(line + length, digits, n);
    length += n;
  };
  put(label.data(), label.size());
  put(request.data(), request.size());
  const size_t nameLength = strnlen(timing->name, sizeof timing->name);
  if (nameLength == 0) put("-", 1);
  else put(timing->name, nameLength);
  number(timing->counter[4]);
  const std::lock_guard<std::mutex> hold(g_logMutex);
  const char *date = nullptr, *time = nullptr, *when = nullptr;
  size_t whenLength = 0;
  const std::time_t now = DateAndTimeText(&date, &time, &when, &whenLength);
  put("\t", 1);
  put(when, whenLength);
  number(timing->counter[1]);
  number(timing->counter[0]);
  number(timing->counter[2]);
  line[length++] = '\n';
  if (g_logLines.empty()) g_logSince = now;
  g_logLines.append(line, length);
  if (g_logLines.size() >= kLogFlushBytes || now != g_logSince) WriteTimingLogLines();
}

}  // namespace

// Appends the rest of the line and writes it to "timings.log".
void DoProfileTimingData(const TimingData* timing, std::string line) { AppendProfileLine(timing, line, {}); }

void FlushTimingLog() {
  const std::lock_guard<std::mutex> hold(g_logMutex);
  WriteTimingLogLines();
}

namespace {

// The label of the slot; *isUser says it is the user's sign.
std::string LabelOfSlot(m4_slot_id slot, bool* isUser) {
  *isUser = false;
  const int32_t usage = slot < 0 ? kSlotFree : SlotUsage(slot);
  if (usage == kSlotFree) return "no-slot";
  std::string sign = SlotUser(slot);
  if (!sign.empty()) {
    *isUser = true;
    return sign;
  }
  return usage == kSlotDuringLogin ? "[login]" : "unknown";
}

}  // namespace

std::string TimingLabelOfSlot(m4_slot_id slot) {
  bool isUser = false;
  return LabelOfSlot(slot, &isUser);
}

void CombineTimingData(const TimingData* timing, const std::string& label) {
  const int32_t* c = timing->counter;
  if (c[0] > kOutOfBucketMs || c[1] > kOutOfBucketMs || c[2] > kOutOfBucketMs) return;
  // Most records in a row are one user's: the last bucket is tried first
  // (map nodes stay where they are until the buckets are drained).
  if (!g_lastBucket || g_lastBucket->label.size() != label.size() ||
      !wordbytes::same_bytes(g_lastBucket->label.data(), label.data(), int(label.size()))) {
    g_lastBucket = &g_buckets[label];
    g_lastBucket->label = label;
  }
  TimingBucket& b = *g_lastBucket;
  // The sums wrap around as 32-bit values.
  b.transactions += 1;
  b.timeInServer += uint32_t(c[1]);
  b.serverWait += uint32_t(c[0]) - uint32_t(c[1]);
  b.networkTime += uint32_t(c[2]) - uint32_t(c[0]);
}

void ProfileNormalTimingData(TimingData* timing, m4_slot_id slot) {
  if (!timing || !ProfilesOn() || timing->counter[3] == 0) return;
  bool isUser = false;
  const std::string label = LabelOfSlot(slot, &isUser);
  CombineTimingData(timing, label);
  if (timing->counter[1] >= kSlowMs) Slow(timing, label);
  if (isUser) AddClientNetStatistic(label, timing->counter[2] / 1000.0);
  const std::string_view type = AcToCstr(int16_t(timing->counter[3]));
  char request[kLineMax + 2];
  const size_t n = std::min(type.size(), kLineMax);
  request[0] = '\t';
  wordbytes::copy_short(request + 1, type.data(), n);
  request[n + 1] = '\t';
  AppendProfileLine(timing, label, std::string_view(request, n + 2));
}

void ProfileOtherTimingData(TimingData* timing, const char* label) {
  if (!timing || !ProfilesOn()) return;
  const std::string text = label ? label : "";
  CombineTimingData(timing, text);
  if (timing->counter[1] > kSlowMs - 1) Slow(timing, text);
  AppendProfileLine(timing, text, "\t-\t");
}

void BeginProfileOtherTimingData(TimingData* timing) {
  if (!timing) return;
  std::memset(timing, 0, sizeof *timing);
  // Nothing is recorded while profiles are off: the clock is not read
  // (a start of 0 means not started).
  if (!ProfilesOn()) return;
  timing->counter[0] = timing->counter[1] = NowMs();
}

void EndProfileOtherTimingData(TimingData* timing, const char* label) {
  if (!timing || timing->counter[1] == 0 || !ProfilesOn()) return;
  const int32_t now = NowMs();
  timing->counter[0] = now - timing->counter[0];
  if (timing->counter[0] > kOtherMinimumMs) {
    timing->counter[1] = now - timing->counter[1];
    timing->counter[2] = 0;
    ProfileOtherTimingData(timing, label);
  }
}

std::vector<TimingBucket> DrainTimingBuckets() {
  std::vector<TimingBucket> out;
  for (auto& [label, bucket] : g_buckets) out.push_back(bucket);
  g_buckets.clear();
  g_lastBucket = nullptr;
  return out;
}

std::vector<SlowRequest> DrainSlowRequests() {
  std::vector<SlowRequest> out(g_slow.rbegin(), g_slow.rend());
  g_slow.clear();
  return out;
}

int StoreTimingProfiles() {
  const std::vector<SlowRequest> slow = DrainSlowRequests();
  const std::vector<TimingBucket> buckets = DrainTimingBuckets();
  if (!gbasep || !BlockDatabaseOpen(int16_t(GetThreadCompno()))) return 0;
  FileDesc2* slowReg = NameToVc(gdefsp, "SlowFunctionsVc");
  FileDesc2* bucketReg = NameToVc(gdefsp, "TimingDataVc");
  if ((!slowReg || slow.empty()) && (!bucketReg || buckets.empty())) return 0;
  int written = 0;
  m4_DBHold();
  if (slowReg) {
    for (const SlowRequest& s : slow) {
      record r(slowReg);
      m4_NewPost(slowReg, r.get_dpr());
      SetText(r, slowReg, "UserCode", s.user);
      SetText(r, slowReg, "Comment", s.comment);
      if (FieldNameDescC(slowReg, "Date")) r.set_date("Date", s.day);
      if (FieldNameDescC(slowReg, "Time")) r.set_time("Time", s.at);
      SetNumber(r, slowReg, "AC", s.type);
      SetNumber(r, slowReg, "TimeInServer", s.timeAtServer);
      // Inserted only when its key is new.
      if (m4_RecordStore(slowReg, r.get_dpr(), false)) written++;
    }
  }
  if (bucketReg) {
    m4date today{};
    GetCurDate(&today);
    const M4TimeRec now = CurrentTime();
    for (const TimingBucket& b : buckets) {
      record r(bucketReg);
      m4_NewPost(bucketReg, r.get_dpr());
      SetText(r, bucketReg, "UserCode", b.label);
      if (FieldNameDescC(bucketReg, "Date")) r.set_date("Date", today);
      if (FieldNameDescC(bucketReg, "Time")) r.set_time("Time", now);
      SetNumber(r, bucketReg, "Length", kStoreEveryMs);
      SetNumber(r, bucketReg, "Transactions", int32_t(b.transactions));
      SetNumber(r, bucketReg, "TimeInServer", int32_t(b.timeInServer));
      SetNumber(r, bucketReg, "ServerWait", int32_t(b.serverWait));
      SetNumber(r, bucketReg, "NetworkTime", int32_t(b.networkTime));
      if (m4_RecordStore(bucketReg, r.get_dpr(), false)) written++;
    }
  }
  (void)m4_DBFlush();
  return written;
}

void StoreTimingProfilesWhenDue(int64_t nowMs) {
  {
    const std::lock_guard<std::mutex> hold(g_logMutex);
    if (!g_logLines.empty() && std::time(nullptr) != g_logSince) WriteTimingLogLines();
  }
  if (g_lastStore < 0) g_lastStore = nowMs;
  if (!ProfilesOn() || nowMs - g_lastStore < kStoreEveryMs) return;
  g_lastStore = nowMs;
  TimingData t;
  BeginProfileOtherTimingData(&t);
  (void)StoreTimingProfiles();
  EndProfileOtherTimingData(&t, "[Idle-WriteTimingBuckets]");
}

void SetTimingProfilesOn(int on) { g_forced = on; }
